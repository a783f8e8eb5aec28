// The boot tool's engine: connection, boot commands, file selection and the
// engine side of device changes. Toolkit-free; it reaches the window (or the
// command line, or a test) only through BootEffects, and every user operation
// returns an OpResult the caller decides by.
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
// sequence). The connect and download workers are a WorkerSet. While a worker
// or an operation that talks to the chip runs, the controls that send to the
// chip are held disabled (ControlBoard). Close may come from any thread at
// any time: CancelAndClose() stops what runs at once, Disconnect() then does
// the bookkeeping.
//
// Lock order (a lock may be taken while holding the ones before it, never the
// other way round):
//   1. the link's exchange lock (BootLink::LockExchange, recursive)
//   2. session.imageMutex
//   3. session.fieldsMutex
//   4. the session's state and status locks (leaf locks, held only inside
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

#include "boot_link.h"
#include "boot_session.h"
#include "chip_catalogue.h"
#include "control_table.h"
#include "effects.h"
#include "file_selection.h"
#include "op_result.h"
#include "worker_set.h"

namespace kv::boot {

enum class ConnectState {
    Idle,       // no connection (start, Close, port removed, application started by Auto Download)
    Waiting,    // Open accepted; the connect worker runs (handshake, identification, rate switch)
    Connected,  // the connect worker reached "Connect OK!"
    Stopped,    // the connect worker ended early (type mismatch, failed exchange, cancel, hang-up)
};

const char* connectStateName(ConnectState s);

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
    // MCU Type selection changed: EEPROM box (1090) disabled and cleared,
    // selectedModel set, EEPROM box enabled for the models that have one,
    // fields written back. The window fills the Baud Rate list from the result.
    ModelSelection ApplyModelSelection(int modelIndex);

    // ---- the user's choices ----
    // Without a window (the command line, a script): the choices the window's
    // controls would hold. The engine's operations read them as they stand.
    void SetChoices(const WindowFields& choices);
    // With a window: a check box or the DTR box changed; the controls are read
    // (the DTR box's state is written back, as the window's data exchange does).
    void ReadChoices(bool writeBack = false);
    // Clear Window: the status text emptied.
    void ClearStatus();

    // ---- connection ----
    // Open. device: the port to open ("" when none is selected). modelIndex:
    // the MCU Type index (0 = "Select MCU"). Done when the connect worker was
    // started; its own result follows in connectResult().
    OpResult StartConnection(const std::string& device, int modelIndex, const std::string& baudText);
    OpResult StartConnection(const std::string& device, const std::string& model, const std::string& baudText);
    // What the last connect worker ended with (Cancelled while it runs).
    OpResult connectResult() const;
    // True once the chip answered the handshake of the current connection.
    bool chipAnswered() const { return chipAnswered_.load(); }
    // Close. Waits for the connect and download workers to end.
    void Disconnect();
    // Close pressed, or the program ends: no connection wanted any more, the
    // port closed (a waiting read or write fails at once, so the running step
    // fails and Auto Download stops before the run). Safe from any thread
    // while an operation runs; the workers end on their own.
    void CancelAndClose();

    // ---- boot commands ----
    OpResult EraseSelected();
    // Done when the download worker was started; its own result follows in
    // downloadResult().
    OpResult DownloadSelected();
    OpResult VerifyImage();
    OpResult RunApplication();      // button form: the port stays open
    OpResult RunApplicationAuto();  // last step of Auto Download: the port closes
    // Runs erase, download, verify and run on the caller's thread; waits for the
    // download worker. Done when the application was started.
    OpResult AutoDownload();

    // ---- file selection (the dialog is the window's) ----
    // path: the file chosen, or "" when the dialog was cancelled (refused, no
    // message). Reads the controls first, stores path and extension, loads, sets
    // the CRC text, writes the image log (unless writeLog is false: the command
    // line writes logs only on request), writes the fields back.
    OpResult SelectCodeFile(const std::string& path, bool writeLog = true);
    OpResult SelectDataFile(const std::string& path, bool writeLog = true);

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

    // ---- queries and waits (command line, tests) ----
    ConnectState connectState() const { return connectState_.load(); }
    // True when no connect worker runs any more (or ended within the time).
    bool WaitConnection(int timeoutMs);
    // True when no download worker runs any more (or ended within the time).
    bool WaitDownload(int timeoutMs);
    bool busy() const { return workers_.anyRunning(); }
    // What the last download worker ended with.
    OpResult downloadResult() const;

    // ---- the steps of the workers (the workers call them; tests too) ----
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
    enum Worker : size_t { kConnectWorker, kDownloadWorker, kWorkerCount };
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
    OpResult selectFile(FileButton button, const std::string& path, bool writeLog);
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
    mutable std::mutex resultMutex_;  // leaf lock: guards the two worker results
    OpResult connectResult_;
    OpResult downloadResult_;
    kv::worker::WorkerSet workers_;
};

}  // namespace kv::boot
