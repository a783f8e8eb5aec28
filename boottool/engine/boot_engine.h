// The boot tool's engine: connection, boot commands, file selection and the
// engine side of device changes. Toolkit-free; it reaches the window (or the
// command line, or a test) only through BootEffects.
//
// Threads: the handlers below are called one at a time by the caller (the
// window serialises them on one engine thread; the command line calls them in
// sequence). The connect and download workers are internal std::threads.
// While a worker runs, Send CMD (1018) is disabled through the effects; every
// write-and-read exchange also holds the link's exchange lock.
#pragma once

#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

#include "boot_link.h"
#include "boot_session.h"
#include "chip_catalogue.h"
#include "effects.h"
#include "file_selection.h"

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

    void setClock(Clock clock);
    // Folder under which the image logs go ("<folder>/log"); default the current
    // working folder.
    void setWorkingFolder(const std::string& folder);

    // ---- window start ----
    // Disables the function buttons and Close, enables Send CMD, sets the first
    // status line, chipCount 0, Code selected with its file controls enabled,
    // Data not selected with its file controls disabled; writes the fields back.
    // (The port list and the model list are filled by the window.)
    void InitMainWindow();

    // ---- chip catalogue, window side ----
    // MCU Type selection changed: EEPROM box (1090) disabled and cleared,
    // selectedModel set, EEPROM box enabled for the models that have one,
    // fields written back. The window fills the Baud Rate list from the result.
    ModelSelection ApplyModelSelection(int modelIndex);

    // ---- connection ----
    // Open. portEntry: the selected port list entry ("device #description"), ""
    // when none is selected; the text before its first blank is opened.
    // modelIndex: the MCU Type index (0 = "Select MCU"). Returns true when the
    // connect worker was started.
    bool StartConnection(const std::string& portEntry, int modelIndex, const std::string& baudText);
    bool StartConnection(const std::string& portEntry, const std::string& model, const std::string& baudText);
    // Close. Waits for the connect and download workers to end.
    void Disconnect();

    // ---- boot commands ----
    void EraseSelected();
    void EraseEeprom();
    // Returns true when the download worker was started.
    bool DownloadSelected();
    void VerifyImage();
    void RunApplication();      // button form: the port stays open
    void RunApplicationAuto();  // last step of Auto Download: the port closes
    // Runs erase, download, verify and run on the caller's thread; waits for the
    // download worker on a condition variable. Returns true when the
    // application was started.
    bool AutoDownload();

    // ---- file selection (the dialog is the window's) ----
    // path: the file chosen, or "" when the dialog was cancelled. Reads the
    // controls first, stores path and extension, loads, sets the CRC text,
    // writes the image log (unless writeLog is false: the command line writes
    // logs only on request), writes the fields back. Returns true when the
    // image was loaded (and logged).
    bool SelectCodeFile(const std::string& path, bool writeLog = true);
    bool SelectDataFile(const std::string& path, bool writeLog = true);
    // The EEPROM window test of an image for the selected model and the
    // connected family; shows its message on failure.
    bool CheckEepromWindow(const FirmwareImage& image);

    // ---- device changes ----
    int cancelConnect() const { return session_.cancelConnect.load(); }
    // Re-reads the system's ports into the link's port names and tells whether
    // the entry is among them.
    bool PortEntryPresent(const std::string& entry);
    // The connected port has gone: message (if open), port closed,
    // cancelConnect 1, idle layout, DTR cleared, status "Disconnecting ",
    // progress 0. (The window refills its port list.)
    void OnConnectedPortRemoved();

    // ---- queries and waits (command line, tests) ----
    ConnectState connectState() const { return connectState_.load(); }
    // True when no connect worker runs any more (or ended within the time).
    bool WaitConnection(int timeoutMs);
    // True when no download worker runs any more (or ended within the time).
    bool WaitDownload(int timeoutMs);
    bool stepOk() const { return session_.stepOk.load() != 0; }
    bool verifyPassed() const { return session_.verifyPassed.load() != 0; }
    bool appStarted() const { return session_.appStarted.load() != 0; }
    bool busy() const;
    // The download worker's result (true when every selected image went through).
    bool downloadResult() const { return downloadResult_.load(); }

    // ---- the steps of the workers (public for tests; the workers call them) ----
    int BootConnectThread();
    bool SyncWithBootLoader();
    bool IdentifyChip();
    bool CheckChipType();
    bool SwitchBaudRate();
    void ComputeInfoRecord();
    struct Selection {
        bool code = false;
        bool data = false;
        bool eeprom = false;
    };
    bool BootDownloadThread(Selection selection);
    bool SendCodeImage();
    bool SendDataImage();
    bool SendEepromImage();

private:
    enum class Worker { Connect, Download };
    enum class SyncResult { Answered, NoAnswer, Ended };
    SyncResult syncOnce();
    // After the handshake: the line must stay quiet this long before the
    // identification (it replaces a plain 5 ms pause).
    static constexpr uint32_t kHandshakeQuietMs = 20;
    void drainLateAnswers();
    void eraseEeprom(uint32_t dataEntrance);
    void startWorker(Worker kind, std::function<void()> body);
    void workerEnded(Worker kind);
    void joinWorkers();
    bool sendBlock(uint32_t address, const uint8_t* bytes, uint32_t n);
    bool sendBlocks(const FirmwareImage& image);
    bool runApplication(bool automatic);
    void enable(int id, bool on) { effects_.enableControl(id, on); }
    // The idle button layout; Open and Close as given.
    void idleLayout(bool openEnabled, bool closeEnabled);
    bool reloadForDownload(const WindowFields& f, Selection sel);
    bool selectFile(FileButton button, const std::string& path, bool writeLog);
    void clearDtr();
    std::tm now() const;

    BootEffects& effects_;
    std::unique_ptr<BootLink> link_;
    BootSession session_;
    Clock clock_;
    std::string workingFolder_;

    std::atomic<ConnectState> connectState_{ConnectState::Idle};
    std::atomic<bool> downloadResult_{false};

    mutable std::mutex workerMutex_;
    std::condition_variable workerCv_;
    bool connectRunning_ = false;
    bool downloadRunning_ = false;
    std::thread connectThread_;
    std::thread downloadThread_;
    // The start events: a just-started worker waits for its release.
    std::binary_semaphore connectStart_{0};
    std::binary_semaphore downloadStart_{0};
};

}  // namespace kv::boot
