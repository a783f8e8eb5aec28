/*
 * Builds and drives the console's main dialog. Its controls are laid out in dialog units from two
 * tables, the fixed controls and the generated channel rows, and are looked up by identifier
 * afterwards. Handlers for the port, the options and the file choosers act on the controls
 * directly. A run is handed to a RunDriver, which is given the dialog, an effect carrier, the
 * port, the link and the log. Message boxes, questions, file choosers and the port lister can be
 * replaced through the options and default to plain Qt versions. Closing goes through mayClose and
 * ends in shutdown, which sets shutDown_ so later handlers and messages do nothing.
 */
#include "pd/ui/downloader_dlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "common/port/port_entry.h"
#include "common/qt/dialog_keys.h"
#include "common/qt/dialog_template.h"
#include "common/qt/drawn_icon.h"
#include "common/qt/dialog_units.h"
#include "common/qt/effect_carrier.h"
#include "common/qt/file_filter.h"
#include "common/qt/port_combo.h"
#include "common/serial/connection.h"
#include "pd/engine/pd_log.h"
#include "pd/engine/pd_texts.h"
#include "pd/ui/pd_app_icon.h"
#include "pd/ui/pd_ui_texts.h"
#include "pd/ui/run_driver.h"

namespace uitext = kv::pd::uitext;
namespace text = kv::pd::text;
namespace ctl = kv::pd::ctl;
using kv::pd::CHANNEL_CONTROLS;
using kv::pd::CHANNEL_COUNT;
using kv::pd::Lamp;

namespace {

// fromStdString also reads UTF-8, so both overloads treat their text as UTF-8.
QString u8(const char* s) { return QString::fromUtf8(s); }
QString u8(const std::string& s) { return QString::fromStdString(s); }

using kv::qt::ControlKind;
namespace flag = kv::qt::control_flag;

// Dialog 102 without the channel rows, top to bottom.
constexpr kv::qt::TemplateControl kControls[] = {
    {0, ControlKind::Group, "串口配置", 7, 4, 428, 28},
    {0, ControlKind::Label, "串口号", 16, 16, 26, 8},
    {1000, ControlKind::PortList, "", 44, 14, 150, 60, flag::Editable},
    {1001, ControlKind::Button, "打开", 202, 13, 50, 14},

    {0, ControlKind::Group, "下载配置", 7, 35, 428, 52},
    {1064, ControlKind::Check, "加密", 16, 47, 34, 10},
    {1065, ControlKind::Check, "使能电源", 54, 47, 52, 10},
    {1063, ControlKind::Check, "离线", 110, 47, 34, 10},
    {0, ControlKind::Label, "最大烧录次数：", 150, 48, 58, 8},
    {1056, ControlKind::Edit, "", 208, 46, 62, 12, flag::Digits},
    {0, ControlKind::Label, "CRC校验值：0x", 282, 48, 56, 8},
    {1066, ControlKind::Edit, "", 338, 46, 62, 12},
    {0, ControlKind::Frame, "", 12, 60, 418, 23},
    {1060, ControlKind::Check, "滚动码（UID）", 18, 66, 72, 10},
    {0, ControlKind::Label, "Address：0x", 100, 67, 44, 8},
    {1061, ControlKind::Edit, "", 146, 65, 80, 12, flag::Hex32},
    {0, ControlKind::Label, "Content：", 240, 67, 36, 8},
    {1062, ControlKind::Edit, "", 278, 65, 80, 12, flag::Hex32},

    // The paths are set only through the choosers and the defaults.
    {0, ControlKind::Group, "文件配置", 7, 90, 428, 60},
    {0, ControlKind::Label, "下载文件", 16, 104, 34, 8},
    {1004, ControlKind::Edit, "", 52, 102, 270, 12, flag::ReadOnly},
    {1006, ControlKind::Button, "浏览", 328, 101, 40, 14},
    {0, ControlKind::Label, "配置文件", 16, 119, 34, 8},
    {1009, ControlKind::Edit, "", 52, 117, 270, 12, flag::ReadOnly},
    {1011, ControlKind::Button, "浏览", 328, 116, 40, 14},
    {0, ControlKind::Label, "日志文件", 16, 134, 34, 8},
    {1005, ControlKind::Edit, "", 52, 132, 270, 12, flag::ReadOnly},
    {1007, ControlKind::Button, "保存", 328, 131, 40, 14},
    {1008, ControlKind::Button, "启动下载", 374, 100, 54, 46},

    {0, ControlKind::Group, "状态显示", 7, 153, 428, 112},
    {1026, ControlKind::Progress, "", 7, 270, 428, 10},
};

// The channel rows: channels 1 to 4 on the left, 5 to 8 on the right, each a
// label, a lamp, a progress bar and a status text.
constexpr int kChannelTopDu = 165;
constexpr int kChannelPitchDu = 24;
constexpr int kChannelColumnDu = 214;
// The channel's status text as the dialog starts.
constexpr const char* kNotDownloaded = "未下载";
// Built at compile time by an immediately invoked lambda: four controls per channel, in label,
// lamp, bar, status order, 32 in all.
constexpr auto kChannelRows = [] {
    std::array<kv::qt::TemplateControl, 4 * CHANNEL_COUNT> rows{};
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        const kv::pd::ChannelControls& c = CHANNEL_CONTROLS[size_t(i)];
        // Index 5 (channel 6) lands in the right column at x = 16 + 214 = 230, and in the second
        // row at y = 165 + 24 = 189.
        const int x = 16 + (i / 4) * kChannelColumnDu;
        const int y = kChannelTopDu + (i % 4) * kChannelPitchDu;
        rows[size_t(4 * i)] = {0, ControlKind::Label, c.label, x, y + 5, 28, 8};
        // The lamp's slot is a Picture control; buildControls passes a factory that makes a
        // ChannelLamp for it.
        rows[size_t(4 * i + 1)] = {c.lamp, ControlKind::Picture, "", x + 30, y, 18, 18};
        rows[size_t(4 * i + 2)] = {c.bar, ControlKind::Progress, "", x + 52, y + 4, 100, 10};
        rows[size_t(4 * i + 3)] = {c.status, ControlKind::Label, kNotDownloaded, x + 156, y + 5, 44, 8};
    }
    return rows;
}();

constexpr int kDialogWidthDu = 442;
constexpr int kDialogHeightDu = 286;

// A modal box with only OK. Error maps to the critical icon, Warning to the warning icon, and
// anything else to information.
void defaultMessenger(const QString& message, kv::Severity severity, QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(u8(text::kCaption));
    box.setText(message);
    box.setIcon(severity == kv::Severity::Error     ? QMessageBox::Critical
                : severity == kv::Severity::Warning ? QMessageBox::Warning
                                                    : QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// True only for OK; any other result of the box gives false.
bool defaultQuestion(const QString& question, QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(u8(text::kCaption));
    box.setText(question);
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

// Returns an absolute path, or an empty string when the dialog is cancelled or selects nothing;
// callers take empty to mean no choice.
QString defaultFileChooser(QWidget* parent, DownloaderOptions::ChooserKind kind, const QString& filter,
                           const QString& defaultSuffix) {
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setOptions(kv::qt::fileChooserOptions());
    if (kind == DownloaderOptions::ChooserKind::Open) {
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(defaultSuffix);
        // The overwrite question is the window's own (its Cancel reopens the chooser).
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return QFileInfo(dialog.selectedFiles().front()).absoluteFilePath();
}

std::vector<std::string> defaultPortLister() { return kv::port::ListPortEntries(); }

}  // namespace

// Every hook left unset gets its default. Any of port, link or log the caller did not supply is
// created and owned here, and the plain pointers then address either the caller's object or the
// owned one.
DownloaderDlg::DownloaderDlg(Options options, QWidget* parent) : QDialog(parent), options_(std::move(options)) {
    if (!options_.messenger) options_.messenger = defaultMessenger;
    if (!options_.question) options_.question = defaultQuestion;
    if (!options_.fileChooser) options_.fileChooser = defaultFileChooser;
    if (!options_.portLister) options_.portLister = defaultPortLister;
    if (!options_.port) ownPort_ = std::make_unique<kv::serial::Connection>();
    if (!options_.downloader) ownDownloader_ = std::make_unique<kv::pd::DownloaderLink>();
    if (!options_.log) ownLog_ = std::make_unique<kv::pd::ProductionLog>();
    port_ = options_.port ? options_.port : ownPort_.get();
    downloader_ = options_.downloader ? options_.downloader : ownDownloader_.get();
    log_ = options_.log ? options_.log : ownLog_.get();
    // Matches a new ChannelLamp's starting colour, so the kept colours and the lamps agree before
    // any run.
    keptLamps_.fill(Lamp::Grey);

    // Order matters: the carrier exists before the driver that is given it, controls exist before
    // handlers connect and initDialog fills them, and the driver comes last.
    carrier_ = std::make_unique<kv::qt::EffectCarrier>();
    buildControls();
    connectHandlers();
    initDialog();
    run_ = std::make_unique<kv::pd::ui::RunDriver>(*this, *carrier_, *port_, *downloader_, *log_);

    // The watcher's flag is ignored; any change re-reads the port list.
    if (options_.watchHotplug) hotplug_ = kv::qt::watchPortChanges(this, [this](bool) { OnDeviceChange(); });
}

// shutdown returns at once if accept, reject or close already ran it.
DownloaderDlg::~DownloaderDlg() { shutdown(); }

void DownloaderDlg::buildControls() {
    const kv::qt::DialogUnits du = kv::qt::setUpTemplateDialog(*this, DIALOG_ID, kDialogWidthDu, kDialogHeightDu);
    setWindowTitle(u8(uitext::kCaption));
    setWindowIcon(kv::qt::drawnIcon(kv::pd::ui::paintAppIcon));

    controls_ = kv::qt::buildTemplateControls(*this, kControls, du);
    auto lamp = [](const kv::qt::TemplateControl&, QWidget* parent) { return new kv::pd::ui::ChannelLamp(parent); };
    // The channel rows go into the same identifier map as the fixed controls, with the lamp
    // factory for their pictures.
    controls_.insert(kv::qt::buildTemplateControls(*this, kChannelRows, du, lamp));
    for (size_t i = 0; i < lamps_.size(); ++i)
        lamps_[i] = qobject_cast<kv::pd::ui::ChannelLamp*>(control(CHANNEL_CONTROLS[i].lamp));
    portList_ = controlAs<kv::qt::PortComboBox>(ctl::PortList);
    auto* start = controlAs<QPushButton>(ctl::Start);
    QFont big = start->font();
    big.setPixelSize(15);
    big.setBold(true);
    start->setFont(big);
}

void DownloaderDlg::connectHandlers() {
    // Connects a button's clicked signal to a member handler given as a pointer to member.
    auto clicked = [this](int id, void (DownloaderDlg::*handler)()) {
        connect(controlAs<QAbstractButton>(id), &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    clicked(ctl::OpenPort, &DownloaderDlg::OnOpenClose);
    clicked(ctl::FirmwareBrowse, &DownloaderDlg::OnChooseFirmware);
    clicked(ctl::LogSave, &DownloaderDlg::OnChooseLog);
    clicked(ctl::Start, &DownloaderDlg::OnStart);
    clicked(ctl::ConfigBrowse, &DownloaderDlg::OnChooseConfig);
    // Both check boxes use clicked, so changing them from code does not run these handlers.
    clicked(ctl::Offline, &DownloaderDlg::OnOfflineToggled);
    clicked(ctl::RollingCode, &DownloaderDlg::OnRollingCodeToggled);
    // The list is refilled each time it drops down, so newly attached devices appear.
    portList_->onDropDown = [this] { OnPortListDropDown(); };
    // The entry's beginning (the device) stays in sight when the box is narrower than the entry.
    connect(portList_, &QComboBox::currentIndexChanged, this, [this] { portList_->lineEdit()->setCursorPosition(0); });
}

void DownloaderDlg::initDialog() {
    // Every progress bar, the channel bars and the overall one, gets a 0 to 100 range.
    for (QProgressBar* bar : findChildren<QProgressBar*>()) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    // These stay disabled until the Offline and RollingCode handlers turn them on.
    for (int id : {ctl::MaxBurnCount, ctl::RollingAddress, ctl::RollingContent}) control(id)->setEnabled(false);
    auto* check = controlAs<QLineEdit>(ctl::CheckValue);
    check->setReadOnly(true);
    check->clear();
    if (refillPortList() > 0) portList_->setCurrentIndex(0);
    for (int n = 1; n <= CHANNEL_COUNT; ++n) showChannel(n, kv::pd::IdleDisplay());
    // setPath ignores an empty default, which leaves the field empty.
    setPath(ctl::ConfigPath, kv::pd::DefaultConfigFile(QDir::currentPath().toStdString()));
}

int DownloaderDlg::refillPortList() { return kv::qt::fillPortCombo(portList_, options_.portLister(), true); }

// portShownOpen_ records what the window opened, and the list is locked while a port is open.
void DownloaderDlg::setPortOpenState(bool open) {
    portShownOpen_ = open;
    controlAs<QPushButton>(ctl::OpenPort)->setText(u8(open ? uitext::kClose : uitext::kOpen));
    portList_->setEnabled(!open);
}

// An empty path leaves the field as it was.
void DownloaderDlg::setPath(int id, const std::string& path) {
    if (!path.empty()) controlAs<QLineEdit>(id)->setText(u8(path));
}

void DownloaderDlg::showMessage(const QString& message, kv::Severity severity, std::function<void()> answered) {
    // After shutdown no box appears, but the continuation still runs so nothing waits on it.
    if (shutDown_) {
        if (answered) answered();
        return;
    }
    messages_.show([this, message, severity] { options_.messenger(message, severity, this); }, std::move(answered));
}

// ---- port ----

void DownloaderDlg::OnPortListDropDown() {
    if (shutDown_) return;
    refillPortList();
}

void DownloaderDlg::OnOpenClose() {
    // With nothing selected, the list is re-enabled and the operator is warned.
    if (portList_->currentIndex() < 0) {
        portList_->setEnabled(true);
        showMessage(u8(uitext::kSelectPort), kv::Severity::Warning);
        return;
    }
    // Only the device name at the start of the entry is opened.
    const std::string name = kv::port::PortNameOfEntry(portList_->itemText(portList_->currentIndex()).toStdString());
    // The button follows what the window opened: a port that closed itself
    // (its device hung up) is closed here too, never opened again by "关闭".
    if (portShownOpen_) {
        port_->Close();
        setPortOpenState(false);
        return;
    }
    const kv::serial::OpenResult opened = port_->Open(name);
    if (opened.ok()) {
        setPortOpenState(true);
        return;
    }
    // On failure the list stays usable and the error text is shown.
    portList_->setEnabled(true);
    showMessage(u8(opened.text()), kv::Severity::Error);
}

void DownloaderDlg::OnDeviceChange() {
    if (shutDown_) return;
    const std::vector<std::string> entries = options_.portLister();
    // With no port open, the list is simply refilled.
    if (!portShownOpen_) {
        kv::qt::fillPortCombo(portList_, entries, true);
        return;
    }
    // The open port is still present, so the list is left untouched.
    if (port_->ListedIn(entries)) return;
    // The open port has gone: a run using it fails at its next transaction.
    kv::qt::fillPortCombo(portList_, entries, true);
    port_->Close();
    setPortOpenState(false);
    showMessage(u8(uitext::kPortRemoved), kv::Severity::Warning);
}

// ---- configuration ----

void DownloaderDlg::OnOfflineToggled() {
    // The burn count can be edited only offline, and the Start label follows the mode.
    const bool offline = controlAs<QCheckBox>(ctl::Offline)->isChecked();
    control(ctl::MaxBurnCount)->setEnabled(offline);
    controlAs<QPushButton>(ctl::Start)->setText(u8(offline ? text::kStartOffline : text::kStartOnline));
}

void DownloaderDlg::OnRollingCodeToggled() {
    const bool on = controlAs<QCheckBox>(ctl::RollingCode)->isChecked();
    control(ctl::RollingAddress)->setEnabled(on);
    control(ctl::RollingContent)->setEnabled(on);
}

void DownloaderDlg::OnChooseFirmware() {
    chooseFileInto(ctl::FirmwarePath, text::kFirmwareFilter, kv::pd::CheckFirmwareChoice);
}

void DownloaderDlg::OnChooseConfig() { chooseFileInto(ctl::ConfigPath, text::kConfigFilter, kv::pd::CheckConfigChoice); }

void DownloaderDlg::chooseFileInto(int editId, const char* filter, kv::pd::PdResult (*check)(const std::string&)) {
    const QString path =
        options_.fileChooser(this, Options::ChooserKind::Open, kv::qt::fileFilterFromPairs(u8(filter)), QString());
    // An empty path means the chooser was cancelled; the field keeps its text.
    if (path.isEmpty()) return;
    const kv::pd::PdResult checked = check(path.toStdString());
    // A rejected choice is reported and the field is left unchanged.
    if (!checked.ok()) {
        showMessage(u8(checked.message), kv::Severity::Warning);
        return;
    }
    controlAs<QLineEdit>(editId)->setText(QFileInfo(path).absoluteFilePath());
}

void DownloaderDlg::OnChooseLog() {
    // Loops so that Cancel on the overwrite question reopens the chooser; a file that does not
    // exist skips the question.
    for (;;) {
        const QString chosen = options_.fileChooser(this, Options::ChooserKind::Save,
                                                    kv::qt::fileFilterFromPairs(u8(text::kLogFilter)),
                                                    u8(uitext::kLogDefaultSuffix));
        if (chosen.isEmpty()) return;
        // Cancel on the overwrite question opens the chooser again.
        if (QFileInfo::exists(chosen) && !options_.question(u8(text::kConfirmOverwrite), this)) continue;
        std::string path = chosen.toStdString();
        const kv::pd::PdResult made = log_->ChooseLogFile(path);
        // If the log cannot be made, the shown path is not changed.
        if (!made.ok()) {
            showMessage(u8(made.message), kv::Severity::Error);
            return;
        }
        controlAs<QLineEdit>(ctl::LogPath)->setText(u8(path));
        return;
    }
}

// ---- run ----

kv::pd::DownloadSettings DownloaderDlg::settingsFromControls() const {
    // Check boxes give flags and every numeric field goes in as raw text.
    auto checked = [this](int id) { return controlAs<QCheckBox>(id)->isChecked(); };
    auto textOf = [this](int id) { return controlAs<QLineEdit>(id)->text().toStdString(); };
    kv::pd::DownloadSettings s;
    s.offline = checked(ctl::Offline);
    s.encryption = checked(ctl::Encryption);
    s.targetPower = checked(ctl::TargetPower);
    s.rollingCode = checked(ctl::RollingCode);
    s.rollingAddressText = textOf(ctl::RollingAddress);
    s.rollingContentText = textOf(ctl::RollingContent);
    s.maxBurnCountText = textOf(ctl::MaxBurnCount);
    s.firmwareFile = textOf(ctl::FirmwarePath);
    s.configFile = textOf(ctl::ConfigPath);
    s.logFile = textOf(ctl::LogPath);
    return s;
}

void DownloaderDlg::OnStart() {
    // Ignored after shutdown or while a run is active, so presets or repeated clicks cannot start
    // a second run.
    if (shutDown_ || runActive()) return;
    kv::pd::DownloadSettings settings = settingsFromControls();
    const kv::pd::PdResult started = run_->start(settings);
    if (!started.ok()) {
        showMessage(u8(started.message), kv::Severity::Warning);
        return;
    }
    // A run started with an empty log field made the default file.
    setPath(ctl::LogPath, settings.logFile);
}

// False before the driver exists and after shutdown has reset it.
bool DownloaderDlg::runActive() const { return run_ && run_->active(); }

void DownloaderDlg::lockDialog(bool locked) {
    for (const kv::pd::LockedControl& c : kv::pd::RUN_LOCKED_CONTROLS) {
        // Controls marked ReadOnly must be line edits; they stay enabled so their text can still
        // be read.
        if (c.kind == kv::pd::LockKind::Disable) {
            control(c.id)->setEnabled(!locked);
        } else {
            controlAs<QLineEdit>(c.id)->setReadOnly(locked);
        }
    }
}

void DownloaderDlg::showChannel(int channel, const kv::pd::ChannelDisplay& display) {
    // Channels are numbered from 1, and a number out of range is ignored.
    if (channel < 1 || channel > CHANNEL_COUNT) return;
    const size_t i = size_t(channel - 1);
    const kv::pd::ChannelControls& c = CHANNEL_CONTROLS[i];
    // Kept for changeEvent and markCutOffChannels, which repaint from it.
    keptLamps_[i] = display.lamp;
    lamps_[i]->setColour(display.lamp);
    controlAs<QLabel>(c.status)->setText(u8(display.text));
    // A negative bar value leaves the bar where it was.
    if (display.bar >= 0) controlAs<QProgressBar>(c.bar)->setValue(display.bar);
}

void DownloaderDlg::setOverallProgress(int position) {
    controlAs<QProgressBar>(ctl::OverallProgress)->setValue(position);
}

void DownloaderDlg::setCheckValueText(const QString& value) { controlAs<QLineEdit>(ctl::CheckValue)->setText(value); }

void DownloaderDlg::runEnded(const kv::pd::RunReport& report) {
    // Cleared so Escape can ask to stop the next run.
    stopAsked_ = false;
    markCutOffChannels();
    // An online record without a single channel line (the status query
    // failed) is said, so that an empty record is not taken for no record.
    if (report.logged && report.workMode == kv::pd::WORK_MODE_ONLINE && report.loggedChannelLines == 0)
        showMessage(u8(uitext::kRecordWithoutChannels), kv::Severity::Warning);
    if (options_.onRunEnded) options_.onRunEnded();
}

void DownloaderDlg::markCutOffChannels() {
    for (int n = 1; n <= CHANNEL_COUNT; ++n) {
        // Only channels whose kept lamp is still yellow when the run ends are marked stopped, in
        // grey.
        if (keptLamps_[size_t(n - 1)] != Lamp::Yellow) continue;
        kv::pd::ChannelDisplay stopped;
        stopped.text = uitext::kChannelStopped;
        stopped.lamp = Lamp::Grey;
        stopped.bar = -1;  // the bar keeps how far the channel had come
        showChannel(n, stopped);
    }
}

// ---- closing ----

bool DownloaderDlg::mayClose() {
    // With no run, the window closes without asking.
    if (!runActive()) return true;
    if (messages_.boxUp()) return false;  // a box of the window is waiting for an answer first
    // Asked in the window's turn of boxes: no message of the run covers it.
    bool answer = false;
    // answer stays false unless the question is answered OK.
    messages_.show([this, &answer] { answer = options_.question(u8(uitext::kConfirmAbandonRun), this); });
    return answer;
}

void DownloaderDlg::keyPressEvent(QKeyEvent* event) {
    // A key taken by the shared handler skips QDialog's own handling, which would otherwise reject
    // on Escape.
    if (kv::qt::handleWindowKey(this, event, [this] { OnEscape(); })) return;
    QDialog::keyPressEvent(event);
}

void DownloaderDlg::OnEscape() {
    if (shutDown_) return;
    // Without a run, Escape closes through closeEvent's guard.
    if (!runActive()) {
        close();
        return;
    }
    if (stopAsked_ || messages_.boxUp()) return;  // already ending, or a box waits for its answer
    // The shared flag carries the answer from the box to its continuation.
    auto stop = std::make_shared<bool>(false);
    messages_.show([this, stop] { *stop = options_.question(u8(uitext::kConfirmStopRun), this); },
                   [this, stop] {
                       // Checked again because the window may have shut down, or the run ended,
                       // while the box was up.
                       if (!*stop || shutDown_ || !runActive()) return;
                       stopAsked_ = true;
                       run_->cancel();
                   });
}

void DownloaderDlg::accept() {
    // Both closing paths ask mayClose first and shut down before Qt's own handling.
    if (!mayClose()) return;
    shutdown();
    QDialog::accept();
}

void DownloaderDlg::reject() {
    if (!mayClose()) return;
    shutdown();
    QDialog::reject();
}

void DownloaderDlg::closeEvent(QCloseEvent* event) {
    // Once shut down, closing is not questioned again.
    if (!shutDown_ && !mayClose()) {
        event->ignore();
        return;
    }
    shutdown();
    QDialog::closeEvent(event);
}

void DownloaderDlg::changeEvent(QEvent* event) {
    // Back from the task bar: every lamp shows its kept colour again.
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        for (size_t i = 0; i < lamps_.size(); ++i) lamps_[i]->setColour(keptLamps_[i]);
    QDialog::changeEvent(event);
}

void DownloaderDlg::shutdown() {
    // Runs once. In order it stops hotplug watching, drops pending messages, abandons the run,
    // closes the carrier, and then destroys the driver.
    if (shutDown_) return;
    shutDown_ = true;
    if (hotplug_) hotplug_->stop();
    messages_.clear();
    // Abandon a run: it is told to end, a worker waiting on a message box is
    // released, both threads are joined; nothing reaches the window afterwards.
    if (run_) run_->abandon();
    carrier_->close();
    run_.reset();
}
