/*
 * Holds the boot engine's state and its one command exchange. SendCommand frames a command into
 * txFrame, sets the link's read limit from kBootCommands, writes it and reads the fixed-length
 * reply into rxFrame, passing every frame to the effects. InterpretReply then looks up the reply
 * code in a rule table and turns it into status text, chip identity or the verify flag. Identity
 * strings and status text each have their own mutex, so the window can read them while the
 * operation thread writes. The frame buffers rely on the caller holding the exchange lock.
 */
#include "boottool/engine/boot_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "boottool/engine/boot_texts.h"
#include "boottool/engine/chip_catalogue.h"

namespace kv::boot {

BootSession::BootSession(BootLink& link, BootEffects& effects) : link_(link), effects_(effects) {}

// ---- fields ----

WindowFields BootSession::Adopt(const WindowFields& choices) {
    fields.dtrOption = choices.dtrOption;
    fields.codePath = choices.codePath;
    fields.codeSelected = choices.codeSelected;
    fields.dataSelected = choices.dataSelected;
    fields.dataPath = choices.dataPath;
    fields.eepromSelected = choices.eepromSelected;
    // dtrOption is the atomic copy the connect worker reads, so it is updated together with
    // fields.
    dtrOption = choices.dtrOption;
    return fields;
}

void BootSession::WriteFields() {
    // Refreshes the field from the atomic first, so the effects see the DTR state as it is now
    // rather than as last adopted.
    fields.dtrOption = dtrOption.load();
    effects_.writeFields(fields);
}

// ---- identity ----

std::string BootSession::bootId() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return bootId_;
}
std::string BootSession::bootFamily() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return bootFamily_;
}
uint8_t BootSession::flashSizeCode() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return flashSizeCode_;
}
std::string BootSession::selectedModel() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return selectedModel_;
}
std::string BootSession::portName() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return portName_;
}
std::string BootSession::baudText() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return baudText_;
}
void BootSession::setBootIdentity(const std::string& id, const std::string& family, uint8_t flashCode) {
    std::lock_guard<std::mutex> g(stateMutex_);
    bootId_ = id;
    bootFamily_ = family;
    flashSizeCode_ = flashCode;
}
void BootSession::setSelectedModel(const std::string& model) {
    std::lock_guard<std::mutex> g(stateMutex_);
    selectedModel_ = model;
}
void BootSession::setPortName(const std::string& name) {
    std::lock_guard<std::mutex> g(stateMutex_);
    portName_ = name;
}
void BootSession::setBaudText(const std::string& t) {
    std::lock_guard<std::mutex> g(stateMutex_);
    baudText_ = t;
}

// ---- status ----

std::string BootSession::statusText() const {
    std::lock_guard<std::mutex> g(statusMutex_);
    return statusText_;
}

void BootSession::AppendStatus(const std::string& t) {
    std::lock_guard<std::mutex> g(statusMutex_);
    statusText_ += t;
}

void BootSession::SetStatus(const std::string& t) {
    std::lock_guard<std::mutex> g(statusMutex_);
    statusText_ = t;
}

void BootSession::ShowStatus() { effects_.showStatus(statusText()); }

void BootSession::SetProgressPosition(int position) {
    progressPosition = position;
    effects_.setProgress(position);
}

// The atomic += yields the new total, so the shown position and the stored one agree even when
// another thread adds at the same time.
void BootSession::AddProgress(int delta) { effects_.setProgress(progressPosition += delta); }

// ---- exchange ----

bool BootSession::SendCommand(uint8_t code, const uint8_t* data, size_t n) {
    // Held for the whole write and read, so no other user of the port can interleave frames; it is
    // recursive, so callers may already hold it.
    auto lock = link_.LockExchange();
    // Clips the payload to what fits with the start, code, length and end bytes: at most 508 of
    // the 512 buffer bytes.
    n = std::min(n, txFrame.size() - 4);
    commandCode = code;
    payloadLength = static_cast<int32_t>(n);
    const BootCommandInfo info = CommandInfo(code);
    const size_t length = BuildFrame(code, data, n, txFrame.data());
    // The limit is set before the write, so the reply wait uses the command's own limit, for
    // example 5000 ms for verify.
    link_.SetReadTimeout(info.readLimitMs);
    effects_.frame(true, txFrame.data(), length);
    if (!link_.WriteBytes(txFrame.data(), static_cast<int>(length))) return exchangeFailed();
    uint32_t got = 0;
    if (!link_.ReadSome(rxFrame.data(), info.replyLength, got)) {
        // A partial reply is still shown before the failure is reported.
        if (got > 0) effects_.frame(false, rxFrame.data(), got);
        return exchangeFailed();
    }
    effects_.frame(false, rxFrame.data(), got);
    // Restored only on success; after a failure the port has already been closed.
    link_.SetReadTimeout(kDefaultReadLimitMs);
    return true;
}

bool BootSession::exchangeFailed() {
    // The link's status is saved before the port is closed, so failedStatus() can tell a hang-up
    // from a timeout.
    failedStatus_ = link_.lastStatus();
    effects_.messageBox(text::kUartError, BoxOwner::MainWindow, Severity::Error);
    link_.ClosePort();
    return false;
}

namespace {

enum class ReplyAction { Text, Identify, Verify, Run };

struct ReplyRule {
    uint8_t code;
    ReplyAction action;
    const char* text;  // Text: appended (nullptr: nothing)
};

// Codes not listed fall to kOtherReply. 0xA2 is listed with no text, so its reply appends nothing
// instead of the unknown-response line.
constexpr ReplyRule kReplyRules[] = {
    {kCmdIdentify, ReplyAction::Identify, nullptr},
    {0xA2, ReplyAction::Text, nullptr},
    {kCmdErase, ReplyAction::Text, text::kOk},
    {kCmdWriteBlock, ReplyAction::Text, text::kOk},
    {kCmdVerify, ReplyAction::Verify, nullptr},
    {kCmdRun, ReplyAction::Run, nullptr},
    {kReplyUnknownCommand, ReplyAction::Text, text::kUnknownCommand},
};
constexpr ReplyRule kOtherReply = {0, ReplyAction::Text, text::kUnknownResponse};

const ReplyRule& ruleOf(uint8_t code) {
    for (const ReplyRule& r : kReplyRules)
        if (r.code == code) return r;
    return kOtherReply;
}

}  // namespace

void BootSession::InterpretReply() {
    // The reply mirrors the command frame: rxFrame[1] is the code, [2] the length and [3] the
    // first data byte, which is read as the status for verify and run.
    const uint8_t code = rxFrame[1];
    const uint8_t status = rxFrame[3];
    // Overwrites commandCode and payloadLength with the reply's own values, so afterwards they
    // describe the reply, not the command.
    commandCode = code;
    payloadLength = rxFrame[2];
    const ReplyRule& rule = ruleOf(code);
    switch (rule.action) {
        case ReplyAction::Text:
            if (rule.text) AppendStatus(rule.text);
            break;
        case ReplyAction::Identify: {
            uint8_t block[20];
            // The identify reply carries a 20-byte block from rxFrame[3]. The identity string ends
            // at the first zero or after 20 bytes, and the block's last byte is taken as the
            // flash-size code.
            std::memcpy(block, rxFrame.data() + 3, sizeof block);
            size_t len = 0;
            while (len < sizeof block && block[len] != 0) ++len;
            const std::string id(reinterpret_cast<const char*>(block), len);
            const size_t underscore = id.find('_');
            // The family is the text before the first underscore, so "AB_12" gives "AB"; with no
            // underscore it stays empty unless a catalogue rule supplies one.
            std::string family = underscore == std::string::npos ? std::string() : id.substr(0, underscore);
            uint8_t flashCode = block[19];
            // A catalogue rule can replace the family and, when its forced code is non-negative,
            // the flash-size code read from the chip.
            if (const IdentityRule* rule2 = FindIdentityRule(id)) {
                if (rule2->family) family = rule2->family;
                if (rule2->forcedFlashCode >= 0) flashCode = static_cast<uint8_t>(rule2->forcedFlashCode);
            }
            setBootIdentity(id, family, flashCode);
            // The identity is stored before this check, so it is kept even when the flash code is
            // out of range.
            if (flashCode > kMaxFlashSizeCode) {
                char buf[160];
                std::snprintf(buf, sizeof buf, text::kFlashSizeFormat, flashCode);
                effects_.messageBox(buf, BoxOwner::MainWindow, Severity::Warning);
            }
            break;
        }
        case ReplyAction::Verify:
            if (status == 0) {
                AppendStatus(text::kOk);
            } else {
                // Bits 0x02 and 0x04 each add a line; a non-zero status with neither bit set still
                // fails verification but adds no text.
                if (status & 0x02) AppendStatus(text::kFail);
                if (status & 0x04) AppendStatus(text::kCodeLengthError);
            }
            verifyPassed = status == 0;
            break;
        case ReplyAction::Run:
            if (status == 0) {
                AppendStatus(text::kOk);
                AppendStatus(text::kAppRunning);
                AppendStatus(text::kReconnectHint);
            } else {
                AppendStatus(text::kAppRunError);
            }
            break;
    }
    // Every reply, unknown ones included, ends with the whole status text being shown.
    ShowStatus();
}

}  // namespace kv::boot
