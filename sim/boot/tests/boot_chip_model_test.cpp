// The simulated boot loader alone: request bytes in, outputs out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/testing/test_values.h"
#include "sim/boot/boot_chip_model.h"

namespace kv::sim {
namespace {

using kv::test_support::Bytes;
using kv::test_support::cat;
using kv::test_support::le32;
using Clock = std::chrono::steady_clock;

const Bytes kHandshake = {0x7E, 0x7E};
const Bytes kHandshakeAnswer = {0xAA, 0xBB};

// Builds a request the way the chip parses it: start 0xAA, command, one length byte, data, end
// 0x55. Callers keep data at 255 bytes or fewer because the length is a single byte; the blocks
// here are at most 244.
Bytes frame(uint8_t cmd, const Bytes& data = {}) {
    Bytes f = {0xAA, cmd, static_cast<uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0x55);
    return f;
}

// Bit by bit, independent of the model's table.
uint16_t referenceCrc(const Bytes& data) {
    // CRC-16/X-25 computed bit by bit: reflected polynomial 0x8408, initial value 0xFFFF, final
    // XOR 0xFFFF. Over no bytes it gives 0xFFFF ^ 0xFFFF = 0, and over "123456789" the well-known
    // check value 0x906E.
    uint16_t crc = 0xFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

// Lays out the 20-byte record the chip recognises: info address LE32, the EF 77 AA 55 marker at
// offset 4, code address LE32, size LE32, then the CRC LE16 and two zero bytes (4+4+4+4+4 = 20).
Bytes closingRecord(uint32_t infoAddress, uint32_t codeAddress, uint32_t size, uint16_t crc) {
    return cat({le32(infoAddress), {0xEF, 0x77, 0xAA, 0x55}, le32(codeAddress), le32(size),
                {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), 0x00, 0x00}});
}

// A model with a fake clock; feed() hands bytes over and confirms every reply
// as written, as the harness does.
struct Chip {
    // withClock runs in the member initialiser and captures the address of now. now is declared
    // before model, so it is already set when the model is built. The lambda holds only a pointer,
    // so every later change to chip.now is seen by the model.
    explicit Chip(BootChipConfig cfg = {}) : model(withClock(std::move(cfg), &now)) {}

    static BootChipConfig withClock(BootChipConfig cfg, Clock::time_point* t) {
        cfg.clock = [t] { return *t; };
        return cfg;
    }

    // Each reply is confirmed with replySent() right after receive returns, which is when a
    // pending rate switch takes effect. Non-reply output such as the application banner is not
    // confirmed.
    std::vector<Output> feed(const Bytes& bytes) {
        std::vector<Output> out;
        model.receive(bytes.data(), bytes.size(), out);
        for (const auto& o : out)
            if (o.isReply) model.replySent();
        return out;
    }
    // The replies' bytes, joined.
    Bytes replies(const Bytes& bytes) {
        Bytes all;
        for (const auto& o : feed(bytes))
            if (o.isReply) all.insert(all.end(), o.bytes.begin(), o.bytes.end());
        return all;
    }
    // ASSERT_EQ in a void helper returns from connect() only. The calling test goes on even if the
    // handshake went unanswered, though the failure is still recorded.
    void connect() { ASSERT_EQ(replies(kHandshake), kHandshakeAnswer); }

    // A fixed starting time that only the tests move forward; the model reads time from nothing
    // else.
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    BootChipModel model;
};

BootChipConfig modelConfig(const char* name) {
    BootChipConfig c;
    c.model = name;
    return c;
}

// ---- power-on -----------------------------------------------------------------

TEST(BootChipPowerOn, HandshakesAreIgnoredUntilThePolicyPowersTheChipOn) {
    BootChipConfig afterThree;
    // Three handshakes go unanswered and the fourth is answered. handshakes() counts all four,
    // answeredHandshakes() only the last.
    afterThree.powerOn = {PowerOnPolicy::Kind::AfterHandshakes, 3, 0};
    Chip chip(afterThree);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(chip.feed(kHandshake).empty()) << "handshake " << i + 1;
        // A frame to a chip that is off goes nowhere.
        EXPECT_TRUE(chip.feed(frame(0xA1)).empty());
    }
    EXPECT_EQ(chip.model.state(), BootChipModel::State::PoweredOff);
    EXPECT_EQ(chip.replies(kHandshake), kHandshakeAnswer);
    EXPECT_EQ(chip.model.handshakes(), 4);
    EXPECT_EQ(chip.model.answeredHandshakes(), 1);
    // In the boot loader a handshake is answered again.
    EXPECT_EQ(chip.replies(kHandshake), kHandshakeAnswer);

    // A reset starts the count over.
    chip.model.reset();
    EXPECT_EQ(chip.model.state(), BootChipModel::State::PoweredOff);
    // The test expects reset() to restart the power-on count: again three handshakes are ignored
    // and the fourth is answered.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(chip.feed(kHandshake).empty());
    EXPECT_EQ(chip.replies(kHandshake), kHandshakeAnswer);
}

TEST(BootChipPowerOn, DelayCountsFromTheFirstHandshake) {
    BootChipConfig cfg;
    cfg.powerOn = {PowerOnPolicy::Kind::AfterDelay, 0, 300};
    Chip chip(cfg);
    // Timeline: the first handshake at T starts the 300 ms window. The second at T+299 ms is still
    // inside it. The third at exactly T+300 ms is answered, so a handshake delayMs after the first
    // already finds the chip on.
    chip.now += std::chrono::seconds(10);  // time before the first handshake does not count
    EXPECT_TRUE(chip.feed(kHandshake).empty());
    chip.now += std::chrono::milliseconds(299);
    EXPECT_TRUE(chip.feed(kHandshake).empty());
    chip.now += std::chrono::milliseconds(1);
    EXPECT_EQ(chip.replies(kHandshake), kHandshakeAnswer);
    EXPECT_EQ(chip.model.handshakes(), 3);
}

TEST(BootChipPowerOn, ImmediatelyAnswersTheFirstHandshakeAndFramesWaitForIt) {
    Chip chip;
    // The default Immediately policy leaves the chip Listening from construction, before any byte
    // arrives.
    EXPECT_EQ(chip.model.state(), BootChipModel::State::Listening);
    EXPECT_TRUE(chip.feed(frame(0xA1)).empty()) << "frames before the handshake are not served";
    EXPECT_EQ(chip.replies(kHandshake), kHandshakeAnswer);
    EXPECT_EQ(chip.model.state(), BootChipModel::State::Boot);
    // 24 bytes: 0xAA, code, length 20, a 19-byte id field, the flash size code, 0x55.
    EXPECT_EQ(chip.replies(frame(0xA1)).size(), 24u);
}

// ---- identification ---------------------------------------------------------------

struct IdCase {
    const char* model;
    const char* id;
    uint8_t flashCode;
    uint32_t connectRate;
};

class BootChipIdentify : public ::testing::TestWithParam<IdCase> {};

TEST_P(BootChipIdentify, AnswersWithItsIdentificationBlock) {
    const IdCase& c = GetParam();
    Chip chip(modelConfig(c.model));
    // Before any handshake, expectedBaud() is the model's connect rate: 38400 for KV6110 and
    // KV3062P19, 115200 for the rest.
    EXPECT_EQ(chip.model.expectedBaud(), c.connectRate);
    chip.connect();
    const Bytes reply = chip.replies(frame(0xA1));
    // Expected reply: header 0xAA 0xA1 20, the id zero-padded to 19 bytes, the flash size code,
    // then 0x55, giving 3 + 19 + 1 + 1 = 24 bytes.
    Bytes expected = {0xAA, 0xA1, 20};
    Bytes field(19, 0);
    // Every catalogue id here is shorter than 19 bytes, so the field ends in at least one zero; a
    // full 19-byte id is covered by the overrides test.
    ASSERT_LT(std::strlen(c.id), field.size()) << "the id must leave room for its zero byte";
    std::memcpy(field.data(), c.id, std::strlen(c.id));
    expected.insert(expected.end(), field.begin(), field.end());
    expected.push_back(c.flashCode);
    expected.push_back(0x55);
    EXPECT_EQ(reply, expected);
}

// The sixteen catalogue models. An id is not always the model's own name, and several models share
// one id string. Each test is named after its model string, and every one of these names uses only
// letters and digits, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    AllModels, BootChipIdentify,
    ::testing::Values(IdCase{"KV6110", "KV6112_Boot_V1.0", 3, 38400}, IdCase{"KV611W", "KV611W_Boot_V1.0", 3, 115200},
                      IdCase{"KV475x", "KV475x_Boot_V1.0", 3, 115200},
                      IdCase{"KV475xA", "KV475xA_Boot_V1.0", 6, 115200},
                      IdCase{"KV475xD", "KV475xD_Boot_V1.0", 6, 115200},
                      IdCase{"KV475xF", "KV475xF_Boot_V1.0", 6, 115200},
                      IdCase{"KV478xF", "KV478x_Boot_V1.0", 6, 115200},
                      IdCase{"KV47A86x", "KV47x860_Boot_V1.0", 5, 115200},
                      IdCase{"KV47M86x", "KV47x860_Boot_V1.0", 5, 115200},
                      IdCase{"KV47G86x", "KV47x860_Boot_V1.0", 5, 115200},
                      IdCase{"KV47G59x", "KV47x59x_Boot_V1.0", 6, 115200},
                      IdCase{"KVB4756", "KVB4756_Boot_V1.0", 6, 115200},
                      IdCase{"KVE4756", "KVE4756_Boot_V1.0", 6, 115200},
                      IdCase{"KV3060P47", "KV475xA_Boot_V1.0", 6, 115200},
                      IdCase{"KV3062P19", "KV6110_Boot_V1.0", 3, 38400},
                      IdCase{"KV3064P19", "KV611W_Boot_V1.0", 3, 115200}),
    [](const auto& p) { return std::string(p.param.model); });

TEST(BootChipIdentifyOverrides, IdAndFlashCodeOverridesAndAGenericChip) {
    BootChipConfig cfg = modelConfig("KV611W");
    cfg.idString = "NOUNDERSCORE";
    cfg.flashSizeCode = 0x0C;
    Chip chip(cfg);
    chip.connect();
    Bytes reply = chip.replies(frame(0xA1));
    ASSERT_EQ(reply.size(), 24u);
    // The id field starts at reply[3]. Read as a C string it stops at the first zero padding byte,
    // yielding exactly the 12-character override.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[3])), "NOUNDERSCORE");
    // Offset 22 = 3 header bytes + 19 id bytes: the flash size code, here the 0x0C override
    // instead of the model's 3.
    EXPECT_EQ(reply[22], 0x0C);

    // 19 characters fill the field with no zero byte; more are cut.
    cfg.idString = "ABCDEFGHIJ_KLMNOPQRSTUV";
    Chip full(cfg);
    full.connect();
    reply = full.replies(frame(0xA1));
    EXPECT_EQ(std::string(reply.begin() + 3, reply.begin() + 22), "ABCDEFGHIJ_KLMNOPQR");
    EXPECT_EQ(reply[22], 0x0C);

    // A name outside the catalogue plays the generic chip: it listens at 115200 and identifies as
    // the model name followed by "_Boot_V1.0".
    Chip generic(modelConfig("KV9999"));
    EXPECT_EQ(generic.model.expectedBaud(), 115200u);
    generic.connect();
    reply = generic.replies(frame(0xA1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[3])), "KV9999_Boot_V1.0");
}

// ---- rate switches -------------------------------------------------------------------

struct RateCase {
    const char* model;
    Bytes request;
    Bytes reply;
    uint32_t before;
    uint32_t after;
};

class BootChipRate : public ::testing::TestWithParam<RateCase> {};

// receive() is called directly instead of through feed(), so expectedBaud() can be read between
// the reply and replySent(). It must still be the old rate, because the reply itself is sent at
// that rate.
TEST_P(BootChipRate, SwitchesOnlyAfterTheReplyHasGoneOut) {
    const RateCase& c = GetParam();
    Chip chip(modelConfig(c.model));
    chip.connect();
    std::vector<Output> out;
    chip.model.receive(c.request.data(), c.request.size(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, c.reply);
    EXPECT_EQ(chip.model.expectedBaud(), c.before) << "the reply goes at the old rate";
    chip.model.replySent();
    EXPECT_EQ(chip.model.expectedBaud(), c.after);
}

// An AF request is 0x05 followed by the rate as LE32. The third case spells it out: 00 D0 07 00 is
// 0x0007D000 = 512000. A refusal answers status 1; a switch of the other kind answers code E7 with
// the command byte as its status.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BootChipRate,
    ::testing::Values(
        RateCase{"KV6110", frame(0xA3, {0x00}), {0xAA, 0xA3, 1, 0, 0x55}, 38400, 115200},
        RateCase{"KV3062P19", frame(0xA3, {0x00}), {0xAA, 0xA3, 1, 0, 0x55}, 38400, 115200},
        RateCase{"KV611W", frame(0xAF, {0x05, 0x00, 0xD0, 0x07, 0x00}), {0xAA, 0xAF, 1, 0, 0x55}, 115200, 512000},
        RateCase{"KV47G59x", frame(0xAF, cat({{0x05}, le32(2000000)})), {0xAA, 0xAF, 1, 0, 0x55}, 115200, 2000000},
        // These two boot loaders answer but keep 115200.
        RateCase{"KV475x", frame(0xAF, cat({{0x05}, le32(460800)})), {0xAA, 0xAF, 1, 0, 0x55}, 115200, 115200},
        RateCase{"KV478xF", frame(0xAF, cat({{0x05}, le32(460800)})), {0xAA, 0xAF, 1, 0, 0x55}, 115200, 115200},
        // A switch of the other kind is a command the chip does not have.
        RateCase{"KV611W", frame(0xA3, {0x00}), {0xAA, 0xE7, 1, 0xA3, 0x55}, 115200, 115200},
        RateCase{"KV6110", frame(0xAF, cat({{0x05}, le32(9600)})), {0xAA, 0xE7, 1, 0xAF, 0x55}, 38400, 38400},
        // Malformed requests are refused and change nothing.
        RateCase{"KV611W", frame(0xAF, cat({{0x04}, le32(9600)})), {0xAA, 0xAF, 1, 1, 0x55}, 115200, 115200},
        RateCase{"KV611W", frame(0xAF, cat({{0x05}, le32(0)})), {0xAA, 0xAF, 1, 1, 0x55}, 115200, 115200},
        RateCase{"KV6110", frame(0xA3, {0x01}), {0xAA, 0xA3, 1, 1, 0x55}, 38400, 38400}),
    // Case number, model, request code, how the chip answered and the rate after the reply.
    [](const ::testing::TestParamInfo<RateCase>& p) {
        // Builds names such as "2_KV611W_AF_Accepted_At512000"; the leading index keeps them
        // unique, since models and codes repeat across cases.
        const Bytes& r = p.param.reply;
        // Code 0xE7 marks an unknown command; otherwise status byte 3 tells an accepted switch (0)
        // from a refused one.
        const char* answer = r[1] == 0xE7 ? "Unknown" : r[3] == 0 ? "Accepted" : "Refused";
        // The longest name here is about 35 characters (index, a 9-character model, two hex
        // digits, "Accepted", a 7-digit rate), well inside 80.
        char name[80];
        std::snprintf(name, sizeof name, "%zu_%s_%02X_%s_At%u", p.index, p.param.model,
                      static_cast<unsigned>(p.param.request[1]), answer, static_cast<unsigned>(p.param.after));
        return std::string(name);
    });

// Without replySent(), the test expects the pending rate to be applied when the next bytes arrive.
// rateHistory() then holds 115200 followed by 230400.
TEST(BootChipRateLost, ASwitchWhoseReplyWasNeverConfirmedStillHappens) {
    Chip chip(modelConfig("KV611W"));
    chip.connect();
    const Bytes req = frame(0xAF, cat({{0x05}, le32(230400)}));
    std::vector<Output> out;
    chip.model.receive(req.data(), req.size(), out);  // no replySent(): the reply was lost
    out.clear();
    const Bytes next = frame(0xA1);
    chip.model.receive(next.data(), next.size(), out);
    EXPECT_EQ(chip.model.expectedBaud(), 230400u);
    EXPECT_EQ(chip.model.rateHistory(), (std::vector<uint32_t>{115200, 230400}));
}

// ---- download and verify -------------------------------------------------------------------

struct Download {
    uint32_t address;
    Bytes image;
};

// Sends the image in blocks of 240 as the tool does, then the closing record.
void sendImage(Chip& chip, const Download& d, uint32_t infoAddress, uint16_t crc) {
    // Each block frame carries the address LE32 plus up to 240 bytes, 244 data bytes in all. A
    // 500-byte image goes as 240, 240 and 20 bytes at address, address+240 and address+480.
    for (size_t off = 0; off < d.image.size(); off += 240) {
        const size_t n = std::min<size_t>(240, d.image.size() - off);
        Bytes data = le32(d.address + static_cast<uint32_t>(off));
        data.insert(data.end(), d.image.begin() + static_cast<std::ptrdiff_t>(off),
                    d.image.begin() + static_cast<std::ptrdiff_t>(off + n));
        ASSERT_EQ(chip.replies(frame(0xD7, data)), (Bytes{0xAA, 0xD7, 1, 0, 0x55}));
    }
    // The record's code address is the image address plus 0x1000 and its size the image length;
    // the verify takes its code start from the lowest block written, not from this field.
    ASSERT_EQ(chip.replies(frame(0xD7, closingRecord(infoAddress, d.address + 0x1000,
                                                      static_cast<uint32_t>(d.image.size()), crc))),
              (Bytes{0xAA, 0xD7, 1, 0, 0x55}));
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // Fills with seed + 7*i, wrapping modulo 256. The i>>8 term shifts each further 256-byte run
    // by one, so runs do not repeat the first.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

TEST(BootChipDownload, BlocksLandInFlashAndTheVerifyChecksTheirCrc) {
    Chip chip;
    chip.connect();
    ASSERT_EQ(chip.replies(frame(0xD3)), (Bytes{0xAA, 0xD3, 1, 0, 0x55}));
    const Download code{0x0000, pattern(500, 3)};
    const uint16_t crc = referenceCrc(code.image);
    sendImage(chip, code, 0xFFEC, crc);

    EXPECT_EQ(chip.model.readFlash(0, 500), code.image);
    EXPECT_EQ(chip.model.readFlash(500, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // The record's 16 bytes are stored at its address.
    EXPECT_EQ(chip.model.readFlash(0xFFEC, 4), (Bytes{0xEF, 0x77, 0xAA, 0x55}));
    auto rec = chip.model.closingRecord();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->infoAddress, 0xFFECu);
    EXPECT_EQ(rec->codeAddress, 0x1000u);
    EXPECT_EQ(rec->size, 500u);
    EXPECT_EQ(rec->crc, crc);
    // The only block written since the erase was at 0, so the lowest block address, and with it
    // codeStart, is 0.
    EXPECT_EQ(rec->codeStart, 0u);

    // A pass answers 3 data bytes: status 0, then the CRC the chip found, low byte first.
    const Bytes pass = {0xAA, 0xD8, 3, 0x00, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), 0x55};
    EXPECT_EQ(chip.replies(frame(0xD8)), pass);

    // Blocks after the record (a data image) do not move the code the verify reads.
    sendImage(chip, Download{0x08000000, pattern(64, 9)}, 0xFFEC, 0);
    EXPECT_EQ(chip.replies(frame(0xD7, cat({le32(0x8000), pattern(16, 1)}))), (Bytes{0xAA, 0xD7, 1, 0, 0x55}));
    EXPECT_EQ(chip.model.closingRecord()->codeStart, 0x08000000u);

    // An erase wipes flash and record: the code length is then unknown.
    EXPECT_EQ(chip.replies(frame(0xD3)), (Bytes{0xAA, 0xD3, 1, 0, 0x55}));
    EXPECT_EQ(chip.model.readFlash(0, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(chip.replies(frame(0xD8)), (Bytes{0xAA, 0xD8, 3, 0x06, 0x00, 0x00, 0x55}));
    // Two erases in total: the one before the download and the one just above.
    EXPECT_EQ(chip.model.flashErases(), 2);
}

TEST(BootChipDownload, VerifyStatusTable) {
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    struct Case {
        const char* what;
        bool corrupt;
        uint16_t recordCrc;
        uint32_t address;
        uint8_t status;
    } cases[] = {
        {"check value of 1..9", false, 0x906E, 0x10000000, 0},
        {"CRC differs", false, 0x906F, 0x10000000, 2},
        {"chip told to fail", true, 0x906E, 0x10000000, 2},
        {"image across a page border", false, 0x906E, 0x0800FFFC, 0},
    };
    // Each case runs on a fresh chip with no erase, so the lowest block since power-on is the
    // image's address. The page-border case puts 9 bytes at 0x0800FFFC to 0x08010004, across the 4
    // KiB page border at 0x08010000.
    for (const Case& c : cases) {
        BootChipConfig cfg;
        cfg.crcCorrupt = c.corrupt;
        Chip chip(cfg);
        chip.connect();
        sendImage(chip, Download{c.address, digits}, 0xFFEC, c.recordCrc);
        const Bytes reply = chip.replies(frame(0xD8));
        ASSERT_EQ(reply.size(), 7u) << c.what;
        EXPECT_EQ(reply[3], c.status) << c.what;
        // The reported CRC is the one computed over the flash, 0x906E, in every case; a differing
        // record or crcCorrupt changes only the status byte.
        EXPECT_EQ(reply[4] | (reply[5] << 8), 0x906E) << c.what;
    }
}

TEST(BootChipDownload, EmptyCodeAndImpossibleSizes) {
    Chip chip;
    chip.connect();
    // Only the record, size 0, CRC of nothing: passes.
    chip.replies(frame(0xD7, closingRecord(0xFFEC, 0x1000, 0, 0x0000)));
    EXPECT_EQ(chip.replies(frame(0xD8))[3], 0x00);
    // A size with nothing written, or beyond any flash: fails, at once.
    chip.replies(frame(0xD7, closingRecord(0xFFEC, 0x1000, 16, 0x0000)));
    // Size 16 with no block written since the previous record: the verify has nothing to read and
    // answers 2.
    EXPECT_EQ(chip.replies(frame(0xD8))[3], 0x02);
    chip.replies(frame(0xD7, cat({le32(0), pattern(8, 0)})));
    chip.replies(frame(0xD7, closingRecord(0xFFEC, 0x1000, 0xFFFFFFFF, 0x0000)));
    // 0xFFFFFFFF is above kMaxVerifySize (16 MiB), so the status is 2 even though a block at 0 was
    // written.
    EXPECT_EQ(chip.replies(frame(0xD8))[3], 0x02);
    // A write too short for its address is refused.
    EXPECT_EQ(chip.replies(frame(0xD7, {0x00, 0x01})), (Bytes{0xAA, 0xD7, 1, 1, 0x55}));
}

// ---- run ----------------------------------------------------------------------------------

TEST(BootChipRun, StartsTheApplicationWhichGreetsAndLeavesTheBootLoader) {
    Chip chip(modelConfig("KV6110"));
    chip.connect();
    // KV6110 connects at 38400 and A3 moves it to 115200 before the run.
    chip.replies(frame(0xA3, {0x00}));
    ASSERT_EQ(chip.model.expectedBaud(), 115200u);

    const auto out = chip.feed(frame(0xE3));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, (Bytes{0xAA, 0xE3, 1, 0, 0x55}));
    EXPECT_TRUE(out[0].isReply);
    EXPECT_FALSE(out[1].isReply);
    // The banner is spontaneous output, not a reply, and it is delayed by the default
    // bannerDelayMs of 50.
    EXPECT_EQ(out[1].delayMs, 50);
    EXPECT_EQ(std::string(out[1].bytes.begin(), out[1].bytes.end()), "Hello from KV6110 application\r\n");
    EXPECT_EQ(chip.model.runs(), 1);

    // The boot loader is gone: frames go unanswered; after a reset it listens
    // again at its own rate for the handshake.
    EXPECT_EQ(chip.model.state(), BootChipModel::State::Listening);
    // After the run the chip listens at its connect rate, 38400, not at the 115200 set by A3.
    EXPECT_EQ(chip.model.expectedBaud(), 38400u);
    EXPECT_TRUE(chip.feed(frame(0xA1)).empty());
    chip.connect();
    EXPECT_EQ(chip.replies(frame(0xA1)).size(), 24u);
}

TEST(BootChipRun, FailingRunAndSilentApplication) {
    BootChipConfig fails;
    fails.runFails = true;
    Chip chip(fails);
    chip.connect();
    auto out = chip.feed(frame(0xE3));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, (Bytes{0xAA, 0xE3, 1, 1, 0x55}));
    // A failed run leaves the chip in Boot at 115200, and runs() does not count it.
    EXPECT_EQ(chip.model.state(), BootChipModel::State::Boot);
    EXPECT_EQ(chip.model.runs(), 0);

    BootChipConfig silent;
    silent.banner = "";
    Chip quiet(silent);
    quiet.connect();
    out = quiet.feed(frame(0xE3));
    // An empty banner yields no second output; only the reply with status 0 comes back.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes[3], 0x00);
}

// ---- EEPROM ---------------------------------------------------------------------------------

TEST(BootChipEeprom, SectorEraseWordWriteAndPageErase) {
    Chip chip(modelConfig("KV611W"));
    chip.connect();
    const Bytes ok = {0xAA, 0xAA, 1, 0, 0x55};
    // A word write (0xAA) carries the address LE32 plus four bytes. Three writes store 12 bytes,
    // and the 9-byte read ends in 0xFF at the unwritten 0x0A08.
    EXPECT_EQ(chip.replies(frame(0xAA, cat({le32(0x0A00), {1, 2, 3, 4}}))), ok);
    EXPECT_EQ(chip.replies(frame(0xAA, cat({le32(0x0A04), {5, 6, 7, 8}}))), ok);
    EXPECT_EQ(chip.replies(frame(0xAA, cat({le32(0x0C00), {9, 9, 9, 9}}))), ok);
    EXPECT_EQ(chip.model.readEeprom(0x0A00, 9), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xFF}));
    EXPECT_EQ(chip.model.eeprom().size(), 12u);

    // 0xA9 erases the 512-byte sector holding the address, nothing else.
    EXPECT_EQ(chip.replies(frame(0xA9, le32(0x0C00))), (Bytes{0xAA, 0xA9, 1, 0, 0x55}));
    // 0x0C00 / 512 = 6 and 0x0A00 / 512 = 5, so erasing the sector at 0x0C00 leaves the bytes at
    // 0x0A00 in place.
    EXPECT_EQ(chip.model.readEeprom(0x0C00, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(chip.model.readEeprom(0x0A00, 1), (Bytes{1}));
    EXPECT_EQ(chip.replies(frame(0xA9, le32(0x0A00))), (Bytes{0xAA, 0xA9, 1, 0, 0x55}));
    EXPECT_TRUE(chip.model.eeprom().empty());

    // 0xD3 with an address erases one EEPROM page and leaves the flash alone.
    chip.replies(frame(0xAA, cat({le32(0x10010200), {1, 1, 1, 1}})));
    chip.replies(frame(0xAA, cat({le32(0x10010000), {2, 2, 2, 2}})));
    chip.replies(frame(0xD7, cat({le32(0x0), {7, 7, 7, 7}})));
    // Data 00 00 01 10 is LE32 0x10010000. It erases the EEPROM page 0x10010000 to 0x100101FF, so
    // the byte at 0x10010200 survives. The flash byte at 0 is untouched, and flashErases() stays
    // 0.
    EXPECT_EQ(chip.replies(frame(0xD3, {0x00, 0x00, 0x01, 0x10})), (Bytes{0xAA, 0xD3, 1, 0, 0x55}));
    EXPECT_EQ(chip.model.readEeprom(0x10010000, 1), (Bytes{0xFF}));
    EXPECT_EQ(chip.model.readEeprom(0x10010200, 1), (Bytes{1}));
    EXPECT_EQ(chip.model.readFlash(0, 1), (Bytes{7}));
    EXPECT_EQ(chip.model.flashErases(), 0);

    // Wrong lengths are refused.
    EXPECT_EQ(chip.replies(frame(0xAA, le32(0x0A00))), (Bytes{0xAA, 0xAA, 1, 1, 0x55}));
    EXPECT_EQ(chip.replies(frame(0xA9, {0x00})), (Bytes{0xAA, 0xA9, 1, 1, 0x55}));
}

// ---- framing ---------------------------------------------------------------------------------

TEST(BootChipFraming, UnknownCommandIsAnsweredE7) {
    Chip chip;
    chip.connect();
    EXPECT_EQ(chip.replies(frame(0x42, {1, 2, 3})), (Bytes{0xAA, 0xE7, 1, 0x42, 0x55}));
    EXPECT_EQ(chip.replies(frame(0xA2)), (Bytes{0xAA, 0xE7, 1, 0xA2, 0x55}));
    // Unknown commands are still recorded in commands(), with their data.
    const auto cmds = chip.model.commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].code, 0x42);
    EXPECT_EQ(cmds[0].data, (Bytes{1, 2, 3}));
}

TEST(BootChipFraming, AReplyCodeCanBeReplacedWhileTheCommandStillActs) {
    BootChipConfig cfg;
    cfg.replyCodes = {{0xA1, 0xE7}, {0xD3, 0x42}};
    Chip chip(cfg);
    chip.connect();
    const Bytes id = chip.replies(frame(0xA1));
    ASSERT_EQ(id.size(), 24u);
    // The reply keeps its 24-byte identification layout; only the code byte is replaced by E7.
    EXPECT_EQ(id[1], 0xE7);
    // A byte is written first so that the erase can be seen: it reads back 0xFF afterwards.
    chip.replies(frame(0xD7, cat({le32(0), {1, 2, 3, 4}})));
    EXPECT_EQ(chip.replies(frame(0xD3)), (Bytes{0xAA, 0x42, 1, 0, 0x55}));
    EXPECT_EQ(chip.model.readFlash(0, 1), (Bytes{0xFF})) << "the erase still happened";
}

// The log callback runs without the model's lock: it may look at the model.
TEST(BootChipLog, LinesTellPowerOnRatesRecordAndVerify) {
    std::vector<std::string> lines;
    BootChipModel* self = nullptr;
    BootChipConfig cfg = modelConfig("KV611W");
    cfg.log = [&](const std::string& l) {
        // state() takes the model's non-recursive mutex, so this call needs the log to run with
        // the lock released. self is set only after construction, so lines logged while the chip
        // is built skip the call.
        if (self) (void)self->state();
        lines.push_back(l);
    };
    Chip chip(cfg);
    self = &chip.model;
    chip.connect();
    chip.replies(frame(0xAF, cat({{0x05}, le32(230400)})));
    // A record at 0xFFE4 with size 0 and CRC 0: the verify computes CRC 0 over no bytes and logs a
    // pass.
    chip.replies(frame(0xD7, closingRecord(0xFFE4, 0x1000, 0, 0)));
    chip.replies(frame(0xD8));
    auto has = [&](const char* text) {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("power on"));
    EXPECT_TRUE(has("rate 115200 -> 230400"));
    EXPECT_TRUE(has("closing record at 0x0000FFE4"));
    EXPECT_TRUE(has("verify: CRC 0000 against 0000: pass"));
}

// A whole session, fed in one piece and byte by byte, gives the same replies.
TEST(BootChipFraming, RequestsSplitAnywhereGiveTheSameAnswers) {
    // A handshake and seven frames; the answers are the handshake reply, six frame replies and the
    // E3 reply, followed by the banner.
    const Bytes session = cat({kHandshake, frame(0xA1), frame(0xD3), frame(0xD7, cat({le32(0x100), pattern(240, 5)})),
                               frame(0xD7, closingRecord(0xFFEC, 0x1100, 240, referenceCrc(pattern(240, 5)))),
                               frame(0xD8), frame(0xE3)});
    Chip whole;
    const auto expected = whole.feed(session);
    ASSERT_EQ(expected.size(), 8u);  // 7 replies and the banner
    EXPECT_EQ(expected[6].bytes[3], 0x00) << "verify passes";

    // Steps of 3 and 7 cut the handshake and frames at varying offsets. The fake clock never
    // moves, so the frame gap time-out never drops a piece.
    for (size_t step : {size_t{1}, size_t{3}, size_t{7}}) {
        Chip split;
        std::vector<Output> got;
        for (size_t i = 0; i < session.size(); i += step) {
            const Bytes piece(session.begin() + static_cast<std::ptrdiff_t>(i),
                              session.begin() + static_cast<std::ptrdiff_t>(std::min(session.size(), i + step)));
            auto out = split.feed(piece);
            got.insert(got.end(), out.begin(), out.end());
        }
        ASSERT_EQ(got.size(), expected.size()) << "step " << step;
        // Only the bytes are compared, not isReply or delayMs.
        for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].bytes, expected[k].bytes) << "step " << step;
        EXPECT_EQ(split.model.readFlash(0x100, 240), pattern(240, 5));
    }
}

TEST(BootChipFraming, GarbageAndBrokenFramesAreSkipped) {
    Chip chip;
    chip.connect();
    const Bytes id = frame(0xA1);
    struct Case {
        const char* what;
        Bytes noise;
    } cases[] = {
        {"line noise", {0x00, 0x13, 0xFF, 0x55}},
        {"a lone handshake byte", {0x7E}},
        {"a frame whose end byte is wrong", {0xAA, 0xD7, 0x01, 0x00, 0x56}},
    };
    for (const Case& c : cases) {
        // The noise and a whole identify frame arrive in one feed, and exactly one 24-byte
        // identify reply must come back.
        const auto out = chip.feed(cat({c.noise, id}));
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].bytes.size(), 24u) << c.what;
        EXPECT_EQ(out[0].bytes[1], 0xA1) << c.what;
    }
    // The three noises total 4 + 1 + 5 = 10 bytes, hence the lower bound.
    EXPECT_GE(chip.model.discardedBytes(), 10u);
    // Only the identifications were served.
    for (const auto& c : chip.model.commands()) EXPECT_EQ(c.code, 0xA1);
}

// A frame start whose length runs past what came holds the parser; once the
// line has been quiet longer than the chip's frame gap, the torn frame is dropped.
TEST(BootChipFraming, ATornFrameIsDroppedAfterTheLineWentQuiet) {
    Chip chip;
    chip.connect();
    // Length 0xF0 announces 240 data bytes but only one arrives, so the parser holds the frame.
    EXPECT_TRUE(chip.feed({0xAA, 0xD7, 0xF0, 0x00}).empty());
    chip.now += std::chrono::milliseconds(BootChipModel::kFrameGapMs - 1);
    EXPECT_TRUE(chip.feed({0x01}).empty()) << "still inside the frame";
    // Now 101 ms pass with no bytes, beyond kFrameGapMs, so the torn frame is dropped when the
    // identify frame arrives.
    chip.now += std::chrono::milliseconds(BootChipModel::kFrameGapMs + 1);
    const auto out = chip.feed(frame(0xA1));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes[1], 0xA1);
    // The torn 0xD7 frame was never served; only the identification appears in commands().
    EXPECT_EQ(chip.model.commands().size(), 1u);
}

}  // namespace
}  // namespace kv::sim
