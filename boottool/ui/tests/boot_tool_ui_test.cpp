// The KV_BootTool window, offscreen, against the simulated chip on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"
#include "boottool/image/firmware_image.h"
#include "boottool/image/sample_hex.h"
#include "boottool/ui/about_dlg.h"
#include "boottool/ui/boot_tool_dlg.h"
#include "boottool/ui/page1_dlg.h"
#include "boottool/ui/page2_dlg.h"
#include "common/qt/calm_style.h"
#include "common/qt/engine_thread.h"
#include "common/testing/temp_dir.h"
#include "sim/boot/boot_chip_model.h"
#include "sim/harness/harness.h"
#include "sim/testing/window_testing.h"

namespace fs = std::filesystem;
using kv::boot::BoxOwner;
namespace ctl = kv::boot::ctl;
namespace text = kv::boot::text;

namespace {

QApplication& app() { return kv::qt::testing::windowTestApp("kv_boot_ui_tests"); }

QString q(const char* s) { return QString::fromUtf8(s); }
QString shown(const char* s) { return displayText(s); }

struct Box {
    QString text;
    BoxOwner owner;
    kv::Severity severity;
};

// One window with captured message boxes, an injected file chooser and port
// list, and (when asked) a simulated chip behind a pseudo-terminal.
class BootToolWindow : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        dlg_.reset();
        harness_.reset();
    }

    void startChip(const std::string& model) {
        kv::sim::BootChipConfig cfg;
        cfg.model = model;
        startChip(cfg);
    }
    void startChip(const kv::sim::BootChipConfig& cfg, const kv::sim::HarnessOptions& options = {}) {
        ASSERT_TRUE(kv::qt::testing::startSimulated(std::make_unique<kv::sim::BootChipModel>(cfg), options, harness_,
                                                    chip_));
        ports_ = {harness_->toolPath() + " #simulated " + cfg.model + " boot loader"};
    }

    void openWindow() {
        CZEPH_BootToolDlg::Options o;
        if (!windowBoxes_) {
            o.messenger = [this](const QString& t, BoxOwner owner, kv::Severity severity, QWidget*) {
                boxes_.push_back({t, owner, severity});
            };
        }
        o.fileChooser = [this](QWidget*, const QString& filter) {
            filters_.push_back(filter);
            return chosen_;
        };
        o.portLister = [this] { return ports_; };
        o.workingFolder = folder_.string();
        o.watchHotplug = false;
        dlg_ = std::make_unique<CZEPH_BootToolDlg>(std::move(o));
        dlg_->show();
        settle();
    }

    // Lets the engine thread finish what it was given and the window apply it.
    // (The engine may wait on the window thread meanwhile: keep serving it.)
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->engineThread().busy(); }, 20000));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QWidget* c(int id) { return dlg_->control(id); }
    template <class T>
    T* as(int id) {
        return dlg_->controlAs<T>(id);
    }
    QString status() { return dlg_->page1()->statusWindow()->toPlainText(); }
    bool waitStatus(const char* piece, int ms = 8000) {
        return QTest::qWaitFor([&] { return status().contains(shown(piece)); }, ms);
    }
    void click(int id) { QTest::mouseClick(c(id), Qt::LeftButton); }

    void selectModel(const QString& model) {
        auto* mcu = as<QComboBox>(ctl::McuType);
        const int i = mcu->findText(model);
        ASSERT_GE(i, 1);
        mcu->setCurrentIndex(i);
        dlg_->OnMcuTypeChange(i);
        settle();
    }

    // Which of the buttons of the state table are enabled, as a string of 0/1
    // in the order Open Close MCU port baud DTR Erase Download Verify Run Auto.
    std::string layout() {
        std::string s;
        for (int id : {ctl::Open, ctl::Close, ctl::McuType, ctl::PortList, ctl::BaudRate, ctl::DtrBox, ctl::Erase,
                       ctl::Download, ctl::Verify, ctl::RunApp, ctl::AutoDownload})
            s += c(id)->isEnabled() ? '1' : '0';
        return s;
    }

    std::string writeFile(const std::string& name, const std::string& content) { return dir_.write(name, content); }

    void connect(const std::string& model, const QString& baud) {
        selectModel(QString::fromStdString(model));
        as<QComboBox>(ctl::PortList)->setCurrentIndex(0);
        auto* b = as<QComboBox>(ctl::BaudRate);
        b->setCurrentIndex(b->findText(baud));
        click(ctl::Open);
        ASSERT_TRUE(waitStatus(text::kConnectOk))
            << status().toStdString() << (boxes_.empty() ? "" : boxes_.front().text.toStdString());
        settle();
    }

    // A paced chip (its replies take the time of the wire) of `model`, the
    // window connected to it at `baud` with a code file of `bytes` bytes
    // loaded: an Auto Download then runs long enough to act in the middle.
    void connectPacedWithCode(const std::string& model, const QString& baud, uint32_t bytes) {
        kv::sim::BootChipConfig cfg;
        cfg.model = model;
        kv::sim::HarnessOptions paced;
        paced.pace = true;
        startChip(cfg, paced);
        openWindow();
        chosen_ = QString::fromStdString(writeFile("app.hex", kv::boot::MakeSampleHex(0, bytes)));
        click(ctl::CodeFile);
        settle();
        connect(model, baud);
    }

    kv::test_support::TempDir dir_{"kv_boot_ui"};  // the test's own working folder
    const fs::path folder_{dir_.path()};
    std::vector<std::string> ports_;
    QString chosen_;
    std::vector<QString> filters_;
    std::vector<Box> boxes_;
    bool windowBoxes_ = false;  // the window's own message boxes instead of the captured ones
    std::unique_ptr<kv::sim::Harness> harness_;
    kv::sim::BootChipModel* chip_ = nullptr;
    std::unique_ptr<CZEPH_BootToolDlg> dlg_;
};

constexpr const char* kIdle = "10111100000";
constexpr const char* kWaiting = "01000100000";
constexpr const char* kConnected = "01000111111";

TEST_F(BootToolWindow, StartsWithTheTemplateStateAndReportsMissingPorts) {
    ports_ = {};
    openWindow();
    EXPECT_EQ(dlg_->windowTitle(), "KV_BootTool_V4.4");
    EXPECT_EQ(dlg_->minimumSize(), dlg_->maximumSize());

    auto* baud = as<QComboBox>(ctl::BaudRate);
    QStringList rates;
    for (int i = 0; i < baud->count(); ++i) rates << baud->itemText(i);
    EXPECT_EQ(rates, (QStringList{"2400", "4800", "9600", "19200", "38400", "57600", "115200", "256000"}));
    EXPECT_EQ(baud->currentText(), "115200");
    auto* mcu = as<QComboBox>(ctl::McuType);
    EXPECT_EQ(mcu->currentText(), "Select MCU");
    EXPECT_EQ(mcu->count(), 17);
    EXPECT_TRUE(as<QCheckBox>(ctl::CodeCheck)->isChecked());
    EXPECT_FALSE(as<QCheckBox>(ctl::DataCheck)->isChecked());
    EXPECT_EQ(layout(), kIdle);
    EXPECT_TRUE(c(ctl::CodeFile)->isEnabled());
    EXPECT_TRUE(c(ctl::CodePath)->isEnabled());
    EXPECT_FALSE(c(ctl::DataFile)->isEnabled());
    EXPECT_FALSE(c(ctl::DataPath)->isEnabled());
    EXPECT_TRUE(c(ctl::EepromCheck)->isEnabled());
    EXPECT_EQ(status(), shown(text::kSelectConfig));
    EXPECT_EQ(as<QLabel>(1082)->text(), "");  // "CCrc" gave way to the empty field
    EXPECT_EQ(as<QLabel>(1088)->text(), "");

    // No port: the message, an empty list.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, q(text::kListPortsFailed));
    EXPECT_EQ(as<QComboBox>(ctl::PortList)->count(), 0);

    // Texts and look of the template.
    EXPECT_EQ(as<QPushButton>(ctl::Download)->text(), "Download ");
    EXPECT_EQ(c(ctl::DtrBox)->toolTip(), "USB to TTL module must have DTR flow control");
    EXPECT_EQ(c(ctl::AutoDownload)->palette().color(QPalette::Active, QPalette::ButtonText), QColor(0, 255, 0));
    EXPECT_EQ(c(ctl::AutoDownload)->font().pointSize(), 18);
    EXPECT_EQ(dlg_->page1()->statusWindow()->font().family(), "Arial");
    EXPECT_TRUE(dlg_->page1()->statusWindow()->isReadOnly());
    EXPECT_TRUE(dlg_->page1()->pageStatus()->isHidden());
    EXPECT_EQ(dlg_->page1()->pageStatus()->text(), "Not Run.");

    // Page 2 as created.
    CPage2_Dlg* p2 = dlg_->page2();
    EXPECT_EQ(p2->txLength()->text(), "0");
    EXPECT_EQ(p2->rxLength()->text(), "0");
    EXPECT_TRUE(p2->sendCmd()->isEnabled());
    EXPECT_FALSE(p2->scriptPath()->isEnabled());
    EXPECT_TRUE(p2->replyText()->isReadOnly());
    EXPECT_EQ(p2->findChild<QPushButton*>("1050")->text(), "Clear Data");
    EXPECT_EQ(dlg_->findChild<QPushButton*>("1050", Qt::FindDirectChildrenOnly)->text(), "Clear Window");

    // Every control of the template is there by its identifier.
    for (int id : {1039, 1030, 1001, 1032, 1003, 1100, 1034, 1002, 1052, 1009, 1010, 1041, 1011, 1006, 1027, 1023,
                   1022, 1083, 1084, 1090, 1075, 1042, 1026, 1081, 1082, 1025, 1085, 1087, 1088, 1086, 1040, 1012})
        EXPECT_NE(dlg_->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly), nullptr) << id;
}

// Every control that lies on a group box stays inside its frame, below its
// title: none covers a frame line (the picture lies beneath everything).
TEST_F(BootToolWindow, ControlsStayInsideTheirGroupFrames) {
    openWindow();
    for (QGroupBox* g : dlg_->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QPoint at = g->pos();
        const QRect frame = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, g)
                                .translated(at);
        const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g)
                                .translated(at);
        // Inside the frame lines and below the title.
        QRect inside = frame.adjusted(1, 1, -1, -1);
        inside.setTop(std::max(inside.top(), label.bottom() + 1));
        for (QWidget* w : dlg_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (w == g || qobject_cast<QGroupBox*>(w) || w == c(1100) || !w->geometry().intersects(g->geometry()))
                continue;
            EXPECT_TRUE(inside.contains(w->geometry()))
                << w->objectName().toStdString() << " at " << w->x() << "," << w->y() << " " << w->width() << "x"
                << w->height() << " leaves " << g->title().toStdString() << " (inside " << inside.x() << ","
                << inside.y() << " " << inside.width() << "x" << inside.height() << ")";
        }
    }
}

// The port list opens as wide as its longest entry; the closed box keeps its size.
TEST_F(BootToolWindow, PortListOpensAsWideAsItsEntries) {
    ports_ = {"/dev/pts/0 #simulated KV6110 boot loader", "/dev/ttyS0 #serial port"};
    openWindow();
    auto* list = as<QComboBox>(ctl::PortList);
    const QSize closed = list->size();
    list->showPopup();
    settle();
    QWidget* popup = list->view()->window();
    ASSERT_TRUE(popup->isVisible());
    const int textWidth = list->view()->fontMetrics().horizontalAdvance(q(ports_[0].c_str()));
    EXPECT_GT(list->view()->viewport()->width(), textWidth);
    EXPECT_EQ(list->size(), closed);
    list->hidePopup();
    // The closed box shows its whole entry as its tooltip.
    list->setCurrentIndex(1);
    EXPECT_EQ(list->toolTip(), q(ports_[1].c_str()));
}

// Enter never ends the program: in an edit it does nothing, on a focused
// button it presses it. Escape does nothing while a connection is wanted and
// closes the idle window.
TEST_F(BootToolWindow, EnterPressesFocusedButtonsAndEscapeClosesOnlyWhenIdle) {
    startChip("KV6110");
    openWindow();
    c(ctl::CodePath)->setFocus();
    QTest::keyClick(c(ctl::CodePath), Qt::Key_Return);
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(filters_.empty());
    chosen_.clear();
    c(ctl::CodeFile)->setFocus();
    QTest::keyClick(c(ctl::CodeFile), Qt::Key_Enter);
    settle();
    EXPECT_EQ(filters_.size(), 1u);  // the chooser opened

    connect("KV6110", "115200");
    QTest::keyClick(dlg_.get(), Qt::Key_Escape);
    QTest::keyClick(dlg_.get(), Qt::Key_Return);
    EXPECT_TRUE(dlg_->isVisible());
    click(ctl::Close);
    settle();
    EXPECT_EQ(layout(), kIdle);
    QTest::keyClick(dlg_.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg_->isVisible());
}

TEST_F(BootToolWindow, AboutBoxFromTheContextMenu) {
    openWindow();
    const QList<QAction*> actions = dlg_->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), "关于 ZEPH_BootTool(&A)...");
    // The box is modal: look at it once it is up, then close it with its button.
    kv::qt::testing::AboutBoxSeen seen;
    kv::qt::testing::readAboutBoxOnceUp<CAboutDlg>(seen, "确定");
    actions[0]->trigger();
    EXPECT_EQ(seen.caption, "关于 KV_BootTool");
    EXPECT_TRUE(seen.labels.contains("Boot Download Tool"));
    EXPECT_TRUE(seen.labels.contains("www.kv-mcu.example"));
}

// KV_BootTool --screenshot --demo-run, as the README's picture is taken: the
// window connects to a published simulated chip, runs an Auto Download and
// renders itself once the application runs.
TEST_F(BootToolWindow, DemoRunPicturesTheEndOfAnAutoDownload) {
    kv::sim::BootChipConfig cfg;
    cfg.model = "KV6110";
    kv::sim::HarnessOptions options;
    options.publishName = "boot-ui-demo-" + std::to_string(::getpid());
    startChip(cfg, options);
    const std::string code = writeFile("app.hex", kv::boot::MakeSampleHex(0, 2048));
    const QString picture = QString::fromStdString((folder_ / "shot.png").string());
    QProcess tool;
    tool.setWorkingDirectory(QString::fromStdString(folder_.string()));
    tool.start(KV_BOOTTOOL_GUI_PATH, {"--screenshot", picture, "--demo-run", "--port",
                                      QString::fromStdString(harness_->toolPath()), "--model", "KV6110", "--code",
                                      QString::fromStdString(code)});
    ASSERT_TRUE(tool.waitForFinished(60000)) << "the demo run did not end";
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_EQ(chip_->runs(), 1);
    const QImage shot(picture);
    EXPECT_FALSE(shot.isNull());

    // A port that is not listed ends at once with a failure.
    QProcess missing;
    missing.setWorkingDirectory(QString::fromStdString(folder_.string()));
    missing.start(KV_BOOTTOOL_GUI_PATH, {"--screenshot", picture + ".2.png", "--demo-run", "--port", "/dev/kv-none",
                                         "--model", "KV6110", "--code", QString::fromStdString(code)});
    ASSERT_TRUE(missing.waitForFinished(30000));
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_FALSE(fs::exists(folder_ / "shot.png.2.png"));
}

// --help and --version answer on stdout without a display (a terminal over
// ssh, a package check), as the command lines do.
TEST(BootToolProgram, HelpAndVersionNeedNoDisplay) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    for (const char* option : {"--version", "--help"}) {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(KV_BOOTTOOL_GUI_PATH, {option});
        ASSERT_TRUE(tool.waitForFinished(30000)) << option;
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << option;
        EXPECT_EQ(tool.exitCode(), 0) << option << ": " << tool.readAllStandardError().toStdString();
        EXPECT_TRUE(tool.readAllStandardOutput().startsWith(option == std::string("--version") ? "KV_BootTool" : "Usage"))
            << option;
    }
}

// The window's own boxes: captioned with the tool's name, the icon telling
// the severity (a chip that reports an impossible flash size is a warning, the
// connection goes on). Each box is closed as soon as it is up.
TEST_F(BootToolWindow, MessageBoxesShowTheirSeverity) {
    struct Seen {
        QString caption, text;
        QMessageBox::Icon icon;
    };
    std::vector<Seen> seen;
    QTimer closer;
    kv::qt::testing::answerMessageBoxes(closer, 10, [&](QMessageBox* box) {
        seen.push_back({box->windowTitle(), box->text(), box->icon()});
        box->accept();
    });
    windowBoxes_ = true;
    ports_.clear();
    openWindow();  // no port to list
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "KV_BootTool");
    EXPECT_EQ(seen[0].text, q(text::kListPortsFailed));
    EXPECT_EQ(seen[0].icon, QMessageBox::Critical);

    dlg_.reset();
    kv::sim::BootChipConfig cfg;
    cfg.model = "KV611W";
    cfg.flashSizeCode = 0x20;
    startChip(cfg);
    openWindow();
    connect("KV611W", "512000");
    ASSERT_EQ(seen.size(), 2u);
    char warning[160];
    std::snprintf(warning, sizeof warning, text::kFlashSizeFormat, 0x20);
    EXPECT_EQ(seen[1].text, q(warning));
    EXPECT_EQ(seen[1].icon, QMessageBox::Warning);
}

TEST_F(BootToolWindow, ClearWindowFollowsTheStatusWindowsFocus) {
    openWindow();
    QPushButton* clear = dlg_->clearWindowButton();
    EXPECT_TRUE(clear->isHidden());
    QApplication::setActiveWindow(dlg_.get());
    dlg_->page1()->statusWindow()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clear->isVisible(); }, 2000));
    QTest::mouseClick(clear, Qt::LeftButton);
    settle();
    EXPECT_EQ(status(), "");
    as<QComboBox>(ctl::McuType)->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clear->isHidden(); }, 2000));
}

TEST_F(BootToolWindow, ModelSelectionSetsRatesAndTheEepromBox) {
    openWindow();
    struct Case {
        const char* model;
        QStringList rates;
        QString selected;
        bool eeprom;
    };
    const QStringList standard{"9600", "38400", "115200", "230400", "460800", "1000000", "2000000"};
    const Case cases[] = {
        {"KV6110", {"38400", "115200"}, "115200", false},
        {"KV611W", {"115200", "512000"}, "115200", true},
        {"KV47A86x", standard, "115200", true},
        {"KV478xF", standard, "115200", false},
    };
    for (const Case& k : cases) {
        selectModel(k.model);
        auto* baud = as<QComboBox>(ctl::BaudRate);
        QStringList rates;
        for (int i = 0; i < baud->count(); ++i) rates << baud->itemText(i);
        EXPECT_EQ(rates, k.rates) << k.model;
        EXPECT_EQ(baud->currentText(), k.selected) << k.model;
        EXPECT_EQ(c(ctl::EepromCheck)->isEnabled(), k.eeprom) << k.model;
    }
    // A checked EEPROM box is cleared by the next choice and enabled again.
    selectModel("KV47A86x");
    QTest::mouseClick(c(ctl::EepromCheck), Qt::LeftButton);
    settle();
    ASSERT_TRUE(as<QCheckBox>(ctl::EepromCheck)->isChecked());
    selectModel("KV611W");
    EXPECT_FALSE(as<QCheckBox>(ctl::EepromCheck)->isChecked());
    EXPECT_TRUE(c(ctl::EepromCheck)->isEnabled());
}

TEST_F(BootToolWindow, DataAndEepromExcludeEachOtherAndShareTheDataFile) {
    openWindow();
    selectModel("KV611W");
    auto* data = as<QCheckBox>(ctl::DataCheck);
    auto* eeprom = as<QCheckBox>(ctl::EepromCheck);
    auto* code = as<QCheckBox>(ctl::CodeCheck);

    QTest::mouseClick(eeprom, Qt::LeftButton);
    EXPECT_TRUE(c(ctl::DataFile)->isEnabled());
    QTest::mouseClick(data, Qt::LeftButton);  // Data clears EEPROM, the file stays enabled
    EXPECT_FALSE(eeprom->isChecked());
    EXPECT_TRUE(c(ctl::DataFile)->isEnabled());
    EXPECT_TRUE(c(ctl::DataPath)->isEnabled());
    QTest::mouseClick(data, Qt::LeftButton);  // neither: the data file goes off
    EXPECT_FALSE(c(ctl::DataFile)->isEnabled());
    EXPECT_FALSE(c(ctl::DataPath)->isEnabled());
    QTest::mouseClick(code, Qt::LeftButton);
    EXPECT_FALSE(c(ctl::CodeFile)->isEnabled());
    EXPECT_FALSE(c(ctl::CodePath)->isEnabled());
    settle();
    // The engine took the boxes over.
    const kv::boot::WindowFields f = dlg_->engine().session().Fields();
    EXPECT_FALSE(f.codeSelected);
    EXPECT_FALSE(f.dataSelected);
    EXPECT_FALSE(f.eepromSelected);
}

TEST_F(BootToolWindow, PortListIsReReadOnDropDownOnlyWhenNotFresh) {
    ports_ = {"/dev/ttyUSB0 #first"};
    openWindow();
    auto* list = as<QComboBox>(ctl::PortList);
    EXPECT_EQ(list->currentText(), "/dev/ttyUSB0 #first");
    ports_ = {"/dev/ttyUSB1 #second", "/dev/ttyACM0 #third"};
    dlg_->OnPortListDropDown();  // fresh since the start: not re-read
    EXPECT_EQ(list->count(), 1);
    dlg_->engineThread().post([this] { dlg_->engine().Disconnect(); });  // Close makes the list stale
    settle();
    dlg_->OnPortListDropDown();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), "/dev/ttyACM0 #third");  // a sorted list
    EXPECT_EQ(list->currentIndex(), -1);
    ports_ = {};
    dlg_->OnPortListDropDown();  // fresh again: nothing re-read, no message
    EXPECT_EQ(list->count(), 2);
    EXPECT_TRUE(boxes_.empty());

    // A device arriving while idle refills and selects the first entry.
    ports_ = {"/dev/ttyUSB7 #new"};
    dlg_->OnDeviceChange(true);
    EXPECT_EQ(list->currentText(), "/dev/ttyUSB7 #new");
}

TEST_F(BootToolWindow, ConnectAndAutoDownloadThroughTheButtons) {
    startChip("KV6110");
    openWindow();
    const std::string hex = writeFile("app.hex", kv::boot::MakeSampleHex(0, 4000));
    chosen_ = QString::fromStdString(hex);
    click(ctl::CodeFile);
    settle();
    EXPECT_EQ(as<QLineEdit>(ctl::CodePath)->text(), chosen_);
    EXPECT_FALSE(as<QLabel>(1082)->text().isEmpty());

    selectModel("KV6110");
    as<QComboBox>(ctl::PortList)->setCurrentIndex(0);
    click(ctl::Open);
    settle();
    // Open accepted: the header lines and the waiting layout (or already connected).
    EXPECT_TRUE(status().contains("Uart config(baud,data,check,stop): 115200, 8bit, None, 1bit \n"));
    EXPECT_TRUE(layout() == kWaiting || layout() == kConnected) << layout();
    ASSERT_TRUE(waitStatus(text::kConnectOk)) << status().toStdString();
    settle();
    EXPECT_EQ(layout(), kConnected);
    // The connection's result reaches the window thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg_->lastConnectResult().has_value(); }, 5000));
    EXPECT_TRUE(*dlg_->lastConnectResult());

    click(ctl::AutoDownload);
    ASSERT_TRUE(waitStatus(text::kAppRunning, 15000)) << status().toStdString();
    settle();
    EXPECT_EQ(layout(), kIdle);
    EXPECT_TRUE(status().contains(shown("Code OK!  ")));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
    // The chip holds the image.
    const std::vector<uint8_t> bytes = kv::boot::SampleBytes(4000);
    EXPECT_EQ(chip_->readFlash(0, 4000), bytes);
    EXPECT_EQ(chip_->runs(), 1);
}

TEST_F(BootToolWindow, ButtonsFollowEachStepOfAManualRun) {
    startChip("KV6110");
    openWindow();
    chosen_ = QString::fromStdString(writeFile("app.hex", kv::boot::MakeSampleHex(0, 1000)));
    click(ctl::CodeFile);
    settle();
    connect("KV6110", "115200");
    EXPECT_EQ(layout(), kConnected);

    click(ctl::Erase);
    settle();
    EXPECT_TRUE(status().endsWith(shown("1: Erasing .................... OK! \r\n")));
    EXPECT_EQ(layout(), "01000101001");  // Erase, Verify and Run App off

    click(ctl::Download);
    ASSERT_TRUE(waitStatus("2: Downloading ............ Code OK!  \r\n"));
    settle();
    EXPECT_EQ(layout(), kConnected);
    EXPECT_EQ(as<QProgressBar>(ctl::Progress)->value(), 15 * 4 + 40 / 16);  // four blocks of 240, one of 40

    click(ctl::Verify);
    settle();
    EXPECT_TRUE(status().endsWith(shown("3: Verifying ................... OK! \r\n")));
    EXPECT_EQ(layout(), kConnected);

    click(ctl::RunApp);
    settle();
    EXPECT_TRUE(status().contains(shown("4: Running ................... OK! \r\n    App is running! \r\n")));
    // The application's first words are shown too.
    EXPECT_TRUE(status().contains("Hello from KV6110 application"));
    EXPECT_EQ(layout(), "01111100000");  // the port stays open: Close on, Open off
    EXPECT_TRUE(dlg_->engine().link().IsOpen());
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
}

// A button takes the window's choices as they are when it is pressed, also
// when the engine has not yet answered the choice made just before it.
TEST_F(BootToolWindow, ChoicesMadeJustBeforeAButtonGoWithIt) {
    startChip("KV6110");
    openWindow();
    connect("KV6110", "115200");
    chosen_ = QString::fromStdString(writeFile("app.hex", kv::boot::MakeSampleHex(0, 1000)));
    click(ctl::CodeFile);
    click(ctl::Download);  // before the window heard back from the file choice
    ASSERT_TRUE(waitStatus("2: Downloading ............ Code OK!  \r\n")) << status().toStdString();
    settle();
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
    EXPECT_EQ(chip_->readFlash(0, 1000), kv::boot::SampleBytes(1000));
}

TEST_F(BootToolWindow, CloseStopsTheHandshakeLoop) {
    kv::sim::BootChipConfig cfg;
    cfg.model = "KV6110";
    cfg.powerOn = {kv::sim::PowerOnPolicy::Kind::AfterHandshakes, 1000000, 0};  // never answers
    startChip(cfg);
    openWindow();
    selectModel("KV6110");
    click(ctl::Open);
    settle();
    EXPECT_EQ(layout(), kWaiting);
    EXPECT_TRUE(status().endsWith(shown(text::kPowerOnOrReset)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chip_->handshakes() > 3; }, 5000));
    EXPECT_FALSE(dlg_->lastConnectResult().has_value());  // still being made

    click(ctl::Close);
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg_->lastConnectResult().has_value(); }, 5000));
    EXPECT_EQ(dlg_->lastConnectResult()->failure, kv::boot::Failure::Cancelled);
    EXPECT_TRUE(status().endsWith(shown(text::kDisconnected)));
    EXPECT_EQ(layout(), kIdle);
    const int handshakes = chip_->handshakes();
    QTest::qWait(100);
    EXPECT_EQ(chip_->handshakes(), handshakes);  // the loop has ended
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(BootToolWindow, SendCmdWithoutAConnectionTellsThePage) {
    ports_ = {"/dev/ttyUSB0 #adapter"};
    openWindow();
    CPage2_Dlg* p2 = dlg_->page2();
    p2->frameText()->setPlainText("AA0");
    QTest::mouseClick(p2->sendCmd(), Qt::LeftButton);
    settle();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, q(text::kOddDigits));
    p2->frameText()->setPlainText("AA A1 00 55");
    QTest::mouseClick(p2->sendCmd(), Qt::LeftButton);
    settle();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, q(text::kUartError));
    EXPECT_EQ(boxes_[1].owner, BoxOwner::Page);
    EXPECT_EQ(boxes_[1].severity, kv::Severity::Error);
}

TEST_F(BootToolWindow, ConnectedPortRemovedEndsTheConnection) {
    startChip("KV611W");
    openWindow();
    connect("KV611W", "512000");
    EXPECT_EQ(layout(), kConnected);

    // Another device went away: the connection stays.
    dlg_->OnDeviceChange(false);
    settle();
    EXPECT_EQ(layout(), kConnected);
    EXPECT_TRUE(boxes_.empty());

    // The connected port went away.
    ports_ = {"/dev/ttyUSB3 #another adapter"};
    dlg_->OnDeviceChange(false);
    settle();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, q(text::kPortGone));
    EXPECT_EQ(boxes_[0].owner, BoxOwner::MainWindow);
    EXPECT_EQ(status(), "Disconnecting ");
    EXPECT_EQ(layout(), kIdle);
    EXPECT_FALSE(dlg_->engine().link().IsOpen());
    auto* list = as<QComboBox>(ctl::PortList);
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(list->currentIndex(), -1);
    EXPECT_EQ(as<QProgressBar>(ctl::Progress)->value(), 0);
}

TEST_F(BootToolWindow, DebugPageSendsTypedFramesAndScripts) {
    startChip("KV475xA");
    openWindow();
    connect("KV475xA", "115200");
    CPage2_Dlg* p2 = dlg_->page2();

    // A typed identification frame: 4 bytes sent -> Tx length 4; the 24-byte reply.
    p2->frameText()->setPlainText("AA A1 00 55");
    EXPECT_EQ(p2->txLength()->text(), "4");
    QTest::mouseClick(p2->sendCmd(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p2->rxLength()->text() == "24"; }, 5000));
    settle();
    EXPECT_TRUE(p2->replyText()->toPlainText().startsWith("AAA114")) << p2->replyText()->toPlainText().toStdString();

    // A script: a comment line, a blank line, a command, then a faulty line 4.
    const std::string script = writeFile("cmd.txt",
                                         "// identify twice\r\n"
                                         "   \r\n"
                                         "  AA A1 00 55 / the identification\r\n"
                                         "AB 01\r\n"
                                         "AA A1 00 55\r\n");
    QTest::mouseClick(p2->textMode(), Qt::LeftButton);
    EXPECT_TRUE(p2->scriptPath()->isEnabled());
    p2->scriptPath()->edit()->setText(QString::fromStdString(script));
    const size_t before = chip_->commands().size();
    QTest::mouseClick(p2->sendCmd(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes_.empty(); }, 8000));
    settle();
    EXPECT_EQ(boxes_[0].text, q("格式错误：文本(第4行)中,第一个字节不是“AA” !"));
    EXPECT_EQ(boxes_[0].owner, BoxOwner::Page);
    EXPECT_EQ(chip_->commands().size(), before + 1);  // only line 3 went out
    EXPECT_EQ(p2->replyText()->toPlainText().count('\n'), 1);
}

TEST_F(BootToolWindow, FileSelectionRefusesChecksAndLogs) {
    ports_ = {"/dev/ttyUSB0 #adapter"};
    openWindow();
    // A wrong spelling of the extension is refused; the path stays shown.
    chosen_ = QString::fromStdString(writeFile("fw.Hex", kv::boot::MakeSampleHex(0, 64)));
    click(ctl::CodeFile);
    settle();
    ASSERT_EQ(boxes_.size(), 1u) << boxes_.back().text.toStdString();
    EXPECT_EQ(boxes_[0].text, q(text::kSelectHexBin));
    EXPECT_EQ(as<QLineEdit>(ctl::CodePath)->text(), chosen_);
    EXPECT_TRUE(filters_.back().startsWith("Supported Files(*.hex,*.bin) ("));
    EXPECT_EQ(filters_.back(), "Supported Files(*.hex,*.bin) (*.HEX *.BIN *.hex *.bin);;All Files(*.*) (*)");

    // A good file: its CRC beside the path and a log in the working folder.
    boxes_.clear();
    chosen_ = QString::fromStdString(writeFile("fw.hex", kv::boot::MakeSampleHex(0x100, 1000)));
    click(ctl::CodeFile);
    settle();
    EXPECT_TRUE(boxes_.empty());
    kv::boot::FirmwareImage image;
    ASSERT_TRUE(kv::boot::LoadHexImage(chosen_.toStdString(), image, kv::boot::HexKind::Code));
    char crc[8];
    std::snprintf(crc, sizeof crc, "%.4X", image.crcValue);
    EXPECT_EQ(as<QLabel>(1082)->text(), crc);
    EXPECT_TRUE(fs::is_directory(folder_ / "log"));
    EXPECT_FALSE(fs::is_empty(folder_ / "log"));

    // In Text Mode the code file dialog offers scripts.
    QTest::mouseClick(dlg_->page2()->textMode(), Qt::LeftButton);
    chosen_.clear();
    click(ctl::CodeFile);
    settle();
    EXPECT_TRUE(filters_.back().startsWith("Supported Files(*.txt) ("));

    // KV611W: a data image at 0x8E00 lies outside the EEPROM window.
    selectModel("KV611W");
    QTest::mouseClick(c(ctl::EepromCheck), Qt::LeftButton);
    chosen_ = QString::fromStdString(writeFile("ee.hex", kv::boot::MakeSampleHex(0x8E00, 16, 1, false)));
    boxes_.clear();
    click(ctl::DataFile);
    settle();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].text, q(" EEPROM start address error，valid address ：0x8A00~0x8DFC  ！！！"));
    EXPECT_EQ(boxes_[0].owner, BoxOwner::MainWindow);
    EXPECT_EQ(boxes_[0].severity, kv::Severity::Error);
    EXPECT_EQ(boxes_[1].text, q("EEPROM HEX format error ！！！"));
    EXPECT_EQ(boxes_[1].severity, kv::Severity::Error);
    EXPECT_TRUE(filters_.back().startsWith("Supported Files(*.hex) ("));
}

// While the download of an Auto Download runs, every button that sends to the
// chip is disabled (Close is not); Close then acts at once: the port closes,
// the download fails, and neither verify nor run reaches the chip.
TEST_F(BootToolWindow, CloseDuringAutoDownloadStopsBeforeTheRun) {
    connectPacedWithCode("KV6110", "115200", 32 * 1024);
    click(ctl::AutoDownload);
    ASSERT_TRUE(QTest::qWaitFor([&] { return as<QProgressBar>(ctl::Progress)->value() > 30; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(layout(), "01000100000");
    EXPECT_FALSE(dlg_->page2()->sendCmd()->isEnabled());
    click(ctl::RunApp);  // disabled: nothing happens

    click(ctl::Close);
    EXPECT_FALSE(dlg_->engine().link().IsOpen());  // at once, on the window's thread
    ASSERT_TRUE(waitStatus(text::kDisconnected, 20000)) << status().toStdString();
    settle();
    EXPECT_TRUE(status().contains(shown("2: Downloading ............ Code fail!  \r\n"))) << status().toStdString();
    EXPECT_TRUE(status().endsWith(shown(text::kDisconnected)));
    EXPECT_EQ(layout(), kIdle);
    EXPECT_TRUE(dlg_->page2()->sendCmd()->isEnabled());
    for (const kv::sim::BootCommandRecord& r : chip_->commands()) {
        EXPECT_NE(r.code, 0xD8);
        EXPECT_NE(r.code, 0xE3);
    }
    EXPECT_EQ(chip_->runs(), 0);
    // The failed block exchange tells the user as any failed exchange does.
    for (const Box& b : boxes_) EXPECT_EQ(b.text, q(text::kUartError));
}

// Closing the window in the middle of an Auto Download ends everything
// promptly: the worker is released, the port closed, nothing touches the
// window afterwards.
TEST_F(BootToolWindow, ClosingDuringAutoDownloadEndsPromptly) {
    connectPacedWithCode("KV47A86x", "115200", 128 * 1024);
    click(ctl::AutoDownload);
    ASSERT_TRUE(QTest::qWaitFor([&] { return as<QProgressBar>(ctl::Progress)->value() > 100; }, 10000));
    EXPECT_TRUE(dlg_->portTaskPending());

    QElapsedTimer closing;
    closing.start();
    dlg_->close();
    dlg_.reset();
    const qint64 closeMs = closing.elapsed();
    std::printf("window closed during an Auto Download in %lld ms\n", static_cast<long long>(closeMs));
    RecordProperty("close_during_download_ms", static_cast<int>(closeMs));
    EXPECT_LT(closeMs, 3000);  // a hang detector only
    QCoreApplication::processEvents();
}

// An Auto Download of 64 KiB at 460800 into a chip paced at the line rate
// lands whole, and the window thread keeps serving its events meanwhile.
TEST_F(BootToolWindow, AutoDownloadAtAHighRateKeepsTheWindowServing) {
    constexpr uint32_t kSize = 64 * 1024;
    connectPacedWithCode("KV47A86x", "460800", kSize);

    QElapsedTimer run;
    run.start();
    QTest::mouseClick(c(ctl::AutoDownload), Qt::LeftButton);
    const qint64 longest = kv::qt::testing::longestTickGap(
        [&] { return status().contains(shown(text::kAppRunning)) || run.elapsed() > 60000; });
    ASSERT_TRUE(status().contains(shown(text::kAppRunning))) << status().toStdString();
    EXPECT_EQ(chip_->readFlash(0, kSize), kv::boot::SampleBytes(kSize));
    // A hang detector: the image alone takes 1.4 s on the line, a window
    // blocked by the run would not have served its events for that long.
    EXPECT_LT(longest, 1000);
}

}  // namespace
