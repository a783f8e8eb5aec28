/*
 * Drives an RF board over a serial link. RfLink serializes exchanges behind one mutex, and the
 * probe asks for the device type item to decide which board is attached. RfPage keeps one board's
 * page state and turns the query, write and typical-values operations into request frames. Replies
 * are applied to the page state under the page's own mutex, and each change is reported to
 * RfEffects from the worker thread that ran the exchange. ConnectWorker and RfPage::Start each run
 * an operation on a thread of its own, refuse to start one that is still running, and join the old
 * thread before a new start and on destruction.
 */
#include "rfconfig/engine/rf_engine.h"

#include <optional>

#include "common/serial/transaction.h"

namespace kv::rf {

// Maps each failure to a short lowercase word. A value outside the listed enumerators falls
// through the switch to "failed".
const char* KindName(RfFailure failure) {
    switch (failure) {
        case RfFailure::None: return "ok";
        case RfFailure::NoReply: return "no_reply";
        case RfFailure::ItemRefused: return "refused";
        case RfFailure::UnknownDevice: return "unknown_device";
        case RfFailure::BadInput: return "bad_input";
        case RfFailure::Cancelled: return "cancelled";
    }
    return "failed";
}

using kv::serial::S_ProtocolDataDef;
using kv::serial::S_ProtocolFrameDef;

// ---- Link ----

bool RfLink::Transact(const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply,
                      const std::function<void(const S_ProtocolFrameDef&)>& onReply) {
    // The lock spans both the exchange and onReply, so the next exchange cannot start until this
    // reply has been handled. onReply runs only when RunTransaction succeeds.
    std::lock_guard<std::mutex> hold(mutex_);
    if (!kv::serial::RunTransaction(link_, request, reply, kv::serial::ClosedPortPolicy::FailAtOnce)) return false;
    if (onReply) onReply(reply);
    return true;
}

// ---- Probe and connect ----

uint8_t DeviceTypeOfReply(const S_ProtocolFrameDef& reply) {
    // Only the low 16 bits of an identifier are compared, and refused items are skipped. Each
    // accepted device-type item overwrites type, so the last one wins. An empty item, or a byte
    // that BoardOfDeviceType rejects, gives DEVICE_UNKNOWN.
    uint8_t type = DEVICE_UNKNOWN;
    for (const S_ProtocolDataDef& item : reply.items) {
        if (item.status != kv::serial::STATUS_ACCEPTED || (item.identifier & 0xFFFF) != ITEM_DEVICE_TYPE) continue;
        const uint8_t value = kv::serial::ItemDataSize(item) > 0 ? item.data[0] : DEVICE_UNKNOWN;
        type = BoardOfDeviceType(value) ? value : DEVICE_UNKNOWN;
    }
    return type;
}

// A failed exchange counts as an unknown device rather than as an error of its own.
uint8_t ProbeDeviceType(RfLink& link) {
    S_ProtocolFrameDef request = kv::serial::MakeRequest(kv::serial::CMD_READ);
    kv::serial::AppendQueryItem(request, ITEM_DEVICE_TYPE);
    S_ProtocolFrameDef reply;
    if (!link.Transact(request, reply)) return DEVICE_UNKNOWN;
    return DeviceTypeOfReply(reply);
}

// An empty RfResult stands for success. Any type that is not a known board gets UnknownDevice with
// the attach-board text.
RfResult ConnectOutcome(uint8_t deviceType) {
    if (BoardOfDeviceType(deviceType)) return {};
    return {{RfFailure::UnknownDevice, std::string(TEXT_ATTACH_BOARD)}, {}, {}, {}};
}

ConnectWorker::~ConnectWorker() { Join(); }

// running_ is set before the thread starts, so a second Start returns false until the probe has
// finished. A finished thread is joined first because assigning over a joinable std::thread
// terminates the program.
bool ConnectWorker::Start(std::function<void(uint8_t)> onResult) {
    if (running_.load()) return false;
    if (thread_.joinable()) thread_.join();
    running_.store(true);
    thread_ = std::thread([this, onResult = std::move(onResult)] {
        const uint8_t type = ProbeDeviceType(link_);
        if (onResult) onResult(type);
        // Cleared only after onResult returns, so Start keeps refusing while the callback runs.
        running_.store(false);
    });
    return true;
}

void ConnectWorker::Join() {
    if (thread_.joinable()) thread_.join();
}

// ---- Page ----

RfPage::RfPage(RfBoard board, RfLink& link, RfEffects& effects)
    : board_(board), link_(link), effects_(effects), state_(board) {}

RfPage::~RfPage() { Join(); }

// Returns a copy taken under the lock, so a caller never sees a page that a reply has only half
// applied.
PageSettings RfPage::settings() const {
    std::lock_guard<std::mutex> hold(stateMutex_);
    return state_;
}

bool RfPage::setIndex(int control, int index) {
    std::lock_guard<std::mutex> hold(stateMutex_);
    return state_.setIndex(control, index);
}

bool RfPage::setText(int control, const std::string& text) {
    std::lock_guard<std::mutex> hold(stateMutex_);
    return state_.setText(control, text);
}

void RfPage::setSettings(const PageSettings& state) {
    // A state for the other board is ignored without any report.
    if (state.board() != board_) return;
    std::lock_guard<std::mutex> hold(stateMutex_);
    state_ = state;
}

RfResult RfPage::QuerySettings() { return Run(PageOperation::Query); }
RfResult RfPage::ApplySettings() { return Run(PageOperation::Write); }
RfResult RfPage::ApplyTypicalSettings() { return Run(PageOperation::Typical); }

namespace {

// The query and the typical values never change: built once per board.
const S_ProtocolFrameDef& fixedRequest(PageOperation operation, RfBoard board) {
    static const S_ProtocolFrameDef requests[2][2] = {
        {QueryRequest(RfBoard::Transmitter), TypicalRequest(RfBoard::Transmitter)},
        {QueryRequest(RfBoard::Receiver), TypicalRequest(RfBoard::Receiver)},
    };
    // Row 0 is the transmitter and row 1 the receiver; column 0 is the query and column 1 the
    // typical values. A function-local static is initialized once even if workers reach it
    // together.
    return requests[board == RfBoard::Receiver ? 1 : 0][operation == PageOperation::Query ? 0 : 1];
}

}  // namespace

// Query and typical requests are fixed. A write is built from a snapshot of the page, so edits
// made later do not alter the request.
RfResult RfPage::Run(PageOperation operation) {
    if (operation != PageOperation::Write) return RunRequest(operation, fixedRequest(operation, board_));
    const PageSettings state = settings();
    // Unreadable edits fail with BadInput before the link is used.
    if (std::string problem = UnreadableEditMessage(state); !problem.empty())
        return {{RfFailure::BadInput, std::move(problem)}, {}, {}, {}};
    return RunRequest(operation, ApplyRequest(state));
}

RfResult RfPage::RunRequest(PageOperation operation, const S_ProtocolFrameDef& request) {
    S_ProtocolFrameDef reply;
    RfResult result;
    std::optional<PageSettings> after;
    // Runs while the link mutex is held. Refused items are recorded and skipped, and accepted ones
    // with data are copied into accepted. ApplyItemData updates state_ and appends the controls it
    // set to changed.
    const bool exchanged = link_.Transact(request, reply, [&](const S_ProtocolFrameDef& answer) {
        std::vector<int> changed;
        {
            std::lock_guard<std::mutex> hold(stateMutex_);
            for (const S_ProtocolDataDef& item : answer.items) {
                const auto id = static_cast<uint16_t>(item.identifier & 0xFFFF);
                if (item.status != kv::serial::STATUS_ACCEPTED) {
                    result.refused.push_back(id);
                    continue;
                }
                const size_t count = kv::serial::ItemDataSize(item);
                if (count > 0) result.accepted.push_back({id, std::vector<uint8_t>(item.data.begin(), item.data.begin() + long(count))});
                ApplyItemData(id, item.data.data(), count, state_, changed);
            }
            // This copy, taken under the lock, is what the effects and the refused message see.
            after = state_;
        }
        // Called after stateMutex_ is released, so a handler that reads the page through
        // settings() does not block on it. A reply that set nothing is not reported.
        if (!changed.empty()) effects_.pageStateChanged(board_, *after, changed);
    });
    if (!exchanged) {
        result.failure = RfFailure::NoReply;
        result.message = std::string(TEXT_NO_REPLY);
        return result;
    }
    // Write and typical requests are checked against the reply through CompareWriteBack; a query
    // is not.
    if (operation != PageOperation::Query) result.mismatches = CompareWriteBack(board_, request, reply);
    // after is set here, because refused can only be filled by the callback, and the callback runs
    // only on a successful exchange.
    if (!result.refused.empty()) {
        result.failure = RfFailure::ItemRefused;
        result.message = RefusedMessage(*after, operation, result.refused);
    }
    return result;
}

RfPage::Worker& RfPage::workerOf(PageOperation operation) { return workers_[static_cast<size_t>(operation)]; }
const RfPage::Worker& RfPage::workerOf(PageOperation operation) const {
    return workers_[static_cast<size_t>(operation)];
}

// startMutex_ keeps Start and Join from interleaving. Each operation has its own worker, so a
// query and a write may run at once but two of the same kind may not.
bool RfPage::Start(PageOperation operation) {
    std::lock_guard<std::mutex> hold(startMutex_);
    Worker& worker = workerOf(operation);
    if (worker.running.load()) return false;
    if (worker.thread.joinable()) worker.thread.join();
    worker.running.store(true);
    // worker refers into workers_, which lives as long as the page, and the destructor joins every
    // thread.
    worker.thread = std::thread([this, operation, &worker] {
        const int button = ButtonOf(table(), operation).control;
        effects_.enableButton(button, false);
        const RfResult result = Run(operation);
        // The message box blocks this worker until acknowledged. Until then the button stays
        // disabled and running stays true.
        if (!result.ok())
            effects_.messageBox(result.message, std::string(CAPTION_PAGE), kv::Severity::Error);
        effects_.enableButton(button, true);
        worker.running.store(false);
    });
    return true;
}

bool RfPage::Running(PageOperation operation) const { return workerOf(operation).running.load(); }

// Worker threads never take startMutex_, so holding it while joining cannot deadlock. It also
// keeps new starts out until every thread has finished.
void RfPage::Join() {
    std::lock_guard<std::mutex> hold(startMutex_);
    for (Worker& worker : workers_)
        if (worker.thread.joinable()) worker.thread.join();
}

}  // namespace kv::rf
