// One boot command exchange and the interpretation of its reply, the
// identification block included, then the type check and the closing-record
// computation that follow an identification.
//
// Input: [command] [model] [delivery] [payload length] reply bytes...
//   command   picks the command sent (the boot loader's commands, or the raw byte);
//   model     picks the MCU Type (index into the model list);
//   delivery  the link writes and reads (reply whole or cut short), fails the
//             read (time-out or hang-up) or fails the write;
//   payload   how many data bytes the frame carries (a fixed pattern).
// Properties: the frame written is AA code n data 55; the read asks for the
// command's reply length; a failed exchange shows the link error owned by the
// main window and closes the port; a good one leaves the reply in rxFrame and
// the read timeout at 2000 ms; the reply interpreter appends exactly the text
// its reply code calls for, sets the identity from the block, and warns about
// a flash size code above 11 and about nothing else.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"
#include "boottool/engine/chip_catalogue.h"
#include "boottool/engine/testing/boot_recording_effects.h"
#include "fuzz/fuzz_check.h"

using namespace kv::boot;
namespace text = kv::boot::text;

namespace {

// A link that plays back one scripted reply.
class ScriptLink : public BootLink {
public:
    enum class Delivery { Whole, Short, ReadTimeout, ReadHangUp, WriteFails };

    std::vector<uint8_t> reply;
    Delivery delivery = Delivery::Whole;
    size_t shortBy = 0;
    std::vector<uint8_t> written;
    int askedLength = -1;
    size_t delivered = 0;
    bool open = true;
    uint32_t timeout = 0;
    kv::port::Status status = kv::port::Status::Ok;

    bool OpenPort(const std::string&, uint32_t, uint8_t, uint8_t, uint8_t) override { return open = true; }
    void ClosePort() override { open = false; }
    bool IsOpen() const override { return open; }
    bool WriteBytes(const uint8_t* buf, int n) override {
        if (!open || delivery == Delivery::WriteFails) {
            status = kv::port::Status::Error;
            return false;
        }
        written.assign(buf, buf + n);
        return true;
    }
    bool ReadBytes(uint8_t* buf, int n) override {
        uint32_t got = 0;
        return ReadSome(buf, n, got);
    }
    bool ReadSome(uint8_t* buf, int cap, uint32_t& got) override {
        askedLength = cap;
        got = 0;
        if (delivery == Delivery::ReadTimeout || delivery == Delivery::ReadHangUp) {
            status = delivery == Delivery::ReadTimeout ? kv::port::Status::Timeout : kv::port::Status::Disconnected;
            return false;
        }
        size_t n = std::min(reply.size(), size_t(cap));
        if (delivery == Delivery::Short) n -= std::min(n, shortBy);
        if (n == 0) {
            status = kv::port::Status::Timeout;  // nothing came: the limit ran out
            return false;
        }
        std::memcpy(buf, reply.data(), n);
        got = uint32_t(n);
        delivered = n;
        status = kv::port::Status::Ok;
        return true;
    }
    void SetReadTimeout(uint32_t ms) override { timeout = ms; }
    uint32_t ReadTimeout() const override { return timeout; }
    bool SetDtr(bool) override { return true; }
    kv::port::Status lastStatus() const override { return status; }
    int ListPorts() override { return 0; }
    std::vector<std::string> portNames() const override { return {}; }
};

constexpr uint8_t kCommands[] = {kCmdIdentify, kCmdRate115200, kCmdEepromErase, kCmdEepromWord, kCmdSetRate,
                                 kCmdErase,    kCmdWriteBlock, kCmdVerify,       kCmdRun};

// What the interpreter may append for a reply code and status.
std::string expectedText(uint8_t code, uint8_t status) {
    switch (code) {
        case 0xA1:
        case 0xA2: return "";
        case 0xD3:
        case 0xD7: return text::kOk;
        case 0xD8: {
            if (status == 0) return text::kOk;
            std::string t;
            if (status & 0x02) t += text::kFail;
            if (status & 0x04) t += text::kCodeLengthError;
            return t;
        }
        case 0xE3:
            return status == 0 ? std::string(text::kOk) + text::kAppRunning + text::kReconnectHint
                               : std::string(text::kAppRunError);
        case 0xE7: return text::kUnknownCommand;
        default: return text::kUnknownResponse;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static testing::RecordingEffects fx;
    static ScriptLink* link = nullptr;
    static BootEngine engine(fx, [] {
        auto l = std::make_unique<ScriptLink>();
        link = l.get();
        return l;
    }());
    BootSession& s = engine.session();

    // A fresh state for every input.
    fx.clear();
    s.SetStatus("");
    s.setBootIdentity("", "", 0);
    s.setSelectedModel(ModelAtIndex(data[1] % 18));
    s.infoAddress = 0;
    s.entryBase = 0;
    // Either earlier value, so that "unchanged" is told from "set".
    const bool verifiedBefore = (data[1] & 0x80) != 0;
    s.verifyPassed = verifiedBefore;
    s.rxFrame.fill(0);
    link->open = true;
    link->written.clear();
    link->askedLength = -1;
    link->delivered = 0;
    link->SetReadTimeout(1234);

    const uint8_t code = data[0] < 0xF0 ? kCommands[data[0] % std::size(kCommands)] : data[0];
    link->delivery = static_cast<ScriptLink::Delivery>(data[2] % 5);
    link->shortBy = data[2] / 5 % 8;
    link->reply.assign(data + 4, data + size);
    uint8_t payload[600];
    for (size_t i = 0; i < sizeof payload; ++i) payload[i] = uint8_t(i * 13 + 1);
    const size_t n = std::min<size_t>(size_t(data[3]) * 3, sizeof payload);

    const bool ok = s.SendCommand(code, payload, n);

    // The frame, as far as it was written.
    if (link->delivery != ScriptLink::Delivery::WriteFails) {
        const size_t sent = std::min<size_t>(n, s.txFrame.size() - 4);
        FUZZ_CHECK(link->written.size() == sent + 4);
        FUZZ_CHECK(link->written[0] == 0xAA && link->written[1] == code && link->written[2] == uint8_t(sent));
        FUZZ_CHECK(std::memcmp(link->written.data() + 3, payload, sent) == 0);
        FUZZ_CHECK(link->written[sent + 3] == 0x55);
        FUZZ_CHECK(link->askedLength == CommandInfo(code).replyLength);
    }
    if (!ok) {
        FUZZ_CHECK(!link->open);
        const auto boxes = fx.boxes();
        FUZZ_CHECK(boxes.size() == 1 && boxes[0].text == text::kUartError &&
                   boxes[0].owner == BoxOwner::MainWindow);
        FUZZ_CHECK(link->timeout == CommandInfo(code).readLimitMs);
        return 0;
    }
    FUZZ_CHECK(link->open && fx.boxes().empty());
    FUZZ_CHECK(link->timeout == kDefaultReadLimitMs);
    FUZZ_CHECK(link->delivered >= 1 && std::memcmp(s.rxFrame.data(), link->reply.data(), link->delivered) == 0);

    s.InterpretReply();
    const uint8_t replyCode = s.rxFrame[1];
    const uint8_t status = s.rxFrame[3];
    FUZZ_CHECK(s.statusText() == expectedText(replyCode, status));
    FUZZ_CHECK(s.commandCode == replyCode && s.payloadLength == s.rxFrame[2]);
    if (replyCode == 0xD8) FUZZ_CHECK(s.verifyPassed == (status == 0));
    else FUZZ_CHECK(s.verifyPassed == verifiedBefore);

    if (replyCode != 0xA1) {
        FUZZ_CHECK(s.bootId().empty() && s.bootFamily().empty() && fx.boxes().empty());
        return 0;
    }
    // The identification block: reply bytes 3 to 22.
    const uint8_t* block = s.rxFrame.data() + 3;
    const std::string id = s.bootId();
    FUZZ_CHECK(id.size() <= 20 && std::memchr(id.data(), 0, id.size()) == nullptr);
    FUZZ_CHECK(std::memcmp(id.data(), block, id.size()) == 0 && (id.size() == 20 || block[id.size()] == 0));
    const std::string family = s.bootFamily();
    if (id == "KV6112_Boot_V1.0") {
        FUZZ_CHECK(family == "KV6110");
    } else {
        FUZZ_CHECK(family == (id.find('_') == std::string::npos ? std::string() : id.substr(0, id.find('_'))));
    }
    const uint8_t flash = id == "KV475x_Boot_V1.0" ? 3 : block[19];
    FUZZ_CHECK(s.flashSizeCode() == flash);
    const auto boxes = fx.boxes();
    if (flash > kMaxFlashSizeCode) {
        char warning[160];
        std::snprintf(warning, sizeof warning, text::kFlashSizeFormat, flash);
        FUZZ_CHECK(boxes.size() == 1 && boxes[0].text == warning);
    } else {
        FUZZ_CHECK(boxes.empty());
    }

    // What the connect worker does next with the identity.
    fx.clear();
    const bool matches = engine.CheckChipType().ok();
    FUZZ_CHECK(matches == ChipTypeMatches(family, s.selectedModel()));
    FUZZ_CHECK(matches ? fx.boxes().empty() : fx.hasBox(text::kCheckMcuType));
    engine.ComputeInfoRecord();
    return 0;
}
