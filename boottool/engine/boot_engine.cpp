/*
 * Builds the engine and its workers, gives names for connection states and failure kinds, and
 * holds the small helpers the operations share. The constructor picks a serial link when none is
 * given and binds the session to that link. The destructor cancels before it joins. InitMainWindow
 * and BeginSession set up the controls and the first status, and ApplyModelSelection takes the
 * user's choices over before it writes the fields back.
 */
#include "boottool/engine/boot_engine.h"

#include <algorithm>
#include <filesystem>

#include "boottool/engine/boot_texts.h"

namespace kv::boot {

const char* connectStateName(ConnectState s) {
    switch (s) {
        case ConnectState::Idle: return "idle";
        case ConnectState::Waiting: return "waiting for the chip";
        case ConnectState::Connected: return "connected";
        case ConnectState::Stopped: return "stopped";
    }
    // Returned for any value outside the listed states.
    return "?";
}

const char* KindName(Failure f) {
    switch (f) {
        case Failure::None: return "ok";
        case Failure::Refused: return "refused";
        case Failure::File: return "file";
        case Failure::Port: return "port";
        case Failure::HungUp: return "hung_up";
        case Failure::Chip: return "chip";
        case Failure::Cancelled: return "cancelled";
    }
    return "?";
}

// link_ is declared before session_, so it is set first and session_ can be bound to *link_.
// connectResult_ starts as done, so AwaitConnection returns done when no worker has run.
BootEngine::BootEngine(BootEffects& effects, std::unique_ptr<BootLink> link)
    : effects_(effects),
      controls_(effects),
      link_(link ? std::move(link) : std::make_unique<BootSerialLink>()),
      session_(*link_, effects),
      connectResult_(OpResult::done()),
      workers_(kWorkerCount) {
    std::error_code ec;
    // The error_code overload does not throw; on failure it returns an empty path, leaving the
    // folder as "".
    workingFolder_ = std::filesystem::current_path(ec).string();
}

BootEngine::~BootEngine() {
    // Closing first makes reads and writes that are waiting on the port fail, so the workers can
    // end and joinAll can return.
    CancelAndClose();
    workers_.joinAll();
}

void BootEngine::setClock(Clock clock) { clock_ = std::move(clock); }

void BootEngine::setWorkingFolder(const std::string& folder) { workingFolder_ = folder; }

std::tm BootEngine::now() const {
    // An injected clock takes priority; otherwise local time is taken with POSIX localtime_r.
    if (clock_) return clock_();
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

OpResult BootEngine::fail(Failure failure, const std::string& message, BoxOwner owner) {
    effects_.messageBox(message, owner, Severity::Error);
    return OpResult::failed(failure, message);
}

OpResult BootEngine::exchangeFailed() const {
    // A Disconnected status counts as a hang-up, and any other status as a port failure; both use
    // kUartError.
    const Failure f = session_.failedStatus() == kv::port::Status::Disconnected ? Failure::HungUp : Failure::Port;
    return OpResult::failed(f, text::kUartError);
}

void BootEngine::clearReplyBuffer() {
    // Holds the exchange lock, the first in the lock order, so no exchange writes rxFrame while
    // its first 512 entries are zeroed.
    auto lock = link_->LockExchange();
    std::fill_n(session_.rxFrame.begin(), 512, 0);
}

OpResult BootEngine::AwaitConnection() {
    // Waits for the connect worker first, then reads its result under the leaf lock that the
    // worker writes it under.
    workers_.wait(kConnectWorker);
    std::lock_guard<std::mutex> g(resultMutex_);
    return connectResult_;
}

OpResult BootEngine::Connect(const ConnectRequest& request) {
    // A refusal or a failed open is returned at once, without waiting.
    if (OpResult r = StartConnection(request); !r) return r;
    return AwaitConnection();
}

// ---------------------------------------------------------------- start and choices

void BootEngine::InitMainWindow() {
    // The controls are set before the port is closed and the session begins; the fields are
    // written back last.
    apply(EngineChange::WindowStart);
    link_->ClosePort();
    BeginSession();
    effects_.setFocus(ctl::PortList);
    session_.WriteFields();
}

void BootEngine::BeginSession() {
    session_.fields.codeSelected = true;
    session_.fields.dataSelected = false;
    session_.SetStatus(text::kSelectConfig);
    session_.ShowStatus();
    session_.chipCount = 0;
}

ModelSelection BootEngine::ApplyModelSelection(const WindowFields& choices, int modelIndex) {
    ModelSelection s = ModelSelectionFor(modelIndex);
    // The choices first: writing the fields back below would otherwise
    // replace a path typed into an edit box since the last operation.
    session_.Adopt(choices);
    // Each model change clears the EEPROM choice, whatever the choices passed in held.
    session_.fields.eepromSelected = false;
    session_.setSelectedModel(s.model);
    apply(s.eepromBoxEnabled ? EngineChange::ModelWithEeprom : EngineChange::ModelWithoutEeprom);
    session_.WriteFields();
    return s;
}

void BootEngine::SetChoices(const WindowFields& choices) { session_.Adopt(choices); }

void BootEngine::ClearStatus() {
    session_.SetStatus("");
    session_.ShowStatus();
}

void BootEngine::clearDtr() {
    // Resets the pulse mark along with both copies of the DTR option, so the next connection
    // starts without DTR.
    session_.dtrPulseDone = false;
    session_.dtrOption = false;
    session_.fields.dtrOption = false;
}

}  // namespace kv::boot
