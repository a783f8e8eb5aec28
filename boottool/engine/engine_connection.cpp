// Open, the connect worker (handshake, identification, type check, rate
// switch), Close and the removal of the connected port.
#include <chrono>
#include <cstdio>
#include <thread>

#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"

namespace kv::boot {

using namespace std::chrono_literals;

OpResult BootEngine::StartConnection(const ConnectRequest& request) {
    const std::string& device = request.device;
    const std::string& baudText = request.baudText;
    ControlBoard::Scope busy(controls_);
    session_.fields.dtrOption = request.dtr;
    session_.dtrOption = request.dtr;
    session_.SetProgressPosition(0);
    clearReplyBuffer();
    if (link_->IsOpen()) return OpResult::failed(Failure::Refused, "");
    if (device.empty()) return fail(Failure::Refused, text::kSelectPort, BoxOwner::MainWindow);
    const std::string model = ModelAtIndex(request.modelIndex);
    if (model == kSelectMcu) return fail(Failure::Refused, text::kSelectChip, BoxOwner::MainWindow);
    session_.setSelectedModel(model);
    session_.setPortName(device);
    session_.setBaudText(baudText);

    session_.AppendStatus(text::kSeparator);
    const std::tm t = now();
    const int year = t.tm_year + 1900;
    char date[128];
    if (year >= 2000 && year <= 2099) {
        std::snprintf(date, sizeof date, "Date: 20%.2d.%.2d.%.2d, Time: %.2d.%.2d.%.2d, ", year - 2000, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    } else {
        std::snprintf(date, sizeof date, "Date: %d.%.2d.%.2d, Time: %.2d.%.2d.%.2d, ", year, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
    }
    ++session_.chipCount;
    char count[64];
    std::snprintf(count, sizeof count, text::kChipCountFormat, session_.chipCount);
    session_.chipCountText = count;
    session_.AppendStatus(std::string(date) + session_.chipCountText);
    session_.AppendStatus(text::kUartConfigHead + baudText + text::kUartConfigTail);
    session_.AppendStatus(text::kConnecting);
    session_.ShowStatus();

    const uint32_t rate = ConnectRate(model);
    if (rate == 38400) std::this_thread::sleep_for(1ms);
    if (!link_->OpenPort(device, rate, 8, 0, 0)) return fail(Failure::Port, text::kUartOpenFail, BoxOwner::MainWindow);
    apply(EngineChange::PortOpened);

    session_.cancelConnect = false;
    chipAnswered_ = false;
    infoRecordPlaced_ = false;
    clearReplyBuffer();
    if (!session_.dtrOption) {
        session_.AppendStatus(text::kPowerOnOrReset);
        session_.ShowStatus();
    }
    connectState_ = ConnectState::Waiting;
    controls_.hold();  // until the worker ends
    // The limits are the worker's own: start() joins an earlier worker first.
    workers_.start(kConnectWorker, [this, stop = request.stop, limitMs = request.handshakeLimitMs] {
        stopHandshake_ = stop;
        handshakeLimitMs_ = limitMs;
        const OpResult r = BootConnectThread();
        {
            std::lock_guard<std::mutex> g(resultMutex_);
            connectResult_ = r;
        }
        controls_.release();
    });
    return OpResult::done();
}

OpResult BootEngine::BootConnectThread() {
    auto stopped = [this](OpResult r) {
        connectState_ = ConnectState::Stopped;
        return r;
    };
    link_->SetReadTimeout(6);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(handshakeLimitMs_);
    for (;;) {
        const SyncResult r = syncOnce();
        if (r == SyncResult::Answered) break;
        if (session_.cancelConnect) return stopped(OpResult::failed(Failure::Cancelled, ""));
        // The caller's limits: an interrupt, a time without an answer.
        if (stopHandshake_ && stopHandshake_()) return stopped(OpResult::failed(Failure::Cancelled, ""));
        if (handshakeLimitMs_ > 0 && std::chrono::steady_clock::now() >= deadline)
            return stopped(OpResult::failed(Failure::Cancelled, ""));
        // Nothing was shown for a failed handshake: the result carries no message.
        if (r == SyncResult::HungUp) return stopped(OpResult::failed(Failure::HungUp, ""));
        if (r == SyncResult::Broken) return stopped(OpResult::failed(Failure::Port, ""));
        if (r == SyncResult::Ended) return stopped(OpResult::failed(Failure::Cancelled, ""));
    }
    chipAnswered_ = true;
    drainLateAnswers();
    link_->SetReadTimeout(kDefaultReadLimitMs);
    if (OpResult r = IdentifyChip(); !r) return stopped(r);
    if (OpResult r = CheckChipType(); !r) return stopped(r);
    if (OpResult r = SwitchBaudRate(); !r) return stopped(r);
    ComputeInfoRecord();
    apply(EngineChange::Connected);
    session_.AppendStatus(text::kConnectOk);
    session_.ShowStatus();
    connectState_ = ConnectState::Connected;
    return OpResult::done();
}

void BootEngine::drainLateAnswers() {
    // The handshake goes out every few milliseconds, and a line with some
    // latency answers an earlier attempt after its read has given up: that
    // answer is taken by the next read, and the answers still on their way
    // would land in front of the identification reply. The line is read empty
    // until it stays quiet (bounded, for a chip that never stops talking).
    auto lock = link_->LockExchange();
    link_->SetReadTimeout(kHandshakeQuietMs);
    uint8_t scratch[64];
    for (int i = 0; i < 50; ++i) {
        uint32_t got = 0;
        link_->ReadSome(scratch, sizeof scratch, got);
        if (got == 0) break;
    }
}

BootEngine::SyncResult BootEngine::syncOnce() {
    auto lock = link_->LockExchange();
    uint8_t* tx = session_.txFrame.data();
    uint8_t* rx = session_.rxFrame.data();
    tx[0] = 0x7E;
    tx[1] = 0x7E;
    if (!session_.dtrPulseDone && session_.dtrOption) {
        link_->SetDtr(true);
        std::this_thread::sleep_for(8ms);
        link_->SetDtr(false);
        session_.dtrPulseDone = true;
    }
    // A failed write ends the worker without a message.
    if (!link_->WriteBytes(tx, 2)) {
        const bool hungUp = link_->lastStatus() == kv::port::Status::Disconnected;
        link_->ClosePort();
        return hungUp ? SyncResult::HungUp : SyncResult::Ended;
    }
    uint32_t got = 0;
    if (!link_->ReadSome(rx, 2, got)) {
        const kv::port::Status s = link_->lastStatus();
        if (s == kv::port::Status::Timeout) return SyncResult::NoAnswer;
        if (s == kv::port::Status::Closed || !link_->IsOpen()) return SyncResult::Ended;
        // The line hung up or broke: no chip will answer on it any more, and
        // trying again at once would only spin. A failed handshake read shows
        // nothing (a removed adapter is reported by the device change).
        link_->ClosePort();
        return s == kv::port::Status::Disconnected ? SyncResult::HungUp : SyncResult::Broken;
    }
    if (rx[0] != 0xAA || rx[1] != 0xBB) return SyncResult::NoAnswer;
    effects_.frame(true, tx, 2);
    effects_.frame(false, rx, got);
    return SyncResult::Answered;
}

OpResult BootEngine::IdentifyChip() {
    auto lock = link_->LockExchange();
    if (!session_.SendCommand(kCmdIdentify, nullptr, 0)) return exchangeFailed();
    session_.InterpretReply();
    return OpResult::done();
}

OpResult BootEngine::CheckChipType() {
    if (ChipTypeMatches(session_.bootFamily(), session_.selectedModel())) return OpResult::done();
    return fail(Failure::Chip, text::kCheckMcuType, BoxOwner::MainWindow);
}

OpResult BootEngine::SwitchBaudRate() {
    const std::string baudText = session_.baudText();
    const uint32_t rate = BaudOfText(baudText);
    if (const IdentityRule* id = FindIdentityRule(session_.bootId()); id && id->keepsRate) return OpResult::done();
    const ChipProfile* profile = FindProfile(session_.selectedModel());
    const bool a3 = (profile ? profile->rateSwitch : RateSwitch::AF) == RateSwitch::A3;
    // A3 switches to 115200 only; AF to any rate but 115200.
    if (a3 != (baudText == "115200")) return OpResult::done();
    uint8_t data[5];
    const size_t n = encodeRateSwitch(a3, rate, data);
    const uint32_t newRate = a3 ? 115200 : rate;
    auto lock = link_->LockExchange();
    if (!session_.SendCommand(a3 ? kCmdRate115200 : kCmdSetRate, data, n)) return exchangeFailed();
    // The rate changes on the open port: closing and reopening it would raise
    // DTR for a moment, and with DTR on the chip's reset that restarts the
    // chip right after it switched.
    if (!link_->SetBaudRate(newRate)) {
        link_->ClosePort();
        return fail(Failure::Port, text::kUartError, BoxOwner::MainWindow);
    }
    return OpResult::done();
}

void BootEngine::ComputeInfoRecord() {
    uint32_t entrance;
    {
        std::lock_guard<std::mutex> g(session_.imageMutex);
        entrance = session_.codeImage.entrance;
    }
    const InfoRecord r = ComputeInfoRecordFor(session_.selectedModel(), session_.bootFamily(),
                                              session_.flashSizeCode(), entrance,
                                              InfoRecord{session_.infoAddress.load(), session_.entryBase.load()});
    session_.infoAddress = r.infoAddress;
    session_.entryBase = r.entryBase;
    infoRecordPlaced_ = InfoRecordPlaced(session_.selectedModel(), session_.bootFamily());
}

void BootEngine::Disconnect() {
    session_.cancelConnect = true;
    session_.portListFresh = false;
    link_->ClosePort();
    // The workers fail their next exchange on the closed port and end.
    workers_.joinAll();
    apply(EngineChange::Idle);
    clearDtr();
    session_.AppendStatus(text::kDisconnected);
    session_.ShowStatus();
    session_.SetProgressPosition(0);
    connectState_ = ConnectState::Idle;
}

void BootEngine::CancelAndClose() {
    session_.cancelConnect = true;
    link_->ClosePort();
}

bool BootEngine::ConnectedPortAmong(const std::vector<std::string>& entries) const {
    const std::string device = session_.portName();
    for (const std::string& e : entries)
        if (PortNameOfEntry(e) == device) return true;
    return false;
}

void BootEngine::OnConnectedPortRemoved() {
    if (link_->IsOpen()) {
        effects_.messageBox(text::kPortGone, BoxOwner::MainWindow, Severity::Error);
        link_->ClosePort();
    }
    session_.portListFresh = true;
    session_.cancelConnect = true;
    // The workers fail their next exchange on the closed port and end.
    workers_.joinAll();
    apply(EngineChange::Idle);
    clearDtr();
    session_.SetStatus(text::kDisconnecting);
    session_.ShowStatus();
    session_.SetProgressPosition(0);
    connectState_ = ConnectState::Idle;
}

}  // namespace kv::boot
