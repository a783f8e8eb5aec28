// kv-rfconfig without ports: the command line's checks, the page as text and
// JSON, and profiles read back into a page.
#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.h"
#include "rfconfig/cli/rf_cli_args.h"
#include "rfconfig/cli/rf_page_text.h"
#include "rfconfig/engine/rf_engine.h"

namespace kv::rf::cli {
namespace {

// Builds argv the way main receives it, with the program name first. The c_str pointers stay valid
// because args outlives the call to ParseCommandLine.
ParseResult parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kv-rfconfig");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return ParseCommandLine(int(argv.size()), argv.data());
}

// Options may come before or after the command. These tests take exit code -1 as a command line
// that parsed and should run, and a comma splits one value into several texts, so
// code_value=96,0x69 gives two.
TEST(RfCliArgs, CommandsAndOptions) {
    const ParseResult r = parse({"-p", "/dev/pts/3", "--json", "--verify", "write", "rate=2K", "manchester=off",
                                 "code_value=96,0x69"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_EQ(r.options.command, Command::Write);
    EXPECT_EQ(r.options.port, "/dev/pts/3");
    EXPECT_TRUE(r.options.json);
    EXPECT_TRUE(r.options.verify);
    ASSERT_EQ(r.options.changes.size(), 3u);
    EXPECT_EQ(r.options.changes[2].texts, (std::vector<std::string>{"96", "0x69"}));
    // ports needs no -p, unlike query and write.
    EXPECT_EQ(parse({"ports"}).exitCode, -1);
    EXPECT_EQ(parse({"query", "-p", "x", "--trace"}).options.trace, true);
}

// Each case must give exit code 2 and a message from parsing alone, so the port name x is never
// opened; 2147483648 is one above the largest 32-bit signed value.
TEST(RfCliArgs, UsageErrorsAreFoundBeforeAnyPort) {
    const std::vector<std::vector<std::string>> cases = {
        {},                                                  // no command
        {"query"},                                           // no port
        {"-p", "x", "frobnicate"},                           // no such command
        {"-p", "x", "query", "rate=1K"},                     // changes only with write
        {"-p", "x", "write", "volume=3"},                    // no such setting
        {"-p", "x", "write", "rate"},                        // not KEY=VALUE
        {"-p", "x", "write", "rate=9K"},                     // not an entry
        {"-p", "x", "write", "rate=8"},                      // index beyond the list
        {"-p", "x", "write", "work_mode=监听"},               // not an entry
        {"-p", "x", "write", "buzzer=maybe"},                // not a check state
        {"-p", "x", "write", "code_value=1,2,3,4,5"},        // more texts than edits on either board
        {"-p", "x", "write", "rssi=0x10,0x20,0x30"},         // read-only
        {"-p", "x", "write", "cycle_period=abc"},            // not a number
        {"-p", "x", "write", "cycle_period=2147483648"},     // beyond 32 bits signed
        {"-p", "x", "write", "cycle_period="},               // empty
        {"-p", "x", "write", "code_value=0x1G,0"},           // not a hex byte
        {"-p", "x", "write", "code_value=0x1FF,0"},          // more than a byte
        {"-p", "x", "write", "data=1,,3"},                   // an empty edit
        {"-p", "x", "write", "buzzer=yes"},                  // not a check word
        {"-p", "x", "write", "--profile", "/nonexistent/profile.json"},
    };
    // The joined arguments are printed with a failure so the failing case can be told apart.
    for (const auto& args : cases) {
        const ParseResult r = parse(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.exitCode, 2) << joined;
        EXPECT_FALSE(r.err.empty()) << joined;
    }
}

// Lists accept an entry's text or its zero-based index: rate=7 is accepted here while rate=8 is
// refused above. Check words are accepted as ON as well as on, and as false and 1. Numbers may go
// down to -2147483648, and hex bytes take either 0x or 0X.
TEST(RfCliArgs, ListsTakeEntriesOrIndicesAndChecksTheUsualWords) {
    for (const char* ok : {"rate=1K", "rate=7", "work_mode=间歇运行模式", "edge_coding=上升沿为1，下降沿为0",
                           "code_length=32bit", "buzzer=ON", "ch1_enable=false", "double_wakeup=1",
                           "cycle_period=-5", "cycle_period=-2147483648", "data=1,2,3", "data=0XfF",
                           "on_time=0.5ms"}) {
        // A fresh Assignment and error string for each text, so one case's output cannot carry
        // into the next.
        Assignment a;
        std::string error;
        EXPECT_TRUE(ParseAssignment(ok, a, error)) << ok << ": " << error;
    }
}

// ParseAssignment checks a value only against what some board could take. ApplyAssignment resolves
// it against the given board's table, so the same edge-coding text lands on different indices on
// the two boards.
TEST(RfCliPage, AssignmentsOnTheActualBoard) {
    ReceiverSettings rx;
    std::string error;
    Assignment a;
    ASSERT_TRUE(ParseAssignment("edge_coding=上升沿为1，下降沿为0", a, error));
    ASSERT_TRUE(ApplyAssignment(a, rx, error));
    EXPECT_EQ(rx.index(CTL_RX_EDGE_CODING), 1);  // the same text is entry 0 on the transmitter
    TransmitterSettings tx;
    ASSERT_TRUE(ApplyAssignment(a, tx, error));
    EXPECT_EQ(tx.index(CTL_TX_EDGE_CODING), 0);

    // Four texts parse because the transmitter has four code edits, but applying them fails on the
    // receiver, which has two.
    ASSERT_TRUE(ParseAssignment("code_value=1,2,3,4", a, error));
    EXPECT_FALSE(ApplyAssignment(a, rx, error));  // two edits on the receiver
    // buzzer exists only on the transmitter, so the receiver refuses it.
    ASSERT_TRUE(ParseAssignment("buzzer=on", a, error));
    EXPECT_FALSE(ApplyAssignment(a, rx, error));  // the receiver has none
    // data is writable on the transmitter only.
    ASSERT_TRUE(ParseAssignment("data=0x31", a, error));
    EXPECT_FALSE(ApplyAssignment(a, rx, error));  // read-only on the receiver
    EXPECT_TRUE(ApplyAssignment(a, tx, error));
    EXPECT_EQ(tx.text(CTL_TX_DATA), "0x31");
    // One text changes one edit; the other data edits keep their earlier text, which is empty
    // here.
    EXPECT_EQ(tx.text(CTL_TX_DATA + 1), "");  // only the texts given
}

// PageText prints one line per row in window order: the list entry's text, on for a set check, and
// a row's edits joined by commas. A row with nothing set ends right after its label, and the eight
// empty data edits still show as seven commas.
TEST(RfCliPage, TextLinesInWindowOrder) {
    ReceiverSettings s;
    ASSERT_TRUE(s.setIndex(CTL_RX_WORK_MODE, 1));
    ASSERT_TRUE(s.setIndex(CTL_RX_RATE, 0));
    ASSERT_TRUE(s.setIndex(CTL_RX_MANCHESTER, 1));
    ASSERT_TRUE(s.setText(CTL_RX_CODE_VALUE, "0x96"));
    ASSERT_TRUE(s.setText(CTL_RX_CODE_VALUE + 1, "0x69"));
    ASSERT_TRUE(s.setText(CTL_RX_RSSI + 1, "0x47"));
    EXPECT_EQ(PageText(s),
              "工作模式: 轮询扫描模式\n"
              "扫描周期:\n"
              "关闭时间:\n"
              "速   率: 1K\n"
              "曼彻斯特编码使能: on\n"
              "编码方式:\n"
              "对码双唤醒使能:\n"  // no reply has set it
              "对码长度:\n"
              "对码值(hex): 0x96,0x69\n"
              "通道一使能:\n"
              "通道二使能:\n"
              "通道三使能:\n"
              "通道一RSSI：\n"
              "通道二RSSI： 0x47\n"
              "通道三RSSI：\n"
              "数据(hex): ,,,,,,,\n");
}

// PageJson puts the result fields before the rows' keys. An unset list or check is null, a set
// check is a JSON boolean, edits are arrays of strings, and raw is empty when no reply bytes are
// passed.
TEST(RfCliPage, JsonKeysOfBothBoards) {
    ReceiverSettings rx;
    ASSERT_TRUE(rx.setIndex(CTL_RX_WORK_MODE, 2));
    ASSERT_TRUE(rx.setIndex(CTL_RX_CH1_ENABLE, 0));
    EXPECT_EQ(PageJson(rx).dump(),
              R"({"ok":true,"result":"ok","message":null,"device":"receiver","work_mode":"间歇运行模式","on_time":null,)"
              R"("off_time":null,"rate":null,"manchester":null,"edge_coding":null,"double_wakeup":null,)"
              R"("code_length":null,"code_value":["",""],"ch1_enable":false,"ch2_enable":null,"ch3_enable":null,)"
              R"("rssi":["","",""],"data":["","","","","","","",""],"raw":{}})");
    // On the transmitter the single Period edit is a plain string. The raw map writes each
    // reported item's bytes as uppercase hex without separators under the item's key:
    // 0x00,0x01,0x11,0x70 becomes "00011170", which is 70000 read big-endian. A result other than
    // ok sets ok to false and fills in the message.
    TransmitterSettings tx;
    ASSERT_TRUE(tx.setText(CTL_TX_CYCLE_PERIOD, "70000"));
    ASSERT_TRUE(tx.setIndex(CTL_TX_BUZZER, 1));
    EXPECT_EQ(PageJson(tx, {{ITEM_RATE, {0x0A}}, {ITEM_CYCLE_PERIOD, {0x00, 0x01, 0x11, 0x70}}, {ITEM_CH1_RSSI, {7}}},
                       "refused", "设置失败，请重试！")
                  .dump(),
              R"({"ok":false,"result":"refused","message":"设置失败，请重试！","device":"transmitter","rate":null,"manchester":null,)"
              R"("edge_coding":null,"double_wakeup":null,"code_length":null,"code_value":["","","",""],)"
              R"("data":["","","","","","","",""],"buzzer":true,"cycle_period":"70000",)"
              R"("raw":{"rate":"0A","cycle_period":"00011170","ch1_rssi":"07"}})");
    // OutcomeJson carries only the three result fields, for outcomes that have no page to show.
    EXPECT_EQ(OutcomeJson("no_reply", "接受数据失败，请确保已连接设备！").dump(),
              R"({"ok":false,"result":"no_reply","message":"接受数据失败，请确保已连接设备！"})");
}

// Round trip for both boards. Each list goes to its last entry and each check to 1. Each edit gets
// "-70000" for a Period rule, or otherwise "0x10", "0x11" and so on by position. The page's JSON
// is then parsed as a profile and applied to a fresh page.
TEST(RfCliProfile, WhatQueryPrintsWritesBackTheSamePage) {
    for (RfBoard board : {RfBoard::Receiver, RfBoard::Transmitter}) {
        PageSettings source(board);
        for (const SettingRow& row : source.table().rows) {
            if (row.kind == ControlKind::List) {
                ASSERT_TRUE(source.setIndex(row.control, int(row.entries.size()) - 1));
            }
            if (row.kind == ControlKind::Check) {
                ASSERT_TRUE(source.setIndex(row.control, 1));
            }
            for (int k = 0; row.kind == ControlKind::Edit && k < row.count; ++k)
                ASSERT_TRUE(source.setText(row.control + k, row.rule == ValueRule::Period
                                                                ? "-70000"
                                                                : "0x" + std::to_string(10 + k)));
        }
        std::optional<RfBoard> named;
        std::vector<Assignment> changes;
        std::string error;
        // ParseProfile names the board from the device key and turns the page's keys into
        // Assignments.
        ASSERT_TRUE(ParseProfile(PageJson(source).dump(), named, changes, error)) << error;
        EXPECT_EQ(named, board);
        PageSettings copy(board);
        for (const Assignment& change : changes) ASSERT_TRUE(ApplyAssignment(change, copy, error)) << error;
        // Only writable rows must match, compared through ShownText rather than the stored text.
        for (const SettingRow& row : source.table().rows)
            for (int k = 0; k < row.count; ++k) {
                if (!row.writable) continue;  // RSSI and the receiver's data are skipped
                EXPECT_EQ(ShownText(copy, row.control + k), ShownText(source, row.control + k)) << row.key;
            }
        // Read-only values are not carried over, so the receiver's first RSSI edit stays empty.
        // The transmitter's writable first data edit holds "0x10", written with k = 0.
        EXPECT_EQ(copy.text(board == RfBoard::Receiver ? CTL_RX_RSSI : CTL_TX_DATA),
                  board == RfBoard::Receiver ? "" : "0x10");
    }
}

// Each text here is either broken JSON or JSON that is not a page. The cases are: not an object,
// an unknown device or key, a list entry that does not exist, a check that is not a boolean, a
// code value that is not a string, and an object where a value belongs.
TEST(RfCliProfile, RefusesWhatIsNotAPage) {
    for (const char* text : {"[]", "{", R"({"device":"modem"})", R"({"volume":3})", R"({"rate":"9K"})",
                             R"({"buzzer":"loud"})", R"({"code_value":[1.5]})", R"({"manchester":{}})"}) {
        std::optional<RfBoard> board;
        std::vector<Assignment> changes;
        std::string error;
        EXPECT_FALSE(ParseProfile(text, board, changes, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // A file that is not JSON says where the reader stopped.
    const struct {
        const char* text;
        const char* error;
    } broken[] = {{"{", "not JSON (line 1, column 2)"},
                  {"{\n  \"rate\": \"2K\",\n  \"buzzer\" true\n}", "not JSON (line 3, column 15)"},
                  {"{\"device\":\"发射\",}", "not JSON (line 1, column 16)"},
                  {"", "not JSON (line 1, column 1)"},
                  // JSON, but a number no double holds: refused, not thrown.
                  {R"({"power": 1e999})", "not JSON this tool can read: a number out of range"}};
    // A syntax error reports the reader's one-based line and column. A number too large for a
    // double is reported as out of range rather than thrown.
    for (const auto& b : broken) {
        std::optional<RfBoard> board;
        std::vector<Assignment> changes;
        std::string error;
        EXPECT_FALSE(ParseProfile(b.text, board, changes, error)) << b.text;
        EXPECT_EQ(error, b.error) << b.text;
    }
    // Nulls (unselected lists) leave the board's value; read-only keys are skipped.
    std::optional<RfBoard> board;
    std::vector<Assignment> changes;
    std::string error;
    // With no device key the board stays unnamed. rssi is read-only and yields no change, and the
    // null rate yields the one change, which leaves a default receiver equal to a new one.
    ASSERT_TRUE(ParseProfile(R"({"rate":null,"rssi":["0x01","0x02","0x03"]})", board, changes, error)) << error;
    EXPECT_FALSE(board.has_value());
    ASSERT_EQ(changes.size(), 1u);
    ReceiverSettings rx;
    EXPECT_TRUE(ApplyAssignment(changes[0], rx, error));
    EXPECT_EQ(rx, ReceiverSettings());
}

// The ok, message and device keys add no change, and neither does the raw device_type key. The
// rate and cycle_period changes carry their raw bytes alongside the text, so the cycle_period text
// 4464 sits next to the bytes 00011170.
TEST(RfCliProfile, RawBytesTakeThePlaceOfTheirTexts) {
    std::optional<RfBoard> board;
    std::vector<Assignment> changes;
    std::string error;
    ASSERT_TRUE(ParseProfile(R"({"ok":true,"message":null,"device":"transmitter","rate":"2K","buzzer":true,)"
                             R"("cycle_period":"4464","raw":{"rate":"0a","cycle_period":"00011170","device_type":"03"}})",
                             board, changes, error))
        << error;
    // The expected order puts buzzer, which has no raw bytes, before the two changes that have
    // them.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].key, "buzzer");
    EXPECT_EQ(changes[1].key, "rate");
    EXPECT_EQ(changes[1].raw, std::vector<uint8_t>{0x0A});
    EXPECT_EQ(changes[2].key, "cycle_period");
    EXPECT_EQ(changes[2].raw, (std::vector<uint8_t>{0x00, 0x01, 0x11, 0x70}));
    // Each of these is refused with a message: raw as an array, a single hex digit, a number, an
    // unknown key, a 0x prefix and an empty string.
    for (const char* bad : {R"({"raw":[]})", R"({"raw":{"rate":"A"}})", R"({"raw":{"rate":10}})",
                            R"({"raw":{"volume":"01"}})", R"({"raw":{"rate":"0x0A"}})", R"({"raw":{"rate":""}})"}) {
        EXPECT_FALSE(ParseProfile(bad, board, changes, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// WriteValues starts from the board's report and changes only the named settings. Bytes that no
// page entry matches, such as a work mode of 5, go back unchanged.
TEST(RfCliWrite, WhatIsNotNamedGoesBackAsTheBoardReportedIt) {
    // Values no page shows: a divider between two entries, a work mode of 5.
    const std::vector<RawValue> reported = {
        {ITEM_WORK_MODE, {5}},      {ITEM_ON_TIME, {1}},         {ITEM_OFF_TIME, {9}},      {ITEM_RATE, {0x0A}},
        {ITEM_MANCHESTER, {2}},     {ITEM_EDGE_CODING, {7}},     {ITEM_DOUBLE_WAKEUP, {0}}, {ITEM_CODE_LENGTH, {3}},
        {ITEM_CODE_VALUE, {0x12, 0x34}}, {ITEM_CH1_ENABLE, {1}}, {ITEM_CH2_ENABLE, {0}},    {ITEM_CH3_ENABLE, {1}},
        {ITEM_CH1_RSSI, {0x40}}};
    auto changesOf = [](std::vector<std::string> texts) {
        std::vector<Assignment> out;
        for (const std::string& t : texts) {
            Assignment a;
            std::string error;
            EXPECT_TRUE(ParseAssignment(t, a, error)) << error;
            out.push_back(a);
        }
        return out;
    };
    std::vector<RawValue> values;
    std::vector<uint16_t> missing;
    std::string error;
    // ch2_enable=on turns ITEM_CH2_ENABLE from 0 to 1, and rate=1 replaces the reported 0x0A with
    // the byte for index 1. Every other reported item keeps its bytes.
    ASSERT_TRUE(WriteValues(RfBoard::Receiver, reported, changesOf({"ch2_enable=on", "rate=1"}), values, missing, error))
        << error;
    const std::vector<RawValue> expected = {
        {ITEM_WORK_MODE, {5}},      {ITEM_ON_TIME, {1}},     {ITEM_OFF_TIME, {9}},      {ITEM_RATE, {15}},
        {ITEM_MANCHESTER, {2}},     {ITEM_EDGE_CODING, {7}}, {ITEM_DOUBLE_WAKEUP, {0}}, {ITEM_CODE_LENGTH, {3}},
        {ITEM_CODE_VALUE, {0x12, 0x34}}, {ITEM_CH1_ENABLE, {1}}, {ITEM_CH2_ENABLE, {1}}, {ITEM_CH3_ENABLE, {1}}};
    // The expected list has no ITEM_CH1_RSSI although the report had it, so that item is left out
    // of the write.
    EXPECT_EQ(values, expected);

    // Fewer code texts than edits change the first ones only.
    const std::vector<RawValue> txReport = {{ITEM_RATE, {0x0A}}, {ITEM_MANCHESTER, {1}}, {ITEM_EDGE_CODING, {0}},
                                            {ITEM_DOUBLE_WAKEUP, {0}}, {ITEM_CODE_LENGTH, {1}},
                                            {ITEM_CODE_VALUE, {1, 2, 3, 4}}, {ITEM_DATA, {1, 2, 3, 4, 5, 6, 7, 8}},
                                            {ITEM_BUZZER, {0}}, {ITEM_CYCLE_PERIOD, {0x00, 0x01, 0x11, 0x70}}};
    // One code text replaces only the first of the four reported code bytes, turning 1,2,3,4 into
    // 0xAA,2,3,4. buzzer=on writes 1, and unnamed items such as the rate keep the reported bytes.
    ASSERT_TRUE(WriteValues(RfBoard::Transmitter, txReport, changesOf({"code_value=0xAA", "buzzer=on"}), values,
                            missing, error))
        << error;
    ASSERT_EQ(values.size(), 9u);
    EXPECT_EQ(values[0].data, std::vector<uint8_t>{0x0A});
    EXPECT_EQ(values[5].data, (std::vector<uint8_t>{0xAA, 2, 3, 4}));
    EXPECT_EQ(values[7].data, std::vector<uint8_t>{1});
    EXPECT_EQ(values[8].data, (std::vector<uint8_t>{0x00, 0x01, 0x11, 0x70}));
    // One request item per value: nine values give nine items.
    const auto request = WriteRequestOf(values);
    EXPECT_EQ(request.items.size(), 9u);
    EXPECT_EQ(request.payloadLength, 67);

    // A setting the board did not report must be named whole.
    std::vector<RawValue> partial(txReport.begin(), txReport.end() - 1);
    partial[5].data = {1};  // a short code value
    EXPECT_FALSE(WriteValues(RfBoard::Transmitter, partial, changesOf({"code_value=1,2"}), values, missing, error));
    EXPECT_EQ(missing, (std::vector<uint16_t>{ITEM_CODE_VALUE, ITEM_CYCLE_PERIOD}));
    // Naming every code edit and the cycle period fills both gaps. -1 is written as four 0xFF
    // bytes, its 32-bit two's complement.
    EXPECT_TRUE(WriteValues(RfBoard::Transmitter, partial, changesOf({"code_value=1,2,3,4", "cycle_period=-1"}),
                            values, missing, error))
        << error;
    EXPECT_EQ(values[8].data, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

// --profile reads the file's changes first and sets profileBoard from its device key. The command
// line's own assignments come after them, so rate and buzzer from the file give two and buzzer=on
// makes three.
TEST(RfCliProfile, ProfileFileGoesThroughTheCommandLine) {
    kv::test_support::TempDir dir;
    const std::string path = dir.path() + "/p.json";
    std::ofstream(path) << R"({"device":"transmitter","rate":"3K","buzzer":false})";
    const ParseResult r = parse({"-p", "x", "write", "--profile", path, "buzzer=on"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_EQ(r.options.profileBoard, RfBoard::Transmitter);
    ASSERT_EQ(r.options.changes.size(), 3u);
    EXPECT_EQ(r.options.changes[2].key, "buzzer");  // the command line's changes come last
    // A profile that does not parse is a usage error, exit code 2, like any bad argument.
    std::ofstream(path) << "not json";
    EXPECT_EQ(parse({"-p", "x", "write", "--profile", path}).exitCode, 2);
}

}  // namespace
}  // namespace kv::rf::cli
