// The KV3062 window, offscreen, against a simulated RF board on a pseudo-terminal.
#include <gtest/gtest.h>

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
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rfconfig/ui/about_dialog.h"
#include "common/qt/calm_style.h"
#include "common/qt/dialog_units.h"
#include "sim/harness/harness.h"
#include "sim/rf/rf_board_model.h"
#include "rfconfig/ui/kv3040_dialog.h"
#include "rfconfig/ui/receiver_dialog.h"
#include "rfconfig/engine/rf_engine.h"
#include "common/serial/connection.h"
#include "rfconfig/ui/transmit_dialog.h"
#include "sim/testing/window_testing.h"

using namespace kv::rf;

namespace {

QApplication& app() { return kv::qt::testing::windowTestApp("kv_rf_ui_tests"); }

QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// What a control shows: a list its entry, a check box "1" or "0", an edit its text.
QString widgetText(QWidget* w) {
    if (auto* l = qobject_cast<QComboBox*>(w)) return l->currentText();
    if (auto* b = qobject_cast<QCheckBox*>(w)) return b->isChecked() ? "1" : "0";
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    return QString();
}

using Items = std::map<uint16_t, std::vector<uint8_t>>;

// What the boards hold in these tests.
const Items kReceiver = {
    {ITEM_DEVICE_TYPE, {DEVICE_RECEIVER}}, {ITEM_WORK_MODE, {2}},   {ITEM_ON_TIME, {2}},
    {ITEM_OFF_TIME, {3}},                  {ITEM_RATE, {31}},       {ITEM_MANCHESTER, {1}},
    {ITEM_EDGE_CODING, {1}},               {ITEM_DOUBLE_WAKEUP, {0}}, {ITEM_CODE_LENGTH, {0}},
    {ITEM_CODE_VALUE, {0x96, 0x69}},       {ITEM_DATA, {1, 2, 3, 4, 5, 6, 7, 8}},
    {ITEM_CH1_ENABLE, {1}},                {ITEM_CH2_ENABLE, {1}},  {ITEM_CH3_ENABLE, {0}},
    {ITEM_CH1_RSSI, {0x2A}},               {ITEM_CH2_RSSI, {0x30}}, {ITEM_CH3_RSSI, {0x0B}},
};
const Items kTransmitter = {
    {ITEM_DEVICE_TYPE, {DEVICE_TRANSMITTER}}, {ITEM_RATE, {7}},
    {ITEM_MANCHESTER, {0}},                   {ITEM_EDGE_CODING, {0}},
    {ITEM_DOUBLE_WAKEUP, {1}},                {ITEM_CODE_LENGTH, {1}},
    {ITEM_CODE_VALUE, {0x12, 0x34, 0x56, 0x78}}, {ITEM_DATA, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}},
    {ITEM_BUZZER, {1}},                       {ITEM_CYCLE_PERIOD, {0, 0, 0x03, 0xE8}},
};

struct Box {
    QString text;
    QString caption;
};

class KV3040Window : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    void TearDown() override {
        dlg_.reset();
        harness_.reset();
    }

    // A simulated board of the kind its device type says, holding `items`
    // in place of its defaults; deviceType other than 3 and 4: a receiver
    // that reports it.
    void startBoard(Items items, std::set<uint16_t> refused = {}, kv::sim::HarnessOptions options = {}) {
        kv::sim::RfBoardOptions board;
        const uint8_t type = items.at(ITEM_DEVICE_TYPE)[0];
        board.kind = type == DEVICE_TRANSMITTER ? kv::sim::RfBoardKind::Transmitter : kv::sim::RfBoardKind::Receiver;
        board.deviceType = type;
        items.erase(ITEM_DEVICE_TYPE);
        board.set = std::move(items);
        board.refuse = std::move(refused);
        ASSERT_TRUE(kv::qt::testing::startSimulated(std::make_unique<kv::sim::RfBoardModel>(std::move(board)), options,
                                                    harness_, board_));
        ports_ = {harness_->toolPath() + " #simulated KV3040 RF board"};
    }

    void openWindow() {
        CKV3040Dialog::Options o;
        if (!realBoxes_) o.messenger = [this](const QString& t, const QString& caption, kv::Severity, QWidget* parent) {
            EXPECT_EQ(parent, dlg_.get());  // the window owns its boxes
            boxes_.push_back({t, caption});
            if (onBox_) onBox_();
        };
        if (!systemPorts_) o.portLister = [this] { return ports_; };
        o.port = &port_;
        o.watchHotplug = systemPorts_;
        dlg_ = std::make_unique<CKV3040Dialog>(std::move(o));
        dlg_->show();
        QCoreApplication::processEvents();
    }

    // Lets the workers end and the window apply what they sent.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->busy(); }, 30000));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QWidget* c(int id) { return dlg_->findChild<QWidget*>(QString::number(id)); }
    template <class T>
    T* as(int id) {
        return qobject_cast<T*>(c(id));
    }
    QString buttonText() { return as<QPushButton>(CTL_CONNECT)->text(); }
    QString listText(int id) { return as<QComboBox>(id)->currentText(); }
    QString editText(int id) { return as<QLineEdit>(id)->text(); }
    void click(int id) { QTest::mouseClick(c(id), Qt::LeftButton); }
    // The user picks an entry of a list.
    void pick(int id, int index) {
        auto* list = as<QComboBox>(id);
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    void connectBoard() {
        as<QComboBox>(CTL_PORT_LIST)->setCurrentIndex(0);
        click(CTL_CONNECT);
        settle();
    }

    std::vector<std::string> ports_ = {"/dev/ttyS3 #serial port", "/dev/ttyS10 #serial port"};
    std::vector<Box> boxes_;
    std::function<void()> onBox_;
    bool realBoxes_ = false;  // the window's own message boxes instead of the recorder
    bool systemPorts_ = false;  // the system's port list and hot-plug notices instead of ports_
    kv::serial::Connection port_;
    std::unique_ptr<kv::sim::Harness> harness_;
    kv::sim::RfBoardModel* board_ = nullptr;
    std::unique_ptr<CKV3040Dialog> dlg_;
};

TEST_F(KV3040Window, StartsAsTheTemplatesSay) {
    openWindow();
    EXPECT_EQ(dlg_->windowTitle(), "KV3062");
    EXPECT_EQ(dlg_->objectName(), "102");
    EXPECT_EQ(dlg_->minimumSize(), dlg_->maximumSize());
    EXPECT_EQ(dlg_->size(), kv::qt::DialogUnits::of(kv::qt::dialogFont()).size(364, 259));
    EXPECT_TRUE(dlg_->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dlg_->windowFlags() & Qt::WindowMaximizeButtonHint);

    // The port list in text order, its first entry selected.
    auto* list = as<QComboBox>(CTL_PORT_LIST);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), "/dev/ttyS10 #serial port");
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(buttonText(), "连接");
    EXPECT_TRUE(list->isEnabled());
    EXPECT_EQ(dlg_->hint()->text(), "请连接KV3062接收器");
    EXPECT_TRUE(dlg_->hint()->isVisible());
    EXPECT_TRUE(c(CTL_PAGE_FRAME)->isVisible());

    // Both pages created, hidden, with their groups, every control by its
    // identifier, the lists as the engine lists them, nothing selected.
    CReceiverDialog* rx = dlg_->receiverPage();
    CTransmitDialog* tx = dlg_->transmitPage();
    EXPECT_TRUE(rx->isHidden());
    EXPECT_TRUE(tx->isHidden());
    EXPECT_EQ(rx->objectName(), "130");
    EXPECT_EQ(tx->objectName(), "131");
    EXPECT_EQ(rx->group()->title(), "接收器");
    EXPECT_EQ(tx->group()->title(), "发射器配置");
    for (RfSettingsPage* page : {static_cast<RfSettingsPage*>(rx), static_cast<RfSettingsPage*>(tx)}) {
        const PageTable& table = PageTableOf(page->board());
        for (const SettingRow& row : table.rows) {
            for (int k = 0; k < row.count; ++k) {
                QWidget* w = page->control(row.control + k);
                ASSERT_NE(w, nullptr) << row.control + k;
                EXPECT_TRUE(w->isVisibleTo(page) && w->isEnabled()) << row.control + k;
                if (auto* l = qobject_cast<QComboBox*>(w)) {
                    ASSERT_EQ(size_t(l->count()), row.entries.size());
                    for (size_t i = 0; i < row.entries.size(); ++i) EXPECT_EQ(l->itemText(int(i)), q(row.entries[i]));
                    EXPECT_EQ(l->currentIndex(), -1);
                }
                if (auto* e = qobject_cast<QLineEdit*>(w)) {
                    EXPECT_EQ(e->text(), "");
                    EXPECT_EQ(e->isReadOnly(), !row.writable) << row.control + k;
                }
                if (auto* b = qobject_cast<QCheckBox*>(w)) {
                    EXPECT_EQ(b->text(), q(row.text));
                    EXPECT_FALSE(b->isChecked());
                }
            }
        }
        for (PageOperation op : PAGE_OPERATIONS) {
            auto* b = qobject_cast<QPushButton*>(page->control(ButtonOf(table, op).control));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->text(), q(ButtonOf(table, op).text));
            EXPECT_TRUE(b->isEnabled());
        }
    }
    EXPECT_EQ(as<QLabel>(CTL_RX_ON_TIME_LABEL)->text(), "开启时间");
    EXPECT_EQ(as<QLabel>(CTL_RX_OFF_TIME_LABEL)->text(), "关闭时间");
    EXPECT_EQ(as<QLabel>(CTL_RX_DATA_LABEL)->text(), "数据(hex):");
    EXPECT_EQ(as<QComboBox>(CTL_RX_EDGE_CODING)->itemText(0), "上升沿为0，下降沿为1");
    EXPECT_EQ(as<QComboBox>(CTL_TX_EDGE_CODING)->itemText(0), "上升沿为1，下降沿为0");
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(KV3040Window, AboutBoxFromTheContextMenuAndF1) {
    openWindow();
    const QList<QAction*> actions = dlg_->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), "关于 KV3062(&A)...");
    for (int way = 0; way < 2; ++way) {
        kv::qt::testing::AboutBoxSeen seen;
        kv::qt::testing::readAboutBoxOnceUp<CAboutDialog>(seen, "确定");
        if (way == 0) {
            actions[0]->trigger();
        } else {
            QApplication::setActiveWindow(dlg_.get());
            QTest::keyClick(dlg_.get(), Qt::Key_F1);
        }
        EXPECT_EQ(seen.caption, "关于 KV3062") << way;
        EXPECT_TRUE(seen.labels.contains("KV3062，1.00 版")) << way;
    }
}

// The main window's own messages: caption "提示", the window back where it was.
TEST_F(KV3040Window, MessagesOfTheMainWindow) {
    ports_ = {"/dev/kv-no-such-port #gone"};
    openWindow();
    click(CTL_CONNECT);
    ASSERT_EQ(boxes_.size(), 1u);
    // The original's words, then why: here the device is not there.
    EXPECT_TRUE(boxes_[0].text.startsWith("打开串口失败[/dev/kv-no-such-port]!\n")) << boxes_[0].text.toStdString();
    EXPECT_TRUE(boxes_[0].text.contains("does not exist")) << boxes_[0].text.toStdString();
    EXPECT_EQ(boxes_[0].caption, "提示");
    EXPECT_EQ(buttonText(), "连接");
    EXPECT_TRUE(c(CTL_CONNECT)->isEnabled());
    EXPECT_TRUE(c(CTL_PORT_LIST)->isEnabled());
    EXPECT_FALSE(port_.IsOpen());

    // A device change while not connected refills the list and selects nothing.
    ports_ = {"/dev/ttyUSB1 #b", "/dev/ttyUSB0 #a"};
    dlg_->OnDeviceChange();
    auto* list = as<QComboBox>(CTL_PORT_LIST);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), "/dev/ttyUSB0 #a");
    EXPECT_EQ(list->currentIndex(), -1);
    click(CTL_CONNECT);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, "请选择串口号!");
    EXPECT_EQ(boxes_[1].caption, "提示");
}

struct BoardCase {
    const char* name;
    const Items* items;
    RfBoard board;
};

class ConnectsToEachBoard : public KV3040Window, public ::testing::WithParamInterface<BoardCase> {};

// The detected board's page in the frame, its query filling the controls;
// a disconnect hides it and keeps the values.
TEST_P(ConnectsToEachBoard, ShowsItsPageFilledAndDisconnects) {
    const BoardCase& k = GetParam();
    startBoard(*k.items);
    openWindow();
    connectBoard();
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
    EXPECT_EQ(buttonText(), "断开");
    EXPECT_TRUE(c(CTL_CONNECT)->isEnabled());
    EXPECT_FALSE(c(CTL_PORT_LIST)->isEnabled());
    RfSettingsPage* page = dlg_->pageOf(k.board);
    RfSettingsPage* other = dlg_->pageOf(k.board == RfBoard::Receiver ? RfBoard::Transmitter : RfBoard::Receiver);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(other->isHidden());
    EXPECT_EQ(page->geometry(), c(CTL_PAGE_FRAME)->geometry());

    // Every control shows what the engine's page state says after the query.
    const PageSettings state = page->page().settings();
    std::map<int, QString> shown;
    for (const SettingRow& row : state.table().rows) {
        for (int k2 = 0; k2 < row.count; ++k2) {
            const int id = row.control + k2;
            EXPECT_TRUE(state.isSet(id)) << id;
            shown[id] = widgetText(page->control(id));
            EXPECT_EQ(shown[id], q(ShownText(state, id))) << id;
        }
    }
    if (k.board == RfBoard::Receiver) {
        EXPECT_EQ(listText(CTL_RX_WORK_MODE), "间歇运行模式");
        EXPECT_EQ(listText(CTL_RX_RATE), "1K");
        EXPECT_EQ(editText(CTL_RX_CODE_VALUE + 1), "0x69");
        EXPECT_TRUE(editText(CTL_RX_RSSI + 2).startsWith("0x"));  // the board's RSSI moves a little
        EXPECT_EQ(editText(CTL_RX_DATA + 7), "0x08");
        EXPECT_FALSE(as<QCheckBox>(CTL_RX_CH3_ENABLE)->isChecked());
    } else {
        EXPECT_EQ(listText(CTL_TX_RATE), "4K");
        EXPECT_EQ(listText(CTL_TX_EDGE_CODING), "上升沿为1，下降沿为0");
        EXPECT_EQ(editText(CTL_TX_CODE_VALUE + 3), "0x78");
        EXPECT_EQ(editText(CTL_TX_CYCLE_PERIOD), "1000");
        EXPECT_FALSE(c(CTL_TX_EDGE_CODING)->isEnabled());  // Manchester off
    }

    click(CTL_CONNECT);
    settle();
    EXPECT_EQ(buttonText(), "连接");
    EXPECT_TRUE(c(CTL_PORT_LIST)->isEnabled());
    EXPECT_TRUE(page->isHidden());
    EXPECT_TRUE(dlg_->hint()->isVisible());
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_TRUE(boxes_.empty());
    // The values stay in the controls.
    for (const auto& [id, text] : shown) EXPECT_EQ(widgetText(page->control(id)), text) << id;
}

INSTANTIATE_TEST_SUITE_P(Boards, ConnectsToEachBoard,
                         ::testing::Values(BoardCase{"Receiver", &kReceiver, RfBoard::Receiver},
                                           BoardCase{"Transmitter", &kTransmitter, RfBoard::Transmitter}),
                         [](const ::testing::TestParamInfo<BoardCase>& p) { return std::string(p.param.name); });

// A board that is neither transmitter nor receiver, and one that never
// answers: the message, the port closed, the window ready again.
TEST_F(KV3040Window, UnknownAndSilentBoardsAreRefused) {
    struct Case {
        const char* name;
        Items items;
        kv::sim::FaultPlan fault;
    };
    kv::sim::FaultPlan silent;
    silent.kind = kv::sim::FaultPlan::Kind::Silent;
    silent.at = 1;
    const Case cases[] = {
        {"device type 5", {{ITEM_DEVICE_TYPE, {5}}}, {}},
        {"silent board", kReceiver, silent},
    };
    for (const Case& k : cases) {
        kv::sim::HarnessOptions options;
        options.fault = k.fault;
        startBoard(k.items, {}, options);
        openWindow();
        boxes_.clear();
        connectBoard();
        ASSERT_EQ(boxes_.size(), 1u) << k.name;
        EXPECT_EQ(boxes_[0].text, "请连接KV3040发射器或者接收器") << k.name;
        EXPECT_EQ(boxes_[0].caption, "提示");
        EXPECT_FALSE(port_.IsOpen()) << k.name;
        EXPECT_EQ(buttonText(), "连接") << k.name;
        EXPECT_TRUE(c(CTL_CONNECT)->isEnabled()) << k.name;
        EXPECT_TRUE(c(CTL_PORT_LIST)->isEnabled()) << k.name;
        EXPECT_TRUE(dlg_->receiverPage()->isHidden() && dlg_->transmitPage()->isHidden()) << k.name;
    }
}

// Work mode on the receiver, code length on the transmitter and Manchester
// on both: from the reply and from the user's pick.
TEST_F(KV3040Window, VisibilityAndEnablingFollowRepliesAndPicks) {
    Items rx = kReceiver;
    rx[ITEM_WORK_MODE] = {1};
    rx[ITEM_MANCHESTER] = {0};
    startBoard(rx);
    openWindow();
    connectBoard();
    auto visible = [&](int id) { return c(id)->isVisible(); };
    EXPECT_EQ(listText(CTL_RX_WORK_MODE), "轮询扫描模式");
    EXPECT_TRUE(visible(CTL_RX_ON_TIME_LABEL));
    EXPECT_EQ(as<QLabel>(CTL_RX_ON_TIME_LABEL)->text(), "扫描周期");
    EXPECT_TRUE(visible(CTL_RX_ON_TIME));
    EXPECT_FALSE(visible(CTL_RX_OFF_TIME_LABEL));
    EXPECT_FALSE(visible(CTL_RX_OFF_TIME));
    EXPECT_FALSE(c(CTL_RX_EDGE_CODING)->isEnabled());

    pick(CTL_RX_WORK_MODE, 0);
    EXPECT_FALSE(visible(CTL_RX_ON_TIME_LABEL) || visible(CTL_RX_ON_TIME) || visible(CTL_RX_OFF_TIME_LABEL) ||
                 visible(CTL_RX_OFF_TIME));
    pick(CTL_RX_WORK_MODE, 2);
    EXPECT_TRUE(visible(CTL_RX_ON_TIME_LABEL) && visible(CTL_RX_ON_TIME) && visible(CTL_RX_OFF_TIME_LABEL) &&
                visible(CTL_RX_OFF_TIME));
    EXPECT_EQ(as<QLabel>(CTL_RX_ON_TIME_LABEL)->text(), "开启时间");
    QTest::mouseClick(c(CTL_RX_MANCHESTER), Qt::LeftButton, {}, QPoint(6, c(CTL_RX_MANCHESTER)->height() / 2));
    EXPECT_TRUE(as<QCheckBox>(CTL_RX_MANCHESTER)->isChecked());
    EXPECT_TRUE(c(CTL_RX_EDGE_CODING)->isEnabled());
    // The engine holds what the user picked.
    EXPECT_EQ(dlg_->receiverPage()->page().settings().index(CTL_RX_WORK_MODE), 2);
    EXPECT_EQ(dlg_->receiverPage()->page().settings().index(CTL_RX_MANCHESTER), 1);

    // Transmitter: code length 1 in the reply shows the last two code edits;
    // the user's "16bit" hides them.
    click(CTL_CONNECT);
    settle();
    dlg_.reset();
    harness_.reset();
    startBoard(kTransmitter);
    openWindow();
    connectBoard();
    EXPECT_EQ(listText(CTL_TX_CODE_LENGTH), "32bit");
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(visible(CTL_TX_CODE_VALUE + k)) << k;
    pick(CTL_TX_CODE_LENGTH, 0);
    EXPECT_TRUE(visible(CTL_TX_CODE_VALUE) && visible(CTL_TX_CODE_VALUE + 1));
    EXPECT_FALSE(visible(CTL_TX_CODE_VALUE + 2) || visible(CTL_TX_CODE_VALUE + 3));
    // A query brings 32bit back, and the edits with it.
    click(CTL_TX_QUERY);
    settle();
    EXPECT_TRUE(visible(CTL_TX_CODE_VALUE + 2) && visible(CTL_TX_CODE_VALUE + 3));
    EXPECT_TRUE(boxes_.empty());
}

// Query, write and typical values against a board that refuses one item:
// one message with caption "错误", shown while the pressed button is still
// off; the accepted items are shown all the same.
TEST_F(KV3040Window, QueryWriteAndTypicalValuesWithARefusedItem) {
    startBoard(kReceiver, {ITEM_CH2_ENABLE});
    openWindow();
    connectBoard();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "查询失败，请重试！\n通道二使能");  // the setting whose value is stale
    EXPECT_EQ(boxes_[0].caption, "错误");
    EXPECT_EQ(listText(CTL_RX_WORK_MODE), "间歇运行模式");
    EXPECT_TRUE(c(CTL_RX_QUERY)->isEnabled());

    struct Case {
        int button;
        const char* message;
    };
    const Case cases[] = {{CTL_RX_WRITE, "设置失败，请重试！\n通道二使能"},
                          {CTL_RX_TYPICAL, "默认值设置失败，请重试！\n通道二使能"}};
    pick(CTL_RX_RATE, 6);  // "7K" is written as 3 and read back as "8K"
    as<QLineEdit>(CTL_RX_CODE_VALUE)->setText("");
    QTest::keyClicks(c(CTL_RX_CODE_VALUE), "0xA5");
    for (const Case& k : cases) {
        boxes_.clear();
        bool offDuringBox = false;
        bool othersOn = false;
        onBox_ = [&] {
            offDuringBox = !c(k.button)->isEnabled();
            othersOn = c(CTL_RX_QUERY)->isEnabled();
        };
        click(k.button);
        settle();
        onBox_ = nullptr;
        ASSERT_EQ(boxes_.size(), 1u) << k.message;
        EXPECT_EQ(boxes_[0].text, q(k.message));
        EXPECT_EQ(boxes_[0].caption, "错误");
        EXPECT_TRUE(offDuringBox) << k.message;
        EXPECT_TRUE(othersOn) << k.message;
        EXPECT_TRUE(c(k.button)->isEnabled()) << k.message;
        if (k.button == CTL_RX_WRITE) {
            EXPECT_EQ(board_->store().at(ITEM_RATE), std::vector<uint8_t>{3});
            EXPECT_EQ(board_->store().at(ITEM_CODE_VALUE), (std::vector<uint8_t>{0xA5, 0x69}));
            EXPECT_EQ(listText(CTL_RX_RATE), "8K");
            EXPECT_EQ(editText(CTL_RX_CODE_VALUE), "0xA5");
        }
    }
    // The typical values as the board answered them.
    EXPECT_EQ(listText(CTL_RX_WORK_MODE), "间歇运行模式");
    EXPECT_EQ(listText(CTL_RX_ON_TIME), "2ms");
    EXPECT_EQ(listText(CTL_RX_OFF_TIME), "16ms");
    EXPECT_EQ(listText(CTL_RX_RATE), "1K");
    EXPECT_EQ(editText(CTL_RX_CODE_VALUE), "0x96");
}

TEST_F(KV3040Window, EditsTakeOnlyValuesAndThePeriodShowsWhole) {
    Items tx = kTransmitter;
    tx[ITEM_CYCLE_PERIOD] = {0x00, 0x01, 0x11, 0x70};
    startBoard(tx);
    openWindow();
    connectBoard();
    EXPECT_EQ(editText(CTL_TX_CYCLE_PERIOD), "70000");

    // What the validators let through of what is typed.
    struct Case {
        int edit;
        const char* typed;
        const char* kept;
    };
    for (const Case& k : {Case{CTL_TX_CODE_VALUE, "0x1G5", "0x15"}, Case{CTL_TX_CODE_VALUE, "ZZ", ""},
                          Case{CTL_TX_CODE_VALUE + 1, "0x1FF", "0x1F"}, Case{CTL_TX_DATA, "123", "12"},
                          Case{CTL_TX_CYCLE_PERIOD, "-12a3", "-123"},
                          Case{CTL_TX_CYCLE_PERIOD, "21474836470", "2147483647"}}) {
        as<QLineEdit>(k.edit)->setText("");
        emit as<QLineEdit>(k.edit)->textEdited("");  // as the user's clearing does
        QTest::keyClicks(c(k.edit), k.typed);
        EXPECT_EQ(editText(k.edit), k.kept) << k.typed;
    }
    // An empty edit at 设置: its name, and nothing is sent.
    const int before = board_->requests();
    click(CTL_TX_WRITE);
    settle();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "请输入对码值(hex)第1项！");
    EXPECT_EQ(boxes_[0].caption, "错误");
    EXPECT_EQ(board_->requests(), before);
    EXPECT_TRUE(c(CTL_TX_WRITE)->isEnabled());

    QTest::keyClicks(c(CTL_TX_CODE_VALUE), "7");
    click(CTL_TX_WRITE);
    settle();
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(board_->store().at(ITEM_CODE_VALUE), (std::vector<uint8_t>{0x07, 0x1F, 0x56, 0x78}));
    EXPECT_EQ(board_->store().at(ITEM_DATA)[0], 0x12);
    EXPECT_EQ(editText(CTL_TX_CODE_VALUE), "0x07");
}

// The window's own message box: modal, owned by the window, captioned as
// the engine says; the page's worker waits for OK, and its button with it.
TEST_F(KV3040Window, AMessageBoxHoldsItsWorkerUntilOk) {
    startBoard(kReceiver, {ITEM_CH2_ENABLE});
    realBoxes_ = true;
    openWindow();
    QString caption;
    QString text;
    bool owned = false;
    bool buttonOff = false;
    bool workerWaits = false;
    QTimer answer;
    kv::qt::testing::answerMessageBoxes(answer, 20, [&](QMessageBox* box) {
        answer.stop();
        caption = box->windowTitle();
        text = box->text();
        owned = box->parentWidget() == dlg_.get();
        QTest::qWait(100);  // the worker stays where it is while the box is up
        buttonOff = !c(CTL_RX_QUERY)->isEnabled();
        workerWaits = dlg_->busy();
        box->button(QMessageBox::Ok)->click();
    });
    as<QComboBox>(CTL_PORT_LIST)->setCurrentIndex(0);
    click(CTL_CONNECT);
    settle();
    EXPECT_EQ(caption, "错误");
    EXPECT_TRUE(text.startsWith("查询失败，请重试！\n")) << text.toStdString();
    EXPECT_TRUE(owned);
    EXPECT_TRUE(buttonOff);
    EXPECT_TRUE(workerWaits);
    EXPECT_TRUE(c(CTL_RX_QUERY)->isEnabled());
    EXPECT_EQ(buttonText(), "断开");
}

// Disconnecting while a query waits for its reply: the page goes at once, the
// query fails on the closed port with its one message, its button comes back.
TEST_F(KV3040Window, DisconnectDuringARunningQuery) {
    kv::sim::HarnessOptions options;
    options.fault.kind = kv::sim::FaultPlan::Kind::Delay;
    options.fault.at = 3;  // probe, the first query, then this one
    options.fault.delayMs = 2000;
    startBoard(kTransmitter, {}, options);
    openWindow();
    connectBoard();
    ASSERT_TRUE(boxes_.empty());
    click(CTL_TX_QUERY);
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness_->exchanges() >= 3 || board_->requests() >= 3; }, 5000));
    EXPECT_FALSE(c(CTL_TX_QUERY)->isEnabled());
    click(CTL_CONNECT);
    EXPECT_TRUE(dlg_->transmitPage()->isHidden());
    EXPECT_EQ(buttonText(), "连接");
    settle();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "接受数据失败，请确保已连接设备！");
    EXPECT_EQ(boxes_[0].caption, "错误");
    EXPECT_TRUE(c(CTL_TX_QUERY)->isEnabled());
    EXPECT_EQ(editText(CTL_TX_CYCLE_PERIOD), "1000");  // kept from the first query
}

TEST_F(KV3040Window, PortRemovedWhileConnected) {
    startBoard(kReceiver);
    openWindow();
    connectBoard();
    ASSERT_EQ(buttonText(), "断开");

    // Another adapter came: nothing changes.
    ports_.push_back("/dev/ttyUSB9 #another adapter");
    dlg_->OnDeviceChange();
    EXPECT_EQ(buttonText(), "断开");
    EXPECT_TRUE(port_.IsOpen());
    EXPECT_EQ(as<QComboBox>(CTL_PORT_LIST)->count(), 1);

    ports_ = {"/dev/ttyUSB9 #another adapter"};
    dlg_->OnDeviceChange();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "串口已被移除，请插入串口再试一次!");
    EXPECT_EQ(boxes_[0].caption, "提示");
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_EQ(buttonText(), "连接");
    EXPECT_TRUE(c(CTL_PORT_LIST)->isEnabled());
    EXPECT_EQ(as<QComboBox>(CTL_PORT_LIST)->count(), 1);
    EXPECT_EQ(as<QComboBox>(CTL_PORT_LIST)->currentIndex(), -1);
    EXPECT_TRUE(dlg_->receiverPage()->isHidden());
    settle();
    EXPECT_EQ(boxes_.size(), 1u);
}

// Removed while the probe waits for its answer: the removal's message, then
// the failed probe's.
TEST_F(KV3040Window, PortRemovedWhileProbing) {
    kv::sim::HarnessOptions options;
    options.fault.kind = kv::sim::FaultPlan::Kind::Silent;
    options.fault.at = 1;
    startBoard(kReceiver, {}, options);
    openWindow();
    as<QComboBox>(CTL_PORT_LIST)->setCurrentIndex(0);
    click(CTL_CONNECT);
    EXPECT_EQ(buttonText(), "正在连接");
    EXPECT_FALSE(c(CTL_CONNECT)->isEnabled());
    EXPECT_FALSE(c(CTL_PORT_LIST)->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return board_->requests() >= 1; }, 5000));

    ports_ = {};
    QElapsedTimer removal;
    removal.start();
    dlg_->OnDeviceChange();
    settle();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].text, "串口已被移除，请插入串口再试一次!");
    EXPECT_EQ(boxes_[1].text, "请连接KV3040发射器或者接收器");
    EXPECT_EQ(boxes_[1].caption, "提示");
    EXPECT_LT(removal.elapsed(), 6000);  // hang detector: the probe ends with the port, not after 3 × 3 s
    EXPECT_EQ(buttonText(), "连接");
    EXPECT_TRUE(c(CTL_CONNECT)->isEnabled());
    EXPECT_TRUE(c(CTL_PORT_LIST)->isEnabled());
    EXPECT_FALSE(port_.IsOpen());
}

// The whole way of a removal: the simulator withdraws its published port, the
// shared hot-plug notifier tells the window, the window ends the connection.
TEST_F(KV3040Window, APublishedPortGoingAwayEndsTheConnection) {
    kv::sim::HarnessOptions options;
    options.publishName = "kv3062-ui-test-" + std::to_string(::getpid());
    options.description = "simulated KV3040 RF receiver (window test)";
    startBoard(kReceiver, {}, options);
    systemPorts_ = true;
    openWindow();
    auto* list = as<QComboBox>(CTL_PORT_LIST);
    int entry = -1;
    for (int i = 0; i < list->count(); ++i)
        if (list->itemText(i).startsWith(QString::fromStdString(harness_->toolPath() + " #"))) entry = i;
    ASSERT_GE(entry, 0) << "the published port is not listed";
    list->setCurrentIndex(entry);
    click(CTL_CONNECT);
    settle();
    ASSERT_EQ(buttonText(), "断开");
    ASSERT_TRUE(boxes_.empty());

    harness_.reset();  // the board goes, and its publication with it
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes_.empty(); }, 10000));
    settle();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "串口已被移除，请插入串口再试一次!");
    EXPECT_EQ(buttonText(), "连接");
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_TRUE(dlg_->receiverPage()->isHidden());
    EXPECT_EQ(list->currentIndex(), -1);
}

// With the window's own boxes: the removal's message first; the failed
// probe's only after it was acknowledged, never on top of it.
TEST_F(KV3040Window, RemovalWhileProbingShowsOneBoxAfterTheOther) {
    kv::sim::HarnessOptions options;
    options.fault.kind = kv::sim::FaultPlan::Kind::Silent;
    options.fault.at = 1;
    startBoard(kReceiver, {}, options);
    realBoxes_ = true;
    openWindow();
    QStringList texts;
    int mostAtOnce = 0;
    QTimer answer;
    kv::qt::testing::answerMessageBoxes(answer, 20, [&](QMessageBox* box) {
        texts << box->text();
        QTest::qWait(300);  // time for the failed probe to report meanwhile
        int open = 0;
        for (QMessageBox* b : dlg_->findChildren<QMessageBox*>())
            if (b->isVisible()) ++open;
        mostAtOnce = std::max(mostAtOnce, open);
        box->button(QMessageBox::Ok)->click();
    });
    as<QComboBox>(CTL_PORT_LIST)->setCurrentIndex(0);
    click(CTL_CONNECT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return board_->requests() >= 1; }, 5000));
    ports_ = {};
    dlg_->OnDeviceChange();
    settle();
    answer.stop();
    EXPECT_EQ(texts, (QStringList{"串口已被移除，请插入串口再试一次!", "请连接KV3040发射器或者接收器"}));
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(buttonText(), "连接");
    EXPECT_TRUE(c(CTL_PORT_LIST)->isEnabled());
}

// Enter never ends the window: in an edit or a list it does nothing, on a
// focused button it presses it. Escape does nothing while a board is
// connected or an operation runs; once disconnected it closes the window.
TEST_F(KV3040Window, EnterPressesFocusedButtonsAndEscapeWaitsForTheDisconnect) {
    startBoard(kTransmitter);
    openWindow();
    connectBoard();
    const int requests = board_->requests();
    QApplication::setActiveWindow(dlg_.get());
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        for (int id : {CTL_TX_CYCLE_PERIOD, CTL_TX_RATE, CTL_PORT_LIST}) {
            c(id)->setFocus();
            QTest::keyClick(c(id), Qt::Key(key));
        }
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(dlg_->transmitPage()->isVisible());
    EXPECT_EQ(board_->requests(), requests);

    // Enter on the focused 查询: one query goes out.
    c(CTL_TX_QUERY)->setFocus();
    QTest::keyClick(c(CTL_TX_QUERY), Qt::Key_Return);
    settle();
    EXPECT_GT(board_->requests(), requests);
    EXPECT_TRUE(dlg_->isVisible());

    // Connected: Escape on the main window does nothing.
    QTest::keyClick(c(CTL_CONNECT), Qt::Key_Escape);
    EXPECT_TRUE(dlg_->isVisible());
    // Enter on the focused 断开 disconnects; now Escape closes.
    c(CTL_CONNECT)->setFocus();
    QTest::keyClick(c(CTL_CONNECT), Qt::Key_Enter);
    EXPECT_EQ(buttonText(), "连接");
    QTest::keyClick(c(CTL_CONNECT), Qt::Key_Escape);
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_TRUE(boxes_.empty());
}

// Tab passes the read-only fields of a page by (the receiver's RSSI and data
// fields) and reaches its buttons.
TEST_F(KV3040Window, TabSkipsThePagesReadOnlyFields) {
    startBoard(kReceiver);
    openWindow();
    connectBoard();
    dlg_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
    std::vector<QLineEdit*> readOnly;
    for (QLineEdit* e : dlg_->receiverPage()->findChildren<QLineEdit*>())
        if (e->isReadOnly()) readOnly.push_back(e);
    ASSERT_GE(readOnly.size(), 3u);
    c(CTL_CONNECT)->setFocus();
    std::vector<QWidget*> reached;
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
    }
    for (QLineEdit* e : readOnly) {
        EXPECT_EQ(std::count(reached.begin(), reached.end(), e), 0) << e->objectName().toStdString();
        EXPECT_EQ(e->palette().color(QPalette::Base), e->palette().color(QPalette::Window));
    }
    EXPECT_GT(std::count(reached.begin(), reached.end(), c(CTL_RX_QUERY)), 0);
}

// The window closes at once also while a query waits for a slow reply: the
// port is closed under the exchange and the workers are joined.
TEST_F(KV3040Window, ClosesAtOnceDuringAnOperation) {
    kv::sim::HarnessOptions options;
    options.fault.kind = kv::sim::FaultPlan::Kind::Delay;
    options.fault.at = 3;  // probe, the first query, then the one the close meets
    options.fault.delayMs = 2500;
    startBoard(kTransmitter, {}, options);
    openWindow();
    connectBoard();
    dlg_->transmitPage()->OnButton(PageOperation::Query);
    ASSERT_TRUE(QTest::qWaitFor([&] { return board_->requests() >= 3; }, 5000));
    ASSERT_TRUE(dlg_->busy());
    QElapsedTimer closing;
    closing.start();
    dlg_->close();
    EXPECT_FALSE(dlg_->isVisible());
    dlg_.reset();
    const qint64 closeMs = closing.elapsed();
    std::printf("window closed during a query in %lld ms\n", static_cast<long long>(closeMs));
    RecordProperty("close_during_query_ms", static_cast<int>(closeMs));
    EXPECT_LT(closeMs, 2000);  // a hang detector: shorter than the reply it did not wait for
    EXPECT_TRUE(boxes_.empty());
}

// Against a board answering at the line rate of 115200, connecting fills the
// page, and twenty queries in a row, each started as the one before ended,
// pass without a message.
TEST_F(KV3040Window, PacedBoardFillsThePageAndAnswersQueriesInARow) {
    kv::sim::HarnessOptions paced;
    paced.pace = true;
    startBoard(kReceiver, {}, paced);
    openWindow();
    as<QComboBox>(CTL_PORT_LIST)->setCurrentIndex(0);
    click(CTL_CONNECT);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !dlg_->busy() && !editText(CTL_RX_RSSI + 2).isEmpty(); }, 20000));

    const int before = board_->requests();
    int queries = 0;
    ASSERT_TRUE(kv::qt::testing::serveUntil([&] { return queries == 20 && !dlg_->busy(); }, 60000, [&] {
        if (queries < 20 && !dlg_->busy()) {
            ++queries;
            dlg_->receiverPage()->OnButton(PageOperation::Query);
        }
    }));
    settle();
    EXPECT_GE(board_->requests() - before, 20);
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
