/*
 * Wraps another BootLink and passes every call on to it. All reads run through ReadSome, so every
 * block that arrives is handed to the reads sink. A failed write, read or DTR change looks at the
 * inner link's status, and on Disconnected the hang-up sink fires once for each successful open.
 */
#include "watched_link.h"

namespace kv::boot::cli {

WatchedLink::WatchedLink(std::unique_ptr<BootLink> inner, ReadSink reads, HangUpSink hangUp)
    : inner_(std::move(inner)), reads_(std::move(reads)), hangUp_(std::move(hangUp)) {}

void WatchedLink::checkHangUp() {
    if (inner_->lastStatus() != kv::port::Status::Disconnected) return;
    // exchange() lets only the first caller that sees the disconnect, from any thread, call
    // hangUp_.
    if (!hungUp_.exchange(true) && hangUp_) hangUp_();
}

bool WatchedLink::OpenPort(const std::string& name, uint32_t baud, uint8_t dataBits, uint8_t parity,
                           uint8_t stopBits) {
    const bool ok = inner_->OpenPort(name, baud, dataBits, parity, stopBits);
    // Only a successful open clears the flag, so a failed reopen still reports the earlier
    // hang-up.
    if (ok) hungUp_ = false;
    return ok;
}

void WatchedLink::ClosePort() { inner_->ClosePort(); }
bool WatchedLink::IsOpen() const { return inner_->IsOpen(); }

bool WatchedLink::WriteBytes(const uint8_t* buf, int n) {
    const bool ok = inner_->WriteBytes(buf, n);
    if (!ok) checkHangUp();
    return ok;
}

bool WatchedLink::ReadBytes(uint8_t* buf, int n) {
    // The same read as ReadSome, which also tells how much arrived.
    uint32_t got = 0;
    // The count is dropped and only ReadSome's success is returned.
    return ReadSome(buf, n, got);
}

bool WatchedLink::ReadSome(uint8_t* buf, int cap, uint32_t& got) {
    got = 0;
    const bool ok = inner_->ReadSome(buf, cap, got);
    // Bytes that arrived are shown even when the read then failed, before the hang-up check.
    if (reads_ && got > 0) reads_(buf, got);
    if (!ok) checkHangUp();
    return ok;
}

void WatchedLink::SetReadTimeout(uint32_t ms) { inner_->SetReadTimeout(ms); }
uint32_t WatchedLink::ReadTimeout() const { return inner_->ReadTimeout(); }

bool WatchedLink::SetDtr(bool on) {
    const bool ok = inner_->SetDtr(on);
    if (!ok) checkHangUp();
    return ok;
}

kv::port::Status WatchedLink::lastStatus() const { return inner_->lastStatus(); }
int WatchedLink::ListPorts() { return inner_->ListPorts(); }
std::vector<std::string> WatchedLink::portNames() const { return inner_->portNames(); }

}  // namespace kv::boot::cli
