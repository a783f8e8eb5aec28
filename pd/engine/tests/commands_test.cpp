// The box's commands on the wire and how their replies are judged.
#include <gtest/gtest.h>

#include "pd/engine/pd_commands.h"
#include "pd/engine/pd_effects.h"
#include "pd/engine/pd_transfer.h"
#include "pd/engine/tests/pd_fake_box.h"
#include "common/testing/temp_dir.h"
#include "common/serial/transaction.h"

namespace kv::pd {
namespace {

using namespace testing;
using kv::serial::CMD_READ;
using kv::serial::CMD_WRITE;

// Returns a copy of the i-th written request; at() throws when fewer were written, so a missing
// request fails the test instead of reading past the end.
Bytes Sent(const FakeBox& box, size_t i = 0) { return box.link.sent.at(i); }

// Each case runs on a fresh FakeBox, so link.sent holds only that command's request. The wire
// bytes pin how values are laid out: 0x1234 goes out as 0x34 0x12, while 5000 (0x1388) goes out as
// four bytes 00 00 13 88. The rolling code becomes two items, 0x18 and 0x19, each carrying four
// bytes.
TEST(Commands, SendExactlyTheDocumentedFrames) {
    struct Case {
        const char* name;
        std::function<void(FakeBox&)> send;
        Bytes wire;
    };
    const std::vector<Case> cases = {
        {"identify", [](FakeBox& b) { IdentifyDownloader(b.link); },
         {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x55}},
        {"work mode 2", [](FakeBox& b) { SetWorkMode(b.link, 2); },
         {0xBB, 0x02, 0x00, 0x06, 0x00, 0x06, 0x00, 0x03, 0xFF, 0x02, 0x55}},
        {"check value low byte first",
         [](FakeBox& b) {
             // Only the wire matters here; the value stored in d is checked in
             // CheckValueIsStoredEvenWhenRefused.
             DownloaderLink d;
             SetCheckValue(b.link, d, 0x1234);
         },
         {0xBB, 0x02, 0x00, 0x07, 0x00, 0x07, 0x00, 0x05, 0xFF, 0x34, 0x12, 0x55}},
        {"max burn count", [](FakeBox& b) { SetMaxBurnCount(b.link, 5000); },
         {0xBB, 0x02, 0x00, 0x09, 0x00, 0x09, 0x00, 0x0F, 0xFF, 0x00, 0x00, 0x13, 0x88, 0x55}},
        {"rolling code", [](FakeBox& b) { SetRollingCode(b.link, 0x1F00, 0x0102); },
         {0xBB, 0x02, 0x00, 0x12, 0x00, 0x09, 0x00, 0x18, 0xFF, 0x00, 0x00, 0x1F, 0x00,
          0x00, 0x09, 0x00, 0x19, 0xFF, 0x00, 0x00, 0x01, 0x02, 0x55}},
        {"start", [](FakeBox& b) { StartDownload(b.link); },
         {0xBB, 0x02, 0x00, 0x06, 0x00, 0x06, 0x00, 0x04, 0xFF, 0x01, 0x55}},
        {"encryption on", [](FakeBox& b) { SetEncryption(b.link, true); },
         {0xBB, 0x02, 0x00, 0x06, 0x00, 0x06, 0x00, 0x16, 0xFF, 0x01, 0x55}},
        {"power off", [](FakeBox& b) { SetTargetPower(b.link, false); },
         {0xBB, 0x02, 0x00, 0x06, 0x00, 0x06, 0x00, 0x1A, 0xFF, 0x00, 0x55}},
        {"rolling code enable", [](FakeBox& b) { SetRollingCodeEnable(b.link, true); },
         {0xBB, 0x02, 0x00, 0x06, 0x00, 0x06, 0x00, 0x17, 0xFF, 0x01, 0x55}},
    };
    for (const Case& c : cases) {
        FakeBox box;
        c.send(box);
        // ASSERT returns from the whole test, so the first case that writes other than one frame
        // hides the cases after it.
        ASSERT_EQ(box.link.sent.size(), 1u) << c.name;
        EXPECT_EQ(Sent(box), c.wire) << c.name;
    }
}

TEST(Commands, StatusQueryAsksForFourteenSlotsInOrder) {
    FakeBox box;
    kv::serial::S_ProtocolFrameDef reply;
    EXPECT_TRUE(QueryChannelStatus(box.link, reply));
    // The request has 14 items of 5 bytes each, so the length byte is 70 and the frame is 4 + 70 +
    // 1 = 75 bytes.
    const Bytes wire = Sent(box);
    ASSERT_EQ(wire.size(), 75u);
    EXPECT_EQ(wire[2], 0x00);
    EXPECT_EQ(wire[3], 70);
    for (int slot = 0; slot < STATUS_SLOTS; ++slot) {
        const size_t at = 4 + 5 * static_cast<size_t>(slot);
        EXPECT_EQ(Bytes(wire.begin() + at, wire.begin() + at + 5),
                  (Bytes{0x00, 0x05, 0x01, static_cast<uint8_t>(slot), 0xFF}));
    }
    // The fake only answers slots below the size of its status row (eight by default), so the
    // other six slots get no reply item.
    EXPECT_EQ(reply.items.size(), 8u);  // the fake answers the eight channels
}

// These cases pin the rule: identifier 3 must appear with status 0, and a refused item after it
// voids the acceptance, while a refused item before it does not.
TEST(Commands, SingleIdentifierRule) {
    struct Case {
        const char* name;
        std::vector<testing::ReplyItem> items;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"accepted", {{3, 0, {2}}}, true},
        {"refused", {{3, 1, {2}}}, false},
        {"no items", {}, false},
        {"only other identifiers", {{4, 0, {}}}, false},
        {"accepted then a refusal of another item", {{3, 0, {}}, {9, 1, {}}}, false},
        {"a refusal then accepted", {{9, 1, {}}, {3, 0, {}}}, true},
        {"accepted then another accepted item", {{3, 0, {}}, {9, 0, {}}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SingleIdentifierAccepted(ParsedReply(CMD_WRITE, c.items), 3), c.accepted) << c.name;

    FakeBox box;
    // The fake answers the work-mode item with status 1; after clear() it answers 0 again.
    box.refuse[ITEM_WORK_MODE] = 1;
    EXPECT_FALSE(SetWorkMode(box.link, 2));
    box.refuse.clear();
    EXPECT_TRUE(SetWorkMode(box.link, 2));
}

TEST(Commands, IdentifyAcceptsOnlyTheDownloader) {
    FakeBox box;
    EXPECT_TRUE(IdentifyDownloader(box.link));
    // The reply still has status 0, so the refusal comes only from the device type value.
    box.deviceType = 3;  // an RF board
    EXPECT_FALSE(IdentifyDownloader(box.link));
    box.deviceType = 1;
    box.refuse[ITEM_DEVICE_TYPE] = 1;
    EXPECT_FALSE(IdentifyDownloader(box.link));
    box.link.open = false;  // three failed writes
    EXPECT_FALSE(IdentifyDownloader(box.link));
}

// A link whose reads hand out frames from a script, one per read (an empty
// entry: a read that finds nothing), whatever was written.
class ScriptedLink : public kv::serial::ItemLink {
public:
    explicit ScriptedLink(std::vector<Bytes> reads) : reads_(std::move(reads)) {}
    bool IsOpen() const override { return true; }
    // Every write succeeds and is kept, so tests can count how many requests went out.
    bool Write(const uint8_t* bytes, size_t count) override {
        writes.emplace_back(bytes, bytes + count);
        return true;
    }
    // The time limit is ignored, so every read returns at once.
    bool FindReplyFrame(uint8_t* frame, size_t& length, int = kv::serial::REPLY_LIMIT_MS) override {
        // An empty entry and an exhausted script both still advance next_, so each read uses up
        // exactly one script position.
        if (next_ >= reads_.size() || reads_[next_].empty()) {
            ++next_;
            return false;
        }
        const Bytes& f = reads_[next_++];
        std::copy(f.begin(), f.end(), frame);
        length = f.size();
        return true;
    }
    void DiscardInput() override {}
    kv::port::Status LastStatus() const override { return kv::port::Status::Ok; }
    std::vector<Bytes> writes;

private:
    std::vector<Bytes> reads_;
    size_t next_ = 0;
};

TEST(Commands, AReplyIsJudgedAsItComesWhateverItNames) {
    // A parsed reply is the reply: a box answering the work mode with another
    // item's acceptance has not accepted the work mode (single-identifier
    // rule), and the request is not sent again.
    const Bytes latePower = ReplyBytes(CMD_WRITE, {{ITEM_TARGET_POWER, 0, {}}});
    const Bytes mode = ReplyBytes(CMD_WRITE, {{ITEM_WORK_MODE, 0, {}}});
    ScriptedLink link({latePower, mode});
    // The first read is the target-power acceptance; SetWorkMode judges that reply and returns
    // false without reading the work-mode frame.
    EXPECT_FALSE(SetWorkMode(link, 1));
    EXPECT_EQ(link.writes.size(), 1u);

    // Blocks are judged by their first item's status alone: a box that
    // answers blocks with command 0x02 or with item identifier 0 takes each
    // block with one send.
    const Bytes byWrite = ReplyBytes(CMD_WRITE, {{1, 0, {}}});
    const Bytes byZero = ReplyBytes(kv::serial::CMD_FILE_DATA, {{0, 0, {}}});
    // 1500 bytes make two blocks (1000 + 500), so each script holds two block replies and then the
    // check-value reply.
    for (const Bytes& accepted : {byWrite, byZero}) {
        ScriptedLink blocks({accepted, accepted, ReplyBytes(CMD_WRITE, {{ITEM_CHECK_VALUE, 0, {}}})});
        DownloaderLink downloader;
        // cancel stays null, so nothing can stop the transfer between blocks.
        TransferContext context{blocks, downloader};
        kv::test_support::TempDir dir;
        EXPECT_TRUE(TransferBinImage(context, dir.write("two.bin", std::string(1500, 'x'))).ok());
        // A block that was refused would be sent up to three times, so three writes in total shows
        // that no block was resent.
        EXPECT_EQ(blocks.writes.size(), 3u);  // two blocks and the check value, each once
    }
}

TEST(Commands, CheckValueIsStoredEvenWhenRefused) {
    FakeBox box;
    // With status 2 the check value is refused, yet the value is already stored in d.
    box.refuse[ITEM_CHECK_VALUE] = 2;
    DownloaderLink d;
    EXPECT_FALSE(SetCheckValue(box.link, d, 0x3991));
    EXPECT_EQ(d.checkValue.load(), 0x3991u);
}

TEST(ConfigFile, NumbersAndRequest) {
    struct Case {
        const char* text;
        std::optional<uint8_t> byte;
        std::optional<uint32_t> word;
    };
    // Only the first two lines count. A byte above 255 wraps (300 gives 0x2C, -3 gives 0xFD). Text
    // that is not a number gives 0, not nullopt. Leading spaces and a sign are allowed, and
    // parsing stops at the first non-digit. A word too large is capped at 0x7FFFFFFF. A missing
    // line gives nullopt.
    const std::vector<Case> cases = {
        {"7\n100000\n", 7, 100000},
        {"7\r\n100000\r\nignored\r\n", 7, 100000},
        {"300\n-1\n", 0x2C, 0xFFFFFFFFu},
        {"abc\n  +12xyz\n", 0, 12},
        {"  -3\n", 0xFD, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"5\n99999999999\n", 5, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        const ConfigValues v = ParseConfigText(c.text);
        EXPECT_EQ(v.configByte, c.byte) << c.text;
        EXPECT_EQ(v.configWord, c.word) << c.text;
    }

    kv::test_support::TempDir dir;
    FakeBox box;
    EXPECT_TRUE(SendConfiguration(box.link, dir.write("a.config", "7\n100000\n")));
    // Item 0x14 carries the byte 7 and item 0x15 carries 100000 as 00 01 86 A0.
    EXPECT_EQ(Sent(box), (Bytes{0xBB, 0x02, 0x00, 0x0F, 0x00, 0x06, 0x00, 0x14, 0xFF, 0x07, 0x00, 0x09, 0x00,
                                0x15, 0xFF, 0x00, 0x01, 0x86, 0xA0, 0x55}));
    // An empty file sends a request without items. The answer without items
    // is five bytes, which is no reply frame: three attempts, then false.
    EXPECT_FALSE(SendConfiguration(box.link, dir.write("e.config", "")));
    // Index 0 is the a.config request, so index 1 is the first of the three sends for the empty
    // file, giving 1 + 3 = 4 frames.
    EXPECT_EQ(Sent(box, 1), (Bytes{0xBB, 0x02, 0x00, 0x00, 0x55}));
    EXPECT_EQ(box.link.sent.size(), 4u);
    // A missing file sends nothing.
    EXPECT_FALSE(SendConfiguration(box.link, dir.path() + "/missing.config"));
    EXPECT_EQ(box.link.sent.size(), 4u);
    // The last reply item decides.
    box.refuse[ITEM_CONFIG_BYTE] = 1;
    // Only the byte item is refused, and the word item after it is accepted, so the call succeeds.
    EXPECT_TRUE(SendConfiguration(box.link, dir.path() + "/a.config"));
    // Assigning the map drops the byte refusal, so now only the word item, which comes last, is
    // refused.
    box.refuse = {{ITEM_CONFIG_WORD, 1}};
    EXPECT_FALSE(SendConfiguration(box.link, dir.path() + "/a.config"));
}

TEST(ChannelStatus, EvaluationSetsTheProgress) {
    struct Case {
        const char* name;
        std::vector<int> states;
        int progress;
        bool finished;
    };
    // Progress starts at 30. A channel at 100 or above adds 5, and a channel below 100 adds its
    // state / 20, rounded down. For "mixed", six channels at 100 or above add 30 and the channel
    // at 50 adds 2, giving 62. The run is finished only when no accepted state is below 100.
    const std::vector<Case> cases = {
        {"mixed", {100, 100, 102, 50, 0, 100, 101, 100}, 62, false},
        {"eight finished", {100, 102, 101, 255, 100, 100, 103, 100}, 70, true},
        {"fourteen finished", std::vector<int>(14, 100), 100, true},
        {"all at 99", std::vector<int>(8, 99), 30 + 8 * 4, false},
        {"none", {}, 30, true},
    };
    for (const Case& c : cases) {
        DownloaderLink d;
        // The 7 does not appear in any expected value, which shows the evaluation overwrites the
        // progress instead of adding to it.
        d.progress = 7;
        EXPECT_EQ(EvaluateChannelStatus(ParsedReply(CMD_READ, StatusItems(c.states)), d), c.finished) << c.name;
        EXPECT_EQ(d.progress.load(), c.progress) << c.name;
    }
    // Refused items and items without a state byte are skipped.
    DownloaderLink d;
    // Only 0x102 counts (30 + 5 = 35): 0x100 is refused and 0x101 has no state byte.
    EXPECT_TRUE(EvaluateChannelStatus(ParsedReply(CMD_READ, {{0x100, 1, {50}}, {0x101, 0, {}}, {0x102, 0, {100}}}), d));
    EXPECT_EQ(d.progress.load(), 35);
}

TEST(ChannelStatus, StateTableCoversEveryByte) {
    struct Case {
        int state;
        const char* text;
        Lamp lamp;
        int bar;
    };
    // Each state has a row: 0 is grey with bar 0, 1–99 are yellow with the bar equal to the state,
    // 100 is green, 102 is grey "未连接", and 101, 103 and 255 are red. Every state above 100 has bar
    // -1.
    const std::vector<Case> cases = {
        {0, "未下载", Lamp::Grey, 0},   {1, "下载中", Lamp::Yellow, 1}, {50, "下载中", Lamp::Yellow, 50},
        {99, "下载中", Lamp::Yellow, 99}, {100, "成功", Lamp::Green, 100}, {101, "失败", Lamp::Red, -1},
        {102, "未连接", Lamp::Grey, -1}, {103, "失败", Lamp::Red, -1},   {255, "失败", Lamp::Red, -1},
    };
    for (const Case& c : cases) {
        const ChannelDisplay shown = DisplayOfState(static_cast<uint8_t>(c.state));
        EXPECT_EQ(shown.text, c.text) << c.state;
        EXPECT_EQ(shown.lamp, c.lamp) << c.state;
        EXPECT_EQ(shown.bar, c.bar) << c.state;
    }
    // Every byte value from 0 to 255 must fall inside the low..high range of the row it maps to,
    // so no byte falls between rows.
    for (int v = 0; v < 256; ++v) {
        const ChannelStateRow& row = ChannelStateOf(static_cast<uint8_t>(v));
        EXPECT_TRUE(v >= row.low && v <= row.high) << v;
    }
}

}  // namespace
}  // namespace kv::pd
