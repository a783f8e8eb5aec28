#include "downloader_dlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "app_icon.h"
#include "dialog_units.h"
#include "effect_carrier.h"
#include "pd_window_bridge.h"
#include "port_combo.h"
#include "port_entry.h"
#include "run_driver.h"
#include "serial_port.h"
#include "ui_texts.h"

namespace uitext = kv::pd::uitext;
using kv::pd::ui::LampColour;
using kv::pd::ui::ctl::CHANNEL_COUNT;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

enum class Kind { Group, Frame, Label, PortList, Check, Button, StartButton, Edit, PathEdit, DigitsEdit, Progress };

struct ControlRow {
    int id;  // 0: a label or frame without identifier
    Kind kind;
    const char* text;
    int x, y, w, h;  // dialog units
};

// Dialog 102 without the channel rows, top to bottom.
constexpr ControlRow kControls[] = {
    {0, Kind::Group, "串口配置", 7, 4, 428, 28},
    {0, Kind::Label, "串口号", 16, 16, 26, 8},
    {1000, Kind::PortList, "", 44, 14, 150, 60},
    {1001, Kind::Button, "打开", 202, 13, 50, 14},

    {0, Kind::Group, "下载配置", 7, 35, 428, 52},
    {1064, Kind::Check, "加密", 16, 47, 34, 10},
    {1065, Kind::Check, "使能电源", 54, 47, 52, 10},
    {1063, Kind::Check, "离线", 110, 47, 34, 10},
    {0, Kind::Label, "最大烧录次数：", 150, 48, 58, 8},
    {1056, Kind::DigitsEdit, "", 208, 46, 62, 12},
    {0, Kind::Label, "CRC校验值：0x", 282, 48, 56, 8},
    {1066, Kind::Edit, "", 338, 46, 62, 12},
    {0, Kind::Frame, "", 12, 60, 418, 23},
    {1060, Kind::Check, "滚动码（UID）", 18, 66, 72, 10},
    {0, Kind::Label, "Address：0x", 100, 67, 44, 8},
    {1061, Kind::Edit, "", 146, 65, 80, 12},
    {0, Kind::Label, "Content：", 240, 67, 36, 8},
    {1062, Kind::Edit, "", 278, 65, 80, 12},

    {0, Kind::Group, "文件配置", 7, 90, 428, 60},
    {0, Kind::Label, "下载文件", 16, 104, 34, 8},
    {1004, Kind::PathEdit, "", 52, 102, 270, 12},
    {1006, Kind::Button, "浏览", 328, 101, 40, 14},
    {0, Kind::Label, "配置文件", 16, 119, 34, 8},
    {1009, Kind::PathEdit, "", 52, 117, 270, 12},
    {1011, Kind::Button, "浏览", 328, 116, 40, 14},
    {0, Kind::Label, "日志文件", 16, 134, 34, 8},
    {1005, Kind::PathEdit, "", 52, 132, 270, 12},
    {1007, Kind::Button, "保存", 328, 131, 40, 14},
    {1008, Kind::StartButton, "启动下载", 374, 100, 54, 46},

    {0, Kind::Group, "状态显示", 7, 153, 428, 112},
    {1026, Kind::Progress, "", 7, 270, 428, 10},
};

// The channel rows: channels 1 to 4 on the left, 5 to 8 on the right.
constexpr int kChannelTopDu = 165;
constexpr int kChannelPitchDu = 24;
constexpr int kChannelColumnDu = 214;
struct ChannelCell {
    int x, y, w, h;  // relative to the row's origin (16, top)
};
constexpr ChannelCell kChannelLabel = {0, 5, 28, 8};
constexpr ChannelCell kChannelLamp = {30, 0, 18, 18};
constexpr ChannelCell kChannelBar = {52, 4, 100, 10};
constexpr ChannelCell kChannelText = {156, 5, 44, 8};
constexpr const char* kChannelLabels[CHANNEL_COUNT] = {"通道01", "通道02", "通道03", "通道04",
                                                       "通道05", "通道06", "通道07", "通道08"};

constexpr int kDialogWidthDu = 442;
constexpr int kDialogHeightDu = 286;
constexpr int kDropDownHeightPx = 22;  // a closed drop-down shows one line
constexpr int kPortListDropWidthPx = 320;

// The controls a run locks (disabled, or read-only for the number edits).
constexpr int kLockedByRun[] = {1006, 1001, 1008, 1011, 1007, 1063, 1064, 1065, 1060};
constexpr int kReadOnlyDuringRun[] = {1056, 1061, 1062};

void defaultMessenger(const QString& text, kv::Severity severity, QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(u8(uitext::kMessageCaption));
    box.setText(text);
    box.setIcon(severity == kv::Severity::Error     ? QMessageBox::Critical
                : severity == kv::Severity::Warning ? QMessageBox::Warning
                                                    : QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool defaultQuestion(const QString& text, QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(u8(uitext::kMessageCaption));
    box.setText(text);
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

QString defaultFileChooser(QWidget* parent, DownloaderOptions::ChooserKind kind, const QString& filter,
                           const QString& defaultSuffix) {
    if (kind == DownloaderOptions::ChooserKind::Open)
        return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    // The overwrite question is the window's own (Cancel reopens the chooser).
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

std::vector<std::string> defaultPortLister() { return kv::port::ListPortEntries(); }

}  // namespace

DownloaderDlg::DownloaderDlg(Options options, QWidget* parent) : QDialog(parent), options_(std::move(options)) {
    if (!options_.messenger) options_.messenger = defaultMessenger;
    if (!options_.question) options_.question = defaultQuestion;
    if (!options_.fileChooser) options_.fileChooser = defaultFileChooser;
    if (!options_.portLister) options_.portLister = defaultPortLister;
    port_ = options_.port ? options_.port : &kv::serial::SerialPort::Instance();
    keptLamps_.fill(LampColour::Grey);

    carrier_ = std::make_unique<kv::qt::EffectCarrier>();
    buildControls();
    connectHandlers();
    initDialog();
    run_ = std::make_unique<kv::pd::ui::RunDriver>(*this, *carrier_, *port_);

    if (options_.watchHotplug) {
        hotplug_ = std::make_unique<kv::qt::HotplugNotifier>();
        connect(hotplug_.get(), &kv::qt::HotplugNotifier::portsChanged, this,
                [this](bool, const QString&) { OnDeviceChange(); });
        hotplug_->start();
    }
}

DownloaderDlg::~DownloaderDlg() { shutdown(); }

QWidget* DownloaderDlg::control(int id) const { return controls_.value(id, nullptr); }

void DownloaderDlg::buildControls() {
    setObjectName(QString::number(DIALOG_ID));
    setWindowTitle(u8(uitext::kCaption));
    setWindowIcon(kv::pd::ui::appIcon());
    // Caption, system menu and minimise box: no resizing, no maximising.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(kv::qt::dialogFont());
    const kv::qt::DialogUnits du = kv::qt::DialogUnits::of(font());
    setFixedSize(du.size(kDialogWidthDu, kDialogHeightDu));
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid #b4bcc4; border-radius: 3px; margin-top: 0.55em; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px; padding: 0 2px; }"));

    QList<QWidget*> frames;
    auto place = [&](QWidget* w, int id, const QRect& r) {
        w->setGeometry(r);
        if (id != 0) {
            w->setObjectName(QString::number(id));
            controls_.insert(id, w);
        }
    };
    for (const ControlRow& row : kControls) {
        const QRect r = du.rect(row.x, row.y, row.w, row.h);
        const QString t = u8(row.text);
        QWidget* w = nullptr;
        switch (row.kind) {
            case Kind::Group:
                w = new QGroupBox(t, this);
                frames << w;
                break;
            case Kind::Frame: {
                auto* f = new QFrame(this);
                f->setFrameShape(QFrame::StyledPanel);
                f->setFrameShadow(QFrame::Sunken);
                frames << f;
                w = f;
                break;
            }
            case Kind::Label:
                w = new QLabel(t, this);
                break;
            case Kind::PortList:
                portList_ = new kv::qt::PortComboBox(this);
                portList_->setEditable(true);  // an editable box; only its list selection is used
                portList_->setInsertPolicy(QComboBox::NoInsert);
                portList_->view()->setMinimumWidth(kPortListDropWidthPx);
                place(portList_, row.id, QRect(r.x(), r.y(), r.width(), kDropDownHeightPx));
                continue;
            case Kind::Check:
                w = new QCheckBox(t, this);
                break;
            case Kind::Button:
            case Kind::StartButton: {
                auto* b = new QPushButton(t, this);
                b->setAutoDefault(false);  // the dialog has no default button
                if (row.kind == Kind::StartButton) {
                    QFont big = b->font();
                    big.setPixelSize(15);
                    big.setBold(true);
                    b->setFont(big);
                }
                w = b;
                break;
            }
            case Kind::Edit:
                w = new QLineEdit(this);
                break;
            case Kind::PathEdit: {
                auto* e = new QLineEdit(this);
                e->setReadOnly(true);  // set only through the choosers and the defaults
                w = e;
                break;
            }
            case Kind::DigitsEdit: {
                auto* e = new QLineEdit(this);
                e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
                w = e;
                break;
            }
            case Kind::Progress: {
                auto* bar = new QProgressBar(this);
                bar->setTextVisible(false);
                w = bar;
                break;
            }
        }
        place(w, row.id, r);
    }

    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        const int ox = 16 + (i / 4) * kChannelColumnDu;
        const int oy = kChannelTopDu + (i % 4) * kChannelPitchDu;
        auto at = [&](const ChannelCell& c) { return du.rect(ox + c.x, oy + c.y, c.w, c.h); };
        auto* label = new QLabel(u8(kChannelLabels[i]), this);
        label->setGeometry(at(kChannelLabel));
        lamps_[size_t(i)] = new kv::pd::ui::ChannelLamp(this);
        place(lamps_[size_t(i)], kv::pd::ui::ctl::ChannelLamp[i], at(kChannelLamp));
        auto* bar = new QProgressBar(this);
        bar->setTextVisible(false);
        place(bar, kv::pd::ui::ctl::ChannelBar[i], at(kChannelBar));
        place(new QLabel(u8(uitext::kNotDownloaded), this), kv::pd::ui::ctl::ChannelText[i], at(kChannelText));
    }
    for (QWidget* f : frames) f->lower();
}

void DownloaderDlg::connectHandlers() {
    auto clicked = [this](int id, void (DownloaderDlg::*handler)()) {
        connect(controlAs<QAbstractButton>(id), &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    clicked(kv::pd::ui::ctl::OpenClose, &DownloaderDlg::OnOpenClose);
    clicked(kv::pd::ui::ctl::FirmwareBrowse, &DownloaderDlg::OnChooseFirmware);
    clicked(kv::pd::ui::ctl::LogSave, &DownloaderDlg::OnChooseLog);
    clicked(kv::pd::ui::ctl::Start, &DownloaderDlg::OnStart);
    clicked(kv::pd::ui::ctl::ConfigBrowse, &DownloaderDlg::OnChooseConfig);
    clicked(kv::pd::ui::ctl::Offline, &DownloaderDlg::OnOfflineToggled);
    clicked(kv::pd::ui::ctl::RollingCode, &DownloaderDlg::OnRollingCodeToggled);
    portList_->onDropDown = [this] { OnPortListDropDown(); };
}

void DownloaderDlg::initDialog() {
    for (QProgressBar* bar : findChildren<QProgressBar*>()) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    for (int id : {kv::pd::ui::ctl::MaxBurnCount, kv::pd::ui::ctl::RollingAddress, kv::pd::ui::ctl::RollingContent})
        control(id)->setEnabled(false);
    auto* check = controlAs<QLineEdit>(kv::pd::ui::ctl::CheckValue);
    check->setReadOnly(true);
    check->clear();
    if (refillPortList() > 0) portList_->setCurrentIndex(0);
    for (int n = 1; n <= CHANNEL_COUNT; ++n) showChannel(n, u8(uitext::kNotDownloaded), LampColour::Grey, 0);
    const QFileInfo config(QDir::current().absoluteFilePath(u8(uitext::kDefaultConfigName)));
    if (config.exists()) controlAs<QLineEdit>(kv::pd::ui::ctl::ConfigPath)->setText(config.absoluteFilePath());
}

int DownloaderDlg::refillPortList() { return kv::qt::fillPortCombo(portList_, options_.portLister(), true); }

void DownloaderDlg::setPortOpenState(bool open) {
    control(kv::pd::ui::ctl::OpenClose)->setProperty("text", u8(open ? uitext::kClose : uitext::kOpen));
    portList_->setEnabled(!open);
}

void DownloaderDlg::showMessage(const QString& text, kv::Severity severity) {
    options_.messenger(text, severity, this);
}

// ---- port ----

void DownloaderDlg::OnPortListDropDown() {
    if (shutDown_) return;
    refillPortList();
}

void DownloaderDlg::OnOpenClose() {
    if (portList_->currentIndex() < 0) {
        portList_->setEnabled(true);
        showMessage(u8(uitext::kSelectPort), kv::Severity::Warning);
        return;
    }
    const std::string name = kv::port::PortNameOfEntry(portList_->itemText(portList_->currentIndex()).toStdString());
    if (port_->IsOpen()) {
        port_->Close();
        setPortOpenState(false);
        return;
    }
    if (port_->Open(name)) {
        setPortOpenState(true);
        return;
    }
    portList_->setEnabled(true);
    showMessage(u8(uitext::kOpenFailedBefore) + QString::fromStdString(name) + u8(uitext::kOpenFailedAfter),
                kv::Severity::Error);
}

void DownloaderDlg::OnDeviceChange() {
    if (shutDown_) return;
    const std::vector<std::string> entries = options_.portLister();
    if (!port_->IsOpen()) {
        kv::qt::fillPortCombo(portList_, entries, true);
        // A port that closed itself (its device went away) leaves the button's
        // caption behind: the window follows the port.
        setPortOpenState(false);
        return;
    }
    const std::string open = port_->PortName();
    for (const std::string& e : entries)
        if (kv::port::PortNameOfEntry(e) == open) return;
    kv::qt::fillPortCombo(portList_, entries, true);
    port_->Close();
    setPortOpenState(false);
    showMessage(u8(uitext::kPortRemoved), kv::Severity::Warning);
}

// ---- configuration ----

void DownloaderDlg::OnOfflineToggled() {
    const bool offline = controlAs<QCheckBox>(kv::pd::ui::ctl::Offline)->isChecked();
    control(kv::pd::ui::ctl::MaxBurnCount)->setEnabled(offline);
    control(kv::pd::ui::ctl::Start)->setProperty("text", u8(offline ? uitext::kStartOffline : uitext::kStartOnline));
}

void DownloaderDlg::OnRollingCodeToggled() {
    const bool on = controlAs<QCheckBox>(kv::pd::ui::ctl::RollingCode)->isChecked();
    control(kv::pd::ui::ctl::RollingAddress)->setEnabled(on);
    control(kv::pd::ui::ctl::RollingContent)->setEnabled(on);
}

void DownloaderDlg::OnChooseFirmware() {
    const QString path = options_.fileChooser(this, Options::ChooserKind::Open,
                                              u8(uitext::kFilterFirmware) + ";;" + u8(uitext::kFilterAll), QString());
    if (path.isEmpty()) return;
    const kv::pd::ui::FileCheck check = kv::pd::ui::checkFirmwareFile(path.toStdString());
    if (!check.accepted) {
        showMessage(QString::fromStdString(check.message), kv::Severity::Warning);
        return;
    }
    controlAs<QLineEdit>(kv::pd::ui::ctl::FirmwarePath)->setText(QFileInfo(path).absoluteFilePath());
}

void DownloaderDlg::OnChooseConfig() {
    const QString path = options_.fileChooser(this, Options::ChooserKind::Open,
                                              u8(uitext::kFilterConfig) + ";;" + u8(uitext::kFilterAll), QString());
    if (path.isEmpty()) return;
    const kv::pd::ui::FileCheck check = kv::pd::ui::checkConfigFile(path.toStdString());
    if (!check.accepted) {
        showMessage(QString::fromStdString(check.message), kv::Severity::Warning);
        return;
    }
    controlAs<QLineEdit>(kv::pd::ui::ctl::ConfigPath)->setText(QFileInfo(path).absoluteFilePath());
}

void DownloaderDlg::OnChooseLog() {
    for (;;) {
        const QString path = options_.fileChooser(this, Options::ChooserKind::Save, u8(uitext::kFilterLog),
                                                  u8(uitext::kLogDefaultSuffix));
        if (path.isEmpty()) return;
        // Cancel on the overwrite question opens the chooser again.
        if (QFileInfo::exists(path) && !options_.question(u8(uitext::kConfirmOverwrite), this)) continue;
        const kv::pd::ui::LogChoice chosen = kv::pd::ui::chooseLogFile(path.toStdString());
        if (!chosen.ok) {
            showMessage(QString::fromStdString(chosen.message), kv::Severity::Error);
            return;
        }
        controlAs<QLineEdit>(kv::pd::ui::ctl::LogPath)->setText(QString::fromStdString(chosen.path));
        return;
    }
}

// ---- run ----

void DownloaderDlg::OnStart() {
    if (shutDown_ || runActive()) return;
    run_->start();
}

bool DownloaderDlg::runActive() const { return run_ && run_->active(); }

void DownloaderDlg::lockControls(bool locked) {
    for (int id : kLockedByRun) control(id)->setEnabled(!locked);
    for (int id : kReadOnlyDuringRun) controlAs<QLineEdit>(id)->setReadOnly(locked);
}

void DownloaderDlg::showChannel(int channel, const QString& text, LampColour lamp, int bar) {
    if (channel < 1 || channel > CHANNEL_COUNT) return;
    const size_t i = size_t(channel - 1);
    keptLamps_[i] = lamp;
    lamps_[i]->setColour(lamp);
    controlAs<QLabel>(kv::pd::ui::ctl::ChannelText[i])->setText(text);
    if (bar >= 0) controlAs<QProgressBar>(kv::pd::ui::ctl::ChannelBar[i])->setValue(bar);
}

void DownloaderDlg::setOverall(int percent) { controlAs<QProgressBar>(kv::pd::ui::ctl::Overall)->setValue(percent); }

void DownloaderDlg::setCheckValueText(const QString& text) {
    controlAs<QLineEdit>(kv::pd::ui::ctl::CheckValue)->setText(text);
}

void DownloaderDlg::resetDisplay() {
    for (int n = 1; n <= CHANNEL_COUNT; ++n) showChannel(n, u8(uitext::kNotDownloaded), LampColour::Grey, 0);
    setOverall(0);
}

// ---- closing ----

bool DownloaderDlg::mayClose() {
    if (!runActive()) return true;
    return options_.question(u8(uitext::kConfirmAbandonRun), this);
}

void DownloaderDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            // Idle: Escape ends the program. A run is never cut off by a key.
            if (!runActive()) reject();
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (runActive()) {
                event->accept();
                return;
            }
            // A focused push button takes Enter as a click; elsewhere Enter ends the program.
            if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
                if (button->isEnabled()) button->click();
            } else {
                accept();
            }
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void DownloaderDlg::accept() {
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
    if (shutDown_) return;
    shutDown_ = true;
    if (hotplug_) hotplug_->stop();
    // Abandon a run: the worker is released from any message box it waits on
    // and joined; nothing reaches the window afterwards.
    if (run_) run_->abandon();
    carrier_->close();
    run_.reset();
}
