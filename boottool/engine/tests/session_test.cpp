// The exchange and the reply interpretation of the session record.
#include <gtest/gtest.h>

#include <cstring>

#include "boottool/engine/boot_session.h"
#include "boottool/engine/boot_texts.h"
#include "boottool/engine/testing/boot_recording_effects.h"
#include "boottool/engine/tests/fake_link.h"

namespace kv::boot {
namespace {

using testing::Bytes;
using testing::FakeLink;
using testing::RecordingEffects;

// `s` is declared after `link` and `fx`, so both are built before the session that holds them.
struct SessionTest : ::testing::Test {
    FakeLink link;
    RecordingEffects fx;
    BootSession s{link, fx};

    void SetUp() override { ASSERT_TRUE(link.OpenPort("/dev/fake", 115200, 8, 0, 0)); }

    // Puts a reply into rxFrame as the chip would send it.
    void reply(const Bytes& bytes) {
        // Zeroing first keeps bytes of an earlier, longer reply from showing through. An empty
        // `bytes` leaves the frame all zero, which is the cleared-buffer case.
        s.rxFrame.fill(0);
        if (!bytes.empty()) std::memcpy(s.rxFrame.data(), bytes.data(), bytes.size());
    }
    // Builds 0xAA, 0xA1, 20, then a 20-byte block, then 0x55, 24 bytes in all. The id fills up to
    // 19 bytes with zeros after it, and the flash code sits at block[19].
    Bytes identification(const std::string& id, uint8_t flashCode) {
        Bytes r = {0xAA, 0xA1, 20};
        Bytes block(20, 0);
        std::memcpy(block.data(), id.data(), std::min<size_t>(id.size(), 19));
        block[19] = flashCode;
        r.insert(r.end(), block.begin(), block.end());
        r.push_back(0x55);
        return r;
    }
};

TEST_F(SessionTest, SendCommandWritesTheFrameAndReadsTheReplyLength) {
    link.setResponder([](const Bytes&) { return Bytes{0xAA, 0xD7, 0x01, 0x00, 0x55}; });
    const uint8_t data[] = {0x00, 0x01, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};
    // The frame is 0xAA, the code, the data length, the data and 0x55, so eight data bytes give
    // the twelve-byte frame checked below.
    ASSERT_TRUE(s.SendCommand(0xD7, data, sizeof data));
    const Bytes expected = {0xAA, 0xD7, 0x08, 0x00, 0x01, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x55};
    ASSERT_EQ(link.written().size(), 1u);
    EXPECT_EQ(link.written()[0], expected);
    // A D7 command reads a five-byte reply.
    EXPECT_EQ(link.readCaps.back(), 5);
    EXPECT_EQ(s.rxFrame[1], 0xD7);
    EXPECT_TRUE(fx.boxes().empty());
}

// A1 reads 24 bytes and D8 reads 7 bytes within 5000 ms. Every other code, including the unlisted
// 0x42, reads 5 bytes within 2000 ms.
TEST_F(SessionTest, ReplyLengthAndTimeLimitComeFromTheCommandTable) {
    struct Case {
        uint8_t code;
        int length;
        uint32_t limit;
    } cases[] = {{0xA1, 24, 2000}, {0xD8, 7, 5000}, {0xE3, 5, 2000}, {0xD3, 5, 2000},
                 {0xA3, 5, 2000},  {0xAF, 5, 2000}, {0x42, 5, 2000}};
    // The responder answers with 30 copies of the command code, enough to fill any reply length in
    // the table.
    link.setResponder([](const Bytes& w) { return Bytes(30, w[1]); });
    for (const Case& c : cases) {
        link.readCaps.clear();
        link.readTimeouts.clear();
        ASSERT_TRUE(s.SendCommand(c.code, nullptr, 0));
        // Leftover reply bytes are dropped, so each case starts with empty input.
        link.input.clear();
        EXPECT_EQ(link.readCaps.back(), c.length) << std::hex << int(c.code);
        EXPECT_EQ(link.readTimeouts.back(), c.limit) << std::hex << int(c.code);
        EXPECT_EQ(link.ReadTimeout(), 2000u);  // back to 2000 after a good exchange
    }
}

// The failure cases are the first write timing out, the first read timing out and the first read
// disconnecting. Each one must close the port and show one kUartError box owned by the main
// window.
TEST_F(SessionTest, FailedExchangeTellsTheUserAndClosesThePort) {
    struct Case {
        int failWrite;
        int failRead;
        kv::port::Status status;
    } cases[] = {{1, 0, kv::port::Status::Timeout},
                 {0, 1, kv::port::Status::Timeout},
                 {0, 1, kv::port::Status::Disconnected}};
    link.setResponder(testing::ScriptedChip{});
    for (const Case& c : cases) {
        fx.clear();
        // The previous case closed the port, so each case opens it again.
        ASSERT_TRUE(link.OpenPort("/dev/fake", 115200, 8, 0, 0));
        // The counters are reset so that failWriteAt and failReadAt count from this exchange.
        link.writeCount = link.readCount = 0;
        link.failWriteAt = c.failWrite;
        link.failReadAt = c.failRead;
        link.failStatus = c.status;
        // D8 is used so that its 5000 ms limit is the one left behind after the failures.
        EXPECT_FALSE(s.SendCommand(0xD8, nullptr, 0));
        EXPECT_FALSE(link.IsOpen());
        ASSERT_EQ(fx.boxes().size(), 1u);
        EXPECT_EQ(fx.boxes()[0].text, text::kUartError);
        EXPECT_EQ(fx.boxes()[0].owner, BoxOwner::MainWindow);
    }
    // After a failed verify the read timeout stays at the verify's limit.
    EXPECT_EQ(link.ReadTimeout(), 5000u);
}

// Only D8 changes verifyPassed. In a D8 reply, byte 3 with 0x02 adds "Fail!" and with 0x04 adds
// the code-length error; 0x06 adds both, and 0x01 adds nothing but still fails. A2 adds nothing,
// and unknown codes add "Unknown Response!".
TEST_F(SessionTest, InterpretReplyByReplyCode) {
    struct Case {
        Bytes reply;
        std::string appended;
        int verifyPassed;  // -1: unchanged, 0 or 1: set to false or true
    } cases[] = {
        {{0xAA, 0xD3, 1, 0, 0x55}, "OK! \r\n", -1},
        {{0xAA, 0xD7, 1, 9, 0x55}, "OK! \r\n", -1},
        {{0xAA, 0xD8, 3, 0, 0, 0, 0x55}, "OK! \r\n", 1},
        {{0xAA, 0xD8, 3, 0x06, 0, 0, 0x55}, "Fail! \r\nError,Code Length =0xffffffff !\r\n", 0},
        {{0xAA, 0xD8, 3, 0x02, 0, 0, 0x55}, "Fail! \r\n", 0},
        {{0xAA, 0xD8, 3, 0x04, 0, 0, 0x55}, "Error,Code Length =0xffffffff !\r\n", 0},
        {{0xAA, 0xD8, 3, 0x01, 0, 0, 0x55}, "", 0},
        {{0xAA, 0xE3, 1, 0, 0x55},
         "OK! \r\n    App is running! \r\n(Please Reconnect if want to download again!)\r\n", -1},
        {{0xAA, 0xE3, 1, 1, 0x55}, "    App Run Error \r\n", -1},
        {{0xAA, 0xE7, 1, 0, 0x55}, "Unknown Command \r\n", -1},
        {{0xAA, 0xA2, 1, 0, 0x55}, "", -1},
        {{0xAA, 0x42, 1, 0, 0x55}, "Unknown Response! \r\n", -1},
        {{}, "Unknown Response! \r\n", -1},  // a cleared buffer
    };
    for (const Case& c : cases) {
        // Both earlier values: "unchanged" keeps either of them.
        for (const bool before : {false, true}) {
            // A status of "x" first shows that the reply text is appended after the existing
            // status, not in place of it.
            s.SetStatus("x");
            s.verifyPassed = before;
            reply(c.reply);
            s.InterpretReply();
            EXPECT_EQ(s.statusText(), "x" + c.appended);
            EXPECT_EQ(fx.lastStatus(), "x" + c.appended);  // shown whole
            EXPECT_EQ(s.verifyPassed.load(), c.verifyPassed < 0 ? before : c.verifyPassed == 1);
            // commandCode is byte 1 of the frame, which is 0 for the cleared buffer.
            EXPECT_EQ(s.commandCode, c.reply.empty() ? 0 : c.reply[1]);
        }
    }
}

// Flash codes 0x0C and 0xFF each raise one warning box. The KV475x loader's code is replaced by 3.
// The family is the id text before the first underscore, and there is none without one.
TEST_F(SessionTest, IdentificationSetsIdFamilyAndFlashCode) {
    struct Case {
        std::string id;
        uint8_t flashCode;
        std::string family;
        uint8_t expectedCode;
        std::string warning;
    } cases[] = {
        {"KV6112_Boot_V1.0", 0x0C, "KV6110", 0x0C, "NVR中 Flash size 参数错误，=0x0c , 后续CRC check时会失败"},
        {"KV6112_Boot_V1.0", 3, "KV6110", 3, ""},
        {"KV475x_Boot_V1.0", 9, "KV475x", 3, ""},  // this boot loader's code is taken as 3
        {"KV47x860_Boot_V1.0", 5, "KV47x860", 5, ""},
        {"KV611WBootV1", 3, "", 3, ""},  // no underscore: no family
        {"KV611W_Boot_V1.0", 0xFF, "KV611W", 0xFF, "NVR中 Flash size 参数错误，=0xff , 后续CRC check时会失败"},
        {"ABCDEFGHIJKLMNOPQRS", 11, "", 11, ""},  // 19 characters, no terminating zero before the code
    };
    for (const Case& c : cases) {
        fx.clear();
        s.SetStatus("");
        reply(identification(c.id, c.flashCode));
        s.InterpretReply();
        // A 19-character id has no zero before the flash code, so the code byte becomes its
        // twentieth character; shorter ids end at their own length.
        EXPECT_EQ(s.bootId(), c.id.substr(0, 19) + (c.id.size() >= 19 ? std::string(1, char(c.flashCode)) : ""))
            << c.id;
        EXPECT_EQ(s.bootFamily(), c.family) << c.id;
        EXPECT_EQ(s.flashSizeCode(), c.expectedCode) << c.id;
        // Identification leaves the status text as it was.
        EXPECT_EQ(s.statusText(), "");
        if (c.warning.empty()) {
            EXPECT_TRUE(fx.boxes().empty()) << c.id;
        } else {
            ASSERT_EQ(fx.boxes().size(), 1u) << c.id;
            EXPECT_EQ(fx.boxes()[0].text, c.warning);
        }
    }
}

TEST_F(SessionTest, UnknownCommandReplyKeepsTheEarlierIdentity) {
    reply(identification("KV611W_Boot_V1.0", 3));
    s.InterpretReply();
    // An E7 reply sets the status to "Unknown Command" but leaves the id, family and flash code
    // from the earlier identification.
    reply({0xAA, 0xE7, 1, 0, 0x55});
    s.InterpretReply();
    EXPECT_EQ(s.bootId(), "KV611W_Boot_V1.0");
    EXPECT_EQ(s.bootFamily(), "KV611W");
    EXPECT_EQ(s.flashSizeCode(), 3);
    EXPECT_EQ(s.statusText(), "Unknown Command \r\n");
}

}  // namespace
}  // namespace kv::boot
