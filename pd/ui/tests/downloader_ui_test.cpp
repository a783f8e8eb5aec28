// The KV_PD window, offscreen: its controls, the port, the configuration and
// the file choosers; the runs against the simulated box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "sim/harness/harness.h"
#include "sim/pd/pd_box_model.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/qt/calm_style.h"
#include "common/image/crc16.h"
#include "pd/ui/downloader_dlg.h"
#include "pd/engine/pd_log.h"
#include "common/serial/connection.h"
#include "common/testing/temp_dir.h"
#include "sim/testing/window_testing.h"

// Readable texts in failure messages.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
void PrintTo(const QStringList& l, std::ostream* os) { *os << l.join(" | ").toStdString(); }

namespace fs = std::filesystem;
namespace ctl = kv::pd::ctl;
using kv::pd::CHANNEL_CONTROLS;
using kv::pd::Lamp;

namespace {

QApplication& app() { return kv::qt::testing::windowTestApp("kv_pd_ui_tests"); }

QString q(const char* s) { return QString::fromUtf8(s); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// A pseudo-terminal nobody answers on: a port that opens.
class QuietPort {
public:
    QuietPort() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) path_ = ::ptsname(master_);
    }
    ~QuietPort() { close(); }
    void close() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    const std::string& path() const { return path_; }
    // What the tool has written so far (read away).
    size_t bytesWritten() {
        char buffer[4096];
        size_t total = 0;
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return total;
            total += size_t(n);
        }
    }

private:
    int master_ = -1;
    std::string path_;
};

struct Box {
    QString text;
    kv::Severity severity;
};

struct Chooser {
    DownloaderOptions::ChooserKind kind;
    QString filter;
    QString suffix;
};

// One window with captured message boxes and questions, injected choosers and
// port list, its own port, and a working folder of its own.
class DownloaderWindow : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_FALSE(folder_.empty());
        previousFolder_ = fs::current_path();
        fs::current_path(folder_);
    }
    void TearDown() override {
        dlg_.reset();
        harness_.reset();
        fs::current_path(previousFolder_);
    }

    // The simulated box behind a pseudo-terminal; the port list shows it.
    void startBox(const kv::sim::PdBoxOptions& options, const kv::sim::HarnessOptions& harness = {}) {
        ASSERT_TRUE(kv::qt::testing::startSimulated(std::make_unique<kv::sim::PdBoxModel>(options), harness, harness_,
                                                    box_));
        ports_ = {harness_->toolPath() + " #simulated downloader box"};
    }
    static kv::sim::PdBoxOptions boxWith(const std::string& channels, double speed = 100.0) {
        kv::sim::PdBoxOptions o;
        std::string error;
        EXPECT_TRUE(kv::sim::parseChannelPlans(channels, o.channels, error)) << error;
        o.speed = speed;
        return o;
    }

    // Opens the box's port, chooses a firmware and a configuration file.
    void prepareRun(const std::string& firmwareBytes) {
        ASSERT_EQ(as<QComboBox>(ctl::PortList)->currentIndex(), 0);
        click(ctl::OpenPort);
        ASSERT_TRUE(port_.IsOpen());
        firmware_ = firmwareBytes;
        chosen_ = {QString::fromStdString(writeFile("app.bin", firmwareBytes)),
                   QString::fromStdString(writeFile("line.config", "7\r\n100000\r\n"))};
        click(ctl::FirmwareBrowse);
        click(ctl::ConfigBrowse);
        ASSERT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
    }

    // Presses start and serves the window until the run's worker has ended.
    // `during` runs on the window thread every few milliseconds meanwhile.
    bool runToEnd(const std::function<void()>& during = {}, int limitMs = 30000) {
        runsEnded_ = 0;
        click(ctl::Start);
        return kv::qt::testing::serveUntil([&] { return runsEnded_ != 0; }, limitMs, during);
    }
    // A run to its end whose adapter goes away (the port leaves the list) once
    // channel 2 downloads; true when the run ended after that.
    bool runUnpluggedWhileDownloading() {
        bool removed = false;
        const bool ended = runToEnd([&] {
            if (!removed && channelText(2) == "下载中") {
                removed = true;
                ports_ = {"/dev/ttyUSB9 #another adapter"};
                dlg_->OnDeviceChange();
            }
        });
        return ended && removed;
    }
    bool waitFor(const std::function<bool()>& done, int limitMs = 15000) {
        return QTest::qWaitFor(done, limitMs);
    }
    // Which of the run's locked controls are usable, as 0/1 in the order of
    // the engine's table (disabled, or read-only for the edits).
    std::string locks() {
        std::string out;
        for (const kv::pd::LockedControl& l : kv::pd::RUN_LOCKED_CONTROLS) {
            const bool usable = l.kind == kv::pd::LockKind::Disable ? c(l.id)->isEnabled() : !as<QLineEdit>(l.id)->isReadOnly();
            out += usable ? '1' : '0';
        }
        return out;
    }
    QString channelText(int n) { return textOf(CHANNEL_CONTROLS[size_t(n - 1)].status); }
    int channelBar(int n) { return as<QProgressBar>(CHANNEL_CONTROLS[size_t(n - 1)].bar)->value(); }
    int overall() { return as<QProgressBar>(ctl::OverallProgress)->value(); }

    void openWindow() {
        DownloaderDlg::Options o;
        o.messenger = [this](const QString& t, kv::Severity s, QWidget*) {
            boxes_.push_back({t, s});
            if (dlgMessenger_) dlgMessenger_();
        };
        o.question = [this](const QString& t, QWidget*) {
            questions_.push_back(t);
            const bool answer = answers_.empty() ? true : answers_.front();
            if (!answers_.empty()) answers_.erase(answers_.begin());
            return answer;
        };
        o.fileChooser = [this](QWidget*, DownloaderOptions::ChooserKind kind, const QString& filter,
                               const QString& suffix) {
            choosers_.push_back({kind, filter, suffix});
            if (chosen_.empty()) return QString();
            const QString path = chosen_.front();
            chosen_.erase(chosen_.begin());
            return path;
        };
        if (!systemPorts_) o.portLister = [this] { return ports_; };
        o.port = &port_;
        o.log = &log_;
        o.watchHotplug = systemPorts_;
        o.onRunEnded = [this] { ++runsEnded_; };
        dlg_ = std::make_unique<DownloaderDlg>(std::move(o));
        dlg_->show();
        QCoreApplication::processEvents();
    }

    QWidget* c(int id) { return dlg_->control(id); }
    template <class T>
    T* as(int id) {
        return dlg_->controlAs<T>(id);
    }
    QString textOf(int id) {
        if (auto* e = as<QLineEdit>(id)) return e->text();
        if (auto* l = as<QLabel>(id)) return l->text();
        return as<QAbstractButton>(id)->text();
    }
    void click(int id) { QTest::mouseClick(c(id), Qt::LeftButton); }
    std::string writeFile(const std::string& name, const std::string& content) { return dir_.write(name, content); }
    std::vector<QString> boxTexts() const {
        std::vector<QString> out;
        for (const Box& b : boxes_) out.push_back(b.text);
        return out;
    }

    kv::test_support::TempDir dir_{"kv_pd_ui"};  // the test's own working folder
    const fs::path folder_{dir_.path()};
    fs::path previousFolder_;
    std::vector<std::string> ports_;
    std::vector<QString> chosen_;
    std::vector<bool> answers_;
    std::vector<Chooser> choosers_;
    std::vector<Box> boxes_;
    std::vector<QString> questions_;
    bool systemPorts_ = false;  // the system's port list and hot-plug notices instead of ports_
    kv::serial::Connection port_;
    kv::pd::ProductionLog log_;
    int runsEnded_ = 0;
    std::function<void()> dlgMessenger_;  // runs inside each message box
    std::string firmware_;
    std::unique_ptr<kv::sim::Harness> harness_;
    kv::sim::PdBoxModel* box_ = nullptr;
    std::unique_ptr<DownloaderDlg> dlg_;
};

TEST_F(DownloaderWindow, StartsAsTheDialogWithEveryControlAndTheDefaultConfiguration) {
    writeFile("configFile.config", "7\n100000\n");
    ports_ = {"/dev/ttyUSB1 #second", "/dev/ttyS10 #board", "/dev/ttyS3 #board"};
    openWindow();
    EXPECT_EQ(dlg_->objectName(), "102");
    EXPECT_EQ(dlg_->windowTitle(), "KV_PD_V1.04");
    EXPECT_EQ(dlg_->minimumSize(), dlg_->maximumSize());
    EXPECT_TRUE(dlg_->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dlg_->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(dlg_->windowIcon().isNull());

    // Identifiers and texts.
    const std::pair<int, const char*> texts[] = {
        {1001, "打开"}, {1064, "加密"}, {1065, "使能电源"}, {1063, "离线"}, {1060, "滚动码（UID）"},
        {1006, "浏览"}, {1011, "浏览"}, {1007, "保存"},     {1008, "启动下载"},
    };
    for (const auto& [id, text] : texts) EXPECT_EQ(textOf(id), q(text)) << id;
    QList<QGroupBox*> boxes = dlg_->findChildren<QGroupBox*>();
    std::sort(boxes.begin(), boxes.end(), [](QGroupBox* a, QGroupBox* b) { return a->y() < b->y(); });
    QStringList groups;
    for (QGroupBox* g : boxes) groups << g->title();
    EXPECT_EQ(groups, (QStringList{"串口配置", "下载配置", "文件配置", "状态显示"}));
    QStringList labels;
    for (QLabel* l : dlg_->findChildren<QLabel*>())
        if (l->objectName().isEmpty()) labels << l->text();
    for (const char* l : {"串口号", "最大烧录次数：", "CRC校验值：0x", "Address：0x", "Content：", "下载文件", "配置文件",
                          "日志文件", "通道01", "通道04", "通道05", "通道08"})
        EXPECT_TRUE(labels.contains(q(l))) << l;

    // Start-up state.
    for (int id : {1056, 1061, 1062}) EXPECT_FALSE(c(id)->isEnabled()) << id;
    EXPECT_TRUE(as<QLineEdit>(1066)->isReadOnly());
    EXPECT_EQ(textOf(1066), "");
    for (int id : {1004, 1009, 1005}) EXPECT_TRUE(as<QLineEdit>(id)->isReadOnly()) << id;
    for (int id : {1063, 1064, 1065, 1060}) EXPECT_FALSE(as<QCheckBox>(id)->isChecked()) << id;
    for (int n = 0; n < kv::pd::CHANNEL_COUNT; ++n) {
        EXPECT_EQ(textOf(CHANNEL_CONTROLS[size_t(n)].status), "未下载");
        EXPECT_EQ(as<kv::pd::ui::ChannelLamp>(CHANNEL_CONTROLS[size_t(n)].lamp)->colour(), Lamp::Grey);
        EXPECT_EQ(dlg_->keptLamp(n + 1), Lamp::Grey);
    }
    for (int id : {1010, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1026}) {
        auto* bar = as<QProgressBar>(id);
        ASSERT_NE(bar, nullptr) << id;
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);
    }
    // The list sorted by its text, the first entry selected.
    auto* list = as<QComboBox>(ctl::PortList);
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
    EXPECT_EQ(entries, (QStringList{"/dev/ttyS10 #board", "/dev/ttyS3 #board", "/dev/ttyUSB1 #second"}));
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(textOf(1009), QString::fromStdString((folder_ / "configFile.config").string()));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(DownloaderWindow, PortOpensClosesAndFollowsItsRemoval) {
    QuietPort pty;
    ASSERT_FALSE(pty.path().empty());
    ports_ = {};
    openWindow();
    // No port: asked for one.
    click(ctl::OpenPort);
    ASSERT_EQ(boxTexts(), std::vector<QString>{q("请选择串口号!")});
    EXPECT_TRUE(c(ctl::PortList)->isEnabled());

    // A port that does not open: its name in the message.
    ports_ = {"/dev/kv-no-such-port #gone"};
    dlg_->OnPortListDropDown();
    auto* list = as<QComboBox>(ctl::PortList);
    EXPECT_EQ(list->currentIndex(), -1);  // refreshed: nothing selected
    list->setCurrentIndex(0);
    click(ctl::OpenPort);
    ASSERT_EQ(boxes_.size(), 2u);
    // The original's words, then why: here the device is not there.
    EXPECT_TRUE(boxes_[1].text.startsWith(q("打开串口失败[/dev/kv-no-such-port]!\n"))) << boxes_[1].text.toStdString();
    EXPECT_TRUE(boxes_[1].text.contains("does not exist")) << boxes_[1].text.toStdString();
    EXPECT_EQ(textOf(ctl::OpenPort), "打开");

    // Open and close.
    ports_ = {pty.path() + " #quiet line", "/dev/ttyUSB9 #another adapter"};
    dlg_->OnPortListDropDown();
    list->setCurrentIndex(list->findText(QString::fromStdString(pty.path() + " #quiet line")));
    click(ctl::OpenPort);
    EXPECT_TRUE(port_.IsOpen());
    EXPECT_EQ(textOf(ctl::OpenPort), "关闭");
    EXPECT_FALSE(c(ctl::PortList)->isEnabled());
    click(ctl::OpenPort);
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_EQ(textOf(ctl::OpenPort), "打开");
    EXPECT_TRUE(c(ctl::PortList)->isEnabled());
    click(ctl::OpenPort);
    ASSERT_TRUE(port_.IsOpen());

    // Another adapter goes: nothing visible changes.
    ports_ = {pty.path() + " #quiet line"};
    dlg_->OnDeviceChange();
    EXPECT_TRUE(port_.IsOpen());
    EXPECT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(list->count(), 2);

    // The open port goes: closed, the list refreshed, the message once.
    ports_ = {"/dev/ttyUSB9 #another adapter"};
    dlg_->OnDeviceChange();
    dlg_->OnDeviceChange();
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_EQ(textOf(ctl::OpenPort), "打开");
    EXPECT_TRUE(c(ctl::PortList)->isEnabled());
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_[2].text, q("串口已被移除，请插入串口再试一次!"));
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(list->currentIndex(), -1);

    // A change while closed leaves no selection: Open asks for a port.
    click(ctl::OpenPort);
    EXPECT_EQ(boxes_.back().text, q("请选择串口号!"));
}

// The shared notifier end to end: a published simulator is listed; when it
// goes away with its port open, the window closes the port and says so.
TEST_F(DownloaderWindow, ASimulatorGoingAwayIsSeenThroughTheHotPlugNotice) {
    kv::sim::HarnessOptions published;
    published.publishName = "pd-ui-test-" + std::to_string(::getpid());
    published.description = "simulated box of the window test";
    startBox(boxWith("ok"), published);
    systemPorts_ = true;
    openWindow();
    const QString entry = QString::fromStdString(harness_->toolPath() + " #simulated box of the window test");
    auto* list = as<QComboBox>(ctl::PortList);
    ASSERT_TRUE(waitFor([&] {
        dlg_->OnPortListDropDown();
        return list->findText(entry) >= 0;
    }, 5000));
    list->setCurrentIndex(list->findText(entry));
    click(ctl::OpenPort);
    ASSERT_TRUE(port_.IsOpen());
    harness_.reset();  // the simulator ends: its port is unpublished
    ASSERT_TRUE(waitFor([&] { return !boxes_.empty(); }, 10000));
    EXPECT_EQ(boxTexts(), std::vector<QString>{q("串口已被移除，请插入串口再试一次!")});
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_EQ(textOf(ctl::OpenPort), "打开");
    EXPECT_EQ(list->findText(entry), -1);
}

TEST_F(DownloaderWindow, OptionsEnableTheirFieldsAndOfflineRenamesTheStartButton) {
    openWindow();
    as<QLineEdit>(ctl::MaxBurnCount)->setText("500");
    click(ctl::Offline);
    EXPECT_TRUE(c(ctl::MaxBurnCount)->isEnabled());
    EXPECT_EQ(textOf(ctl::Start), "下载文件");
    click(ctl::Offline);
    EXPECT_FALSE(c(ctl::MaxBurnCount)->isEnabled());
    EXPECT_EQ(textOf(ctl::Start), "启动下载");
    EXPECT_EQ(textOf(ctl::MaxBurnCount), "500");  // the text is kept

    click(ctl::RollingCode);
    EXPECT_TRUE(c(ctl::RollingAddress)->isEnabled());
    EXPECT_TRUE(c(ctl::RollingContent)->isEnabled());
    click(ctl::RollingCode);
    EXPECT_FALSE(c(ctl::RollingAddress)->isEnabled());
    EXPECT_FALSE(c(ctl::RollingContent)->isEnabled());

    // The burn count takes digits only.
    click(ctl::Offline);
    as<QLineEdit>(ctl::MaxBurnCount)->clear();
    QTest::keyClicks(c(ctl::MaxBurnCount), "12a-3");
    EXPECT_EQ(textOf(ctl::MaxBurnCount), "123");
}

TEST_F(DownloaderWindow, FileChoosersCheckTheExtensionExactly) {
    openWindow();
    struct Case {
        int button;
        int field;
        const char* file;
        const char* refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {ctl::FirmwareBrowse, ctl::FirmwarePath, "APP.HEX", "请选择正确的下载文件!"},
        {ctl::FirmwareBrowse, ctl::FirmwarePath, "APP.Bin", "请选择正确的下载文件!"},
        {ctl::FirmwareBrowse, ctl::FirmwarePath, "APP.hex", nullptr},
        {ctl::FirmwareBrowse, ctl::FirmwarePath, "APP.bin", nullptr},
        {ctl::FirmwareBrowse, ctl::FirmwarePath, "firmware", "请选择正确的下载文件!"},
        {ctl::ConfigBrowse, ctl::ConfigPath, "settings.CONFIG", "请选择正确的配置文件!"},
        {ctl::ConfigBrowse, ctl::ConfigPath, "line.config", nullptr},
    };
    for (const Case& k : cases) {
        const QString before = textOf(k.field);
        const QString path = QString::fromStdString(writeFile(k.file, "x"));
        boxes_.clear();
        chosen_ = {path};
        click(k.button);
        if (k.refusal) {
            ASSERT_EQ(boxTexts(), std::vector<QString>{q(k.refusal)}) << k.file;
            EXPECT_EQ(textOf(k.field), before) << k.file;
        } else {
            EXPECT_TRUE(boxes_.empty()) << k.file;
            EXPECT_EQ(textOf(k.field), path) << k.file;
        }
    }
    // Cancel changes nothing.
    chosen_ = {};
    click(ctl::FirmwareBrowse);
    EXPECT_TRUE(textOf(ctl::FirmwarePath).endsWith("APP.bin"));
    ASSERT_GE(choosers_.size(), 2u);
    EXPECT_EQ(choosers_.front().kind, DownloaderOptions::ChooserKind::Open);
    EXPECT_TRUE(choosers_.front().filter.startsWith("(*.hex; *.bin) (*.hex *.bin)"));
    EXPECT_TRUE(choosers_.back().filter.contains("All File"));
}

TEST_F(DownloaderWindow, LogChooserAsksBeforeOverwritingAndCancelReopens) {
    openWindow();
    const std::string existing = writeFile("line.txt", "old records\r\n");
    // Cancel on the question reopens the chooser; cancelling that keeps 1005.
    chosen_ = {QString::fromStdString(existing)};
    answers_ = {false};
    click(ctl::LogSave);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], q("确认是否覆盖文件"));
    ASSERT_EQ(choosers_.size(), 2u);
    EXPECT_EQ(choosers_[0].kind, DownloaderOptions::ChooserKind::Save);
    EXPECT_EQ(choosers_[0].filter, "(*.txt) (*.txt)");
    EXPECT_EQ(choosers_[0].suffix, "txt");
    EXPECT_EQ(textOf(ctl::LogPath), "");
    EXPECT_EQ(fs::file_size(existing), 13u);

    // OK empties the file and shows its path.
    chosen_ = {QString::fromStdString(existing)};
    answers_ = {true};
    click(ctl::LogSave);
    EXPECT_EQ(textOf(ctl::LogPath), QString::fromStdString(existing));
    EXPECT_EQ(fs::file_size(existing), 0u);

    // A new name: no question, the file is created.
    questions_.clear();
    const std::string fresh = (folder_ / "new.txt").string();
    chosen_ = {QString::fromStdString(fresh)};
    click(ctl::LogSave);
    EXPECT_TRUE(questions_.empty());
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(textOf(ctl::LogPath), QString::fromStdString(fresh));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(DownloaderWindow, StartChecksRefuseInOrderAndSendNothing) {
    QuietPort pty;
    ports_ = {pty.path() + " #quiet line"};
    openWindow();
    const std::string firmware = writeFile("app.bin", std::string(64, '\x5A'));
    // Each step fixes the previous refusal; the next check speaks.
    struct Step {
        std::function<void()> fix;
        const char* message;
    };
    const Step steps[] = {
        {[] {}, "请打开串口!"},
        {[&] {
             click(ctl::OpenPort);
             click(ctl::Offline);
         },
         "请填写最大烧写次数!"},
        {[&] {
             as<QLineEdit>(ctl::MaxBurnCount)->setText("100");
             click(ctl::RollingCode);
         },
         "请填写滚动码地址!"},
        // "0x" passes the edit's validator but is no number: refused, naming the field.
        {[&] { as<QLineEdit>(ctl::RollingAddress)->setText("0x"); }, "请填写滚动码内容!"},
        {[&] { as<QLineEdit>(ctl::RollingContent)->setText("0102"); }, "请填写正确的滚动码地址!"},
        {[&] { as<QLineEdit>(ctl::RollingAddress)->setText("1F00"); }, "请选择下载文件!"},
        {[&] { chosen_ = {QString::fromStdString(firmware)}; click(ctl::FirmwareBrowse); },
         "配置文件读取失败，请选择配置文件!"},
    };
    for (const Step& step : steps) {
        step.fix();
        boxes_.clear();
        click(ctl::Start);
        ASSERT_EQ(boxTexts(), std::vector<QString>{q(step.message)}) << step.message;
        EXPECT_FALSE(dlg_->runActive());
        EXPECT_TRUE(c(ctl::Start)->isEnabled());
    }
    EXPECT_EQ(pty.bytesWritten(), 0u);
    EXPECT_EQ(textOf(ctl::LogPath), "");  // no log file made for a refused start
    EXPECT_FALSE(fs::exists(folder_ / "Log"));
}

// The rolling code's edits take hex only: an optional 0x and up to eight digits.
TEST_F(DownloaderWindow, RollingCodeEditsTakeHexOnly) {
    openWindow();
    click(ctl::RollingCode);
    struct Case {
        int id;
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {
        {ctl::RollingAddress, "0x1G2345678z9", "0x12345678"},
        {ctl::RollingAddress, "-1F 00", "1F00"},
        {ctl::RollingContent, "123456789", "12345678"},
        {ctl::RollingContent, "0XabC", "0XabC"},
    };
    for (const Case& c : cases) {
        auto* edit = as<QLineEdit>(c.id);
        edit->clear();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), c.kept) << c.typed;
    }
}

// The production log: a file that cannot be opened stops the start with a
// message naming it; a record lost at the end is told after the run's own
// message (here: none, a good online run).
TEST_F(DownloaderWindow, ALogThatCannotBeOpenedOrWrittenIsTold) {
    startBox(boxWith("ok"));
    openWindow();
    prepareRun(std::string(100, '\x44'));
    const std::string missing = (folder_ / "no" / "such" / "log.txt").string();
    as<QLineEdit>(ctl::LogPath)->setText(QString::fromStdString(missing));
    click(ctl::Start);
    EXPECT_EQ(boxTexts(), std::vector<QString>{q("创建日志文件失败[" + missing + "]!")});
    EXPECT_FALSE(dlg_->runActive());
    EXPECT_EQ(box_->requests(), 0);

    boxes_.clear();
    as<QLineEdit>(ctl::LogPath)->setText("/dev/full");  // opens, but no record goes in
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(boxTexts(), std::vector<QString>{q("写入日志文件失败[/dev/full]!")});
    EXPECT_TRUE(box_->stored().started);
}

// Enter never ends the program: confirming a number in an edit does nothing,
// on a focused button it presses the button. Escape closes the idle window.
TEST_F(DownloaderWindow, EnterNeverEndsTheWindowAndEscapeClosesItWhenIdle) {
    openWindow();
    click(ctl::Offline);
    auto* count = as<QLineEdit>(ctl::MaxBurnCount);
    count->setFocus();
    QTest::keyClicks(count, "300");
    QTest::keyClick(count, Qt::Key_Return);
    QTest::keyClick(count, Qt::Key_Enter);
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_EQ(count->text(), "300");
    EXPECT_TRUE(boxes_.empty());

    c(ctl::OpenPort)->setFocus();
    QTest::keyClick(c(ctl::OpenPort), Qt::Key_Return);
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_EQ(boxTexts(), std::vector<QString>{q("请选择串口号!")});
    c(ctl::RollingCode)->setFocus();
    QTest::keyClick(c(ctl::RollingCode), Qt::Key_Enter);
    EXPECT_TRUE(dlg_->isVisible());

    QTest::keyClick(dlg_.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_TRUE(questions_.empty());
}

// Tab passes the read-only fields by (the path fields, the check value), and
// they look read-only; a field that becomes editable is reached again.
TEST_F(DownloaderWindow, TabSkipsReadOnlyFields) {
    openWindow();
    dlg_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
    const int readOnly[] = {ctl::FirmwarePath, ctl::ConfigPath, ctl::LogPath, ctl::CheckValue};
    for (int id : readOnly) EXPECT_FALSE(c(id)->focusPolicy() & Qt::TabFocus) << id;
    c(ctl::OpenPort)->setFocus();
    std::vector<QWidget*> reached;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
    }
    for (int id : readOnly) EXPECT_EQ(std::count(reached.begin(), reached.end(), c(id)), 0) << id;
    EXPECT_GT(std::count(reached.begin(), reached.end(), c(ctl::Start)), 0);
    const QPalette shown = c(ctl::CheckValue)->palette();
    EXPECT_EQ(shown.color(QPalette::Base), shown.color(QPalette::Window));

    // 1056 is read-only during a run only: editable again, Tab reaches it.
    click(ctl::Offline);
    dlg_->lockDialog(true);
    EXPECT_FALSE(c(ctl::MaxBurnCount)->focusPolicy() & Qt::TabFocus);
    dlg_->lockDialog(false);
    EXPECT_TRUE(c(ctl::MaxBurnCount)->focusPolicy() & Qt::TabFocus);
    EXPECT_NE(c(ctl::MaxBurnCount)->palette().color(QPalette::Base), shown.color(QPalette::Window));
}

TEST_F(DownloaderWindow, LampsKeepTheirColoursAcrossMinimiseAndRestore) {
    openWindow();
    const Lamp colours[] = {Lamp::Yellow, Lamp::Green, Lamp::Red, Lamp::Grey};
    for (int n = 1; n <= 4; ++n) dlg_->showChannel(n, kv::pd::ChannelDisplay{"x", colours[n - 1], 50});
    dlg_->showMinimized();
    QCoreApplication::processEvents();
    dlg_->showNormal();
    QCoreApplication::processEvents();
    for (int n = 1; n <= 4; ++n) {
        auto* lamp = as<kv::pd::ui::ChannelLamp>(CHANNEL_CONTROLS[size_t(n - 1)].lamp);
        EXPECT_EQ(lamp->colour(), colours[n - 1]) << n;
        EXPECT_EQ(dlg_->keptLamp(n), colours[n - 1]) << n;
        // What is painted: the lamp's middle has its colour's hue.
        const QImage shot = lamp->grab().toImage();
        const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        const QColor base = kv::pd::ui::lampBaseColour(colours[n - 1]);
        EXPECT_LE(std::abs(middle.hsvHue() - base.hsvHue()), 12) << n;
    }
}

// The whole online run as an operator sees it: the dialog locked, the channel
// rows following the box's replies, the check value low byte first, the
// overall bar climbing from the transfer's 30 to 100, the dialog unlocked and
// the record in the default log file.
TEST_F(DownloaderWindow, OnlineRunShowsEveryChannelAndEndsFull) {
    startBox(boxWith("ok,ok,absent,fail@40,ok,ok,ok,ok"));
    openWindow();
    std::string bytes(2500, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + 3);
    prepareRun(bytes);
    const std::string idle = locks();
    ASSERT_EQ(idle, std::string(idle.size(), '1'));

    std::string lockedSeen;
    bool yellowSeen = false;
    std::vector<int> overallSeen;
    ASSERT_TRUE(runToEnd([&] {
        if (lockedSeen.empty() && !c(ctl::Start)->isEnabled()) lockedSeen = locks();
        for (int n = 1; n <= kv::pd::CHANNEL_COUNT; ++n)
            if (channelText(n) == "下载中" && dlg_->keptLamp(n) == Lamp::Yellow && channelBar(n) > 0) yellowSeen = true;
        if (overallSeen.empty() || overallSeen.back() != overall()) overallSeen.push_back(overall());
    }));

    EXPECT_EQ(lockedSeen, std::string(idle.size(), '0'));
    EXPECT_EQ(locks(), idle);
    EXPECT_TRUE(yellowSeen);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
    // The bar only climbs, passes the transfer's end and ends full.
    EXPECT_TRUE(std::is_sorted(overallSeen.begin(), overallSeen.end()));
    EXPECT_TRUE(std::any_of(overallSeen.begin(), overallSeen.end(), [](int p) { return p >= 30 && p < 100; }));
    // The mirror's last word may arrive just after the worker's.
    EXPECT_TRUE(waitFor([&] { return overall() == 100; })) << overall();

    struct Row {
        int channel;
        const char* text;
        Lamp lamp;
    };
    const Row rows[] = {{1, "成功", Lamp::Green}, {2, "成功", Lamp::Green}, {3, "未连接", Lamp::Grey},
                        {4, "失败", Lamp::Red},   {5, "成功", Lamp::Green}, {8, "成功", Lamp::Green}};
    for (const Row& r : rows) {
        EXPECT_EQ(channelText(r.channel), q(r.text)) << r.channel;
        EXPECT_EQ(dlg_->keptLamp(r.channel), r.lamp) << r.channel;
        EXPECT_EQ(as<kv::pd::ui::ChannelLamp>(CHANNEL_CONTROLS[size_t(r.channel - 1)].lamp)->colour(), r.lamp);
    }
    EXPECT_EQ(channelBar(1), 100);
    EXPECT_EQ(channelBar(3), 0);   // not connected: the bar keeps its value
    EXPECT_LE(channelBar(4), 40);  // failed: the bar stays where the channel was last seen

    // 1066: the check value's low byte first.
    const uint16_t crc = kv::image::Crc16X25(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    char expected[8];
    std::snprintf(expected, sizeof expected, "%02X%02X", crc & 0xFF, crc >> 8);
    EXPECT_EQ(textOf(ctl::CheckValue), expected);
    EXPECT_EQ(box_->stored().image, std::vector<uint8_t>(bytes.begin(), bytes.end()));

    // The default log file, shown in 1005, holds the record.
    const QString logPath = textOf(ctl::LogPath);
    EXPECT_TRUE(logPath.contains("Log/Log(KV_PD)_")) << logPath.toStdString();
    std::ifstream in(logPath.toStdString(), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("模式：在线 \r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("通道03的下载结果:未连接 \r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("通道04的下载结果:失败 \r\n"), std::string::npos) << log;
}

TEST_F(DownloaderWindow, OfflineRunEndsWithTheDoneMessage) {
    startBox(boxWith("ok"));
    openWindow();
    prepareRun(std::string(3000, '\x11'));
    click(ctl::Offline);
    as<QLineEdit>(ctl::MaxBurnCount)->setText("5000");
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(boxTexts(), std::vector<QString>{q("文件下载完成!")});
    EXPECT_EQ(boxes_[0].severity, kv::Severity::Information);
    // The mirror's last word may arrive just after the worker's.
    EXPECT_TRUE(waitFor([&] { return overall() == 100; })) << overall();
    EXPECT_EQ(locks(), std::string(kv::pd::RUN_LOCKED_CONTROLS.size(), '1'));
    const kv::sim::PdBoxModel::Stored stored = box_->stored();
    EXPECT_EQ(stored.workMode, 2);
    EXPECT_EQ(stored.maxBurnCount, 5000u);
    EXPECT_FALSE(stored.started);
    for (int n = 1; n <= kv::pd::CHANNEL_COUNT; ++n) EXPECT_EQ(channelText(n), "未下载") << n;
}

// A box that is not the downloader: the message, shown while the worker waits
// with the dialog still locked; afterwards the dialog is free, the bar not full.
TEST_F(DownloaderWindow, RefusedIdentificationIsReportedWhileTheWorkerWaits) {
    kv::sim::PdBoxOptions o = boxWith("ok");
    o.deviceType = 3;
    startBox(o);
    openWindow();
    prepareRun(std::string(100, '\x22'));
    bool lockedWhileShown = false;
    dlgMessenger_ = [&] { lockedWhileShown = dlg_->runActive() && !c(ctl::Start)->isEnabled(); };
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(boxTexts(), std::vector<QString>{q("请连接对应下载器!")});
    EXPECT_TRUE(lockedWhileShown);
    EXPECT_EQ(locks(), std::string(kv::pd::RUN_LOCKED_CONTROLS.size(), '1'));
    EXPECT_LT(overall(), 100);
    EXPECT_EQ(box_->stored().blocks, 0);
    EXPECT_EQ(textOf(ctl::CheckValue), "");
}

// The adapter of the open port goes away in the middle of the polling: the
// window closes the port and says so once; the run fails at its next query
// and ends with the dialog unlocked and the bar short of full.
TEST_F(DownloaderWindow, PortRemovedDuringARunEndsTheRun) {
    startBox(boxWith("ok,stuck@50"));
    openWindow();
    prepareRun(std::string(1500, '\x33'));
    const std::vector<std::string> withBox = ports_;
    ASSERT_TRUE(runUnpluggedWhileDownloading());
    // The record written without a channel line is said too.
    ASSERT_EQ(boxTexts(), (std::vector<QString>{q("串口已被移除，请插入串口再试一次!"), q("查询下载状态错误!"),
                                                q("日志已写入，但本次记录没有通道的下载结果!")}));
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_EQ(textOf(ctl::OpenPort), "打开");
    EXPECT_EQ(locks(), std::string(kv::pd::RUN_LOCKED_CONTROLS.size(), '1'));
    EXPECT_LT(overall(), 100);
    // The cut-off channel says so.
    EXPECT_EQ(dlg_->keptLamp(2), Lamp::Grey);
    EXPECT_EQ(channelText(2), q("已中止"));
}

// Boxes come one at a time. Each box here is "up" for a while (a nested
// event loop, as a real box runs): the removal notice and the run's failed
// query come while another box is up, and wait for it.
TEST_F(DownloaderWindow, MessageBoxesNeverLieOnTopOfEachOther) {
    startBox(boxWith("ok,stuck@50"));
    openWindow();
    prepareRun(std::string(1500, '\x66'));
    int up = 0;
    int mostUp = 0;
    dlgMessenger_ = [&] {
        mostUp = std::max(mostUp, ++up);
        QEventLoop shown;
        QTimer::singleShot(300, &shown, &QEventLoop::quit);
        shown.exec();
        --up;
    };
    ASSERT_TRUE(runUnpluggedWhileDownloading());
    ASSERT_TRUE(kv::qt::testing::serveUntil([&] { return !dlg_->messageBoxUp(); }, 5000));
    EXPECT_EQ(mostUp, 1);
    EXPECT_EQ(boxTexts(), (std::vector<QString>{q("串口已被移除，请插入串口再试一次!"), q("查询下载状态错误!"),
                                                q("日志已写入，但本次记录没有通道的下载结果!")}));
}

// A stuck channel keeps an online run polling: Escape asks, Cancel keeps the
// run, OK ends it as cancelled while the window stays and can run again; the
// cut-off channel shows it was stopped, no record is written. The window then
// closes at once.
TEST_F(DownloaderWindow, EscapeStopsARunAndTheWindowStays) {
    startBox(boxWith("ok,stuck@50"));
    openWindow();
    prepareRun(std::string(1500, '\x77'));
    click(ctl::Start);
    ASSERT_TRUE(waitFor([&] { return channelText(2) == "下载中" && channelText(1) == "成功"; }));

    answers_ = {false};
    QTest::keyClick(dlg_.get(), Qt::Key_Escape);
    ASSERT_EQ(questions_, std::vector<QString>{q("下载正在进行，确认要中止下载吗？")});
    QTest::qWait(700);
    EXPECT_TRUE(dlg_->runActive());

    answers_ = {true};
    QTest::keyClick(dlg_.get(), Qt::Key_Escape);
    EXPECT_EQ(questions_.size(), 2u);
    ASSERT_TRUE(kv::qt::testing::serveUntil([&] { return runsEnded_ != 0; }, 10000));
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_FALSE(dlg_->runActive());
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
    EXPECT_EQ(channelText(2), q("已中止"));
    EXPECT_EQ(dlg_->keptLamp(2), Lamp::Grey);
    EXPECT_EQ(channelBar(2), 50);  // how far it had come
    EXPECT_EQ(channelText(1), q("成功"));
    EXPECT_EQ(locks(), std::string(kv::pd::RUN_LOCKED_CONTROLS.size(), '1'));
    EXPECT_TRUE(port_.IsOpen());
    EXPECT_FALSE(fs::exists(textOf(ctl::LogPath).toStdString()) &&
                 fs::file_size(textOf(ctl::LogPath).toStdString()) > 0);  // no record of a stopped run

    // Usable again: a second run starts (and is stopped the same way).
    runsEnded_ = 0;
    click(ctl::Start);
    ASSERT_TRUE(waitFor([&] { return channelText(2) == "下载中"; }));
    answers_ = {true};
    QTest::keyClick(dlg_.get(), Qt::Key_Escape);
    ASSERT_TRUE(kv::qt::testing::serveUntil([&] { return runsEnded_ != 0; }, 10000));

    QElapsedTimer closing;
    closing.start();
    QTest::keyClick(dlg_.get(), Qt::Key_Escape);  // idle now: closes
    EXPECT_FALSE(dlg_->isVisible());
    dlg_.reset();
    const qint64 closeMs = closing.elapsed();
    std::printf("window closed after a stopped run in %lld ms\n", static_cast<long long>(closeMs));
    RecordProperty("close_after_stop_ms", static_cast<int>(closeMs));
    EXPECT_LT(closeMs, 3000);  // a hang detector only
}

// Keys never cut a run off; closing asks, Cancel keeps the run, OK abandons
// it at once, even while the worker waits on a box that has gone silent:
// the window goes and no thread is left behind.
TEST_F(DownloaderWindow, ClosingDuringARunAsksThenAbandonsIt) {
    // Ten exchanges before the polling (identification, configuration, three
    // options, work mode, two blocks, check value, start); the third status
    // query gets no answer.
    kv::sim::HarnessOptions silent;
    std::string error;
    ASSERT_TRUE(kv::sim::parseFaultPlan("silent@13", silent.fault, error)) << error;
    startBox(boxWith("stuck@50", 20.0), silent);
    openWindow();
    prepareRun(std::string(1500, '\x44'));
    click(ctl::Start);
    ASSERT_TRUE(waitFor([&] { return channelText(1) == "下载中"; }));

    answers_ = {false};
    QTest::keyClick(dlg_.get(), Qt::Key_Escape);
    QTest::keyClick(dlg_.get(), Qt::Key_Return);
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(dlg_->runActive());
    EXPECT_EQ(questions_.size(), 1u);  // Escape asked to stop the run; Cancel kept it

    answers_ = {false};
    dlg_->close();
    ASSERT_EQ(questions_.size(), 2u);
    EXPECT_EQ(questions_[1], q("下载正在进行，确认要中止下载并退出吗？"));
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(dlg_->runActive());

    // The worker is inside the unanswered query now.
    ASSERT_TRUE(waitFor([&] { return box_->requests() >= 13; }));
    QTest::qWait(300);
    answers_ = {true};
    QElapsedTimer closing;
    closing.start();
    dlg_->close();
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_FALSE(dlg_->runActive());
    dlg_.reset();
    const qint64 closeMs = closing.elapsed();
    std::printf("window closed during a silent exchange in %lld ms\n", static_cast<long long>(closeMs));
    RecordProperty("close_during_run_ms", static_cast<int>(closeMs));
    EXPECT_LT(closeMs, 3000);  // a hang detector: a reply limit alone is 3000 ms
    const int requests = box_->requests();
    QTest::qWait(700);
    EXPECT_EQ(box_->requests(), requests);  // nobody polls any more
    EXPECT_EQ(runsEnded_, 0);               // nothing reached the window afterwards
    EXPECT_TRUE(boxes_.empty());
}

// An online run with eight channels updating every 500 ms ends with the
// overall bar full, and the window thread keeps serving its events meanwhile.
TEST_F(DownloaderWindow, OnlineRunOfEightChannelsKeepsTheWindowServing) {
    startBox(boxWith("ok,ok,ok,ok,ok,ok,ok,ok", 25.0));
    openWindow();
    prepareRun(std::string(20000, '\x55'));

    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
    gap.start();
    tick.start();
    ASSERT_TRUE(runToEnd());
    tick.stop();
    // The mirror's last word may arrive just after the worker's.
    EXPECT_TRUE(waitFor([&] { return overall() == 100; })) << overall();
    // A hang detector: the channels climb for 4 s, a window blocked by the
    // run would not have served its events for that long.
    EXPECT_LT(longest, 1000);
}

}  // namespace
