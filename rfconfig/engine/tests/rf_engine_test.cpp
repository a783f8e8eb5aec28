// The probe, the page operations and their workers over a fake link.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/serial/testing/fake_item_link.h"
#include "rfconfig/engine/rf_engine.h"
#include "rfconfig/engine/testing/recording_rf_effects.h"
#include "rfconfig/engine/tests/rf_test_util.h"

namespace kv::rf {
namespace {

using kv::serial::testing::FakeItemLink;
using testing::Bytes;
using testing::hexBytes;
using testing::RecordingRfEffects;
using testing::replyBytes;

// ---- Probe ----

struct ProbeCase {
    const char* name;
    const char* reply;  // empty: silence
    // The type ProbeDeviceType must return; every case other than Transmitter, Receiver and
    // LastDecides expects 0xFF.
    uint8_t type;
};
// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
class RfProbe : public ::testing::TestWithParam<ProbeCase> {};
TEST_P(RfProbe, JudgesTheTypeItem) {
    std::vector<Bytes> sent;
    // An empty reply string yields nullopt, the Silence case; otherwise the same reply answers
    // every request the probe sends.
    FakeItemLink fake([&](const Bytes&) -> std::optional<Bytes> {
        const std::string reply = GetParam().reply;
        if (reply.empty()) return std::nullopt;
        return hexBytes(reply);
    });
    RfLink link(fake);
    EXPECT_EQ(ProbeDeviceType(link), GetParam().type);
    ASSERT_FALSE(fake.sent.empty());
    // Only the first request is checked: whatever the reply, the probe opens with the same bytes.
    EXPECT_EQ(fake.sent[0], hexBytes("BB 01 00 05 00 05 00 01 FF 55"));
}
// The lambda turns each case name into the test's name, so the names must stay plain identifier
// text.
INSTANTIATE_TEST_SUITE_P(
    Replies, RfProbe,
    ::testing::Values(ProbeCase{"Transmitter", "BB 01 00 06 00 06 00 01 00 03 55", 3},
                      ProbeCase{"Receiver", "BB 01 00 06 00 06 00 01 00 04 55", 4},
                      ProbeCase{"Refused", "BB 01 00 06 00 06 00 01 01 04 55", 0xFF},
                      ProbeCase{"Five", "BB 01 00 06 00 06 00 01 00 05 55", 0xFF},
                      ProbeCase{"NoTypeItem", "BB 01 00 06 00 06 00 03 00 04 55", 0xFF},
                      ProbeCase{"LastDecides", "BB 01 00 0C 00 06 00 01 00 03 00 06 00 01 00 04 55", 4},
                      ProbeCase{"NoData", "BB 01 00 05 00 05 00 01 00 55", 0xFF},
                      ProbeCase{"Silence", "", 0xFF}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RfConnect, WorkerHandsTheTypeOverAndOutcomeNamesTheBoard) {
    FakeItemLink fake([](const Bytes&) { return hexBytes("BB 01 00 06 00 06 00 01 00 04 55"); });
    RfLink link(fake);
    ConnectWorker worker(link);
    uint8_t got = 0;
    // Start hands the probed type to the callback; Join waits for the worker, so `got` is read
    // only after it was written.
    ASSERT_TRUE(worker.Start([&](uint8_t type) { got = type; }));
    worker.Join();
    EXPECT_EQ(got, DEVICE_RECEIVER);
    EXPECT_FALSE(worker.Running());
    // ConnectOutcome accepts types 3 and 4, while 0xFF becomes UnknownDevice with the attach-board
    // message.
    EXPECT_TRUE(ConnectOutcome(4).ok());
    EXPECT_TRUE(ConnectOutcome(3).ok());
    const RfResult unknown = ConnectOutcome(0xFF);
    EXPECT_EQ(unknown.failure, RfFailure::UnknownDevice);
    EXPECT_EQ(unknown.message, "请连接KV3040发射器或者接收器");
}

// ---- Operations ----

// A board that answers every request item with its value from a small store
// (the same bytes it was written), so operations can be run end to end.
struct EchoBoard {
    // Item values as the board holds them: a write replaces them with the bytes sent, and any
    // other request reads them.
    std::map<uint16_t, Bytes> store;
    // Refused items are answered with this status and no data before the store is touched, so a
    // refused write stores nothing.
    std::map<uint16_t, uint8_t> refuse;  // item -> status
    std::optional<Bytes> answer(const Bytes& request) {
        kv::serial::S_ProtocolFrameDef frame;
        kv::serial::ParseFrame(request.data(), request.size(), frame);
        std::vector<testing::ReplyItem> items;
        for (const auto& item : frame.items) {
            const auto id = static_cast<uint16_t>(item.identifier);
            if (auto it = refuse.find(id); it != refuse.end()) {
                items.push_back({id, {}, it->second});
                continue;
            }
            // Stores only the first ItemDataSize bytes of the item's data.
            if (frame.command == kv::serial::CMD_WRITE)
                store[id] = Bytes(item.data.begin(), item.data.begin() + kv::serial::ItemDataSize(item));
            // operator[] inserts an empty value for an item never stored, so such items come back
            // without data, which the page leaves unchanged.
            items.push_back({id, store[id]});
        }
        return replyBytes(frame.command, items);
    }
};

// Every writable edit of the page holding a value, so that a write goes out.
void fillEdits(RfPage& page) {
    // Puts "1" into each of the `count` consecutive edits of every writable edit row, so a write
    // is not refused for an empty edit. An ASSERT failure here returns only from this helper.
    for (const SettingRow& row : page.table().rows)
        for (int k = 0; row.writable && row.kind == ControlKind::Edit && k < row.count; ++k)
            ASSERT_TRUE(page.setText(row.control + k, "1"));
}

TEST(RfOperations, WriteWithAnEditThatDoesNotReadSendsNothing) {
    EchoBoard board;
    FakeItemLink fake([&](const Bytes& r) { return board.answer(r); });
    RfLink link(fake);
    RecordingRfEffects effects;
    RfPage page(RfBoard::Transmitter, link, effects);
    fillEdits(page);
    // Empties the cycle period so the edit no longer reads; ApplySettings then refuses before any
    // byte is sent.
    ASSERT_TRUE(page.setText(CTL_TX_CYCLE_PERIOD, ""));
    RfResult result = page.ApplySettings();
    EXPECT_EQ(result.failure, RfFailure::BadInput);
    EXPECT_EQ(result.message, "请输入循环周期(ms)！");
    EXPECT_TRUE(fake.sent.empty());
    // The button's worker shows it like any failure of the page.
    ASSERT_TRUE(page.Start(PageOperation::Write));
    page.Join();
    ASSERT_EQ(effects.boxes().size(), 1u);
    EXPECT_EQ(effects.boxes()[0].text, "请输入循环周期(ms)！");
    EXPECT_EQ(effects.boxes()[0].caption, "错误");
    // 70000 is 0x00011170, so the Period rule sends the big-endian bytes 00 01 11 70, which the
    // echo board stores as written.
    ASSERT_TRUE(page.setText(CTL_TX_CYCLE_PERIOD, "70000"));
    result = page.ApplySettings();
    EXPECT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(board.store[ITEM_CYCLE_PERIOD], (Bytes{0x00, 0x01, 0x11, 0x70}));
    EXPECT_EQ(result.accepted.size(), 9u);
}

TEST(RfOperations, QueryFillsThePageAndReportsTheChangesInReplyOrder) {
    EchoBoard board;
    // Rate 9 must show as 3K: index 2 writes 32/(2+1)-1 = 10-1 = 9, so the rate table reads 9 back
    // as index 2.
    board.store = {{ITEM_WORK_MODE, {1}}, {ITEM_RATE, {9}}, {ITEM_CH1_RSSI, {0x4A}}, {ITEM_DATA, {1, 2, 3, 4, 5, 6, 7, 8}}};
    FakeItemLink fake([&](const Bytes& r) { return board.answer(r); });
    RfLink link(fake);
    RecordingRfEffects effects;
    RfPage page(RfBoard::Receiver, link, effects);
    const RfResult result = page.QuerySettings();
    EXPECT_TRUE(result.ok()) << result.message;
    const PageSettings s = page.settings();
    EXPECT_EQ(ShownText(s, CTL_RX_WORK_MODE), "轮询扫描模式");
    EXPECT_EQ(ShownText(s, CTL_RX_RATE), "3K");
    EXPECT_EQ(s.text(CTL_RX_RSSI), "0x4A");
    EXPECT_EQ(s.text(CTL_RX_DATA + 7), "0x08");
    const auto changes = effects.changes();
    // One pageStateChanged per reply, carrying every control that reply set, not one per item.
    ASSERT_EQ(changes.size(), 1u);  // one per reply
    // Items without data change nothing; the others in reply order.
    std::vector<int> expected{CTL_RX_WORK_MODE, CTL_RX_RATE};
    for (int k = 0; k < 8; ++k) expected.push_back(CTL_RX_DATA + k);
    // RSSI follows the data, as in the reply order; of the three RSSI items, only channel 1 has a
    // stored value here.
    expected.push_back(CTL_RX_RSSI);
    EXPECT_EQ(changes[0].changed, expected);
    // The recorded state equals the page's final state, so the change is reported after every item
    // was applied.
    EXPECT_EQ(changes[0].state, s);
    EXPECT_TRUE(effects.boxes().empty());
}

TEST(RfOperations, RefusedItemGivesTheOperationsMessageAfterShowingTheRest) {
    struct Case {
        PageOperation op;
        const char* message;
    };
    // Statuses 2 and 1 are both nonzero, so both items are refused. Each message lists the labels
    // in reply order, rate before buzzer.
    for (const Case& c : {Case{PageOperation::Query, "查询失败，请重试！\n速率、蜂鸣器使能"},
                          Case{PageOperation::Write, "设置失败，请重试！\n速率、蜂鸣器使能"},
                          Case{PageOperation::Typical, "默认值设置失败，请重试！\n速率、蜂鸣器使能"}}) {
        EchoBoard board;
        board.refuse[ITEM_RATE] = 2;
        board.refuse[ITEM_BUZZER] = 1;
        FakeItemLink fake([&](const Bytes& r) { return board.answer(r); });
        RfLink link(fake);
        RecordingRfEffects effects;
        RfPage page(RfBoard::Transmitter, link, effects);
        fillEdits(page);
        // Run dispatches any PageOperation, so one loop covers all three buttons.
        const RfResult result = page.Run(c.op);
        EXPECT_EQ(result.failure, RfFailure::ItemRefused);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.refused, (std::vector<uint16_t>{ITEM_RATE, ITEM_BUZZER}));
        if (c.op == PageOperation::Typical) {
            // Items that were not refused still reach the page: the echoed typical cycle period
            // shows as 1000.
            EXPECT_EQ(page.settings().text(CTL_TX_CYCLE_PERIOD), "1000");
        }
        // A refused item changes nothing, so the rate list keeps its unselected -1.
        EXPECT_EQ(page.settings().index(CTL_TX_RATE), -1);
    }
}

TEST(RfOperations, ALateProbeAnswerIsNotTakenForTheQuerys) {
    // The probe's first send went unanswered in time; its answer came late,
    // in the second send's read, and the answer to the second send right
    // behind it. The probe reads that one off, so the query's read meets the
    // query's own answer.
    EchoBoard board;
    // The query must end up showing this rate as 3K, which proves its read took the echo board's
    // answer, not the type answer.
    board.store = {{ITEM_RATE, {9}}};
    const Bytes typeAnswer = hexBytes("BB 01 00 06 00 06 00 01 00 04 55");
    int writes = 0;
    FakeItemLink fake(nullptr);
    fake = FakeItemLink([&](const Bytes& r) -> std::optional<Bytes> {
        ++writes;
        // First send: silence, so the probe sends again.
        if (writes == 1) return std::nullopt;
        if (writes == 2) {
            // The type answer both answers the second send and is queued for a later read. It is
            // the duplicate the query must not mistake for its own answer.
            fake.laterReads.push_back(typeAnswer);
            return typeAnswer;
        }
        return board.answer(r);
    });
    RfLink link(fake);
    EXPECT_EQ(ProbeDeviceType(link), DEVICE_RECEIVER);
    RecordingRfEffects effects;
    RfPage page(RfBoard::Receiver, link, effects);
    EXPECT_TRUE(page.QuerySettings().ok());
    // Two probe sends and one query send, so the query needed no retry.
    EXPECT_EQ(fake.sent.size(), 3u);
    EXPECT_EQ(ShownText(page.settings(), CTL_RX_RATE), "3K");
}

TEST(RfOperations, AWriteAnsweredWithAnotherCommandByteIsTakenOnce) {
    // A board that answers writes with 0x82: its answer is the answer.
    EchoBoard board;
    FakeItemLink fake([&](const Bytes& r) -> std::optional<Bytes> {
        Bytes answer = *board.answer(r);
        // The reply still echoes the request; only its command byte differs from the one a write
        // normally gets back.
        answer[1] = 0x82;
        return answer;
    });
    RfLink link(fake);
    RecordingRfEffects effects;
    RfPage page(RfBoard::Receiver, link, effects);
    EXPECT_TRUE(page.ApplyTypicalSettings().ok());
    // A single send means the operation took the first reply and did not retry.
    EXPECT_EQ(fake.sent.size(), 1u);
}

TEST(RfOperations, ClosedPortSendsNothingAndFailsAtOnce) {
    FakeItemLink fake([](const Bytes&) { return std::nullopt; });
    // With the port closed, the query fails at once without writing, and still reports NoReply
    // with its message.
    fake.open = false;
    RfLink link(fake);
    RecordingRfEffects effects;
    RfPage page(RfBoard::Receiver, link, effects);
    const RfResult result = page.QuerySettings();
    EXPECT_EQ(result.failure, RfFailure::NoReply);
    EXPECT_EQ(result.message, "接受数据失败，请确保已连接设备！");
    EXPECT_TRUE(fake.sent.empty());
}

TEST(RfOperations, SilentBoardFailsAfterThreeAttempts) {
    FakeItemLink fake([](const Bytes&) { return std::nullopt; });
    RfLink link(fake);
    RecordingRfEffects effects;
    RfPage page(RfBoard::Transmitter, link, effects);
    EXPECT_EQ(page.ApplyTypicalSettings().failure, RfFailure::NoReply);
    // Three sends, one per attempt, before NoReply, and no state change is reported.
    EXPECT_EQ(fake.sent.size(), 3u);
    EXPECT_TRUE(effects.changes().empty());
}

TEST(RfOperations, TypicalValuesChangeNoControlBeyondTheReply) {
    // The board takes the write but answers without data: the page stays as it was.
    FakeItemLink fake([](const Bytes& r) {
        kv::serial::S_ProtocolFrameDef f;
        kv::serial::ParseFrame(r.data(), r.size(), f);
        std::vector<testing::ReplyItem> items;
        // Every item comes back without data, so the operation still succeeds but sets no control.
        for (const auto& i : f.items) items.push_back({static_cast<uint16_t>(i.identifier), {}});
        return replyBytes(f.command, items);
    });
    RfLink link(fake);
    RecordingRfEffects effects;
    RfPage page(RfBoard::Receiver, link, effects);
    EXPECT_TRUE(page.ApplyTypicalSettings().ok());
    // The page equals a freshly constructed receiver state: no control holds a value or is marked
    // set.
    EXPECT_EQ(page.settings(), ReceiverSettings());
}

TEST(RfOperations, WriteReportsSettingsTheBoardChanged) {
    FakeItemLink fake([](const Bytes& r) {
        kv::serial::S_ProtocolFrameDef f;
        kv::serial::ParseFrame(r.data(), r.size(), f);
        std::vector<testing::ReplyItem> items;
        for (const auto& i : f.items) {
            Bytes data(i.data.begin(), i.data.begin() + kv::serial::ItemDataSize(i));
            // The board keeps 15, which the rate table reads back as index 1, "2K", since
            // 32/(1+1)-1 = 15.
            if (i.identifier == ITEM_RATE) data.assign(1, 15);  // the board keeps its own rate
            items.push_back({static_cast<uint16_t>(i.identifier), data});
        }
        return replyBytes(f.command, items);
    });
    RfLink link(fake);
    RecordingRfEffects effects;
    RfPage page(RfBoard::Receiver, link, effects);
    // Index 0 writes 32/(0+1)-1 = 31, the sent byte the mismatch reports.
    ASSERT_TRUE(page.setIndex(CTL_RX_RATE, 0));
    fillEdits(page);
    const RfResult result = page.ApplySettings();
    EXPECT_TRUE(result.ok());
    ASSERT_EQ(result.mismatches.size(), 1u);
    EXPECT_EQ(result.mismatches[0].key, "rate");
    EXPECT_EQ(result.mismatches[0].sent, Bytes{31});
    // After the write, the page shows the answered value, not the sent one.
    EXPECT_EQ(ShownText(page.settings(), CTL_RX_RATE), "2K");
}

// ---- Workers ----

TEST(RfWorkers, ButtonIsDisabledUntilTheMessageBoxIsAcknowledged) {
    FakeItemLink fake([](const Bytes&) { return std::nullopt; });
    fake.open = false;
    RfLink link(fake);
    RecordingRfEffects effects;
    // Held boxes keep the worker inside messageBox, so the button's state while the box is open
    // can be observed.
    effects.holdBoxes();
    RfPage page(RfBoard::Receiver, link, effects);
    ASSERT_TRUE(page.Start(PageOperation::Query));
    ASSERT_TRUE(effects.waitForBoxes(1));
    // 0 means disabled while the box is still up.
    EXPECT_EQ(effects.buttonState(CTL_RX_QUERY), 0);
    EXPECT_TRUE(page.Running(PageOperation::Query));
    EXPECT_FALSE(page.Start(PageOperation::Query));  // its button is still down
    effects.releaseBoxes();
    page.Join();
    // The button is enabled again only after the box returned and the worker finished.
    EXPECT_EQ(effects.buttonState(CTL_RX_QUERY), 1);
    const auto boxes = effects.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "接受数据失败，请确保已连接设备！");
    EXPECT_EQ(boxes[0].caption, "错误");
    // Exactly one disable and one enable, in that order.
    EXPECT_EQ(effects.buttons(), (std::vector<std::pair<int, bool>>{{CTL_RX_QUERY, false}, {CTL_RX_QUERY, true}}));
}

TEST(RfWorkers, SecondOperationWaitsForTheRunningTransaction) {
    // The board answers the first request only when the test lets it; the
    // second request must not be written before that answer was read.
    std::mutex m;
    std::condition_variable cv;
    bool firstWritten = false;
    bool release = false;
    size_t writesWhileFirstOpen = 0;
    int requests = 0;
    EchoBoard board;
    // The first request blocks its worker inside the link write until release; any other request
    // arriving before release is counted.
    FakeItemLink fake([&](const Bytes& r) {
        std::unique_lock<std::mutex> g(m);
        if (++requests == 1) {
            firstWritten = true;
            cv.notify_all();
            cv.wait(g, [&] { return release; });
        } else if (!release) {
            ++writesWhileFirstOpen;
        }
        return board.answer(r);
    });
    RfLink link(fake);
    RecordingRfEffects effects;
    RfPage page(RfBoard::Transmitter, link, effects);
    ASSERT_TRUE(page.Start(PageOperation::Query));
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return firstWritten; }));
    }
    // A different operation starts its own worker while the query's transaction is still
    // unanswered.
    ASSERT_TRUE(page.Start(PageOperation::Typical));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // give the second worker a chance to barge in
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    page.Join();
    // No second request reached the link while the first was unanswered, and both requests were
    // eventually sent.
    EXPECT_EQ(writesWhileFirstOpen, 0u);
    EXPECT_EQ(fake.sent.size(), 2u);
    EXPECT_TRUE(effects.boxes().empty());
    // The typical-values write ran after the query, and its echoed values reached the page.
    EXPECT_EQ(page.settings().text(CTL_TX_CYCLE_PERIOD), "1000");
}

}  // namespace
}  // namespace kv::rf
