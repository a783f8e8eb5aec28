// The aggregator over hand-written records of the three tools: units, the
// groupings, malformed lines, the time window, lines cut across reads; with
// every line reader the build has.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cstdlib>
#include <string>
#include <thread>

#include "report/engine/record_report.h"

namespace kv::report {
namespace {

// Runs each test once per reader kind, with the reader's name as the parameter.
class RecordReport : public testing::TestWithParam<const char*> {
protected:
    // Makes the reader whose kind name equals the parameter, or returns nullptr if no kind has
    // that name.
    static std::unique_ptr<RecordLineReader> Reader() {
        for (const RecordLineReaderKind& kind : RecordLineReaders())
            if (std::string_view(kind.name) == GetParam()) return kind.make();
        return nullptr;
    }
};

// The name of every registered reader kind, in the order RecordLineReaders gives them. Each
// becomes one instance of the suite.
std::vector<const char*> ReaderNames() {
    std::vector<const char*> names;
    for (const RecordLineReaderKind& kind : RecordLineReaders()) names.push_back(kind.name);
    return names;
}

// The reader's name becomes the instance's name, so gtest requires it to consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Readers, RecordReport, testing::ValuesIn(ReaderNames()),
                         [](const testing::TestParamInfo<const char*>& reader) { return std::string(reader.param); });

// TZ for the C library's local time, and back to the system's without one.
void SetTimeZone(const char* tz) {
#ifdef _WIN32
    // An empty TZ value stands for no zone. _tzset makes the C library read TZ again.
    _putenv_s("TZ", tz != nullptr ? tz : "");
    _tzset();
#else
    // tzset is needed after changing TZ so that the C library's local time uses the new zone.
    if (tz != nullptr) setenv("TZ", tz, 1);
    else unsetenv("TZ");
    tzset();
#endif
}

// Returns 0 on success. On Windows the pipe is opened in binary mode with a 65536-byte buffer, so
// no line ends are translated on the way through.
int MakePipe(int fds[2]) {
#ifdef _WIN32
    return ::_pipe(fds, 65536, _O_BINARY);
#else
    return ::pipe(fds);
#endif
}

// Opens a record with host, port, ok, a result of "ok" or "chip", and a duration, leaving the
// brace open. message is raw JSON, so callers pass a quoted text or null.
std::string Head(const std::string& tool, const std::string& time, const std::string& port, bool ok,
                 const std::string& message = "null") {
    return "{\"schema\":1,\"tool\":\"" + tool + "\",\"time\":\"" + time + "\",\"host\":\"h\",\"port\":\"" + port +
           "\",\"ok\":" + (ok ? "true" : "false") + ",\"result\":\"" + (ok ? "ok" : "chip") +
           "\",\"message\":" + message + ",\"duration_s\":1.5";
}

// A boot record with one code image. Its sha256 keys byFirmware, and the test expects "app.hex",
// the last part of the path, as the image's name.
std::string Boot(const std::string& time, const std::string& port, bool ok, const std::string& message = "null",
                 const std::string& sha = "aa") {
    return Head("boot", time, port, ok, message) +
           ",\"model\":\"KV6110\",\"command\":\"auto\",\"chip\":null,\"code\":{\"path\":\"/fw/app.hex\",\"size\":10,"
           "\"sha256\":\"" + sha + "\",\"crc\":\"1D0F\"},\"data\":null,\"steps\":[]}";
}

// Only a failing rf run carries a message, and that text becomes its reason in byReason.
std::string Rf(const std::string& time, const std::string& command, bool ok) {
    return Head("rf", time, "/dev/ttyUSB1", ok, ok ? "null" : "\"接受数据失败，请确保已连接设备！\"") +
           ",\"device\":\"receiver\",\"command\":\"" + command + "\",\"before\":{},\"written\":{},\"after\":{}}";
}

// Channel states 1..8.
std::string Pd(const std::string& time, const std::string& states, const std::string& mode = "online") {
    // Built from the comma-separated states, numbered from 1. For example, "100,40,null" gives
    // channel 1 with state 100 and text 成功, channel 2 with state 40 and text 失败, and channel 3
    // with state null and text 未下载.
    std::string channels;
    int channel = 0;
    size_t at = 0;
    // An empty states text gives an empty channel list. Otherwise each piece up to the next comma
    // or the end becomes one channel.
    while (at <= states.size() && !states.empty()) {
        const size_t comma = states.find(',', at);
        const std::string state = states.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // The text follows the state: 100 gives 成功, 102 gives 未连接, null gives 未下载, and any other
        // state gives 失败, which is the reason counted for failures.
        const char* text = state == "100" ? "成功" : state == "102" ? "未连接" : state == "null" ? "未下载" : "失败";
        channels += std::string(channels.empty() ? "" : ",") + "{\"channel\":" + std::to_string(++channel) +
                    ",\"state\":" + state + ",\"text\":\"" + text + "\"}";
        // The piece after the last comma ends the list.
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return Head("pd", time, "/dev/ttyUSB3", true) + ",\"mode\":\"" + mode +
           "\",\"firmware\":{\"path\":\"/fw/box.bin\",\"size\":3,\"sha256\":\"bb\"},\"check_value\":1,"
           "\"options\":{},\"channels\":[" + channels + "]}";
}

// Hands each '\n'-terminated line to addLine, numbered from 1. Callers end the text with a
// newline, because at = nl + 1 relies on a newline having been found.
void Feed(RecordAggregator& a, const std::string& lines) {
    size_t number = 0, at = 0;
    while (at < lines.size()) {
        const size_t nl = lines.find('\n', at);
        const std::string line = lines.substr(at, nl - at);
        a.addLine(line, line.size(), "f.jsonl", ++number);  // read through a copy
        at = nl + 1;
    }
}

TEST_P(RecordReport, UnitsOfEveryToolAndTheirGroups) {
    // No time window is set, and the reader is the one named by the parameter.
    RecordAggregator a({}, Reader());
    Feed(a, Boot("2026-12-14T09:10:00+08:00", "/dev/ttyUSB0", true) + "\n" +
                Boot("2026-12-14T09:20:00+08:00", "/dev/ttyUSB0", false, "\"Verify failed\"") + "\n" +
                Boot("2026-12-14T10:05:00+08:00", "/dev/ttyUSB2", true, "null", "cc") + "\n" +
                Rf("2026-12-14T10:06:00+08:00", "write", true) + "\n" +
                Rf("2026-12-14T10:07:00+08:00", "typical", false) + "\n" +
                Rf("2026-12-14T10:08:00+08:00", "query", true) + "\n" +   // not a unit
                Pd("2026-12-14T10:30:00+08:00", "100,100,102,101,100,40,null,100") + "\n" +
                Pd("2026-12-14T11:00:00+08:00", "null,null,null,null,null,null,null,null", "offline") + "\n");
    const ReportTotals& t = a.totals();
    // A record counts even when it gives no unit, like the rf query and the offline pd run.
    EXPECT_EQ(t.records, 8u);
    EXPECT_EQ(t.malformed, 0u);
    // boot 3 (2 passed), rf 2 (1 passed), pd 6 (4 passed: 102 and null are no units).
    EXPECT_EQ(t.units.total, 11u);
    EXPECT_EQ(t.units.passed, 7u);
    EXPECT_EQ(t.units.failed, 4u);
    EXPECT_EQ(t.byTool.at("boot").total, 3u);
    EXPECT_EQ(t.byTool.at("rf").total, 2u);
    EXPECT_EQ(t.byTool.at("pd").passed, 4u);
    EXPECT_EQ(t.byPort.at("/dev/ttyUSB0").failed, 1u);
    EXPECT_EQ(t.byPort.at("/dev/ttyUSB1").total, 2u);
    EXPECT_EQ(t.byPort.count("/dev/ttyUSB3"), 0u);  // pd units go by channel
    // The six channels in states 100 or 101 or 40 (1, 2, 4, 5, 6 and 8) are keyed as port, "#" and
    // a two-digit number.
    EXPECT_EQ(t.byChannel.size(), 6u);
    EXPECT_EQ(t.byChannel.at("/dev/ttyUSB3#04").failed, 1u);
    EXPECT_EQ(t.byChannel.at("/dev/ttyUSB3#06").failed, 1u);  // still downloading at the end
    EXPECT_EQ(t.byChannel.count("/dev/ttyUSB3#03"), 0u);
    // Firmware is keyed by sha256. Boot images "aa" and "cc" and the pd image "bb" are each their
    // own group.
    EXPECT_EQ(t.byFirmware.at("aa").name, "app.hex");
    // Only the first two boot records carry "aa"; the third carries "cc".
    EXPECT_EQ(t.byFirmware.at("aa").units.total, 2u);
    EXPECT_EQ(t.byFirmware.at("bb").units.total, 6u);
    // The reasons come from a boot message, an rf message, and the texts of pd channels 4 and 6.
    EXPECT_EQ(t.byReason.at("Verify failed"), 1u);
    EXPECT_EQ(t.byReason.at("接受数据失败，请确保已连接设备！"), 1u);
    EXPECT_EQ(t.byReason.at("失败"), 2u);
    // The hour is taken as written in the record's own time text, offset not applied. That gives
    // 09 two boot units, and 10 one boot, two rf and six pd units, nine in all.
    EXPECT_EQ(t.byHour.at("2026-12-14T09").total, 2u);
    EXPECT_EQ(t.byHour.at("2026-12-14T10").total, 9u);
    EXPECT_EQ(t.byHour.count("2026-12-14T11"), 0u);  // an offline run gives no units
    // First and last times are the texts as written. The last is the offline pd record even though
    // it gives no units.
    EXPECT_EQ(t.firstTime, "2026-12-14T09:10:00+08:00");
    EXPECT_EQ(t.lastTime, "2026-12-14T11:00:00+08:00");

    const std::string json = ReportJson(t);
    // The yield is 7/11, so only its leading "0." is matched and no digits are fixed.
    EXPECT_NE(json.find("{\"records\":8,\"malformed\":0,\"units\":{\"total\":11,\"passed\":7,\"failed\":4,\"yield\":0."),
              std::string::npos)
        << json;
    // Image "aa" has one passed and one failed boot, giving a yield of 0.5.
    EXPECT_NE(json.find("\"by_firmware\":{\"aa\":{\"name\":\"app.hex\",\"total\":2,\"passed\":1,\"failed\":1,"
                        "\"yield\":0.5}"),
              std::string::npos)
        << json;
    // Hour groups carry total, passed and failed but no yield.
    EXPECT_NE(json.find("\"by_hour\":{\"2026-12-14T09\":{\"total\":2,\"passed\":1,\"failed\":1},"), std::string::npos)
        << json;
}

TEST_P(RecordReport, LinesThatAreNotRecordsAreCountedAndNamed) {
    const std::string good = Boot("2026-12-14T09:10:00Z", "p", true);
    const struct {
        std::string line;
        const char* why;
    } cases[] = {
        {"", "not JSON"},
        {"garbage", "not JSON"},
        {good.substr(0, good.size() / 2), "not JSON"},  // a line cut short
        {"[1,2]", "not a JSON object"},
        {good + good, "more than one JSON value on the line"},
        {"{\"tool\":\"boot\",\"time\":\"2026-12-14T09:10:00Z\",\"port\":\"p\",\"ok\":true}", "not a record of schema 1"},
        {Head("boot", "2026-12-14T09:10:00Z", "p", true).replace(10, 1, "2") + "}", "not a record of schema 1"},
        {Head("scope", "2026-12-14T09:10:00Z", "p", true) + "}", "\"tool\" is not boot, pd or rf"},
        {Head("boot", "yesterday", "p", true) + "}", "\"time\" is not an ISO 8601 time"},
        {Head("boot", "2026-12-14T09:10:00Z", "p", true).replace(good.find("\"ok\":true"), 9, "\"ok\":1") + "}",
         "\"ok\" is not true or false"},
        {Head("pd", "2026-12-14T09:10:00Z", "p", true) + ",\"mode\":\"online\"}", "\"channels\" is missing"},
        {Head("pd", "2026-12-14T09:10:00Z", "p", true) + ",\"mode\":\"online\",\"channels\":[{\"state\":\"x\"}]}",
         "a channel state is not a number"},
    };
    // Every line in the table is refused, so each must add one to malformed.
    RecordAggregator a({}, Reader());
    uint64_t number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const size_t before = a.totals().malformed;
        a.addLine(c.line, c.line.size(), "f", ++number);
        EXPECT_EQ(a.totals().malformed, before + 1);
        // Only the first kMalformedNamed refused lines are kept, each with its line number and
        // reason.
        if (number <= kMalformedNamed) {
            ASSERT_EQ(a.totals().firstMalformed.size(), number);
            EXPECT_EQ(a.totals().firstMalformed.back().line, number);
            EXPECT_EQ(a.totals().firstMalformed.back().why, c.why);
        }
    }
    // A trailing "\r" from a CRLF file must not make the line malformed.
    a.addLine(good + "\r", good.size() + 1, "f", ++number);  // a CRLF file
    EXPECT_EQ(a.totals().records, 1u);
    // The kept list stops at kMalformedNamed, so this check needs the table to hold at least that
    // many lines.
    EXPECT_EQ(a.totals().firstMalformed.size(), kMalformedNamed);
    EXPECT_EQ(a.totals().units.total, 1u);
}

TEST(RecordTime, IsoTimes) {
    const struct {
        const char* text;
        // nullopt stands for a text that ParseIsoTime refuses.
        std::optional<int64_t> seconds;
    } cases[] = {
        {"2026-12-14T09:15:02+08:00", 1797210902},
        {"2026-12-14T01:15:02Z", 1797210902},
        {"2026-12-14T01:15:02.250Z", 1797210902},
        {"2026-12-14T09:15:02+0800", 1797210902},
        {"2026-12-13T20:15:02-05:00", 1797210902},
        {"2026-12-14T01:15Z", 1797210900},
        {"2026-12-14 01:15:02Z", 1797210902},
        // Counted the same on every system: leap days, a day past its month's end, before 1970, after 3000.
        {"2028-02-29T12:00:00Z", 1835438400},
        {"2026-02-31T00:00:00Z", 1772496000},
        {"1969-12-31T23:59:59Z", -1},
        {"1900-03-01T00:00:00Z", -2203891200},
        {"3001-01-01T00:00:00Z", 32535216000},
        {"2026-13-14T01:15:02Z", std::nullopt},
        {"2026-12-14T25:15:02Z", std::nullopt},
        {"2026-12-14T01:15:02+08", 1797182102},
        {"2026-12-14T01:15:02 +08:00", std::nullopt},
        {"2026-12-14T01:15:02+08:00x", std::nullopt},
        {"14.12.2026", std::nullopt},
        {"", std::nullopt},
    };
    // The first five cases are one instant written five ways: fractional seconds are dropped, and
    // "+0800" and "+08" are taken like "+08:00". A space may stand for the "T" but may not come
    // before the offset.
    for (const auto& c : cases) EXPECT_EQ(ParseIsoTime(c.text), c.seconds) << c.text;
    // Without an offset: local time (UTC+8, as POSIX and the Windows C library write it).
    SetTimeZone("CST-8");
    // At UTC+8 this is the same instant as the "+08:00" case above.
    EXPECT_EQ(ParseIsoTime("2026-12-14T09:15:02"), 1797210902);
    // A date alone is local midnight: 1797210902 minus 9:15:02, that is 33302 seconds, gives
    // 1797177600.
    EXPECT_EQ(ParseIsoTime("2026-12-14"), 1797177600);
    // Puts the system's zone back so that later tests do not see UTC+8.
    SetTimeZone(nullptr);
}

TEST_P(RecordReport, TheTimeWindowKeepsSinceUpToUntil) {
    // The window keeps a time only if since <= time < until. 08:59:59 and 10:00:00 fall out, while
    // 09:00:00 and 01:30Z (09:30 at +08:00) stay, one passed and one failed.
    RecordAggregator a({ParseIsoTime("2026-12-14T09:00:00+08:00"), ParseIsoTime("2026-12-14T10:00:00+08:00")},
                       Reader());
    Feed(a, Boot("2026-12-14T08:59:59+08:00", "p", true) + "\n" + Boot("2026-12-14T09:00:00+08:00", "p", true) +
                "\n" + Boot("2026-12-14T01:30:00Z", "p", false) + "\n" + Boot("2026-12-14T10:00:00+08:00", "p", true) +
                "\nnot json\n");
    EXPECT_EQ(a.totals().records, 2u);
    EXPECT_EQ(a.totals().units.passed, 1u);
    EXPECT_EQ(a.totals().units.failed, 1u);
    EXPECT_EQ(a.totals().malformed, 1u);  // counted whatever its time
}

// Lines reach the reader cut anywhere across reads, a long line beyond the
// first buffer included, and the last line without its line end.
TEST_P(RecordReport, AStreamCutAnywhereReadsTheSame) {
    // 2000 lines in all: every third is a pd run with eight channels, and the others are boot
    // records on four ports, with every seventh one failing.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += (i % 3 == 0 ? Pd("2026-12-14T10:30:00+08:00", "100,101,102,100,100,100,100,100")
                            : Boot("2026-12-14T09:10:00Z", "p" + std::to_string(i % 4), i % 7 != 0)) +
                "\n";
    // A message of 3 << 20 bytes makes this line longer than the stream's first buffer.
    text += Boot("2026-12-14T09:10:00Z", "p", true, "\"" + std::string(3 << 20, 'x') + "\"") + "\n";
    text += Boot("2026-12-14T09:10:00Z", "last", true);

    RecordAggregator whole({}, Reader());
    // The same text, fed line by line with the missing final newline added, is the expected
    // result.
    Feed(whole, text + "\n");

    int fds[2];
    ASSERT_EQ(MakePipe(fds), 0);
    // Writes the text in pieces of 1, 8, 57, 400, 2801 and so on bytes (piece * 7 % 65521 + 1), so
    // lines are cut at varying points across reads.
    std::thread writer([&] {
        size_t at = 0, piece = 1;
        while (at < text.size()) {
            const size_t n = std::min(piece, text.size() - at);
            // A blocking pipe write waits until the reader drains the pipe, so readStream has to
            // run at the same time on this thread.
            ASSERT_EQ(write(fds[1], text.data() + at, n), static_cast<ssize_t>(n));
            at += n;
            piece = piece * 7 % 65521 + 1;
        }
        // Closing the write end gives the reader end of file, which is when the unterminated last
        // line is counted.
        close(fds[1]);
    });
    RecordAggregator streamed({}, Reader());
    // readStream returns nullopt when the stream was read without error.
    EXPECT_EQ(streamed.readStream(fds[0], "pipe"), std::nullopt);
    writer.join();
    close(fds[0]);
    EXPECT_EQ(ReportJson(streamed.totals()), ReportJson(whole.totals()));
    // 2000 lines, plus the long line and the unterminated last one.
    EXPECT_EQ(streamed.totals().records, 2002u);
    EXPECT_EQ(streamed.totals().malformed, 0u);
    EXPECT_EQ(streamed.totals().byPort.at("last").total, 1u);
}

TEST(ReportPage, TheHtmlPageCarriesTheNumbersAndEscapesTexts) {
    RecordAggregator a;
    // Both the port and the message contain HTML special characters. The message also has escaped
    // quotes inside the JSON text.
    Feed(a, Boot("2026-12-14T09:10:00Z", "<port&1>", false, "\"a <b> & \\\"c\\\"\"") + "\n");
    const std::string html = ReportHtml(a.totals(), "line 3");
    EXPECT_NE(html.find("&lt;port&amp;1&gt;"), std::string::npos);
    EXPECT_NE(html.find("a &lt;b&gt; &amp; &quot;c&quot;"), std::string::npos);
    // The port must appear only in its escaped form.
    EXPECT_EQ(html.find("<port"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http://"), html.find("http://www.w3.org/2000/svg"));  // no link but the SVG namespace
}

}  // namespace
}  // namespace kv::report
