// The debug page: typed frames, script lines, reply display, and the console
// over an in-memory link.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"
#include "boottool/engine/debug_console.h"
#include "common/testing/temp_dir.h"
#include "boottool/engine/tests/fake_link.h"
#include "boottool/engine/testing/boot_recording_effects.h"

namespace kv::boot {
namespace {

using testing::Bytes;

// Blanks are dropped before hex digits are paired, so "A A0 1" reads as AA 01, and case does not
// matter. An odd digit count, or any character other than a hex digit or a space (tab, CR, LF,
// '-'), is refused. On any error no bytes are returned, and the error string is always
// overwritten, with empty on success.
TEST(DebugRules, FrameText) {
    struct Case {
        std::string text;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"AA 01 02", {0xAA, 0x01, 0x02}, ""},
        {"A A0 1", {0xAA, 0x01}, ""},
        {"aa bB  ", {0xAA, 0xBB}, ""},
        {"AA0", {}, text::kOddDigits},
        {"A", {}, text::kOddDigits},
        {"AA 0 ", {}, text::kOddDigits},
        {"", {}, ""},
        {"    ", {}, ""},
        {"AG", {}, text::kBadCharacter},
        {"AA\r\n01", {}, text::kBadCharacter},
        {"AA\t01", {}, text::kBadCharacter},
        {"AA-01", {}, text::kBadCharacter},
    };
    for (const Case& c : cases) {
        uint8_t buf[512];
        std::string error = "stale";
        const size_t n = ParseFrameText(c.text, buf, sizeof buf, error);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // 512 bytes fit, 513 do not.
    std::string full;
    for (int i = 0; i < 512; ++i) full += "5A ";
    uint8_t buf[512];
    std::string error;
    EXPECT_EQ(ParseFrameText(full, buf, sizeof buf, error), 512u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ParseFrameText(full + "01", buf, sizeof buf, error), 0u);
    EXPECT_EQ(error, text::kFrameTooLong);
}

TEST(DebugRules, FrameLengthText) {
    // Unlike ParseFrameText, this tolerates line ends; a single digit shows 0, while "A A A 1" is
    // the digits AAA1, which is two bytes.
    EXPECT_EQ(FrameLengthText("AA 01"), "2");
    EXPECT_EQ(FrameLengthText(""), "0");
    EXPECT_EQ(FrameLengthText("A"), "0");
    // The bytes sent, not characters / 2: blanks and line ends do not count.
    EXPECT_EQ(FrameLengthText("AA BB\r\n"), "2");
    EXPECT_EQ(FrameLengthText("AA A1 00 55"), "4");
    EXPECT_EQ(FrameLengthText("A A A 1"), "2");
}

// Text from a '/' or '\\' on is ignored, and blanks and tabs are dropped. A line left with fewer
// than two digits is Nothing, and a command must begin with AA. Errors carry the line number
// passed in (4 and 7 below). A trailing odd digit is an error only when no comment follows it, as
// the "AA 0" and "AA 0/" rows show.
TEST(DebugRules, ScriptLines) {
    using K = ScriptLine::Kind;
    struct Case {
        std::string line;
        int number;
        K kind;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"  AA 01 00 /comment", 1, K::Command, {0xAA, 0x01, 0x00}, ""},
        {"/AA 01", 1, K::Nothing, {}, ""},
        {"  \\ AA 01", 1, K::Nothing, {}, ""},
        {"AB 01", 4, K::Error, {}, "格式错误：文本(第4行)中,第一个字节不是“AA” !"},
        {"AA 0/", 1, K::Command, {0xAA}, ""},
        {"AA 0\\x", 1, K::Command, {0xAA}, ""},
        {"AA 0", 7, K::Error, {}, "格式错误：文本(第7行)中,有效字符个数是基数!"},
        {"A", 1, K::Nothing, {}, ""},
        {" \t ", 1, K::Nothing, {}, ""},
        {"", 1, K::Nothing, {}, ""},
        {"A\tA 0 1\t", 1, K::Command, {0xAA, 0x01}, ""},
        {"aa d8 00 55", 1, K::Command, {0xAA, 0xD8, 0x00, 0x55}, ""},
        {"AA 01 // a/b", 1, K::Command, {0xAA, 0x01}, ""},
    };
    for (const Case& c : cases) {
        uint8_t buf[512];
        const ScriptLine r = ParseScriptLine(c.line, c.number, buf, sizeof buf);
        EXPECT_EQ(r.kind, c.kind) << c.line;
        EXPECT_EQ(Bytes(buf, buf + r.count), c.bytes) << c.line;
        EXPECT_EQ(r.errorText, c.error) << c.line;
    }
    // Longer than the frame buffer: refused, never written past it.
    std::string longLine = "AA";
    for (int i = 0; i < 512; ++i) longLine += " 01";
    uint8_t buf[513];
    // A guard byte just past the 512 usable bytes proves the parser stops at the limit instead of
    // writing one byte beyond it.
    buf[512] = 0x77;
    const ScriptLine r = ParseScriptLine(longLine, 9, buf, 512);
    EXPECT_EQ(r.kind, K::Error);
    EXPECT_EQ(r.errorText, "格式错误：文本(第9行)中,命令长度超过512字节!");
    EXPECT_EQ(buf[512], 0x77);
}

// Depending on the sent frame, either the whole reply is shown or only its inner bytes 0A BC 0D,
// which drops AA AF 03 and the final 55. A sent frame shorter than four bytes always gets the
// whole reply. A reply of 3 bytes or none shows only the line end.
TEST(DebugRules, ReplyDisplay) {
    const Bytes reply = {0xAA, 0xAF, 0x03, 0x0a, 0xBC, 0x0D, 0x55};
    struct Case {
        Bytes sent;
        size_t n;
        std::string shown;
    } cases[] = {
        {{0xAA, 0xAF, 0x00, 0x03}, 7, "0ABC0D\r\n"},
        {{0xAA, 0xAF, 0x05, 0x06, 0x00}, 7, "0ABC0D\r\n"},
        {{0xAA, 0xAF, 0x05, 0x05, 0x00}, 7, "AAAF030ABC0D55\r\n"},
        {{0xAA, 0xD8, 0x00, 0x55}, 7, "AAAF030ABC0D55\r\n"},
        {{0xAA, 0xAF}, 7, "AAAF030ABC0D55\r\n"},  // a frame too short to carry byte 3
        {{0xAA, 0xD8, 0x00, 0x55}, 0, "\r\n"},
        {{0xAA, 0xAF, 0x00, 0x03}, 3, "\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatReply(c.sent.data(), c.sent.size(), reply.data(), c.n), c.shown);
    }
}

// Each test gets a fresh engine over an in-memory link whose replies come from the scripted chip.
// The raw pointer link stays usable because the engine, which owns the FakeLink, lives as long as
// the fixture.
struct ConsoleTest : ::testing::Test {
    testing::RecordingEffects fx;
    testing::RecordingPageEffects page;
    testing::FakeLink* link = nullptr;
    testing::ScriptedChip chip;
    std::unique_ptr<BootEngine> engine;
    std::unique_ptr<DebugConsole> console;
    kv::test_support::TempDir dir{"kv-console"};

    void SetUp() override {
        auto owned = std::make_unique<testing::FakeLink>();
        link = owned.get();
        link->setResponder([this](const Bytes& w) { return chip(w); });
        engine = std::make_unique<BootEngine>(fx, std::move(owned));
        console = std::make_unique<DebugConsole>(*engine, page);
        // The port is opened here so that console commands can exchange at once; the 2000 ms read
        // timeout is the baseline that some frames override.
        ASSERT_TRUE(link->OpenPort("/dev/fake", 115200, 8, 0, 0));
        link->SetReadTimeout(2000);
    }

    std::string script(const std::string& content) { return dir.write("cmd.txt", content); }
};

TEST_F(ConsoleTest, TypedFrameAndItsReadLimit) {
    ASSERT_TRUE(console->SendCmd("AA D8 00 55"));
    EXPECT_EQ(link->written().back(), (Bytes{0xAA, 0xD8, 0x00, 0x55}));
    // The AA D8 frame is read with a 5000 ms timeout and a 4096-byte cap, while the next frame
    // goes back to the 2000 ms set in SetUp.
    EXPECT_EQ(link->readTimeouts.back(), 5000u);
    EXPECT_EQ(link->readCaps.back(), 4096);
    EXPECT_EQ(page.reply, "AAD80300000055\r\n");
    EXPECT_EQ(page.rxLength, "7");
    ASSERT_TRUE(console->SendCmd("AA A3 01 00 55"));
    EXPECT_EQ(link->readTimeouts.back(), 2000u);
    EXPECT_EQ(page.reply, "AAA3010055\r\n");
    EXPECT_EQ(console->replyText(), page.reply);
    console->OnFrameTextChanged("AA 01");
    EXPECT_EQ(page.txLength, "2");
    console->OnClearData();
    EXPECT_EQ(page.reply, "");
    EXPECT_EQ(page.rxLength, "5");  // kept
}

// A parse error is shown in a page-owned box before the link is touched, so nothing is written or
// read and the port stays open.
TEST_F(ConsoleTest, RefusedFrameSendsAndReadsNothing) {
    const size_t reads = link->readCaps.size();
    EXPECT_FALSE(console->SendCmd("AA0"));
    EXPECT_TRUE(link->written().empty());
    EXPECT_EQ(link->readCaps.size(), reads);
    ASSERT_EQ(fx.boxes().size(), 1u);
    EXPECT_EQ(fx.boxes()[0].text, text::kOddDigits);
    EXPECT_EQ(fx.boxes()[0].owner, BoxOwner::Page);
    EXPECT_TRUE(link->IsOpen());
}

// Two ways an exchange fails: the first write fails, or the chip never answers. In both cases the
// console closes the port and shows exactly one page-owned UART error box.
TEST_F(ConsoleTest, FailedExchangeClosesThePort) {
    struct Case {
        int failWrite;
        bool silent;
    } cases[] = {{1, false}, {0, true}};
    for (const Case& c : cases) {
        fx.clear();
        ASSERT_TRUE(link->OpenPort("/dev/fake", 115200, 8, 0, 0));
        link->writeCount = 0;
        link->failWriteAt = c.failWrite;
        chip.answerHandshake = !c.silent;
        // The silent case replaces the responder for the rest of the loop, so no later exchange
        // gets an answer.
        if (c.silent) link->setResponder([](const Bytes&) { return Bytes{}; });
        EXPECT_FALSE(console->SendCmd("AA A1 00 55"));
        EXPECT_FALSE(link->IsOpen());
        ASSERT_EQ(fx.boxes().size(), 1u);
        EXPECT_EQ(fx.boxes()[0].text, text::kUartError);
        EXPECT_EQ(fx.boxes()[0].owner, BoxOwner::Page);
    }
}

TEST_F(ConsoleTest, ScriptRunsLineByLineAndStopsAtAFormatError) {
    const std::string content =
        "// header\r\n"
        "\r\n"
        "  AA 01 00 /comment\r\n"
        "/AA 01\r\n"
        "AA D3 00 55\r\n"
        "AB 01\r\n"
        "AA 02 00 55\r\n";
    EXPECT_FALSE(console->RunScript(script(content)));
    EXPECT_EQ(link->written(), (std::vector<Bytes>{{0xAA, 0x01, 0x00}, {0xAA, 0xD3, 0x00, 0x55}}));
    EXPECT_EQ(page.reply, "AA01010055\r\nAAD3010055\r\n");
    EXPECT_EQ(page.rxLength, "5");
    EXPECT_EQ(fx.boxTexts(), std::vector<std::string>{"格式错误：文本(第6行)中,第一个字节不是“AA” !"});
    EXPECT_EQ(fx.progress().back(), static_cast<int>(content.size() / 16));
    EXPECT_EQ(fx.pageStatus(), std::vector<std::string>{text::kExecutingByStep});
}

// Bare LF line ends and a final line with no line end at all: every one of the 41 commands must
// still be sent.
TEST_F(ConsoleTest, ScriptWithLineFeedEndsRunsToItsLastLine) {
    std::string content;
    for (int i = 0; i < 40; ++i) content += "AA 01 00\n";
    content += "AA 02 00";  // no line end at all on the last line
    EXPECT_TRUE(console->RunScript(script(content)));
    EXPECT_EQ(link->written().size(), 41u);
    EXPECT_EQ(link->written().back(), (Bytes{0xAA, 0x02, 0x00}));
    EXPECT_EQ(fx.pageStatus().back(), text::kCmdTextComplete);
    EXPECT_EQ(fx.progressRange(), (std::pair<int, int>{0, static_cast<int>(content.size() / 16)}));
    EXPECT_LE(fx.progress().back(), static_cast<int>(content.size() / 16));
}

// An empty path and a missing file each give their own box and start no run, so no page status is
// ever set.
TEST_F(ConsoleTest, ScriptPathProblems) {
    EXPECT_FALSE(console->RunScript(""));
    EXPECT_FALSE(console->RunScript(dir.path() + "/none.txt"));
    EXPECT_EQ(fx.boxTexts(), (std::vector<std::string>{text::kSelectCmdText, text::kOpenCmdTextError}));
    EXPECT_TRUE(link->written().empty());
    EXPECT_TRUE(fx.pageStatus().empty());
}

// The first command gets no answer, so the run stops there: the port is closed and the second line
// is never written.
TEST_F(ConsoleTest, ScriptExchangeFailureStopsTheRun) {
    link->setResponder([](const Bytes&) { return Bytes{}; });
    const std::string content = "AA 01 00\r\nAA 02 00\r\n";
    EXPECT_FALSE(console->RunScript(script(content)));
    EXPECT_EQ(link->written().size(), 1u);
    EXPECT_EQ(fx.boxTexts(), std::vector<std::string>{text::kUartError});
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(fx.progress().back(), static_cast<int>(content.size() / 16));
}

}  // namespace
}  // namespace kv::boot
