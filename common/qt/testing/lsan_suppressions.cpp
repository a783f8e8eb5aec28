// Leak checking in the window tests: fontconfig keeps a few blocks of its
// configuration until the process ends (they are not the windows' own).
// LeakSanitizer asks for this function; without a sanitizer nobody calls it.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
