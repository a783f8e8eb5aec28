// The production console's main window (dialog 102): port, download
// configuration, files, the eight channel displays and the overall bar. The
// window shows and collects; the run, its checks and its log are the engine's.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/severity.h"
#include "common/qt/dialog_template.h"
#include "common/qt/message_queue.h"
#include "pd/engine/pd_effects.h"
#include "pd/engine/pd_settings.h"
#include "pd/ui/channel_lamp.h"
#include "pd/ui/dialog_controls.h"

class QLineEdit;

namespace kv::serial {
class Connection;
}

namespace kv::qt {
class EffectCarrier;
class HotplugNotifier;
class PortComboBox;
}  // namespace kv::qt

namespace kv::pd {
class ProductionLog;
struct DownloaderLink;
struct RunReport;
namespace ui {
class RunDriver;
}
}  // namespace kv::pd

// What the window is given; tests inject their own.
struct DownloaderOptions {
    // Shows a message box (caption "提示", OK) and returns when it was acknowledged.
    using MessageFn = std::function<void(const QString& text, kv::Severity severity, QWidget* parent)>;
    // Asks an OK/Cancel question (caption "提示", warning icon): true for OK.
    using QuestionFn = std::function<bool(const QString& text, QWidget* parent)>;
    // Asks for a file: returns its full path, or "" when cancelled.
    enum class ChooserKind { Open, Save };
    using FileChooser =
        std::function<QString(QWidget* parent, ChooserKind kind, const QString& filter, const QString& defaultSuffix)>;
    // The port list entries ("device #description").
    using PortLister = std::function<std::vector<std::string>()>;

    MessageFn messenger;      // default: QMessageBox owned by the window
    QuestionFn question;      // default: QMessageBox with OK and Cancel
    FileChooser fileChooser;  // default: QFileDialog
    PortLister portLister;    // default: the system's ports and the simulators'
    // The box's connection, the run's record and the production log, made by
    // the program's main; a window given none makes its own.
    kv::serial::Connection* port = nullptr;
    kv::pd::DownloaderLink* downloader = nullptr;
    kv::pd::ProductionLog* log = nullptr;
    bool watchHotplug = true;                // follow ports coming and going
    // Called on the window thread when a run's worker has ended (tests, pictures).
    std::function<void()> onRunEnded;
};

class DownloaderDlg : public QDialog, public kv::qt::TemplateControls {
    Q_OBJECT
public:
    using Options = DownloaderOptions;
    using Lamp = kv::pd::Lamp;
    static constexpr int DIALOG_ID = 102;

    explicit DownloaderDlg(Options options = Options(), QWidget* parent = nullptr);
    ~DownloaderDlg() override;

    kv::serial::Connection& port() { return *port_; }

    // The kept lamp of channel 1..8.
    Lamp keptLamp(int channel) const { return keptLamps_[size_t(channel - 1)]; }

    // ---- handlers (public so that tests can call the ones the system triggers) ----
    void OnPortListDropDown();
    void OnOpenClose();
    void OnDeviceChange();
    void OnOfflineToggled();
    void OnRollingCodeToggled();
    void OnChooseFirmware();
    void OnChooseConfig();
    void OnChooseLog();
    void OnStart();

    // A run is active: started, and its worker has not ended yet.
    bool runActive() const;
    // The settings a run takes from the controls now.
    kv::pd::DownloadSettings settingsFromControls() const;

    // Ends what the window started: abandons a run and joins its threads,
    // stops the hot-plug watch. Called when the window closes; safe to call twice.
    void shutdown();

    // ---- what a run shows (window thread) ----
    void lockDialog(bool locked);
    void showChannel(int channel, const kv::pd::ChannelDisplay& display);
    void setOverallProgress(int position);
    void setCheckValueText(const QString& text);
    // Message boxes are shown one at a time: a box asked for while another is
    // up follows once that one was answered; `answered` runs then.
    void showMessage(const QString& text, kv::Severity severity, std::function<void()> answered = {});
    bool messageBoxUp() const { return messages_.boxUp(); }
    void runEnded(const kv::pd::RunReport& report);
    // Escape: closes the idle window; during a run it asks whether to stop
    // the run, which then ends as cancelled while the window stays.
    void OnEscape();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void accept() override;
    void changeEvent(QEvent* event) override;

private:
    // Open-file chooser for the firmware or the configuration: a file `check`
    // takes goes into the edit, full path; otherwise its message, edit unchanged.
    void chooseFileInto(int editId, const char* filter, kv::pd::PdResult (*check)(const std::string&));
    void buildControls();
    void connectHandlers();
    void initDialog();
    int refillPortList();  // entries found; no entry selected
    void setPortOpenState(bool open);
    void setPath(int id, const std::string& path);
    // Asks before a run is cut off; true when the window may close.
    bool mayClose();
    // After the end of a run no channel still claims a download in progress.
    void markCutOffChannels();

    Options options_;
    std::unique_ptr<kv::serial::Connection> ownPort_;
    std::unique_ptr<kv::pd::DownloaderLink> ownDownloader_;
    std::unique_ptr<kv::pd::ProductionLog> ownLog_;
    kv::serial::Connection* port_ = nullptr;
    kv::pd::DownloaderLink* downloader_ = nullptr;
    kv::pd::ProductionLog* log_ = nullptr;
    kv::qt::PortComboBox* portList_ = nullptr;
    std::array<kv::pd::ui::ChannelLamp*, kv::pd::CHANNEL_COUNT> lamps_{};
    std::array<Lamp, kv::pd::CHANNEL_COUNT> keptLamps_{};
    std::unique_ptr<kv::qt::EffectCarrier> carrier_;
    std::unique_ptr<kv::pd::ui::RunDriver> run_;
    std::unique_ptr<kv::qt::HotplugNotifier> hotplug_;
    kv::qt::MessageQueue messages_;
    bool portShownOpen_ = false;  // the button reads "关闭"
    bool stopAsked_ = false;      // the operator chose to stop the active run
    bool shutDown_ = false;
};
