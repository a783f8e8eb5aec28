// The boot link of the command line: the serial link of the boot tool with two
// additions the window does not need. It shows every block read to an observer
// (the command line learns that the chip has answered its handshake), and it
// notices when the device hangs up so that the command line can name the
// disconnect.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "boot_link.h"

namespace kv::boot::cli {

class WatchedLink : public BootLink {
public:
    using ReadSink = std::function<void(const uint8_t* data, size_t count)>;
    using HangUpSink = std::function<void()>;

    explicit WatchedLink(std::unique_ptr<BootLink> inner, ReadSink reads = {}, HangUpSink hangUp = {});

    bool OpenPort(const std::string& name, uint32_t baud, uint8_t dataBits, uint8_t parity,
                  uint8_t stopBits) override;
    void ClosePort() override;
    bool IsOpen() const override;
    bool WriteBytes(const uint8_t* buf, int n) override;
    bool ReadBytes(uint8_t* buf, int n) override;
    bool ReadSome(uint8_t* buf, int cap, uint32_t& got) override;
    void SetReadTimeout(uint32_t ms) override;
    uint32_t ReadTimeout() const override;
    bool SetDtr(bool on) override;
    kv::port::Status lastStatus() const override;
    int ListPorts() override;
    std::vector<std::string> portNames() const override;

    // True once the device hung up since the port was last opened.
    bool hungUp() const { return hungUp_.load(); }

private:
    void checkHangUp();

    std::unique_ptr<BootLink> inner_;
    ReadSink reads_;
    HangUpSink hangUp_;
    std::atomic<bool> hungUp_{false};
};

}  // namespace kv::boot::cli
