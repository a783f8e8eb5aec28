// The boot tool's engine: connection, boot commands, file selection and the
// engine side of device changes. Toolkit-free; it reaches the window (or the
// command line, or a test) only through BootEffects, which only show. Every
// user operation takes what the user chose as a value (WindowFields, or a
// ConnectRequest for Open) and returns its final OpResult.
//
// The engine's code is split by concern:
//   boot_frames.cpp        the bytes of the protocol (frames, payloads)
//   engine_connection.cpp  Open, the connect worker, Close, port removal
//   engine_transfer.cpp    Download and its worker (code, data, EEPROM images)
//   engine_commands.cpp    Erase, Verify, Run App, Auto Download
//   engine_files.cpp       the Code File and Data/EEP File choices
//   control_table.cpp      which controls each state change enables
//   boot_engine.cpp        construction, the window's start, queries
//
// Threads: the operations below are called one at a time by the caller (the
// window serialises them on one engine thread; the command line calls them in
// sequence); the fields are touched only by them. The handshake runs on the
// engine's connect worker: StartConnection starts it, AwaitConnection returns
// what it ended with, Connect does both. Every other operation runs on the
// caller's thread and returns when it is over. While the connect worker or an
// operation that talks to the chip runs, the controls that send to the chip
// are held disabled (ControlBoard). Close may come from any thread at any
// time: CancelAndClose() stops what runs at once, Disconnect() then does the
// bookkeeping.
//
// Lock order (a lock may be taken while holding the ones before it, never the
// other way round):
//   1. the link's exchange lock (BootLink::LockExchange, recursive)
//   2. session.imageMutex
//   3. the session's state and status locks (leaf locks, held only inside
//      BootSession's accessors)
// The worker set's lock is a leaf lock too: it is never held while a worker
// body or an effect runs. The control board's lock is held only while it
// hands control states to the effects (which only post them).
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "boottool/engine/boot_link.h"
#include "boottool/engine/boot_session.h"
#include "boottool/engine/chip_catalogue.h"
#include "boottool/engine/control_table.h"
#include "boottool/engine/effects.h"
#include "boottool/engine/file_selection.h"
#include "boottool/engine/op_result.h"
#include "common/worker/worker_set.h"

namespace kv::boot {

enum class ConnectState {
    Idle,       // no connection (start, Close, port removed, application started by Auto Download)
    Waiting,    // Open accepted; the connect worker runs (handshake, identification, rate switch)
    Connected,  // the connect worker reached "Connect OK!"
    Stopped,    // the connect worker ended early (type mismatch, failed exchange, cancel, hang-up)
};

const char* connectStateName(ConnectState s);

// Open: the port, the MCU Type, the Baud Rate text and the DTR box as the user
// chose them.
struct ConnectRequest {
    std::string device;  // "" when no port is selected
    int modelIndex = 0;  // the MCU Type index (0 = "Select MCU"); see ModelIndex()
    std::string baudText;
    bool dtr = false;
    // The handshake gives up (Cancelled, nothing shown) once this long went by
    // without an answer; 0: it goes on until Close.
    int handshakeLimitMs = 0;
    // Asked between two handshake attempts (from the connect worker): true
    // ends the handshake (Cancelled, nothing shown). Optional.
    std::function<bool()> stop;
};

class BootEngine {
public:
    // Local time for the date line of Open.
    using Clock = std::function<std::tm()>;

    // Without a link the engine uses a BootSerialLink.
    explicit BootEngine(BootEffects& effects, std::unique_ptr<BootLink> link = nullptr);
    ~BootEngine();  // cancels a connection, closes the port, joins the workers
    BootEngine(const BootEngine&) = delete;
    BootEngine& operator=(const BootEngine&) = delete;

    BootSession& session() { return session_; }
    BootLink& link() { return *link_; }
    BootEffects& effects() { return effects_; }
    // The controls' states and the hold of running operations.
    ControlBoard& controls() { return controls_; }

    void setClock(Clock clock);
    // Folder under which the image logs go ("<folder>/log"); default the current
    // working folder.
    void setWorkingFolder(const std::string& folder);

    // ---- start ----
    // The window's start: the function buttons and Close disabled, Send CMD
    // enabled, Code's file controls enabled and Data's disabled, focus on the
    // port list; then BeginSession. (The port list and the model list are
    // filled by the window.)
    void InitMainWindow();
    // The engine's start: the first status line, chipCount 0, Code chosen,
    // Data not; the fields written back.
    void BeginSession();
    // MCU Type selection changed: the choices taken over, EEPROM box (1090)
    // disabled and cleared, selectedModel set, EEPROM box enabled for the
    // models that have one, fields written back. The window fills the Baud
    // Rate list from the result.
    ModelSelection ApplyModelSelection(const WindowFields& choices, int modelIndex);

    // ---- the user's choices ----
    // A check box or the DTR box changed: the engine takes the choices over
    // (a running handshake pulses DTR at its next attempt once it is on).
    void SetChoices(const WindowFields& choices);
    // Clear Window: the status text emptied.
    void ClearStatus();

    // ---- connection ----
    // Open: the port opened and the handshake worker started. Done when it
    // started; refusals and a port that does not open come back at once.
    OpResult StartConnection(const ConnectRequest& request);
    // Waits for the handshake worker started last and returns what it ended
    // with ("Connect OK!": done). Done at once when no worker ran.
    OpResult AwaitConnection();
    // Both: Open, and what the connection came to.
    OpResult Connect(const ConnectRequest& request);
    // True once the chip answered the handshake of the current connection.
    bool chipAnswered() const { return chipAnswered_.load(); }
    // Close. Waits for the connect and download workers to end.
    void Disconnect();
    // Close pressed, or the program ends: no connection wanted any more, the
    // port closed (a waiting read or write fails at once, so the running step
    // fails and Auto Download stops before the run). Safe from any thread
    // while an operation runs; the workers end on their own.
    void CancelAndClose();

    // ---- boot commands (each takes the choices over first) ----
    OpResult EraseSelected(const WindowFields& choices);
    // Reloads the chosen images and sends them; returns when the transfer is over.
    OpResult DownloadSelected(const WindowFields& choices);
    OpResult VerifyImage(const WindowFields& choices);
    OpResult RunApplication(const WindowFields& choices);  // button form: the port stays open
    OpResult RunApplicationAuto();                          // last step of Auto Download: the port closes
    // Erase, download, verify and run. Done when the application was started.
    OpResult AutoDownload(const WindowFields& choices);

    // ---- file selection (the dialog is the window's) ----
    // path: the file chosen, or "" when the dialog was cancelled (refused, no
    // message). Takes the choices over, stores path and extension, loads, sets
    // the CRC text, writes the image log (unless writeLog is false: the command
    // line writes logs only on request), writes the fields back.
    OpResult SelectCodeFile(const WindowFields& choices, const std::string& path, bool writeLog = true);
    OpResult SelectDataFile(const WindowFields& choices, const std::string& path, bool writeLog = true);

    // ---- device changes ----
    // True while a connection is wanted (Open accepted, not closed since).
    bool connectionWanted() const { return !session_.cancelConnect.load(); }
    // The window's port list: whether it was filled since the last Close.
    bool portListFresh() const { return session_.portListFresh.load(); }
    void PortListFilled() { session_.portListFresh = true; }
    // Whether the port of the connection is among the system's port entries.
    bool ConnectedPortAmong(const std::vector<std::string>& entries) const;
    // The connected port has gone: message (if open), port closed, no
    // connection wanted, idle layout, DTR cleared, status "Disconnecting ",
    // progress 0. (The window refills its port list.)
    void OnConnectedPortRemoved();

    // ---- queries ----
    ConnectState connectState() const { return connectState_.load(); }
    bool busy() const { return workers_.anyRunning(); }

    // ---- the steps of the operations (tests call them too) ----
    OpResult BootConnectThread();
    OpResult IdentifyChip();
    OpResult CheckChipType();
    OpResult SwitchBaudRate();
    void ComputeInfoRecord();
    struct Selection {
        bool code = false;
        bool data = false;
        bool eeprom = false;
    };
    OpResult BootDownloadThread(Selection selection);
    OpResult SendCodeImage();
    OpResult SendDataImage();
    OpResult SendEepromImage();

private:
    enum Worker : size_t { kConnectWorker, kWorkerCount };
    // Ended: the port was closed under the handshake; Broken: the line failed
    // (nothing shown); HungUp: the device went away.
    enum class SyncResult { Answered, NoAnswer, Ended, Broken, HungUp };
    SyncResult syncOnce();
    // After the handshake: the line must stay quiet this long before the
    // identification (it replaces a plain 5 ms pause).
    static constexpr uint32_t kHandshakeQuietMs = 20;
    void drainLateAnswers();
    OpResult eraseEeprom(uint32_t dataEntrance);
    OpResult sendBlock(uint32_t address, const uint8_t* bytes, uint32_t n);
    OpResult sendBlocks(const FirmwareImage& image);
    OpResult runApplication(bool automatic);
    OpResult reloadForDownload(const WindowFields& f, Selection sel);
    OpResult refuseMissingChoices(const WindowFields& f);
    OpResult selectFile(FileButton button, const WindowFields& choices, const std::string& path, bool writeLog);
    OpResult downloadChosen(const WindowFields& f);
    OpResult checkEepromWindow(const FirmwareImage& image);
    OpResult checkCodeFits(const FirmwareImage& image);
    // Auto Download's checks of the chosen images before anything is sent.
    OpResult precheckImages(const WindowFields& f);
    // The message box of a failure, and its result.
    OpResult fail(Failure failure, const std::string& message, BoxOwner owner);
    // The result of a failed exchange (the session showed its message).
    OpResult exchangeFailed() const;
    void apply(EngineChange change) { controls_.apply(change); }
    void clearDtr();
    void clearReplyBuffer();
    std::tm now() const;

    BootEffects& effects_;
    ControlBoard controls_;
    std::unique_ptr<BootLink> link_;
    BootSession session_;
    Clock clock_;
    std::string workingFolder_;

    std::atomic<ConnectState> connectState_{ConnectState::Idle};
    std::atomic<bool> chipAnswered_{false};
    // The connection's model or family rule placed the closing record.
    std::atomic<bool> infoRecordPlaced_{false};
    // The handshake's limits of the connection being made (the worker's own).
    std::function<bool()> stopHandshake_;
    int handshakeLimitMs_ = 0;
    mutable std::mutex resultMutex_;  // leaf lock: guards the connect worker's result
    OpResult connectResult_;
    kv::worker::WorkerSet workers_;
};

}  // namespace kv::boot
