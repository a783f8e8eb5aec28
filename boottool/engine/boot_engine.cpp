#include "boot_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "boot_texts.h"

namespace kv::boot {

namespace {

using namespace std::chrono_literals;

void putLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

std::string crcText(uint16_t crc) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%.4X", crc);
    return buf;
}

}  // namespace

const char* connectStateName(ConnectState s) {
    switch (s) {
        case ConnectState::Idle: return "idle";
        case ConnectState::Waiting: return "waiting for the chip";
        case ConnectState::Connected: return "connected";
        case ConnectState::Stopped: return "stopped";
    }
    return "?";
}

BootEngine::BootEngine(BootEffects& effects, std::unique_ptr<BootLink> link)
    : effects_(effects),
      link_(link ? std::move(link) : std::make_unique<BootSerialLink>()),
      session_(*link_, effects) {
    std::error_code ec;
    workingFolder_ = std::filesystem::current_path(ec).string();
}

BootEngine::~BootEngine() {
    session_.cancelConnect = 1;
    link_->ClosePort();
    joinWorkers();
}

void BootEngine::setClock(Clock clock) { clock_ = std::move(clock); }

void BootEngine::setWorkingFolder(const std::string& folder) { workingFolder_ = folder; }

std::tm BootEngine::now() const {
    if (clock_) return clock_();
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// ---------------------------------------------------------------- workers

void BootEngine::startWorker(Worker kind, std::function<void()> body) {
    std::thread previous;
    {
        std::lock_guard<std::mutex> g(workerMutex_);
        previous = std::move(kind == Worker::Connect ? connectThread_ : downloadThread_);
    }
    // A worker of this kind that is still ending is waited for first.
    if (previous.joinable()) previous.join();
    effects_.enableControl(ctl::SendCmd, false);
    {
        std::lock_guard<std::mutex> g(workerMutex_);
        (kind == Worker::Connect ? connectRunning_ : downloadRunning_) = true;
        std::thread t([this, kind, body = std::move(body)] {
            (kind == Worker::Connect ? connectStart_ : downloadStart_).acquire();
            body();
            workerEnded(kind);
        });
        (kind == Worker::Connect ? connectThread_ : downloadThread_) = std::move(t);
    }
    (kind == Worker::Connect ? connectStart_ : downloadStart_).release();
}

void BootEngine::workerEnded(Worker kind) {
    bool idle;
    {
        std::lock_guard<std::mutex> g(workerMutex_);
        (kind == Worker::Connect ? connectRunning_ : downloadRunning_) = false;
        idle = !connectRunning_ && !downloadRunning_;
    }
    if (idle) effects_.enableControl(ctl::SendCmd, true);
    workerCv_.notify_all();
}

void BootEngine::joinWorkers() {
    std::thread threads[2];
    {
        std::lock_guard<std::mutex> g(workerMutex_);
        threads[0] = std::move(connectThread_);
        threads[1] = std::move(downloadThread_);
    }
    for (std::thread& t : threads) {
        if (!t.joinable()) continue;
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();  // called from the worker itself: it is ending anyway
            continue;
        }
        t.join();
    }
}

bool BootEngine::busy() const {
    std::lock_guard<std::mutex> g(workerMutex_);
    return connectRunning_ || downloadRunning_;
}

bool BootEngine::WaitConnection(int timeoutMs) {
    std::unique_lock<std::mutex> g(workerMutex_);
    return workerCv_.wait_for(g, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] { return !connectRunning_; });
}

bool BootEngine::WaitDownload(int timeoutMs) {
    std::unique_lock<std::mutex> g(workerMutex_);
    return workerCv_.wait_for(g, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] { return !downloadRunning_; });
}

// ---------------------------------------------------------------- window start

void BootEngine::InitMainWindow() {
    for (int id : {ctl::Close, ctl::Download, ctl::Erase, ctl::RunApp, ctl::Verify, ctl::AutoDownload}) enable(id, false);
    enable(ctl::SendCmd, true);
    link_->ClosePort();
    {
        std::lock_guard<std::mutex> g(session_.fieldsMutex);
        session_.fields.codeSelected = true;
        session_.fields.dataSelected = false;
    }
    enable(ctl::CodeFile, true);
    enable(ctl::CodePath, true);
    enable(ctl::DataFile, false);
    enable(ctl::DataPath, false);
    session_.SetStatus(text::kSelectConfig);
    session_.ShowStatus();
    session_.chipCount = 0;
    effects_.setFocus(ctl::PortList);
    session_.WriteFields();
}

ModelSelection BootEngine::ApplyModelSelection(int modelIndex) {
    ModelSelection s = ModelSelectionFor(modelIndex);
    // Read the controls first: writing the fields back below would otherwise
    // replace a path typed into an edit box since the last read.
    session_.ReadControls();
    enable(ctl::EepromCheck, false);
    {
        std::lock_guard<std::mutex> g(session_.fieldsMutex);
        session_.fields.eepromSelected = false;
    }
    session_.setSelectedModel(s.model);
    if (s.eepromBoxEnabled) enable(ctl::EepromCheck, true);
    session_.WriteFields();
    return s;
}

// ---------------------------------------------------------------- connection

bool BootEngine::StartConnection(const std::string& portEntry, const std::string& model,
                                 const std::string& baudText) {
    return StartConnection(portEntry, ModelIndex(model), baudText);
}

bool BootEngine::StartConnection(const std::string& portEntry, int modelIndex, const std::string& baudText) {
    session_.ReadControls();
    session_.SetProgressPosition(0);
    {
        auto lock = link_->LockExchange();
        std::fill_n(session_.rxFrame.begin(), 512, 0);
    }
    if (link_->IsOpen()) return false;
    if (portEntry.empty()) {
        effects_.messageBox(text::kSelectPort, BoxOwner::MainWindow);
        return false;
    }
    const std::string model = ModelAtIndex(modelIndex);
    if (model == kSelectMcu) {
        effects_.messageBox(text::kSelectChip, BoxOwner::MainWindow);
        return false;
    }
    session_.setSelectedModel(model);
    session_.setPortName(PortNameOfEntry(portEntry));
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
    if (!link_->OpenPort(session_.portName(), rate, 8, 0, 0)) {
        effects_.messageBox(text::kUartOpenFail, BoxOwner::MainWindow);
        return false;
    }
    enable(ctl::McuType, false);
    enable(ctl::Open, false);
    enable(ctl::Close, true);
    enable(ctl::PortList, false);
    enable(ctl::BaudRate, false);
    enable(ctl::AutoDownload, false);

    session_.cancelConnect = 0;
    {
        auto lock = link_->LockExchange();
        std::fill_n(session_.rxFrame.begin(), 512, 0);
    }
    if (session_.dtrOption == 0) {
        session_.AppendStatus(text::kPowerOnOrReset);
        session_.ShowStatus();
    }
    connectState_ = ConnectState::Waiting;
    startWorker(Worker::Connect, [this] { BootConnectThread(); });
    return true;
}

int BootEngine::BootConnectThread() {
    auto stopped = [this] {
        connectState_ = ConnectState::Stopped;
        return 0;
    };
    link_->SetReadTimeout(6);
    for (;;) {
        const SyncResult r = syncOnce();
        if (r == SyncResult::Answered) break;
        if (r == SyncResult::Ended || session_.cancelConnect != 0) return stopped();
    }
    drainLateAnswers();
    link_->SetReadTimeout(kDefaultReadLimitMs);
    if (!IdentifyChip()) return stopped();
    if (!CheckChipType()) return stopped();
    if (!SwitchBaudRate()) return stopped();
    ComputeInfoRecord();
    for (int id : {ctl::Erase, ctl::Download, ctl::Verify, ctl::RunApp, ctl::AutoDownload}) enable(id, true);
    session_.AppendStatus(text::kConnectOk);
    session_.ShowStatus();
    connectState_ = ConnectState::Connected;
    return 0;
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

bool BootEngine::SyncWithBootLoader() { return syncOnce() == SyncResult::Answered; }

BootEngine::SyncResult BootEngine::syncOnce() {
    auto lock = link_->LockExchange();
    uint8_t* tx = session_.txFrame.data();
    uint8_t* rx = session_.rxFrame.data();
    tx[0] = 0x7E;
    tx[1] = 0x7E;
    if (session_.dtrPulseDone == 0 && session_.dtrOption != 0) {
        link_->SetDtr(true);
        std::this_thread::sleep_for(8ms);
        link_->SetDtr(false);
        session_.dtrPulseDone = 1;
    }
    if (!link_->WriteBytes(tx, 2)) {
        link_->ClosePort();
        return SyncResult::Ended;
    }
    uint32_t got = 0;
    if (!link_->ReadSome(rx, 2, got)) {
        const kv::port::Status s = link_->lastStatus();
        if (s == kv::port::Status::Timeout) return SyncResult::NoAnswer;
        if (s == kv::port::Status::Closed || !link_->IsOpen()) return SyncResult::Ended;
        // The line hung up or broke: no chip will answer on it any more, and
        // trying again at once would only spin.
        if (session_.cancelConnect == 0) effects_.messageBox(text::kUartError, BoxOwner::MainWindow);
        link_->ClosePort();
        return SyncResult::Ended;
    }
    if (rx[0] != 0xAA || rx[1] != 0xBB) return SyncResult::NoAnswer;
    effects_.frame(true, tx, 2);
    effects_.frame(false, rx, got);
    return SyncResult::Answered;
}

bool BootEngine::IdentifyChip() {
    auto lock = link_->LockExchange();
    if (!session_.SendCommand(CMD_IDENTIFY, nullptr, 0)) return false;
    session_.InterpretReply();
    return true;
}

bool BootEngine::CheckChipType() {
    if (ChipTypeMatches(session_.bootFamily(), session_.selectedModel())) return true;
    effects_.messageBox(text::kCheckMcuType, BoxOwner::MainWindow);
    return false;
}

bool BootEngine::SwitchBaudRate() {
    const std::string baudText = session_.baudText();
    const uint32_t rate = BaudOfText(baudText);
    if (const IdentityRule* id = FindIdentityRule(session_.bootId()); id && id->keepsRate) return true;
    const ChipProfile* profile = FindProfile(session_.selectedModel());
    const RateSwitch kind = profile ? profile->rateSwitch : RateSwitch::AF;
    uint8_t data[5];
    size_t n;
    uint32_t newRate;
    if (kind == RateSwitch::A3) {
        if (baudText != "115200") return true;
        data[0] = 0x00;
        n = 1;
        newRate = 115200;
    } else {
        if (baudText == "115200") return true;
        data[0] = 0x05;
        putLe32(data + 1, rate);
        n = 5;
        newRate = rate;
    }
    if (!session_.SendCommand(kind == RateSwitch::A3 ? CMD_RATE_115200 : CMD_SET_RATE, data, n)) return false;
    auto lock = link_->LockExchange();
    link_->ClosePort();
    if (!link_->OpenPort(session_.portName(), newRate, 8, 0, 0)) {
        effects_.messageBox(text::kUartError, BoxOwner::MainWindow);
        return false;
    }
    return true;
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
}

void BootEngine::clearDtr() {
    session_.dtrPulseDone = 0;
    session_.dtrOption = 0;
    std::lock_guard<std::mutex> g(session_.fieldsMutex);
    session_.fields.dtrOption = false;
}

void BootEngine::idleLayout(bool openEnabled, bool closeEnabled) {
    enable(ctl::McuType, true);
    enable(ctl::Open, openEnabled);
    enable(ctl::Close, closeEnabled);
    enable(ctl::Erase, false);
    enable(ctl::PortList, true);
    enable(ctl::BaudRate, true);
    enable(ctl::DtrBox, true);
    enable(ctl::Download, false);
    enable(ctl::RunApp, false);
    enable(ctl::Verify, false);
    enable(ctl::AutoDownload, false);
}

void BootEngine::Disconnect() {
    session_.cancelConnect = 1;
    session_.portListFresh = 0;
    link_->ClosePort();
    // The workers fail their next exchange on the closed port and end.
    joinWorkers();
    idleLayout(true, false);
    clearDtr();
    session_.AppendStatus(text::kDisconnected);
    session_.ShowStatus();
    session_.SetProgressPosition(0);
    connectState_ = ConnectState::Idle;
}

// ---------------------------------------------------------------- boot commands

void BootEngine::EraseSelected() {
    const WindowFields f = session_.ReadControls();
    uint32_t dataEntrance;
    {
        std::lock_guard<std::mutex> g(session_.imageMutex);
        dataEntrance = session_.dataImage.entrance;
    }
    auto lock = link_->LockExchange();
    std::fill_n(session_.rxFrame.begin(), 512, 0);
    if (!f.codeSelected && !f.dataSelected && !f.eepromSelected) {
        effects_.messageBox(text::kSelectDataTypes, BoxOwner::MainWindow);
        session_.stepOk = 0;
        return;
    }
    if (f.codeSelected && !session_.SendCommand(CMD_ERASE, nullptr, 0)) {
        session_.stepOk = 0;
        return;
    }
    // The data area has no erase command: the step reports as done.
    if (f.dataSelected) session_.rxFrame[1] = CMD_ERASE;
    session_.AppendStatus(text::kErasing);
    if (f.eepromSelected) eraseEeprom(dataEntrance);
    session_.InterpretReply();
    enable(ctl::Erase, false);
    enable(ctl::RunApp, false);
    enable(ctl::Verify, false);
    session_.WriteFields();
}

void BootEngine::EraseEeprom() {
    uint32_t dataEntrance;
    {
        std::lock_guard<std::mutex> g(session_.imageMutex);
        dataEntrance = session_.dataImage.entrance;
    }
    eraseEeprom(dataEntrance);
}

void BootEngine::eraseEeprom(uint32_t dataEntrance) {
    const EepromRules rules = EepromRulesFor(session_.selectedModel(), session_.bootFamily());
    for (int i = 0; i < rules.count; ++i) {
        for (const EepromErase& e : rules.rules[i]->erases) {
            if (e.code == 0) continue;
            if (e.whenHigh != 0 && (dataEntrance < e.whenLow || dataEntrance >= e.whenHigh)) continue;
            uint8_t data[4];
            putLe32(data, e.address);
            if (!session_.SendCommand(e.code, data, sizeof data)) {
                session_.stepOk = 0;
                return;
            }
        }
    }
}

bool BootEngine::reloadForDownload(const WindowFields& f, Selection sel) {
    std::string codeExt, dataExt;
    {
        std::lock_guard<std::mutex> g(session_.fieldsMutex);
        codeExt = session_.codeFileExtension;
        dataExt = session_.dataFileExtension;
    }
    // A path typed by hand has no stored extension: the path's own is taken.
    if (codeExt.empty()) codeExt = FileExtension(f.codePath);
    if (dataExt.empty()) dataExt = FileExtension(f.dataPath);

    auto failed = [this](const std::string& message, const char* failText) {
        effects_.messageBox(message, BoxOwner::Application);
        session_.AppendStatus(std::string(text::kDownloading) + failText + text::kLineEnd);
        session_.ShowStatus();
        return false;
    };

    std::lock_guard<std::mutex> g(session_.imageMutex);
    if (sel.code) {
        const LoadResult r = LoadImageFile(FileButton::Code, f.codePath, session_.codeImage, codeExt);
        if (!r) return failed(r.message, text::kCodeFail);
        {
            std::lock_guard<std::mutex> fg(session_.fieldsMutex);
            session_.fields.codeCrcText = crcText(session_.codeImage.crcValue);
        }
        session_.WriteFields();
    }
    if (sel.data || sel.eeprom) {
        const char* failText = sel.data ? text::kDataFail : text::kEepromFail;
        const LoadResult r = LoadImageFile(FileButton::Data, f.dataPath, session_.dataImage, dataExt);
        if (!r) return failed(r.message, failText);
        {
            std::lock_guard<std::mutex> fg(session_.fieldsMutex);
            session_.fields.dataCrcText = crcText(session_.dataImage.crcValue);
        }
        session_.WriteFields();
    }
    return true;
}

bool BootEngine::DownloadSelected() {
    const WindowFields f = session_.ReadControls();
    enable(ctl::Download, false);
    session_.downloadFinished = 0;
    {
        auto lock = link_->LockExchange();
        std::fill_n(session_.rxFrame.begin(), 512, 0);
    }
    auto refuse = [this] {
        session_.stepOk = 0;
        enable(ctl::Download, true);
        return false;
    };
    if (!f.codeSelected && !f.dataSelected && !f.eepromSelected) {
        effects_.messageBox(text::kSelectDataType, BoxOwner::MainWindow);
        return refuse();
    }
    if (f.codeSelected && f.codePath.empty()) {
        effects_.messageBox(text::kSelectCodeFile, BoxOwner::Application);
        return refuse();
    }
    if (f.dataSelected && f.dataPath.empty()) {
        effects_.messageBox(text::kSelectDataFile, BoxOwner::Application);
        return refuse();
    }
    if (f.eepromSelected && f.dataPath.empty()) {
        effects_.messageBox(text::kSelectEepromFile, BoxOwner::Application);
        return refuse();
    }
    const Selection sel{f.codeSelected, f.dataSelected, f.eepromSelected};
    if (!reloadForDownload(f, sel)) return refuse();

    session_.AppendStatus(text::kDownloading);
    session_.ShowStatus();
    downloadResult_ = false;
    startWorker(Worker::Download, [this, sel] {
        downloadResult_ = BootDownloadThread(sel);
        session_.downloadFinished = 1;
    });
    effects_.setFocus(ctl::PortList);
    session_.WriteFields();
    return true;
}

bool BootEngine::BootDownloadThread(Selection sel) {
    std::lock_guard<std::mutex> images(session_.imageMutex);
    uint64_t total = 0;
    if (sel.code) total += session_.codeImage.size;
    if (sel.data || sel.eeprom) total += session_.dataImage.size;
    effects_.setProgressRange(0, static_cast<int>(total / 16));
    session_.SetProgressPosition(0);

    bool ok = true;
    struct Step {
        bool selected;
        bool (BootEngine::*send)();
        const char* okText;
        const char* failText;
    };
    const Step steps[] = {
        {sel.code, &BootEngine::SendCodeImage, text::kCodeOk, text::kCodeFail},
        {sel.data, &BootEngine::SendDataImage, text::kDataOk, text::kDataFail},
        {sel.eeprom, &BootEngine::SendEepromImage, text::kEepromOk, text::kEepromFail},
    };
    for (const Step& s : steps) {
        if (!s.selected) continue;
        if (!(this->*s.send)()) {
            session_.AppendStatus(s.failText);
            session_.stepOk = 0;
            ok = false;
            break;
        }
        session_.AppendStatus(s.okText);
        session_.ShowStatus();
    }
    if (ok) {
        enable(ctl::RunApp, true);
        enable(ctl::Verify, true);
        enable(ctl::Download, true);
    }
    enable(ctl::Erase, true);
    session_.AppendStatus(text::kLineEnd);
    session_.ShowStatus();
    return ok;
}

// One 0xD7 exchange: the target address, then up to one block of bytes.
bool BootEngine::sendBlock(uint32_t address, const uint8_t* bytes, uint32_t n) {
    uint8_t data[4 + kBlockSize];
    putLe32(data, address);
    std::memcpy(data + 4, bytes, n);
    return session_.SendCommand(CMD_WRITE_BLOCK, data, n + 4);
}

bool BootEngine::sendBlocks(const FirmwareImage& image) {
    for (uint32_t offset = 0; offset < image.size; offset += kBlockSize) {
        const uint32_t n = std::min<uint32_t>(image.size - offset, kBlockSize);
        session_.AddProgress(static_cast<int>(n / 16));
        if (!sendBlock(image.entrance + offset, image.buffer.get() + offset, n)) return false;
    }
    return true;
}

bool BootEngine::SendCodeImage() {
    const FirmwareImage& image = session_.codeImage;
    if (!sendBlocks(image)) return false;
    uint8_t record[20];
    putLe32(record, session_.infoAddress.load());
    record[4] = 0xEF;
    record[5] = 0x77;
    record[6] = 0xAA;
    record[7] = 0x55;
    putLe32(record + 8, image.entrance + session_.entryBase.load());
    putLe32(record + 12, image.size);
    record[16] = static_cast<uint8_t>(image.crcValue);
    record[17] = static_cast<uint8_t>(image.crcValue >> 8);
    record[18] = 0;
    record[19] = 0;
    return session_.SendCommand(CMD_WRITE_BLOCK, record, sizeof record);
}

bool BootEngine::SendDataImage() { return sendBlocks(session_.dataImage); }

bool BootEngine::SendEepromImage() {
    const FirmwareImage& image = session_.dataImage;
    const EepromRules rules = EepromRulesFor(session_.selectedModel(), session_.bootFamily());
    uint32_t remaining = image.size;
    uint32_t address = image.entrance;
    uint32_t offset = 0;
    uint8_t data[8];
    while (remaining > 0) {
        const uint32_t n = std::min<uint32_t>(remaining, kBlockSize);
        session_.AddProgress(static_cast<int>(n / 16));
        for (int i = 0; i < rules.count; ++i) {
            const EepromRule& rule = *rules.rules[i];
            if (rule.write == EepromWrite::Words) {
                // The cleared address is kept for the following blocks.
                address &= ~rule.addressClearMask;
                for (uint32_t k = 0; k < n; k += 4) {
                    putLe32(data, address + k);
                    std::memcpy(data + 4, image.buffer.get() + offset + k, 4);
                    if (!session_.SendCommand(CMD_EEPROM_WORD, data, 8)) return false;
                }
            } else if (!sendBlock(address, image.buffer.get() + offset, n)) {
                return false;
            }
        }
        offset += n;
        address += n;
        remaining -= n;
    }
    return true;
}

void BootEngine::VerifyImage() {
    session_.ReadControls();
    enable(ctl::Verify, false);
    session_.AppendStatus(text::kVerifying);
    session_.verifyPassed = 0;
    auto lock = link_->LockExchange();
    std::fill_n(session_.rxFrame.begin(), 512, 0);
    if (session_.SendCommand(CMD_VERIFY, nullptr, 0)) {
        session_.InterpretReply();
        enable(ctl::Verify, true);
        session_.WriteFields();
    } else {
        enable(ctl::RunApp, false);
        session_.stepOk = 0;
    }
}

bool BootEngine::runApplication(bool automatic) {
    session_.ReadControls();
    session_.AppendStatus(text::kRunning);
    auto lock = link_->LockExchange();
    session_.appStarted = 0;
    if (!session_.SendCommand(CMD_RUN, nullptr, 0)) return false;
    const bool started = session_.rxFrame[3] == 0;
    session_.appStarted = started ? 1 : 0;
    if (started) {
        if (automatic) {
            link_->ClosePort();
            session_.cancelConnect = 1;
            idleLayout(true, false);
            connectState_ = ConnectState::Idle;
        } else {
            idleLayout(false, true);
        }
        clearDtr();
    }
    session_.InterpretReply();
    if (automatic) {
        session_.WriteFields();
        return started;
    }
    // What the started application writes to its UART in its first moments.
    session_.rxFrame.fill(0);
    link_->SetReadTimeout(3000);
    uint32_t got = 0;
    link_->ReadSome(session_.rxFrame.data(), static_cast<int>(session_.rxFrame.size()), got);
    if (got > 0) {
        effects_.frame(false, session_.rxFrame.data(), got);
        const size_t len = std::min<size_t>(
            got, static_cast<size_t>(std::find(session_.rxFrame.begin(), session_.rxFrame.end(), 0) -
                                     session_.rxFrame.begin()));
        session_.AppendStatus(std::string(text::kLineEnd) +
                              std::string(reinterpret_cast<const char*>(session_.rxFrame.data()), len));
        session_.ShowStatus();
    }
    link_->SetReadTimeout(kDefaultReadLimitMs);
    session_.WriteFields();
    return started;
}

void BootEngine::RunApplication() { runApplication(false); }

void BootEngine::RunApplicationAuto() { runApplication(true); }

bool BootEngine::AutoDownload() {
    const WindowFields f = session_.Fields();
    if (!f.codeSelected && !f.dataSelected && !f.eepromSelected) {
        effects_.messageBox(text::kSelectDataType, BoxOwner::MainWindow);
        return false;
    }
    if (f.codeSelected && f.codePath.empty()) {
        effects_.messageBox(text::kSelectCodeFile, BoxOwner::Application);
        return false;
    }
    if (f.dataSelected && f.dataPath.empty()) {
        effects_.messageBox(text::kSelectDataFile, BoxOwner::Application);
        return false;
    }
    if (f.eepromSelected && f.dataPath.empty()) {
        effects_.messageBox(text::kSelectEepromFile, BoxOwner::Application);
        return false;
    }
    enable(ctl::AutoDownload, false);
    session_.stepOk = 1;
    auto stopEarly = [this] {
        enable(ctl::AutoDownload, true);
        return false;
    };
    EraseSelected();
    if (session_.stepOk == 0) return stopEarly();
    if (DownloadSelected()) {
        std::unique_lock<std::mutex> g(workerMutex_);
        workerCv_.wait(g, [&] { return !downloadRunning_; });
    }
    if (session_.stepOk == 0) return stopEarly();
    VerifyImage();
    if (session_.stepOk == 0 || session_.verifyPassed == 0) return stopEarly();
    RunApplicationAuto();
    return appStarted();
}

// ---------------------------------------------------------------- file selection

bool BootEngine::SelectCodeFile(const std::string& path, bool writeLog) {
    return selectFile(FileButton::Code, path, writeLog);
}

bool BootEngine::SelectDataFile(const std::string& path, bool writeLog) {
    return selectFile(FileButton::Data, path, writeLog);
}

bool BootEngine::selectFile(FileButton button, const std::string& path, bool writeLog) {
    const bool code = button == FileButton::Code;
    session_.ReadControls();
    if (path.empty()) {
        session_.WriteFields();
        return false;
    }
    const std::string ext = FileExtension(path);
    {
        std::lock_guard<std::mutex> g(session_.fieldsMutex);
        (code ? session_.fields.codePath : session_.fields.dataPath) = path;
        (code ? session_.codeFileExtension : session_.dataFileExtension) = ext;
    }
    if (!ExtensionAccepted(button, ext)) {
        effects_.messageBox(code ? text::kSelectHexBin : text::kSelectHex, BoxOwner::Application);
        session_.WriteFields();
        return false;
    }
    bool ok;
    {
        std::lock_guard<std::mutex> g(session_.imageMutex);
        FirmwareImage& image = code ? session_.codeImage : session_.dataImage;
        const LoadResult r = LoadImageFile(button, path, image, ext);
        if (!r) effects_.messageBox(r.message, BoxOwner::Application);
        {
            std::lock_guard<std::mutex> fg(session_.fieldsMutex);
            (code ? session_.fields.codeCrcText : session_.fields.dataCrcText) = crcText(image.crcValue);
        }
        ok = r.ok;
        // A data image is logged only when it fits the chip's EEPROM window.
        if (!code && !CheckEepromWindow(image)) {
            effects_.messageBox(text::kEepromFormatError, BoxOwner::Application);
            ok = false;
        } else if (writeLog) {
            const LoadResult log = code ? WriteCodeLog(image, workingFolder_) : WriteDataLog(image, workingFolder_);
            if (!log) effects_.messageBox(log.message, BoxOwner::Application);
            ok = ok && log.ok;
        }
    }
    session_.WriteFields();
    return ok;
}

bool BootEngine::CheckEepromWindow(const FirmwareImage& image) {
    const EepromRules rules = EepromRulesFor(session_.selectedModel(), session_.bootFamily());
    for (int i = 0; i < rules.count; ++i) {
        const EepromRule& rule = *rules.rules[i];
        if (image.entrance < rule.windowLow || image.entrance >= rule.windowHigh) {
            effects_.messageBox(rule.addressMessage, BoxOwner::MainWindow);
            return false;
        }
        if (image.size > rule.sizeLimit) {
            effects_.messageBox(text::kEepromSizeError, BoxOwner::MainWindow);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- device changes

bool BootEngine::PortEntryPresent(const std::string& entry) {
    link_->ListPorts();
    for (const std::string& e : link_->portNames())
        if (e == entry) return true;
    return false;
}

void BootEngine::OnConnectedPortRemoved() {
    if (link_->IsOpen()) {
        effects_.messageBox(text::kPortGone, BoxOwner::MainWindow);
        link_->ClosePort();
    }
    session_.portListFresh = 1;
    session_.cancelConnect = 1;
    // The workers fail their next exchange on the closed port and end.
    joinWorkers();
    idleLayout(true, false);
    clearDtr();
    session_.SetStatus(text::kDisconnecting);
    session_.ShowStatus();
    session_.SetProgressPosition(0);
    connectState_ = ConnectState::Idle;
}

}  // namespace kv::boot
