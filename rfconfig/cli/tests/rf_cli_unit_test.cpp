// kv-rfconfig without ports: the command line's checks, the page as text and
// JSON, and profiles read back into a page.
#include <gtest/gtest.h>

#include <fstream>

#include "rf_cli_args.h"
#include "rf_page_text.h"
#include "temp_dir.h"

namespace kv::rf::cli {
namespace {

ParseResult parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kv-rfconfig");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return ParseCommandLine(int(argv.size()), argv.data());
}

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
    EXPECT_EQ(parse({"ports"}).exitCode, -1);
    EXPECT_EQ(parse({"query", "-p", "x", "--trace"}).options.trace, true);
}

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
        {"-p", "x", "write", "--profile", "/nonexistent/profile.json"},
    };
    for (const auto& args : cases) {
        const ParseResult r = parse(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.exitCode, 2) << joined;
        EXPECT_FALSE(r.err.empty()) << joined;
    }
}

TEST(RfCliArgs, ListsTakeEntriesOrIndicesAndChecksTheUsualWords) {
    for (const char* ok : {"rate=1K", "rate=7", "work_mode=间歇运行模式", "edge_coding=上升沿为1，下降沿为0",
                           "code_length=32bit", "buzzer=ON", "ch1_enable=false", "double_wakeup=1",
                           "cycle_period=-5", "data=1,2,3", "on_time=0.5ms"}) {
        Assignment a;
        std::string error;
        EXPECT_TRUE(ParseAssignment(ok, a, error)) << ok << ": " << error;
    }
}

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

    ASSERT_TRUE(ParseAssignment("code_value=1,2,3,4", a, error));
    EXPECT_FALSE(ApplyAssignment(a, rx, error));  // two edits on the receiver
    ASSERT_TRUE(ParseAssignment("buzzer=on", a, error));
    EXPECT_FALSE(ApplyAssignment(a, rx, error));  // the receiver has none
    ASSERT_TRUE(ParseAssignment("data=0x31", a, error));
    EXPECT_FALSE(ApplyAssignment(a, rx, error));  // read-only on the receiver
    EXPECT_TRUE(ApplyAssignment(a, tx, error));
    EXPECT_EQ(tx.text(CTL_TX_DATA), "0x31");
    EXPECT_EQ(tx.text(CTL_TX_DATA + 1), "");  // only the texts given
}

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
              "对码双唤醒使能: off\n"
              "对码长度:\n"
              "对码值(hex): 0x96,0x69\n"
              "通道一使能: off\n"
              "通道二使能: off\n"
              "通道三使能: off\n"
              "通道一RSSI：\n"
              "通道二RSSI： 0x47\n"
              "通道三RSSI：\n"
              "数据(hex): ,,,,,,,\n");
}

TEST(RfCliPage, JsonKeysOfBothBoards) {
    ReceiverSettings rx;
    ASSERT_TRUE(rx.setIndex(CTL_RX_WORK_MODE, 2));
    EXPECT_EQ(PageJson(rx).dump(),
              R"({"device":"receiver","work_mode":"间歇运行模式","on_time":null,"off_time":null,"rate":null,)"
              R"("manchester":false,"edge_coding":null,"double_wakeup":false,"code_length":null,"code_value":["",""],)"
              R"("ch1_enable":false,"ch2_enable":false,"ch3_enable":false,"rssi":["","",""],)"
              R"("data":["","","","","","","",""]})");
    TransmitterSettings tx;
    ASSERT_TRUE(tx.setText(CTL_TX_CYCLE_PERIOD, "1000"));
    ASSERT_TRUE(tx.setIndex(CTL_TX_BUZZER, 1));
    EXPECT_EQ(PageJson(tx).dump(),
              R"({"device":"transmitter","rate":null,"manchester":false,"edge_coding":null,"double_wakeup":false,)"
              R"("code_length":null,"code_value":["","","",""],"data":["","","","","","","",""],"buzzer":true,)"
              R"("cycle_period":"1000"})");
}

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
                ASSERT_TRUE(source.setText(row.control + k, "0x" + std::to_string(10 + k)));
        }
        std::optional<RfBoard> named;
        std::vector<Assignment> changes;
        std::string error;
        ASSERT_TRUE(ParseProfile(PageJson(source).dump(), named, changes, error)) << error;
        EXPECT_EQ(named, board);
        PageSettings copy(board);
        for (const Assignment& change : changes) ASSERT_TRUE(ApplyAssignment(change, copy, error)) << error;
        for (const SettingRow& row : source.table().rows)
            for (int k = 0; k < row.count; ++k) {
                if (!row.writable) continue;  // RSSI and the receiver's data are skipped
                EXPECT_EQ(ShownText(copy, row.control + k), ShownText(source, row.control + k)) << row.key;
            }
        EXPECT_EQ(copy.text(board == RfBoard::Receiver ? CTL_RX_RSSI : CTL_TX_DATA),
                  board == RfBoard::Receiver ? "" : "0x10");
    }
}

TEST(RfCliProfile, RefusesWhatIsNotAPage) {
    for (const char* text : {"[]", "{", R"({"device":"modem"})", R"({"volume":3})", R"({"rate":"9K"})",
                             R"({"buzzer":"loud"})", R"({"code_value":[1.5]})", R"({"manchester":{}})"}) {
        std::optional<RfBoard> board;
        std::vector<Assignment> changes;
        std::string error;
        EXPECT_FALSE(ParseProfile(text, board, changes, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // Nulls (unselected lists) leave the board's value; read-only keys are skipped.
    std::optional<RfBoard> board;
    std::vector<Assignment> changes;
    std::string error;
    ASSERT_TRUE(ParseProfile(R"({"rate":null,"rssi":["0x01","0x02","0x03"]})", board, changes, error)) << error;
    EXPECT_FALSE(board.has_value());
    ASSERT_EQ(changes.size(), 1u);
    ReceiverSettings rx;
    EXPECT_TRUE(ApplyAssignment(changes[0], rx, error));
    EXPECT_EQ(rx, ReceiverSettings());
}

TEST(RfCliProfile, ProfileFileGoesThroughTheCommandLine) {
    kv::test_support::TempDir dir;
    const std::string path = dir.path() + "/p.json";
    std::ofstream(path) << R"({"device":"transmitter","rate":"3K","buzzer":false})";
    const ParseResult r = parse({"-p", "x", "write", "--profile", path, "buzzer=on"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_EQ(r.options.profileBoard, RfBoard::Transmitter);
    ASSERT_EQ(r.options.changes.size(), 3u);
    EXPECT_EQ(r.options.changes[2].key, "buzzer");  // the command line's changes come last
    std::ofstream(path) << "not json";
    EXPECT_EQ(parse({"-p", "x", "write", "--profile", path}).exitCode, 2);
}

}  // namespace
}  // namespace kv::rf::cli
