// The boot tool's main window (template 127): port and chip settings, function
// buttons, file area, progress bar and the two pages. Every button hands its
// handler to the engine thread; the window adds no protocol logic of its own.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boottool/engine/boot_link.h"
#include "boottool/engine/effects.h"
#include "boottool/engine/op_result.h"
#include "common/qt/dialog_template.h"
#include "common/qt/message_queue.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class CPage1_Dlg;
class CPage2_Dlg;

namespace kv::boot {
class BootEngine;
class DebugConsole;
namespace ui {
class QtBootEffects;
}
}  // namespace kv::boot

namespace kv::qt {
class EffectCarrier;
class EngineThread;
class HotplugNotifier;
class PortComboBox;
}  // namespace kv::qt

// What the window is given; tests inject their own.
struct BootToolOptions {
    // Shows a message box and returns when the user acknowledged it (on the
    // window thread). parent is the owner's widget (nullptr: the application);
    // the severity chooses the box's icon.
    using MessageFn =
        std::function<void(const QString& text, kv::boot::BoxOwner owner, kv::Severity severity, QWidget* parent)>;
    // Asks for a file to open: returns its path, or "" when cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& filter)>;
    // The port list entries ("device #description").
    using PortLister = std::function<std::vector<std::string>()>;

    MessageFn messenger;       // default: QMessageBox captioned "KV_BootTool", icon by severity
    FileChooser fileChooser;   // default: QFileDialog
    PortLister portLister;     // default: the system's ports and the simulators'
    std::unique_ptr<kv::boot::BootLink> link;  // default: the serial link
    std::string workingFolder;                 // image logs; default the current folder
    bool watchHotplug = true;                  // follow ports coming and going
};

class CZEPH_BootToolDlg : public QDialog, public kv::qt::TemplateControls {
    Q_OBJECT
public:
    using MessageFn = BootToolOptions::MessageFn;
    using FileChooser = BootToolOptions::FileChooser;
    using PortLister = BootToolOptions::PortLister;
    using Options = BootToolOptions;

    explicit CZEPH_BootToolDlg(Options options = Options(), QWidget* parent = nullptr);
    ~CZEPH_BootToolDlg() override;

    // control(id) and controlAs<T>(id) give the main window's controls by
    // identifier (page 2's Send CMD 1018 too).
    CPage1_Dlg* page1() const { return page1_; }
    CPage2_Dlg* page2() const { return page2_; }
    QPushButton* clearWindowButton() const { return clearWindow_; }
    QTabWidget* tabs() const { return tabs_; }
    kv::boot::BootEngine& engine() { return *engine_; }
    kv::qt::EngineThread& engineThread() { return *engineThread_; }

    // ---- handlers (public so that tests can call the ones the system triggers) ----
    void OnMcuTypeChange(int index);  // the MCU Type selection changed
    void OnDeviceChange(bool arrival);
    void OnPortListDropDown();
    void OnCodeCheck();
    void OnDataCheck();
    void OnEepromCheck();
    void OnClearWindow();
    void OnTabChange(int index);
    void OnCodeFile();
    void OnDataFile();
    void OnSendCmd();
    void ShowAbout();

    // The window's look for messages: show a message through the messenger.
    // Boxes come one at a time: one asked for while another is up follows once
    // that one was answered; `answered` runs then.
    void showMessage(const QString& text, kv::boot::BoxOwner owner, kv::Severity severity,
                     std::function<void()> answered = {});
    bool messageBoxUp() const { return messages_.boxUp(); }

    // Ends the engine: releases waiting workers, closes the port, joins. Called
    // when the window closes; safe to call twice.
    void shutdown();

    // A port handler (Open, Erase, Download, Verify, Run App, Auto Download,
    // Send CMD) is waiting or running on the engine thread.
    bool portTaskPending() const;
    // What the last port handler returned, delivered on the window thread
    // (Open: whether the handshake was started).
    kv::boot::OpResult lastPortResult() const { return lastPortResult_; }
    // What the last connection came to (handshake, identification, rate
    // switch), delivered on the window thread once it is over; none while it
    // is being made.
    std::optional<kv::boot::OpResult> lastConnectResult() const { return lastConnectResult_; }

    // What the user chose in the file and option controls, read on the
    // window thread; each operation takes it as a value.
    kv::boot::WindowFields choices() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    // Data and EEPROM share the data file's controls and exclude each other:
    // ticking one clears the other; the controls are off once neither is ticked.
    void dataFileBoxToggled(int boxId, int otherId);
    friend class kv::boot::ui::QtBootEffects;
    void buildControls();
    void initMainWindow();
    void connectHandlers();
    // Runs a handler on the engine thread (behind the ones still waiting).
    void post(std::function<void()> task);
    // As post(), for the handlers that use the port: ignored while one of them
    // is still waiting or running. The result comes back to the window thread.
    void postPortTask(std::function<kv::boot::OpResult()> task);
    int refillPortList();  // entries found; no entry selected
    void setStatusButtonVisible(bool visible);

    Options options_;
    CPage1_Dlg* page1_ = nullptr;
    CPage2_Dlg* page2_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QPushButton* clearWindow_ = nullptr;
    kv::qt::PortComboBox* portList_ = nullptr;
    QComboBox* mcuList_ = nullptr;
    QComboBox* baudList_ = nullptr;
    QProgressBar* progress_ = nullptr;
    int currentTab_ = 0;

    std::unique_ptr<kv::qt::EffectCarrier> carrier_;
    std::unique_ptr<kv::boot::ui::QtBootEffects> effects_;
    std::unique_ptr<kv::boot::BootEngine> engine_;
    std::unique_ptr<kv::boot::DebugConsole> console_;
    std::unique_ptr<kv::qt::EngineThread> engineThread_;
    // Waits for the engine's connect worker and hands its result to the window.
    std::unique_ptr<kv::qt::EngineThread> connectWaiter_;
    std::unique_ptr<kv::qt::HotplugNotifier> hotplug_;
    kv::qt::MessageQueue messages_;
    bool portTaskPending_ = false;
    kv::boot::OpResult lastPortResult_;
    std::optional<kv::boot::OpResult> lastConnectResult_;
    bool shutDown_ = false;
};
