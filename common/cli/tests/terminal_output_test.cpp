/*
 * Drives TerminalOutput into real files so the exact bytes can be compared: stdout and stderr
 * apart or as one file, an open stdout line ended before a stderr line, the bar's escapes, and
 * TerminalLine's line ends.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/cli/terminal_output.h"
#include "common/testing/temp_dir.h"

namespace kv::cli {
namespace {

using kv::test_support::TempDir;

struct Streams {
    TempDir dir;
    std::string outPath = dir.path() + "/out", errPath = dir.path() + "/err";
    FILE* out = std::fopen(outPath.c_str(), "ab");  // the bytes as written, on Windows too
    FILE* err;
    // With same, both handles append to one path, so every write lands at the file's current end
    // in the order it reaches the file.
    explicit Streams(bool same) : err(std::fopen((same ? outPath : errPath).c_str(), "ab")) {}
    ~Streams() {
        std::fclose(out);
        std::fclose(err);
    }
    // The comma operator flushes first, so the read sees every byte written so far.
    std::string outText() { return std::fflush(out), TempDir::read(outPath); }
    std::string errText() { return std::fflush(err), TempDir::read(errPath); }
};

TEST(TerminalOutput, LinesAndAnOpenLineOnStreamsApart) {
    Streams s(false);
    TerminalOutput output(s.out, s.err, false, false);
    output.outText("2: Downloading ...");
    output.errLine("Verify failed");
    output.outText(" done\r");  // the tool's own bytes, as given
    output.outLine("通道03 失败");
    output.finish("\n");
    // Apart, the stderr line leaves stdout untouched: " done\r" continues the open line and
    // finish's tail follows outLine's own line end.
    EXPECT_EQ(s.outText(), "2: Downloading ... done\r通道03 失败\n\n");
    EXPECT_EQ(s.errText(), "Verify failed\n");
}

// In one file, a line on stderr never lands inside an open line of stdout;
// the line is ended once however many lines follow.
TEST(TerminalOutput, OneFileGetsAnOpenLineEndedOnce) {
    Streams s(true);
    TerminalOutput output(s.out, s.err, false, true);
    output.outText("2: Downloading ...");
    output.errLine("first");
    const uint8_t frame[] = {0x5A, 0x0A};
    output.frame(true, frame, sizeof frame);
    output.outText(" ...\n");
    output.errLine("second");
    output.finish();
    const std::string text = s.outText();
    // The open line is ended once before "first", then comes the frame's trace line with its time
    // right-aligned in seven places.
    EXPECT_EQ(text.substr(0, 30), "2: Downloading ...\nfirst\n  0.0") << text;
    EXPECT_NE(text.find(" > 5A 0A\n ...\nsecond\n"), std::string::npos) << text;
}

TEST(TerminalOutput, BarOnlyWhenAskedAndInsideTheRange) {
    for (const bool bar : {false, true}) {
        Streams s(false);
        TerminalOutput output(s.out, s.err, bar, false, /*quietOut=*/true);
        output.progressRange(0, 200);
        output.progress(0);    // not started: no bar
        output.progress(50);   // 25 %
        output.progress(51);   // still 25 %: not drawn again
        output.outLine("quiet");
        output.errLine("note");
        output.progress(200);  // done: cleared
        output.finish();
        EXPECT_EQ(s.outText(), "");
        const std::string quarter = "[" + std::string(10, '#') + std::string(30, '.') + "]  25%";
        // The bar sits between save-cursor (ESC 7) and restore-cursor (ESC 8); ESC [K erases it
        // before the note, it is drawn anew after, and erased again when the position reaches the
        // range's end.
        EXPECT_EQ(s.errText(), bar ? "\0337" + quarter + "\0338\033[Knote\n\0337" + quarter + "\0338\033[K"
                                   : std::string("note\n"));
    }
}

TEST(TerminalOutput, TerminalLineDropsTheWindowsLineEnds) {
    EXPECT_EQ(TerminalLine("a\r\nb\r\n\r\n"), "a\nb");
    EXPECT_EQ(TerminalLine("x\ry"), "x\ry");
}

}  // namespace
}  // namespace kv::cli
