// The RF configurator's operations: the device-type probe and the connect
// worker, and the three operations of each settings page, with one
// transaction at a time on the board's link.
//
// Lock order: a page's state lock is only ever taken inside the link's
// transaction lock (or alone), never the other way round; no engine lock is
// held while a message box or a button change is shown. pageStateChanged is
// called with the link's lock held, so replies reach the window in the order
// of their exchanges.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/serial/item_frame.h"
#include "common/base/result.h"
#include "common/serial/item_link.h"
#include "rfconfig/engine/rf_effects.h"
#include "rfconfig/engine/rf_items.h"
#include "rfconfig/engine/rf_pages.h"
#include "rfconfig/engine/rf_texts.h"

namespace kv::rf {

enum class RfFailure {
    None,
    NoReply,        // the port is closed, or no reply frame after three attempts
    ItemRefused,    // the board refused one or more items of the reply
    UnknownDevice,  // the board is neither a transmitter nor a receiver
    BadInput,       // an edit does not read as a value; nothing was sent
    Cancelled,      // the owner stopped the operation (the port was closed under it)
};

// An accepted reply item's data, as the board gave it.
struct RawValue {
    uint16_t item;
    std::vector<uint8_t> data;
    bool operator==(const RawValue& other) const = default;
};

// The kind's stable name ("ok", "no_reply", ...).
const char* KindName(RfFailure failure);

// The message is the message box's text; empty on success.
struct RfResult : kv::Result<RfFailure> {
    // Write and typical values: settings the board answered with other bytes
    // than were sent (the window does not show them; the command line does).
    std::vector<WriteMismatch> mismatches;
    // The reply's accepted items with data and its refused items, in reply order.
    std::vector<RawValue> accepted;
    std::vector<uint16_t> refused;
};

// The board's link: one transaction at a time (a second caller waits for the
// running one), a closed port fails at once.
class RfLink {
public:
    explicit RfLink(kv::serial::ItemLink& link) : link_(link) {}
    RfLink(const RfLink&) = delete;
    RfLink& operator=(const RfLink&) = delete;

    // Runs the transaction; on success `onReply` runs with the link still held.
    bool Transact(const kv::serial::S_ProtocolFrameDef& request, kv::serial::S_ProtocolFrameDef& reply,
                  const std::function<void(const kv::serial::S_ProtocolFrameDef&)>& onReply = {});

    kv::serial::ItemLink& link() { return link_; }

private:
    kv::serial::ItemLink& link_;
    std::mutex mutex_;
};

// Asks the board for its device type: 3, 4, or 0xFF for no answer, a refused
// item, no type item or any other value. The last accepted type item decides.
uint8_t ProbeDeviceType(RfLink& link);
// The type item's value in a reply, as the probe judges it.
uint8_t DeviceTypeOfReply(const kv::serial::S_ProtocolFrameDef& reply);

// What the main dialog makes of a probe result: success for 3 and 4,
// UnknownDevice with TEXT_ATTACH_BOARD for anything else.
RfResult ConnectOutcome(uint8_t deviceType);

// The connect sequence's worker: runs the probe on a thread of its own and
// hands the device type to `onResult` on that thread; the worker ends when
// onResult returns (the window delivers it to its own thread and waits).
// Joined by its owner, at the latest when it is destroyed.
class ConnectWorker {
public:
    explicit ConnectWorker(RfLink& link) : link_(link) {}
    ~ConnectWorker();
    ConnectWorker(const ConnectWorker&) = delete;
    ConnectWorker& operator=(const ConnectWorker&) = delete;

    // False while a previous probe is still running.
    bool Start(std::function<void(uint8_t deviceType)> onResult);
    bool Running() const { return running_.load(); }
    void Join();

private:
    RfLink& link_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

// One settings page: its state (the controls' values), its three operations
// and their workers. The receiver and the transmitter page are this class
// with another table.
class RfPage {
public:
    RfPage(RfBoard board, RfLink& link, RfEffects& effects);
    ~RfPage();  // joins the running workers
    RfPage(const RfPage&) = delete;
    RfPage& operator=(const RfPage&) = delete;

    RfBoard board() const { return board_; }
    const PageTable& table() const { return PageTableOf(board_); }

    // The page as the controls hold it.
    PageSettings settings() const;
    // The user's changes of a control (the window on every edit, the command
    // line for its KEY=VALUE). False as PageSettings refuses.
    bool setIndex(int control, int index);
    bool setText(int control, const std::string& text);
    void setSettings(const PageSettings& state);

    // The operations, on the caller's thread. Each builds its request (the
    // write from the state at the call), runs the transaction, puts every
    // reply item onto the state in reply order (one pageStateChanged for the
    // reply) and returns the outcome; nothing is shown as a message.
    RfResult QuerySettings();
    RfResult ApplySettings();
    RfResult ApplyTypicalSettings();
    RfResult Run(PageOperation operation);
    // A prepared request run as that operation (the command line's write of
    // raw values): the reply is put onto the state as above.
    RfResult RunRequest(PageOperation operation, const kv::serial::S_ProtocolFrameDef& request);

    // A button press: on a worker thread of its own, disables the button,
    // runs the operation, shows a failure's message (caption CAPTION_PAGE,
    // blocking the worker until acknowledged) and enables the button again.
    // False (nothing started) while that button's previous operation runs.
    // The other buttons' operations may run meanwhile; they wait for the link.
    bool Start(PageOperation operation);
    bool Running(PageOperation operation) const;
    // Waits for every worker of the page.
    void Join();

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> running{false};
    };
    Worker& workerOf(PageOperation operation);
    const Worker& workerOf(PageOperation operation) const;

    RfBoard board_;
    RfLink& link_;
    RfEffects& effects_;
    mutable std::mutex stateMutex_;
    PageSettings state_;
    std::mutex startMutex_;
    Worker workers_[3];
};

}  // namespace kv::rf
