// The firmware transfer: block numbering and sizes, the progress, the HEX
// image the box receives, the check value, and every way a block can fail.
#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "pd/engine/pd_commands.h"
#include "pd/engine/pd_texts.h"
#include "pd/engine/pd_transfer.h"
#include "pd/engine/tests/pd_fake_box.h"

namespace kv::pd {
namespace {

using testing::Bytes;
using testing::FakeBox;
using kv::serial::CMD_FILE_DATA;
using kv::serial::S_ProtocolFrameDef;

// One block as the box received it: its identifier, the data bytes it carried and the shared
// progress counter at that moment.
struct Block {
    uint32_t number;
    Bytes data;
    int progressOnArrival;
};

// A box that records every block with the progress counter at its arrival.
struct TransferFixture : ::testing::Test {
    kv::test_support::TempDir dir;
    FakeBox box;
    DownloaderLink downloader;
    std::vector<Block> blocks;
    std::vector<int> checkValueArrivals;  // progress when the check value came
    // Declared after box and downloader, so both exist before the context is built from them.
    TransferContext context{box.link, downloader};

    TransferFixture() {
        // Records each block and each check-value write, then returns nullopt so the box still
        // answers as scripted. Only dataCount bytes are copied, because the item's data storage
        // may be longer.
        box.hook = [this](const S_ProtocolFrameDef& r) -> std::optional<std::optional<Bytes>> {
            if (r.command == CMD_FILE_DATA && !r.items.empty()) {
                const auto& item = r.items.front();
                blocks.push_back({item.identifier, Bytes(item.data.begin(), item.data.begin() + item.dataCount),
                                  downloader.progress.load()});
            }
            if (r.command == kv::serial::CMD_WRITE && !r.items.empty() && r.items.front().identifier == ITEM_CHECK_VALUE)
                checkValueArrivals.push_back(downloader.progress.load());
            return std::nullopt;
        };
    }

    std::string file(const std::string& name, const std::string& content) { return dir.write(name, content); }
    std::string binFile(size_t size) {
        std::string content(size, '\0');
        // The bytes vary from position to position, so a misplaced or repeated block changes the
        // check value.
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
        return file("fw.bin", content);
    }
    // Returns the first two data bytes of the check-value write, or an empty value when none was
    // sent.
    Bytes checkValueSent() const {
        for (const auto& r : box.requests)
            if (r.command == kv::serial::CMD_WRITE && r.items.front().identifier == ITEM_CHECK_VALUE)
                return Bytes(r.items.front().data.begin(), r.items.front().data.begin() + 2);
        return {};
    }
};

// BIN files go in 1000-byte blocks numbered from 1. After each accepted block the progress becomes
// TransferProgress(sent, total): 1000 of 2500 gives 12, and 2000 gives 24. The check value follows
// at 30.
TEST_F(TransferFixture, BinSendsThousandByteBlocksAndRaisesTheProgressAfterEach) {
    const std::string path = binFile(2500);
    // The preset 55 shows that the transfer resets the progress to 0 before the first block.
    downloader.progress = 55;
    const PdResult r = TransferFirmware(context, path);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].number, 1u);
    EXPECT_EQ(blocks[1].number, 2u);
    EXPECT_EQ(blocks[2].number, 3u);
    EXPECT_EQ(blocks[0].data.size(), 1000u);
    EXPECT_EQ(blocks[2].data.size(), 500u);
    // BIN: the progress follows each accepted block: 12, 24, 30.
    EXPECT_EQ(blocks[0].progressOnArrival, 0);
    EXPECT_EQ(blocks[1].progressOnArrival, 12);
    EXPECT_EQ(blocks[2].progressOnArrival, 24);
    EXPECT_EQ(checkValueArrivals, std::vector<int>{30});

    const std::string content = kv::test_support::TempDir::read(path);
    // The check value is Crc16Update over the whole file, starting at 0xFFFF, with the result
    // complemented. It is sent low byte first.
    const uint16_t crc = static_cast<uint16_t>(
        ~Crc16Update(0xFFFF, reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    EXPECT_EQ(downloader.checkValue.load(), crc);
    EXPECT_EQ(checkValueSent(), (Bytes{static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}));
}

// 257 000 bytes make 257 blocks, and the numbers run modulo 256: the 256th block is 255, the 257th
// is 0.
TEST_F(TransferFixture, BinBlockNumbersWrapAtEightBits) {
    ASSERT_TRUE(TransferFirmware(context, binFile(257 * 1000)).ok());
    ASSERT_EQ(blocks.size(), 257u);
    EXPECT_EQ(blocks[254].number, 255u);
    EXPECT_EQ(blocks[255].number, 0u);
    EXPECT_EQ(blocks[256].number, 1u);
}

// An upper-case .HEX file is treated as BIN, so its text goes out unchanged in one block.
TEST_F(TransferFixture, OnlyALowerCaseHexExtensionIsReadAsHex) {
    const std::string text = ":0400000001020304F2\n:00000001FF\n";
    ASSERT_TRUE(TransferFirmware(context, file("FIRMWARE.HEX", text)).ok());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].data, Bytes(text.begin(), text.end()));
    EXPECT_EQ(FirmwareKindOf("a.hex"), FirmwareKind::Hex);
    EXPECT_EQ(FirmwareKindOf("a.Hex"), FirmwareKind::Bin);
    EXPECT_EQ(FirmwareKindOf("hex"), FirmwareKind::Hex);  // no "." at all: the whole path
}

// A HEX file goes out as its binary image from address 0, here the four data bytes. The progress
// jumps to 30 before the first block. The image's check value is 0x3991, sent as 0x91 then 0x39.
TEST_F(TransferFixture, HexImageStartsAtZeroAndCarriesTheDocumentedCheckValue) {
    ASSERT_TRUE(TransferFirmware(context, file("a.hex", ":0400000001020304F2\r\n:00000001FF\r\n")).ok());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].number, 1u);
    EXPECT_EQ(blocks[0].data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(blocks[0].progressOnArrival, 30);  // HEX: the progress is set before the block goes
    EXPECT_EQ(downloader.checkValue.load(), 0x3991u);
    EXPECT_EQ(checkValueSent(), (Bytes{0x91, 0x39}));
}

// Gaps below the highest address written are filled with 0xFF, and a later record at the same
// address overwrites an earlier one. Records after the end record are ignored.
TEST(BoxHexImage, Placement) {
    struct Case {
        const char* name;
        std::string text;
        Bytes image;
    };
    // 0x100 bytes of 0xFF, then 0xAA 0xBB at 0x100 and 0x101.
    Bytes at100(0x100, 0xFF);
    at100.push_back(0xAA);
    at100.push_back(0xBB);
    const std::vector<Case> cases = {
        {"data at 0x0100 is preceded by 0xFF", ":02010000AABB98\n:00000001FF\n", at100},
        {"an extended address does not move data but raises the end",
         ":020000040001F9\n:0100000011EE\n:00000001FF\n", {0x11, 0xFF}},
        {"a later record for the same address wins", ":0100000011EE\n:0100000022DD\n", {0x22}},
        {"lines without a colon are skipped", "garbage\n\n:0100000011EE\n", {0x11}},
        {"the end record ends the reading", ":0100000011EE\n:00000001FF\n:0100010022DC\n", {0x11}},
        {"a start address only raises the end", ":0400000512345678E3\n", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"trailing blanks and CR are line ends", ":0100000011EE \r\n", {0x11}},
        // STM32-style: everything under 0x0800xxxx, placed at its 16-bit offsets.
        {"data of one non-zero base keep working",
         ":020000040800F2\n:0400000001020304F2\n:020004000506EF\n:0400000508000041AE\n:00000001FF\n",
         {1, 2, 3, 4, 5, 6}},
        {"two segments whose data do not overlap",
         ":020000040000FA\n:0100000011EE\n:020000021000EC\n:0100010022DC\n", {0x11, 0x22}},
        {"the same base written again", ":020000040001F9\n:0100000011EE\n:020000040001F9\n:0100000022DD\n",
         {0x22, 0xFF}},
        {"the highest address fits", ":01FFFF0033CE\n", [] {
             // A record at 0xFFFF makes an image of 65 536 bytes, all 0xFF except the last.
             Bytes b(0x10000, 0xFF);
             b[0xFFFF] = 0x33;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        const BoxHexImage hex = ParseBoxHexText(c.text, "x.hex");
        ASSERT_TRUE(hex.result.ok()) << c.name << ": " << hex.result.message;
        EXPECT_EQ(hex.image, c.image) << c.name;
    }
}

// A malformed record refuses the whole file. badLine is 1-based, and the message appends the file
// and that line number to the bad-record text.
TEST(BoxHexImage, MalformedRecordsRefuseTheFileNamingTheLine) {
    struct Case {
        const char* name;
        std::string text;
        int line;
    };
    const std::vector<Case> cases = {
        {"wrong checksum", ":0100000011EE\n:0100010022DD\n", 2},
        {"not a hex digit", ":01000000G1EE\n", 1},
        {"shorter than its byte count", ":0400000001020304\n", 1},
        {"shorter than the header", ":0100\n", 1},
        {"not a hex digit in the count", ":X100000011EE\n", 1},
        // Two 64 KiB segments folded onto the same 16-bit addresses would mix.
        {"linear segments that collide",
         ":020000040000FA\n:0400000001020304F2\n:020000040001F9\n:0400020005060708E0\n:00000001FF\n", 4},
        {"a segment base over data of base 0", ":0100000011EE\n:020000021000EC\n:0100000009F6\n", 3},
    };
    for (const Case& c : cases) {
        const BoxHexImage hex = ParseBoxHexText(c.text, "/tmp/fw.hex");
        EXPECT_EQ(hex.result.failure, PdFailure::FirmwareFile) << c.name;
        EXPECT_EQ(hex.badLine, c.line) << c.name;
        EXPECT_EQ(hex.result.message,
                  std::string(text::kBadHexRecord) + "/tmp/fw.hex 第" + std::to_string(c.line) + "行")
            << c.name;
    }
}

// A bad checksum, a HEX file with only its end record, an empty BIN file and missing files all
// fail before any request goes out.
TEST_F(TransferFixture, AMalformedOrEmptyFileSendsNothing) {
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"bad.hex", ":0100000011EF\n"}, {"empty.hex", ":00000001FF\n"}, {"empty.bin", ""}}) {
        EXPECT_FALSE(TransferFirmware(context, file(name, text)).ok()) << name;
    }
    EXPECT_FALSE(TransferFirmware(context, dir.path() + "/missing.bin").ok());
    EXPECT_FALSE(TransferFirmware(context, dir.path() + "/missing.hex").ok());
    EXPECT_TRUE(box.requests.empty());
}

// A box that refuses the sends of one block a given number of times.
struct RefusedBlock {
    const char* name;
    const char* file;
    uint32_t block;
    int refusals;
    bool ok;
    size_t blocksSent;  // block requests, resends included
};

class BlockRefusals : public TransferFixture, public ::testing::WithParamInterface<RefusedBlock> {};

// A refused block is sent again, three sends in all. A third refusal ends the transfer with the
// transfer-failed message and without a check value. For example, BIN block 2 refused twice gives
// the sends 1, 2, 2, 2, 3, five in all.
TEST_P(BlockRefusals, ThreeSendsThenTheTransferEnds) {
    const RefusedBlock& c = GetParam();
    int refused = 0;
    box.hook = [&](const S_ProtocolFrameDef& r) -> std::optional<std::optional<Bytes>> {
        if (r.command != CMD_FILE_DATA) return std::nullopt;
        blocks.push_back({r.items.front().identifier, {}, 0});
        if (r.items.front().identifier == c.block && refused < c.refusals) {
            ++refused;
            // A reply whose item for this block has status 1 is a refusal.
            return testing::ReplyBytes(CMD_FILE_DATA, {{c.block, 1, {}}});
        }
        return std::nullopt;
    };
    const std::string path = std::string(c.file) == "hex"
                                 ? file("fw.hex", ":0100000011EE\n:0107CF002207\n")  // 2000 bytes: 2 blocks
                                 : binFile(2500);
    const PdResult r = TransferFirmware(context, path);
    EXPECT_EQ(r.ok(), c.ok) << r.message;
    if (!c.ok) {
        EXPECT_EQ(r.message, text::kTransferFailed);
    }
    EXPECT_EQ(blocks.size(), c.blocksSent);
    EXPECT_EQ(checkValueSent().empty(), !c.ok);  // no check value after a failed block
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, BlockRefusals,
    ::testing::Values(RefusedBlock{"BinRefusedTwiceThenAccepted", "bin", 2, 2, true, 5},
                      RefusedBlock{"BinRefusedThreeTimes", "bin", 2, 3, false, 4},
                      RefusedBlock{"HexRefusedTwiceThenAccepted", "hex", 1, 2, true, 4},
                      // The last block is accepted, but block 1 was lost: the
                      // transfer ends at block 1 and block 2 is never sent.
                      RefusedBlock{"HexFirstBlockRefusedThreeTimes", "hex", 1, 3, false, 3}),
    [](const ::testing::TestParamInfo<RefusedBlock>& p) { return std::string(p.param.name); });

// A block that gets no answer fails inside its transaction after three attempts. The transfer does
// not send it again, so exactly three requests go out.
TEST_F(TransferFixture, ABlockWithoutAnswerEndsTheTransferInBothPaths) {
    for (const std::string& path : {binFile(2500), file("fw.hex", ":0100000011EE\n:0107CF002207\n")}) {
        box.requests.clear();
        blocks.clear();
        box.hook = [&](const S_ProtocolFrameDef& r) -> std::optional<std::optional<Bytes>> {
            if (r.command == CMD_FILE_DATA && r.items.front().identifier == 1)
                return std::optional<Bytes>();  // silence: the transaction fails after three attempts
            return std::nullopt;
        };
        EXPECT_FALSE(TransferFirmware(context, path).ok()) << path;
        EXPECT_EQ(box.requests.size(), 3u) << path;  // one transaction, nothing after it
    }
}

// A reply without items counts as a refusal. The first two sends get one and the third is
// accepted, so the transfer succeeds after three sends.
TEST_F(TransferFixture, AReplyWithoutItemsIsARefusal) {
    // An item-less reply is five bytes; with a byte after it the scan finds it.
    int sends = 0;
    box.hook = [&](const S_ProtocolFrameDef& r) -> std::optional<std::optional<Bytes>> {
        if (r.command != CMD_FILE_DATA) return std::nullopt;
        if (++sends < 3) return Bytes{0xBB, 0x03, 0x00, 0x00, 0x55, 0x00};
        return std::nullopt;
    };
    EXPECT_TRUE(TransferFirmware(context, binFile(10)).ok());
    EXPECT_EQ(sends, 3);
}

// The refused check value fails the transfer with the same failure and message as a refused block.
TEST_F(TransferFixture, ARefusedCheckValueFailsTheTransfer) {
    box.refuse[ITEM_CHECK_VALUE] = 2;
    const PdResult r = TransferFirmware(context, binFile(10));
    EXPECT_EQ(r.failure, PdFailure::Transfer);
    EXPECT_EQ(r.message, text::kTransferFailed);
}

// The percentage of bytes sent is taken as a whole number, then scaled to three tenths and rounded
// down. 1000 of 2500 is 40 % → 12, and 1 of 300 is 0 %.
TEST(TransferProgressRule, PercentThenThreeTenths) {
    EXPECT_EQ(TransferProgress(1000, 2500), 12);
    EXPECT_EQ(TransferProgress(2000, 2500), 24);
    EXPECT_EQ(TransferProgress(2500, 2500), 30);
    EXPECT_EQ(TransferProgress(1, 300), 0);   // 0 %
    EXPECT_EQ(TransferProgress(99, 100), 29);  // 99 % -> 29.7 -> 29
}

// Crc16Update carries its running value from call to call, so feeding the data in blocks gives the
// same result as one pass. The transfer relies on this when it computes the check value block by
// block.
TEST(Crc16UpdateRule, RunsBlockByBlock) {
    const std::string digits = "123456789";
    const auto* d = reinterpret_cast<const uint8_t*>(digits.data());
    EXPECT_EQ(static_cast<uint16_t>(~Crc16Update(0xFFFF, d, 9)), 0x906E);
    EXPECT_EQ(Crc16Update(Crc16Update(0xFFFF, d, 4), d + 4, 5), Crc16Update(0xFFFF, d, 9));
}

}  // namespace
}  // namespace kv::pd
