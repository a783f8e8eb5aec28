// One line of a CMD text script (the line as read, without its line end).
//
// The first input byte picks the line number used in the messages; the rest
// is the line. Properties: the parser writes at most the 512 bytes of the
// frame buffer (exactly that large here); a command starts with 0xAA and has
// one byte per two digits before the comment; an error names the line and
// sends nothing; a line without a digit pair sends nothing.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "boottool/engine/debug_console.h"
#include "fuzz/fuzz_check.h"

using kv::boot::ScriptLine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kCap = 512;
    if (size < 1) return 0;
    const int lineNumber = 1 + data[0] * 37;
    const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kCap]);
    const ScriptLine r = kv::boot::ParseScriptLine(line, lineNumber, buf.get(), kCap);

    // Characters that are not blanks: a byte takes two of them.
    size_t marks = 0;
    for (char c : line)
        if (c != ' ' && c != '\t') ++marks;
    const size_t first = line.find_first_not_of(" \t");
    const bool commentLine = first != std::string::npos && (line[first] == '/' || line[first] == '\\');
    switch (r.kind) {
        case ScriptLine::Kind::Command:
            FUZZ_CHECK(r.count >= 1 && r.count <= kCap);
            FUZZ_CHECK(buf[0] == 0xAA);
            FUZZ_CHECK(r.errorText.empty());
            FUZZ_CHECK(r.count <= marks / 2);
            break;
        case ScriptLine::Kind::Error: {
            FUZZ_CHECK(!r.errorText.empty());
            char number[16];
            std::snprintf(number, sizeof number, "%d", lineNumber);
            FUZZ_CHECK(r.errorText.find(number) != std::string::npos);
            break;
        }
        case ScriptLine::Kind::Nothing:
            FUZZ_CHECK(r.count == 0);
            FUZZ_CHECK(marks <= 1 || commentLine);
            break;
    }
    return 0;
}
