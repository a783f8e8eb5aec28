// The KV3062 main window (template 102): the port row, the connect button and
// the frame in which the detected board's settings page is shown. The window
// opens and closes the port and shows; the probe, the pages' operations and
// every rule are the engine's (rfconfig/engine).
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/severity.h"
#include "common/qt/dialog_template.h"
#include "common/qt/message_queue.h"

class QLabel;
class QPushButton;
class RfSettingsPage;
class CReceiverDialog;
class CTransmitDialog;

namespace kv::serial {
class Connection;
}
namespace kv::qt {
class EffectCarrier;
class HotplugNotifier;
class PortComboBox;
}  // namespace kv::qt
namespace kv::rf {
// The main window's controls by identifier.
constexpr int CTL_PORT_LIST = 1000;
constexpr int CTL_CONNECT = 1001;
constexpr int CTL_PAGE_FRAME = 1002;

class ConnectWorker;
class RfLink;
class RfPage;
enum class RfBoard;
namespace ui {
class QtRfEffects;
}
}  // namespace kv::rf

// What the window is given; tests inject their own.
struct KV3040Options {
    // Shows a message box with one OK button and returns when it was
    // acknowledged (on the window thread); parent owns the box.
    using MessageFn =
        std::function<void(const QString& text, const QString& caption, kv::Severity severity, QWidget* parent)>;
    // The port list entries ("device #description").
    using PortLister = std::function<std::vector<std::string>()>;

    MessageFn messenger;                    // default: QMessageBox
    PortLister portLister;                  // default: the system's ports and the simulators'
    // The board's connection, made by the program's main; a window given
    // none makes its own.
    kv::serial::Connection* port = nullptr;
    bool watchHotplug = true;               // follow ports coming and going
};

class CKV3040Dialog : public QDialog, public kv::qt::TemplateControls {
    Q_OBJECT
public:
    using Options = KV3040Options;

    explicit CKV3040Dialog(Options options = Options(), QWidget* parent = nullptr);
    ~CKV3040Dialog() override;

    // control(id): the main window's controls by identifier (1000, 1001, 1002).
    QLabel* hint() const { return hint_; }
    CReceiverDialog* receiverPage() const { return receiver_; }
    CTransmitDialog* transmitPage() const { return transmitter_; }
    RfSettingsPage* pageOf(kv::rf::RfBoard board) const;
    kv::serial::Connection& port() { return *port_; }

    // ---- handlers (public so that tests can call the ones the system triggers) ----
    void OnConnect();                    // button 1001
    void OnConnectResult(int deviceType);  // the probe's result, or 0 for the window's own disconnect
    void OnDeviceChange();               // a serial port came or went
    void ShowAbout();

    // Shows a message box through the messenger, owned by this window. Boxes
    // come one at a time: one asked for while another is up follows once that
    // one was answered; `answered` runs then.
    void showMessage(const QString& text, const QString& caption, kv::Severity severity,
                     std::function<void()> answered = {});
    bool messageBoxUp() const { return messages_.boxUp(); }
    // Escape closes the window only while no board is connected and nothing runs.
    void OnEscape();

    // True while the probe runs or a page operation is under way (tests).
    bool busy() const;

    // Ends the workers: releases one waiting on the window, closes the port,
    // joins. Called when the window closes; safe to call twice.
    void shutdown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    friend class kv::rf::ui::QtRfEffects;
    void buildControls();
    void initDialog();
    int refillPortList();  // entries found; none selected
    void closePort();
    void setConnectText(std::string_view text);
    void showMainMessage(std::string_view text);

    Options options_;
    std::unique_ptr<kv::serial::Connection> ownPort_;
    kv::serial::Connection* port_ = nullptr;
    kv::qt::PortComboBox* portList_ = nullptr;
    QPushButton* connect_ = nullptr;
    QLabel* hint_ = nullptr;
    CReceiverDialog* receiver_ = nullptr;
    CTransmitDialog* transmitter_ = nullptr;

    std::unique_ptr<kv::qt::EffectCarrier> carrier_;
    std::unique_ptr<kv::rf::ui::QtRfEffects> effects_;
    std::unique_ptr<kv::rf::RfLink> link_;
    std::unique_ptr<kv::rf::RfPage> transmitterModel_;
    std::unique_ptr<kv::rf::RfPage> receiverModel_;
    std::unique_ptr<kv::rf::ConnectWorker> connectWorker_;
    std::unique_ptr<kv::qt::HotplugNotifier> hotplug_;
    kv::qt::MessageQueue messages_;
    std::optional<int> deferredResult_;  // a probe result that arrived while one was open
    bool connected_ = false;  // a board was detected and its page shown
    bool shutDown_ = false;
};
