// Sanitizer settings of the window programs and their tests.
//
// LeakSanitizer: fontconfig keeps a few blocks of its configuration until the
// process ends (they are not the windows' own).
// ThreadSanitizer: the toolkit's libraries are not instrumented, so their own
// hand-offs between threads (raster and font threads, the event queue) look
// like races at the allocator; calls from inside them are not judged. Our code
// is still checked, also when the toolkit calls it.
// Each sanitizer asks for its function; without a sanitizer nobody calls them.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n";
}
