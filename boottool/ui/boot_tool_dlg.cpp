#include "boottool/ui/boot_tool_dlg.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QToolTip>

#include <algorithm>

#include "boottool/ui/about_dlg.h"
#include "boottool/ui/boot_app_icon.h"
#include "common/qt/dialog_keys.h"
#include "common/qt/dialog_template.h"
#include "common/qt/drawn_icon.h"
#include "common/qt/dialog_units.h"
#include "common/qt/file_filter.h"
#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"
#include "boottool/engine/chip_catalogue.h"
#include "boottool/engine/debug_console.h"
#include "common/qt/effect_carrier.h"
#include "common/qt/engine_thread.h"
#include "boottool/ui/page1_dlg.h"
#include "boottool/ui/page2_dlg.h"
#include "common/qt/port_combo.h"
#include "boottool/ui/qt_boot_effects.h"
#include "boottool/ui/boot_ui_texts.h"

using kv::boot::BoxOwner;
namespace ctl = kv::boot::ctl;
namespace uitext = kv::boot::uitext;
namespace text = kv::boot::text;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

using kv::qt::ControlKind;
namespace flag = kv::qt::control_flag;

// Template 127, in the template's order.
constexpr kv::qt::TemplateControl kControls[] = {
    {1039, ControlKind::Group, "Port Settings", 7, 7, 134, 87},
    {1030, ControlKind::Label, "Port Number", 15, 20, 42, 8},
    {1001, ControlKind::PortList, "", 57, 17, 51, 50},
    {1032, ControlKind::Label, "MCU Type", 15, 38, 39, 8},
    {1003, ControlKind::DropDown, "", 57, 35, 51, 101},
    // Keeps its place and grows to 200 x 200 pixels, beneath every control.
    {1100, ControlKind::Picture, "", 117, 25, 20, 20, flag::Beneath},
    {1034, ControlKind::Label, "Baud Rate", 15, 55, 42, 8},
    {1002, ControlKind::DropDown, "", 57, 52, 51, 75},
    {1052, ControlKind::Check, "DTR", 113, 52, 27, 12},
    {1009, ControlKind::Button, "Open", 15, 68, 56, 21},
    {1010, ControlKind::Button, "Close", 78, 68, 56, 21},
    {1041, ControlKind::Group, "Function Area", 7, 98, 134, 100},
    {1011, ControlKind::Button, "Auto Download", 15, 110, 121, 21},
    {1006, ControlKind::Button, "Erase", 15, 136, 56, 21},
    {1027, ControlKind::Button, "Download ", 78, 136, 56, 21},
    {1023, ControlKind::Button, "Verify", 15, 162, 56, 21},
    {1022, ControlKind::Button, "Run App", 78, 162, 56, 21},
    {1083, ControlKind::Check, "Code", 17, 187, 32, 10},
    {1084, ControlKind::Check, "Data", 61, 186, 30, 11},
    {1090, ControlKind::Check, "EEPROM", 99, 186, 38, 11},
    {1075, ControlKind::Tab, "", 142, 7, 253, 195},
    // Shown over the tab while the status window has the focus.
    {1050, ControlKind::Button, "Clear Window", 340, 3, 55, 14, flag::Flat},
    {1042, ControlKind::Group, "File Area", 7, 204, 388, 63},
    {1026, ControlKind::Button, "Code File", 15, 216, 56, 21},
    {1081, ControlKind::Label, "CRC Value:", 74, 224, 37, 8},
    {1082, ControlKind::Label, "CCrc", 113, 224, 24, 8},
    {1025, ControlKind::Edit, "", 146, 221, 241, 13},  // template: 249 wide, over the group's right frame
    {1085, ControlKind::Button, "Data/EEP File", 15, 240, 56, 21},
    {1087, ControlKind::Label, "CRC Value:", 74, 247, 37, 8},
    {1088, ControlKind::Label, "DCrc", 113, 247, 26, 8},
    {1086, ControlKind::Edit, "", 146, 243, 241, 13},  // as 1025
    {1040, ControlKind::Group, "Progress Area", 7, 270, 388, 19},
    // Template: 7, 284, 388, 7, on the group's left edge and over its bottom
    // frame; here inside the frame, below the title, with the File Area's margins.
    {1012, ControlKind::Progress, "", 15, 280, 372, 7},
    {0, ControlKind::Label, uitext::kWebAddress, 171, 299, 70, 8, 0, "web"},
};
constexpr int kClearWindow = 1050;
constexpr int kPicture = 1100;
constexpr int kTab = 1075;

constexpr int kDialogWidthDu = 403;
constexpr int kDialogHeightDu = 308;
constexpr int kPictureSizePx = 200;

void defaultMessenger(const QString& message, BoxOwner owner, kv::Severity severity, QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(u8(uitext::kAppName));
    box.setText(message);
    box.setIcon(severity == kv::Severity::Error     ? QMessageBox::Critical
                : severity == kv::Severity::Warning ? QMessageBox::Warning
                                                    : QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    if (owner == BoxOwner::Application) box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

QString defaultFileChooser(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter, nullptr, kv::qt::fileChooserOptions());
}

std::vector<std::string> defaultPortLister() { return kv::boot::ListPortEntries(); }

}  // namespace

CZEPH_BootToolDlg::CZEPH_BootToolDlg(Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    if (!options_.messenger) options_.messenger = defaultMessenger;
    if (!options_.fileChooser) options_.fileChooser = defaultFileChooser;
    if (!options_.portLister) options_.portLister = defaultPortLister;

    carrier_ = std::make_unique<kv::qt::EffectCarrier>();
    effects_ = std::make_unique<kv::boot::ui::QtBootEffects>(*this, *carrier_);
    engine_ = std::make_unique<kv::boot::BootEngine>(*effects_, std::move(options_.link));
    if (!options_.workingFolder.empty()) engine_->setWorkingFolder(options_.workingFolder);
    console_ = std::make_unique<kv::boot::DebugConsole>(*engine_, *effects_);

    buildControls();
    connectHandlers();
    initMainWindow();
    connectWaiter_ = std::make_unique<kv::qt::EngineThread>();
    engineThread_ = std::make_unique<kv::qt::EngineThread>();

    if (options_.watchHotplug) hotplug_ = kv::qt::watchPortChanges(this, [this](bool added) { OnDeviceChange(added); });
}

CZEPH_BootToolDlg::~CZEPH_BootToolDlg() { shutdown(); }

void CZEPH_BootToolDlg::buildControls() {
    const kv::qt::DialogUnits du = kv::qt::setUpTemplateDialog(*this, 127, kDialogWidthDu, kDialogHeightDu);
    setWindowTitle(u8(uitext::kCaption));
    setWindowIcon(kv::qt::drawnIcon(kv::boot::ui::paintAppIcon));

    auto picture = [](const kv::qt::TemplateControl&, QWidget* parent) {
        auto* l = new QLabel(parent);
        l->setPixmap(kv::qt::drawnIconPixmap(32, kv::boot::ui::paintAppIcon));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    };
    controls_ = kv::qt::buildTemplateControls(*this, kControls, du, picture);
    control(kPicture)->resize(kPictureSizePx, kPictureSizePx);
    portList_ = controlAs<kv::qt::PortComboBox>(ctl::PortList);
    mcuList_ = controlAs<QComboBox>(ctl::McuType);
    baudList_ = controlAs<QComboBox>(ctl::BaudRate);
    tabs_ = controlAs<QTabWidget>(kTab);
    progress_ = controlAs<QProgressBar>(ctl::Progress);
    clearWindow_ = controlAs<QPushButton>(kClearWindow);
    clearWindow_->raise();
    if (QLabel* web = findChild<QLabel*>("web", Qt::FindDirectChildrenOnly)) {
        web->resize(qMax(web->width(), web->sizeHint().width()), web->height());
    }

    // Auto Download: Arial 18 point in pure green.
    QFont big("Arial");
    big.setStyleHint(QFont::SansSerif);
    big.setPointSize(18);
    QWidget* autoButton = control(ctl::AutoDownload);
    autoButton->setFont(big);
    QPalette green = autoButton->palette();
    green.setColor(QPalette::Active, QPalette::ButtonText, QColor(0, 255, 0));
    green.setColor(QPalette::Inactive, QPalette::ButtonText, QColor(0, 255, 0));
    autoButton->setPalette(green);

    // The two pages.
    page1_ = new CPage1_Dlg;
    page2_ = new CPage2_Dlg;
    tabs_->addTab(page1_, u8(uitext::kTabStatus));
    tabs_->addTab(page2_, u8(uitext::kTabDebug));
    tabs_->setCurrentIndex(0);
    controls_.insert(ctl::StatusWindow, page1_->statusWindow());
    controls_.insert(ctl::PageStatus, page1_->pageStatus());
    controls_.insert(ctl::SendCmd, page2_->sendCmd());

    // DTR tip: blue on white.
    QWidget* dtr = control(ctl::DtrBox);
    dtr->setToolTip(u8(uitext::kDtrTip));
    QPalette tip = QToolTip::palette();
    tip.setColor(QPalette::ToolTipBase, Qt::white);
    tip.setColor(QPalette::ToolTipText, QColor(0, 0, 255));
    QToolTip::setPalette(tip);

    // The about item: the window's context menu and F1 (a window manager's
    // system menu takes no items).
    auto* about = new QAction(u8(uitext::kAboutMenuItem), this);
    about->setObjectName("aboutAction");
    connect(about, &QAction::triggered, this, &CZEPH_BootToolDlg::ShowAbout);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, &CZEPH_BootToolDlg::ShowAbout);
}

void CZEPH_BootToolDlg::connectHandlers() {
    auto clicked = [this](int id, auto fn) {
        connect(controlAs<QAbstractButton>(id), &QAbstractButton::clicked, this, fn);
    };
    clicked(ctl::Open, [this] {
        const std::string device =
            portList_->currentIndex() >= 0 ? kv::boot::PortNameOfEntry(portList_->currentText().toStdString()) : "";
        kv::boot::ConnectRequest request;
        request.device = device;
        request.modelIndex = mcuList_->currentIndex();
        request.baudText = baudList_->currentText().toStdString();
        request.dtr = controlAs<QCheckBox>(ctl::DtrBox)->isChecked();
        // The handshake runs on the engine's connect worker: the engine thread
        // stays free for Close, the check boxes and the file choices, and the
        // connection's result comes back through the connect waiter.
        lastConnectResult_.reset();
        postPortTask([this, request] {
            const kv::boot::OpResult started = engine_->StartConnection(request);
            if (started) {
                connectWaiter_->post([this] {
                    const kv::boot::OpResult r = engine_->AwaitConnection();
                    carrier_->post([this, r] { lastConnectResult_ = r; });
                });
            }
            return started;
        });
    });
    clicked(ctl::Close, [this] {
        // Close acts at once, also in the middle of an Auto Download or a
        // script: the port closes now, so the running step fails and nothing
        // more reaches the chip; the bookkeeping follows on the engine thread
        // once the running handler has ended.
        engine_->CancelAndClose();
        post([this] { engine_->Disconnect(); });
    });
    clicked(ctl::Erase, [this] { postPortTask([this, c = choices()] { return engine_->EraseSelected(c); }); });
    clicked(ctl::Download, [this] { postPortTask([this, c = choices()] { return engine_->DownloadSelected(c); }); });
    clicked(ctl::Verify, [this] { postPortTask([this, c = choices()] { return engine_->VerifyImage(c); }); });
    clicked(ctl::RunApp, [this] { postPortTask([this, c = choices()] { return engine_->RunApplication(c); }); });
    clicked(ctl::AutoDownload, [this] { postPortTask([this, c = choices()] { return engine_->AutoDownload(c); }); });
    clicked(ctl::CodeFile, [this] { OnCodeFile(); });
    clicked(ctl::DataFile, [this] { OnDataFile(); });
    clicked(ctl::DtrBox, [this] { post([this, c = choices()] { engine_->SetChoices(c); }); });
    clicked(ctl::CodeCheck, [this] { OnCodeCheck(); });
    clicked(ctl::DataCheck, [this] { OnDataCheck(); });
    clicked(ctl::EepromCheck, [this] { OnEepromCheck(); });
    connect(clearWindow_, &QPushButton::clicked, this, &CZEPH_BootToolDlg::OnClearWindow);
    connect(mcuList_, qOverload<int>(&QComboBox::activated), this, &CZEPH_BootToolDlg::OnMcuTypeChange);
    connect(tabs_, &QTabWidget::currentChanged, this, &CZEPH_BootToolDlg::OnTabChange);
    portList_->onDropDown = [this] { OnPortListDropDown(); };
    connect(page1_, &CPage1_Dlg::statusFocusChanged, this, &CZEPH_BootToolDlg::setStatusButtonVisible);

    // Page 2.
    connect(page2_->sendCmd(), &QPushButton::clicked, this, &CZEPH_BootToolDlg::OnSendCmd);
    connect(page2_->clearData(), &QPushButton::clicked, this, [this] { post([this] { console_->OnClearData(); }); });
    connect(page2_->frameText(), &QPlainTextEdit::textChanged, this, [this] {
        page2_->txLength()->setText(
            QString::fromStdString(kv::boot::FrameLengthText(page2_->frameText()->toPlainText().toStdString())));
    });
    page2_->scriptPath()->chooser = [this] {
        return options_.fileChooser(this, kv::qt::fileFilterFromPairs(u8(uitext::kFilterScriptFiles)));
    };
}

void CZEPH_BootToolDlg::initMainWindow() {
    // Template rates until a model is chosen, "115200" selected.
    for (const char* rate : uitext::kTemplateRates) baudList_->addItem(u8(rate));
    baudList_->setCurrentIndex(baudList_->findText(u8(uitext::kDefaultRate)));

    // The engine's part: function buttons off, Send CMD on, the first status
    // line, Code selected with its file controls, Data not.
    engine_->InitMainWindow();
    page2_->txLength()->setText(u8(uitext::kZero));
    page2_->rxLength()->setText(u8(uitext::kZero));

    if (refillPortList() == 0) {
        showMessage(u8(text::kListPortsFailed), BoxOwner::MainWindow, kv::Severity::Error);
    } else {
        portList_->setCurrentIndex(0);
        engine_->PortListFilled();
    }

    for (const std::string& model : kv::boot::FillModelList()) mcuList_->addItem(QString::fromStdString(model));
    mcuList_->setCurrentIndex(0);

    portList_->setFocus();
}

int CZEPH_BootToolDlg::refillPortList() {
    return kv::qt::fillPortCombo(portList_, options_.portLister(), true);
}

void CZEPH_BootToolDlg::post(std::function<void()> task) {
    if (engineThread_) engineThread_->post(std::move(task));
}

void CZEPH_BootToolDlg::postPortTask(std::function<kv::boot::OpResult()> task) {
    // Handlers run on the engine thread, so a button's new state reaches the
    // window only after the handler ran. Until then a second click on a port
    // button is ignored, as the disabled button of a synchronous window would.
    if (portTaskPending_) return;
    portTaskPending_ = true;
    post([this, task = std::move(task)] {
        const kv::boot::OpResult result = task();
        carrier_->post([this, result] {
            lastPortResult_ = result;
            portTaskPending_ = false;
        });
    });
}

kv::boot::WindowFields CZEPH_BootToolDlg::choices() const {
    auto checked = [this](int id) { return controlAs<QCheckBox>(id)->isChecked(); };
    auto textOf = [this](int id) { return controlAs<QLineEdit>(id)->text().toStdString(); };
    kv::boot::WindowFields f;
    f.dtrOption = checked(ctl::DtrBox);
    f.codePath = textOf(ctl::CodePath);
    f.codeSelected = checked(ctl::CodeCheck);
    f.dataSelected = checked(ctl::DataCheck);
    f.dataPath = textOf(ctl::DataPath);
    f.eepromSelected = checked(ctl::EepromCheck);
    return f;
}

bool CZEPH_BootToolDlg::portTaskPending() const { return portTaskPending_; }

void CZEPH_BootToolDlg::showMessage(const QString& message, BoxOwner owner, kv::Severity severity,
                                    std::function<void()> answered) {
    if (shutDown_) {
        if (answered) answered();
        return;
    }
    QWidget* parent = owner == BoxOwner::MainWindow ? static_cast<QWidget*>(this)
                      : owner == BoxOwner::Page     ? static_cast<QWidget*>(page2_)
                                                    : nullptr;
    messages_.show([this, message, owner, severity, parent] { options_.messenger(message, owner, severity, parent); },
                   std::move(answered));
}

void CZEPH_BootToolDlg::OnMcuTypeChange(int index) {
    // The Baud Rate list follows at once, so that an Open right after the
    // change reads the new rate; the engine does the field side in turn.
    const kv::boot::ModelSelection sel = kv::boot::ModelSelectionFor(index);
    baudList_->clear();
    for (const std::string& b : sel.bauds) baudList_->addItem(QString::fromStdString(b));
    baudList_->setCurrentIndex(sel.defaultBaudIndex);
    // The EEPROM box clears at once too: an operation asked for before the
    // engine's fields come back takes the window's choices as they are now.
    controlAs<QCheckBox>(ctl::EepromCheck)->setChecked(false);
    post([this, index, c = choices()] { engine_->ApplyModelSelection(c, index); });
}

void CZEPH_BootToolDlg::OnPortListDropDown() {
    if (shutDown_) return;
    if (engine_->portListFresh()) return;
    if (refillPortList() == 0) {
        showMessage(u8(text::kListPortsFailed), BoxOwner::MainWindow, kv::Severity::Error);
    } else {
        engine_->PortListFilled();
    }
}

void CZEPH_BootToolDlg::OnDeviceChange(bool arrival) {
    if (shutDown_) return;
    if (arrival) {
        if (engine_->connectionWanted()) return;  // the list stays
        if (refillPortList() == 0) {
            showMessage(u8(text::kListPortsFailed), BoxOwner::MainWindow, kv::Severity::Error);
        } else {
            portList_->setCurrentIndex(0);
            engine_->PortListFilled();
        }
        return;
    }
    if (!engine_->connectionWanted()) {
        if (refillPortList() > 0) {
            portList_->setCurrentIndex(0);
            engine_->PortListFilled();
        }
        return;
    }
    // A connection is being made or held: is its port still there?
    if (engine_->ConnectedPortAmong(options_.portLister())) {
        engine_->PortListFilled();
        return;
    }
    post([this] {
        engine_->OnConnectedPortRemoved();
        carrier_->post([this] {
            refillPortList();
            engine_->PortListFilled();
        });
    });
}

void CZEPH_BootToolDlg::OnCodeCheck() {
    const bool on = controlAs<QCheckBox>(ctl::CodeCheck)->isChecked();
    control(ctl::CodeFile)->setEnabled(on);
    control(ctl::CodePath)->setEnabled(on);
    post([this, c = choices()] { engine_->SetChoices(c); });
}

void CZEPH_BootToolDlg::OnDataCheck() { dataFileBoxToggled(ctl::DataCheck, ctl::EepromCheck); }

void CZEPH_BootToolDlg::OnEepromCheck() { dataFileBoxToggled(ctl::EepromCheck, ctl::DataCheck); }

void CZEPH_BootToolDlg::dataFileBoxToggled(int boxId, int otherId) {
    auto* box = controlAs<QCheckBox>(boxId);
    auto* other = controlAs<QCheckBox>(otherId);
    if (box->isChecked()) {
        control(ctl::DataFile)->setEnabled(true);
        control(ctl::DataPath)->setEnabled(true);
        other->setChecked(false);
    } else if (!other->isChecked()) {
        control(ctl::DataFile)->setEnabled(false);
        control(ctl::DataPath)->setEnabled(false);
    }
    post([this, c = choices()] { engine_->SetChoices(c); });
}

void CZEPH_BootToolDlg::OnClearWindow() {
    post([this] { engine_->ClearStatus(); });
}

void CZEPH_BootToolDlg::OnTabChange(int index) { currentTab_ = index; }

void CZEPH_BootToolDlg::setStatusButtonVisible(bool visible) {
    clearWindow_->setVisible(visible);
    if (visible) clearWindow_->raise();
}

void CZEPH_BootToolDlg::OnCodeFile() {
    const bool script = page2_->textMode()->isChecked();
    const QString filter =
        kv::qt::fileFilterFromPairs(u8(script ? uitext::kFilterScriptFiles : uitext::kFilterCodeFiles));
    const std::string path = options_.fileChooser(this, filter).toStdString();
    // The path shows at once (the engine keeps it as well), so that a Download
    // pressed right after takes it with the choices.
    if (!path.empty()) controlAs<QLineEdit>(ctl::CodePath)->setText(QString::fromStdString(path));
    post([this, path, c = choices()] { engine_->SelectCodeFile(c, path); });
}

void CZEPH_BootToolDlg::OnDataFile() {
    const QString filter = kv::qt::fileFilterFromPairs(u8(uitext::kFilterDataFiles));
    const std::string path = options_.fileChooser(this, filter).toStdString();
    if (!path.empty()) controlAs<QLineEdit>(ctl::DataPath)->setText(QString::fromStdString(path));
    post([this, path, c = choices()] { engine_->SelectDataFile(c, path); });
}

void CZEPH_BootToolDlg::OnSendCmd() {
    const bool script = page2_->textMode()->isChecked();
    const std::string frame = page2_->frameText()->toPlainText().toStdString();
    const std::string path = page2_->scriptPath()->path().toStdString();
    postPortTask([this, script, frame, path] { return script ? console_->RunScript(path) : console_->SendCmd(frame); });
}

void CZEPH_BootToolDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CZEPH_BootToolDlg::keyPressEvent(QKeyEvent* event) {
    // Enter presses a focused button and never ends the program; Escape ends
    // it only while nothing runs and no connection is wanted (a stray key in
    // the middle of a download must not cut it off).
    if (kv::qt::handleWindowKey(this, event, [this] {
            if (shutDown_ || portTaskPending() || (engineThread_ && engineThread_->busy()) || engine_->busy() ||
                engine_->connectionWanted())
                return;
            close();
        }))
        return;
    QDialog::keyPressEvent(event);
}

void CZEPH_BootToolDlg::done(int result) {
    shutdown();
    QDialog::done(result);
}

void CZEPH_BootToolDlg::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    if (hotplug_) hotplug_->stop();
    messages_.clear();
    // Release a worker waiting on the window, stop the handshake loop and wake a
    // read that waits on the port; then let the running handler end.
    carrier_->close();
    engine_->CancelAndClose();
    if (engineThread_) engineThread_->stop();
    if (connectWaiter_) connectWaiter_->stop();  // the connect worker ended with the closed port
    console_.reset();
    engine_.reset();  // joins the engine's own workers
}
