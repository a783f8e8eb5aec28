// The boot engine's state record and the one exchange every boot command uses:
// build a frame, write it, read a reply of fixed length, interpret the reply by
// its code.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "boottool/engine/boot_frames.h"
#include "boottool/engine/boot_link.h"
#include "boottool/engine/effects.h"
#include "boottool/image/firmware_image.h"

namespace kv::boot {

inline constexpr uint32_t kDefaultReadLimitMs = 2000;

// What an exchange of a command reads back, and how long it may wait.
struct BootCommandInfo {
    uint8_t code;
    int replyLength;
    uint32_t readLimitMs;
};

inline constexpr BootCommandInfo kBootCommands[] = {
    {kCmdIdentify, 24, kDefaultReadLimitMs},     {kCmdRate115200, 5, kDefaultReadLimitMs},
    {kCmdEepromErase, 5, kDefaultReadLimitMs}, {kCmdEepromWord, 5, kDefaultReadLimitMs},
    {kCmdSetRate, 5, kDefaultReadLimitMs},     {kCmdErase, 5, kDefaultReadLimitMs},
    {kCmdWriteBlock, 5, kDefaultReadLimitMs},  {kCmdVerify, 7, 5000},
    {kCmdRun, 5, kDefaultReadLimitMs},
};
// Any command not in the table.
inline constexpr BootCommandInfo kOtherCommand = {0x00, 5, kDefaultReadLimitMs};

constexpr BootCommandInfo CommandInfo(uint8_t code) {
    for (const BootCommandInfo& c : kBootCommands) {
        if (c.code == code) return c;
    }
    return BootCommandInfo{code, kOtherCommand.replyLength, kOtherCommand.readLimitMs};
}

class BootSession {
public:
    BootSession(BootLink& link, BootEffects& effects);
    BootSession(const BootSession&) = delete;
    BootSession& operator=(const BootSession&) = delete;

    BootLink& link() { return link_; }
    BootEffects& effects() { return effects_; }

    // ---- frame buffers and the command being built (one user at a time: hold
    // link().LockExchange() while using them) ----
    std::array<uint8_t, 512> txFrame{};
    std::array<uint8_t, 4096> rxFrame{};
    std::array<uint8_t, 512> payload{};
    uint8_t commandCode = 0;
    int32_t payloadLength = 0;

    // ---- flags shared between threads ----
    std::atomic<bool> verifyPassed{false};  // the last 0xD8 reply had status 0
    std::atomic<bool> dtrOption{false};     // mirror of the DTR box, read by the connect worker
    std::atomic<bool> cancelConnect{true};  // no connection wanted
    std::atomic<bool> portListFresh{false};
    std::atomic<bool> downloadFinished{false};
    std::atomic<bool> dtrPulseDone{false};
    std::atomic<int> progressPosition{0};
    std::atomic<uint32_t> infoAddress{0};
    std::atomic<uint32_t> entryBase{0};

    // ---- counters of the handler thread ----
    int32_t chipCount = 0;
    std::string chipCountText;

    // ---- the fields shown in the window's controls (the thread of the
    // operations only: the caller's, one operation at a time) ----
    WindowFields fields;
    std::string codeFileExtension;
    std::string dataFileExtension;

    // Takes over what the user chose (boxes, paths, DTR; dtrOption follows).
    // The CRC texts are the engine's own and stay. Returns the fields.
    WindowFields Adopt(const WindowFields& choices);
    // Hands the fields to the effects to show.
    void WriteFields();
    WindowFields Fields() const { return fields; }

    // ---- images (hold imageMutex) ----
    std::mutex imageMutex;
    FirmwareImage codeImage;
    FirmwareImage dataImage;

    // ---- what the connection knows (guarded inside) ----
    std::string bootId() const;
    std::string bootFamily() const;
    uint8_t flashSizeCode() const;
    std::string selectedModel() const;
    std::string portName() const;
    std::string baudText() const;
    void setBootIdentity(const std::string& id, const std::string& family, uint8_t flashCode);
    void setSelectedModel(const std::string& model);
    void setPortName(const std::string& name);
    void setBaudText(const std::string& text);

    // ---- status text ----
    std::string statusText() const;
    void AppendStatus(const std::string& text);
    void SetStatus(const std::string& text);
    // Hands the whole status text to the effects.
    void ShowStatus();

    // Progress in units of 16 bytes.
    void SetProgressPosition(int position);
    void AddProgress(int delta);

    // One exchange: frame AA code n data 55 into txFrame, write it, read the
    // reply (length and time limit from kBootCommands) into rxFrame. On a failed
    // write or read: message " Uart communication  error..." owned by the main
    // window, port closed, false. The read timeout returns to 2000 ms after a
    // good exchange and stays as it was after a failed one.
    bool SendCommand(uint8_t code, const uint8_t* data, size_t n);
    // The port's status when the last exchange failed (Disconnected: the device
    // hung up).
    kv::port::Status failedStatus() const { return failedStatus_.load(); }
    // Interprets rxFrame by its reply code, then ShowStatus.
    void InterpretReply();

private:
    bool exchangeFailed();

    BootLink& link_;
    BootEffects& effects_;
    std::atomic<kv::port::Status> failedStatus_{kv::port::Status::Ok};

    mutable std::mutex stateMutex_;
    std::string bootId_;
    std::string bootFamily_;
    uint8_t flashSizeCode_ = 0;
    std::string selectedModel_;
    std::string portName_;
    std::string baudText_;

    mutable std::mutex statusMutex_;
    std::string statusText_;
};

}  // namespace kv::boot
