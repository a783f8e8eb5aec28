// The production console's main window (dialog 102): port, download
// configuration, files, the eight channel displays and the overall bar. The
// window shows and collects; the run, its checks and its log are the engine's.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel_lamp.h"
#include "severity.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kv::serial {
class SerialPort;
}

namespace kv::qt {
class EffectCarrier;
class HotplugNotifier;
class PortComboBox;
}  // namespace kv::qt

namespace kv::pd::ui {
class RunDriver;
}

// Control identifiers of dialog 102.
namespace kv::pd::ui::ctl {
constexpr int PortList = 1000;
constexpr int OpenClose = 1001;
constexpr int FirmwarePath = 1004;
constexpr int LogPath = 1005;
constexpr int FirmwareBrowse = 1006;
constexpr int LogSave = 1007;
constexpr int Start = 1008;
constexpr int ConfigPath = 1009;
constexpr int ConfigBrowse = 1011;
constexpr int Overall = 1026;
constexpr int MaxBurnCount = 1056;
constexpr int RollingCode = 1060;
constexpr int RollingAddress = 1061;
constexpr int RollingContent = 1062;
constexpr int Offline = 1063;
constexpr int Encryption = 1064;
constexpr int TargetPower = 1065;
constexpr int CheckValue = 1066;

constexpr int CHANNEL_COUNT = 8;
// Per channel: lamp, progress bar, status text.
constexpr int ChannelLamp[CHANNEL_COUNT] = {1012, 1027, 1028, 1029, 1030, 1031, 1032, 1033};
constexpr int ChannelBar[CHANNEL_COUNT] = {1010, 1013, 1014, 1015, 1016, 1017, 1018, 1019};
constexpr int ChannelText[CHANNEL_COUNT] = {1040, 1041, 1042, 1043, 1044, 1045, 1046, 1047};
}  // namespace kv::pd::ui::ctl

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
    kv::serial::SerialPort* port = nullptr;  // default: the process's port
    bool watchHotplug = true;                // follow ports coming and going
};

class DownloaderDlg : public QDialog {
    Q_OBJECT
public:
    using Options = DownloaderOptions;
    using LampColour = kv::pd::ui::LampColour;
    using ChannelLamp = kv::pd::ui::ChannelLamp;
    static constexpr int DIALOG_ID = 102;

    explicit DownloaderDlg(Options options = Options(), QWidget* parent = nullptr);
    ~DownloaderDlg() override;

    QWidget* control(int id) const;
    template <class T>
    T* controlAs(int id) const {
        return qobject_cast<T*>(control(id));
    }
    kv::serial::SerialPort& port() { return *port_; }

    // The kept lamp of channel 1..8.
    LampColour keptLamp(int channel) const { return keptLamps_[size_t(channel - 1)]; }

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

    // A run is active (started and not yet ended by its worker).
    bool runActive() const;

    // Ends what the window started: abandons a run, joins its threads, stops
    // the hot-plug watch. Called when the window closes; safe to call twice.
    void shutdown();

    // ---- the display side of a run (window thread) ----
    void lockControls(bool locked);
    void showChannel(int channel, const QString& text, LampColour lamp, int bar);  // bar < 0: unchanged
    void setOverall(int percent);
    void setCheckValueText(const QString& text);
    void resetDisplay();
    void showMessage(const QString& text, kv::Severity severity);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void accept() override;
    void changeEvent(QEvent* event) override;

private:
    void buildControls();
    void connectHandlers();
    void initDialog();
    int refillPortList();  // entries found; no entry selected
    void setPortOpenState(bool open);
    // Asks before a run is cut off; true when the window may close.
    bool mayClose();

    Options options_;
    kv::serial::SerialPort* port_ = nullptr;
    QHash<int, QWidget*> controls_;
    kv::qt::PortComboBox* portList_ = nullptr;
    std::array<ChannelLamp*, kv::pd::ui::ctl::CHANNEL_COUNT> lamps_{};
    std::array<LampColour, kv::pd::ui::ctl::CHANNEL_COUNT> keptLamps_{};
    std::unique_ptr<kv::qt::EffectCarrier> carrier_;
    std::unique_ptr<kv::pd::ui::RunDriver> run_;
    std::unique_ptr<kv::qt::HotplugNotifier> hotplug_;
    bool shutDown_ = false;
};
