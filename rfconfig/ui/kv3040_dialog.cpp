/*
 * Builds the main window from a control template, owns the engine objects behind it, and turns the
 * engine's asynchronous probe into page switches. OnConnect opens the port and starts the connect
 * worker. The worker's result comes back through the effect carrier on the window thread and
 * reaches OnConnectResult, either at once or deferred until open message boxes are answered.
 * Disconnects and port removals call OnConnectResult with 0 to hide the pages. shutdown, run from
 * done or the destructor, stops hotplug, drops queued boxes, closes carrier and port and joins the
 * workers; afterwards the connect, result, device-change, message and Escape handlers return at
 * once.
 */
#include "rfconfig/ui/kv3040_dialog.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>

#include "common/port/port_entry.h"
#include "common/qt/dialog_keys.h"
#include "common/qt/dialog_template.h"
#include "common/qt/drawn_icon.h"
#include "common/qt/dialog_units.h"
#include "common/qt/effect_carrier.h"
#include "common/qt/port_combo.h"
#include "common/serial/connection.h"
#include "rfconfig/engine/rf_engine.h"
#include "rfconfig/ui/about_dialog.h"
#include "rfconfig/ui/qt_rf_effects.h"
#include "rfconfig/ui/receiver_dialog.h"
#include "rfconfig/ui/rf_icon.h"
#include "rfconfig/ui/rf_ui_texts.h"
#include "rfconfig/ui/transmit_dialog.h"

using kv::rf::RfBoard;

namespace {

// Passes pointer and length, so the view need not be null-terminated.
QString u8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

using kv::qt::ControlKind;
namespace flag = kv::qt::control_flag;

// Template 102, in the template's order.
constexpr kv::qt::TemplateControl kControls[] = {
    {0, ControlKind::Group, kv::rf::TEXT_DEVICE_GROUP, 7, 4, 350, 32},
    {0, ControlKind::Label, kv::rf::TEXT_PORT_LABEL, 16, 18, 36, 8},
    {kv::rf::CTL_PORT_LIST, ControlKind::PortList, "", 54, 16, 170, 12, flag::ClosedHeight},
    {kv::rf::CTL_CONNECT, ControlKind::Button, kv::rf::TEXT_CONNECT, 236, 15, 56, 14},
    {kv::rf::CTL_PAGE_FRAME, ControlKind::WhiteBox, "", 7, 44, 350, 205},
    {0, ControlKind::Label, kv::rf::TEXT_HINT, 7, 44, 350, 205, flag::Centred, "hint"},
};

constexpr int kDialogWidthDu = 364;
constexpr int kDialogHeightDu = 259;

// A severity value outside the three cases falls out of the switch and gets no icon.
QMessageBox::Icon iconOf(kv::Severity severity) {
    switch (severity) {
        case kv::Severity::Information:
            return QMessageBox::Information;
        case kv::Severity::Warning:
            return QMessageBox::Warning;
        case kv::Severity::Error:
            return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// Modal: exec returns only after OK, which gives the blocking behaviour the messenger type
// promises.
void defaultMessenger(const QString& text, const QString& caption, kv::Severity severity, QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(iconOf(severity));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

}  // namespace

CKV3040Dialog::CKV3040Dialog(Options options, QWidget* parent) : QDialog(parent), options_(std::move(options)) {
    // Missing callbacks are replaced by defaults here, so later calls never test them.
    if (!options_.messenger) options_.messenger = defaultMessenger;
    if (!options_.portLister) options_.portLister = [] { return kv::port::ListPortEntries(); };
    // Without an injected connection the window owns one; port_ points at whichever applies, and
    // all code below goes through port_.
    if (!options_.port) ownPort_ = std::make_unique<kv::serial::Connection>();
    port_ = options_.port ? options_.port : ownPort_.get();

    // Order matters: the effects need the carrier, the link needs the port, the worker needs the
    // link, and the pages made in initDialog need both link and effects.
    carrier_ = std::make_unique<kv::qt::EffectCarrier>();
    effects_ = std::make_unique<kv::rf::ui::QtRfEffects>(*this, *carrier_);
    link_ = std::make_unique<kv::rf::RfLink>(*port_);
    connectWorker_ = std::make_unique<kv::rf::ConnectWorker>(*link_);

    buildControls();
    initDialog();

    // The callback's argument is ignored; any port change rescans the list.
    if (options_.watchHotplug) hotplug_ = kv::qt::watchPortChanges(this, [this](bool) { OnDeviceChange(); });
}

CKV3040Dialog::~CKV3040Dialog() { shutdown(); }

void CKV3040Dialog::buildControls() {
    // The dialog units derived from the template size convert every control rectangle below to
    // pixels.
    const kv::qt::DialogUnits du = kv::qt::setUpTemplateDialog(*this, 102, kDialogWidthDu, kDialogHeightDu);
    setWindowTitle(u8(kv::rf::TEXT_MAIN_CAPTION));
    setWindowIcon(kv::qt::drawnIcon(kv::rf::ui::paintAppIcon));

    controls_ = kv::qt::buildTemplateControls(*this, kControls, du);
    portList_ = qobject_cast<kv::qt::PortComboBox*>(control(kv::rf::CTL_PORT_LIST));
    connect_ = qobject_cast<QPushButton*>(control(kv::rf::CTL_CONNECT));
    hint_ = findChild<QLabel*>("hint", Qt::FindDirectChildrenOnly);
    connect(connect_, &QPushButton::clicked, this, &CKV3040Dialog::OnConnect);

    // The about item: the window's context menu and F1 (a window manager's
    // system menu takes no items).
    auto* about = new QAction(QString::fromUtf8(kv::rf::uitext::kAboutMenuItem), this);
    about->setObjectName("aboutAction");
    connect(about, &QAction::triggered, this, &CKV3040Dialog::ShowAbout);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, &CKV3040Dialog::ShowAbout);
}

void CKV3040Dialog::initDialog() {
    // The pages: the transmitter's, then the receiver's, created once and hidden.
    transmitterModel_ = std::make_unique<kv::rf::RfPage>(RfBoard::Transmitter, *link_, *effects_);
    receiverModel_ = std::make_unique<kv::rf::RfPage>(RfBoard::Receiver, *link_, *effects_);
    transmitter_ = new CTransmitDialog(*transmitterModel_, this);
    transmitter_->hide();
    receiver_ = new CReceiverDialog(*receiverModel_, this);
    receiver_->hide();

    // refillPortList leaves nothing selected, so the first entry is selected here when at least
    // one exists.
    if (refillPortList() > 0) portList_->setCurrentIndex(0);
    portList_->setFocus();
}

RfSettingsPage* CKV3040Dialog::pageOf(RfBoard board) const {
    return board == RfBoard::Transmitter ? static_cast<RfSettingsPage*>(transmitter_)
                                         : static_cast<RfSettingsPage*>(receiver_);
}

int CKV3040Dialog::refillPortList() { return kv::qt::fillPortCombo(portList_, options_.portLister(), true); }

void CKV3040Dialog::showMessage(const QString& text, const QString& caption, kv::Severity severity,
                                std::function<void()> answered) {
    // After shutdown no box is shown, but answered still runs so that a worker waiting on it is
    // released.
    if (shutDown_) {
        if (answered) answered();
        return;
    }
    // The box lambda captures text and caption by value because it may run later, once an earlier
    // box was answered.
    messages_.show([this, text, caption, severity] { options_.messenger(text, caption, severity, this); },
                   [this, answered = std::move(answered)] {
                       if (answered) answered();
                       // A probe result that came while a box was up is handled once the
                       // boxes before it were answered, so that its message follows them.
                       if (messages_.waiting() == 0 && deferredResult_ && !shutDown_) {
                           // Read and reset before the call, so a box that OnConnectResult itself
                           // queues cannot replay the same result when answered.
                           const int deviceType = *deferredResult_;
                           deferredResult_.reset();
                           OnConnectResult(deviceType);
                       }
                   });
}

void CKV3040Dialog::showMainMessage(std::string_view text) {
    showMessage(u8(text), u8(kv::rf::CAPTION_MAIN), kv::Severity::Warning);
}

void CKV3040Dialog::setConnectText(std::string_view text) { connect_->setText(u8(text)); }

void CKV3040Dialog::closePort() {
    port_->Close();
    connected_ = false;
}

void CKV3040Dialog::OnConnect() {
    if (shutDown_) return;
    // With no entry selected, the list is re-enabled and the user is asked to pick a port; nothing
    // is opened.
    if (portList_->currentIndex() < 0) {
        portList_->setEnabled(true);
        showMainMessage(kv::rf::TEXT_SELECT_PORT);
        return;
    }
    const std::string name = kv::port::PortNameOfEntry(portList_->currentText().toStdString());

    // Connected (also when the board's line hung up under the page): disconnect.
    if (connected_ || port_->IsOpen()) {
        connect_->setEnabled(true);
        closePort();
        // 0 means the window's own disconnect: both pages are hidden.
        OnConnectResult(0);
        setConnectText(kv::rf::TEXT_CONNECT);
        portList_->setEnabled(true);
        return;
    }

    // A failed open leaves list and button enabled and shows the connection's own error text.
    if (const kv::serial::OpenResult opened = port_->Open(name); !opened.ok()) {
        connect_->setEnabled(true);
        portList_->setEnabled(true);
        showMainMessage(opened.text());
        return;
    }
    setConnectText(kv::rf::TEXT_CONNECTING);
    // List and button stay disabled until a result arrives; OnConnectResult re-enables the button,
    // and the list only on failure or disconnect.
    portList_->setEnabled(false);
    connect_->setEnabled(false);
    // The worker hands its result to the window thread and waits until it was handled.
    const bool started = connectWorker_->Start([this](uint8_t deviceType) {
        carrier_->run([this, deviceType] {
            // A result arriving while a box is up is parked in deferredResult_ and replayed by
            // showMessage's answered callback once no box is waiting.
            if (messages_.boxUp()) {
                deferredResult_ = deviceType;  // handled when the open box is closed
            } else {
                OnConnectResult(deviceType);
            }
        });
    });
    if (!started) {
        // The probe of a connection cut short by a removal has not ended yet.
        closePort();
        setConnectText(kv::rf::TEXT_CONNECT);
        connect_->setEnabled(true);
        portList_->setEnabled(true);
    }
}

void CKV3040Dialog::OnConnectResult(int deviceType) {
    if (shutDown_) return;
    // The page takes the frame control's current geometry each time it is shown.
    const QRect frame = control(kv::rf::CTL_PAGE_FRAME)->geometry();
    setConnectText(kv::rf::TEXT_DISCONNECT);
    connect_->setEnabled(true);

    // Both 0 and a nonzero type that BoardOfDeviceType maps to no board give no board here; the
    // two cases are told apart below.
    const std::optional<RfBoard> board =
        deviceType == 0 ? std::nullopt : kv::rf::BoardOfDeviceType(uint8_t(deviceType));
    if (board) {
        connected_ = true;
        RfSettingsPage* shown = pageOf(*board);
        // The other board's page may still be up from an earlier connection, so it is hidden
        // before the matching page is shown and starts its query.
        RfSettingsPage* other = pageOf(*board == RfBoard::Transmitter ? RfBoard::Receiver : RfBoard::Transmitter);
        other->hide();
        shown->setGeometry(frame);
        shown->raise();
        shown->show();
        shown->OnButton(kv::rf::PageOperation::Query);
        return;
    }
    // The 0 case hides both pages and resets the button text; re-enabling the port list is left to
    // the caller.
    if (deviceType == 0) {
        receiver_->hide();
        transmitter_->hide();
        setConnectText(kv::rf::TEXT_CONNECT);
        return;
    }
    // A nonzero type with no board closes the port and shows the engine's outcome message for that
    // type.
    closePort();
    setConnectText(kv::rf::TEXT_CONNECT);
    portList_->setEnabled(true);
    showMainMessage(kv::rf::ConnectOutcome(uint8_t(deviceType)).message);
}

void CKV3040Dialog::OnDeviceChange() {
    if (shutDown_) return;
    const std::vector<std::string> entries = options_.portLister();
    // A probe still running on an opened port also counts as active, not only a shown page.
    const bool active = connected_ || port_->IsOpen() || connectWorker_->Running();
    if (active) {
        // The open port is still listed: nothing changes.
        if (port_->ListedIn(entries)) return;
        // The list is refilled before the pages are reset and the message is queued, so it shows
        // the current ports when it is re-enabled.
        kv::qt::fillPortCombo(portList_, entries, true);
        closePort();
        setConnectText(kv::rf::TEXT_CONNECT);
        portList_->setEnabled(true);
        OnConnectResult(0);
        showMainMessage(kv::rf::TEXT_PORT_REMOVED);
        return;
    }
    kv::qt::fillPortCombo(portList_, entries, true);
}

void CKV3040Dialog::ShowAbout() {
    CAboutDialog about(this);
    about.exec();
}

// Checks every operation of both pages, not only the visible one.
bool CKV3040Dialog::busy() const {
    if (connectWorker_->Running()) return true;
    for (kv::rf::PageOperation op : kv::rf::PAGE_OPERATIONS)
        if (transmitterModel_->Running(op) || receiverModel_->Running(op)) return true;
    return false;
}

void CKV3040Dialog::keyPressEvent(QKeyEvent* event) {
    // A key the helper reports as handled skips QDialog's default handling, which would reject the
    // dialog on Escape.
    if (kv::qt::handleWindowKey(this, event, [this] { OnEscape(); })) return;
    QDialog::keyPressEvent(event);
}

void CKV3040Dialog::OnEscape() {
    // A connected board, the probe or a page operation keep the window open.
    if (shutDown_ || busy() || connected_ || port_->IsOpen()) return;
    close();
}

void CKV3040Dialog::done(int result) {
    // QDialog's accept and reject both end in done, so the workers are stopped before the dialog
    // finishes.
    shutdown();
    QDialog::done(result);
}

void CKV3040Dialog::shutdown() {
    // shutDown_ is set first so that handlers reached during the joins below return at once.
    if (shutDown_) return;
    shutDown_ = true;
    if (hotplug_) hotplug_->stop();
    messages_.clear();
    // Release a worker waiting on the window, wake a read that waits on the
    // port, then let the workers end.
    carrier_->close();
    port_->Close();
    // The joins come last because each worker may have been blocked on the carrier or on a port
    // read, both released above.
    connectWorker_->Join();
    transmitterModel_->Join();
    receiverModel_->Join();
}
