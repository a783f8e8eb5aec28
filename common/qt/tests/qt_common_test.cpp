/*
 * Tests for the shared window helpers: carrying calls from worker threads to the window thread,
 * showing one message box at a time, key and read-only handling in dialogs, the port list, file
 * filters, toolkit translations, the engine thread, screenshots and drawn icons. Most tests first
 * call app() so that an application exists before any widget or carrier is made. Cross-thread
 * tests keep the window thread pumping events with pumpUntil while workers post or block, and join
 * every worker before reading results. State shared across threads is atomic or is touched only by
 * calls carried to the window thread.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTranslator>

#include "common/qt/dialog_keys.h"
#include "common/qt/drawn_icon.h"
#include "common/qt/effect_carrier.h"
#include "common/qt/engine_thread.h"
#include "common/qt/file_filter.h"
#include "common/qt/message_queue.h"
#include "common/qt/port_combo.h"
#include "common/qt/screenshot.h"
#include "common/qt/testing/test_app.h"
#include "common/qt/translations.h"

namespace {

// Every widget test calls this first, so that an application exists before the first widget is
// built.
QApplication& app() { return kv::qt::testing::testApp("kv_qt_common_tests"); }

// Runs the window thread's events until done() or the time limit.
template <class Pred>
bool pumpUntil(Pred done, int limitMs = 5000) {
    // The deadline is fixed once. done() is checked before the clock, so a condition that is
    // already true returns true without processing any events.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        // Returning false instead of looping on lets the caller ASSERT on a timeout rather than
        // hang the suite.
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The carrier delivers its calls through the window thread's events, so each carrier test needs
// the application first.
class CarrierTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

// A worker mixes non-blocking and blocking calls; the window thread sees them
// in exactly that order, and every blocking call has run when it returns.
TEST_F(CarrierTest, CallsFromAWorkerArriveInOrderAndBlockingOnesHaveRun) {
    kv::qt::EffectCarrier carrier;
    // Not locked: only calls carried to the window thread push to it, and it is read after the
    // workers are joined.
    std::vector<int> seen;  // touched only on the window thread
    std::atomic<bool> finished{false};
    // Starts true and is and-ed with every check, so a single failure sticks.
    bool blockingSawItsOwnEffect = true;
    std::thread worker([&] {
        // Every seventh call goes through blocking run() (i = 0, 7, 14, …, 595, which is 86
        // calls); the rest go through post().
        for (int i = 0; i < 600; ++i) {
            if (i % 7 == 0) {
                carrier.run([&seen, i] { seen.push_back(i); });
                // The call ran on the window thread before run() returned.
                bool present = false;
                // A second blocking call reads the last value on the window thread. If the first
                // run() had returned before its call ran, or a later call had overtaken it, the
                // last value would not be i.
                carrier.run([&] { present = !seen.empty() && seen.back() == i; });
                blockingSawItsOwnEffect = blockingSawItsOwnEffect && present;
            } else {
                carrier.post([&seen, i] { seen.push_back(i); });
            }
        }
        finished = true;
    });
    // The window thread must process events while the worker runs; otherwise the first blocking
    // run() never returns and the worker never finishes.
    ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));
    worker.join();
    // Posted calls after the last blocking one may still be waiting, so events are pumped again
    // until all 600 are in.
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 600; }));
    // The exact sequence 0..599 shows that posts and runs were delivered in the order they were
    // made.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_TRUE(blockingSawItsOwnEffect);
}

// On the window thread a call runs only after the calls still waiting.
TEST_F(CarrierTest, CallOnTheWindowThreadRunsAfterWaitingOnes) {
    kv::qt::EffectCarrier carrier;
    std::vector<int> seen;
    std::thread worker([&] {
        // Both calls are only queued: nothing has processed events yet.
        carrier.post([&] { seen.push_back(1); });
        carrier.post([&] { seen.push_back(2); });
    });
    worker.join();
    // Run on the window thread itself, the call comes third, so the two waiting calls ran before
    // it.
    EXPECT_TRUE(carrier.run([&] { seen.push_back(3); }));
    // The check below sees 4 without any events being processed, so this post has already run by
    // the time it returns.
    carrier.post([&] { seen.push_back(4); });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

// A message box runs a nested event loop; calls arriving meanwhile still run in order.
TEST_F(CarrierTest, NestedEventLoopKeepsTheOrder) {
    kv::qt::EffectCarrier carrier;
    std::vector<int> seen;
    std::atomic<bool> boxOpen{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        // The blocking call enters its own event loop for 150 ms, as a message box does while it
        // is up.
        carrier.run([&] {
            seen.push_back(0);
            boxOpen = true;
            QEventLoop loop;
            QTimer::singleShot(150, &loop, &QEventLoop::quit);
            loop.exec();
            seen.push_back(1);  // the "box" is closed now
        });
        finished = true;
    });
    std::thread other([&] {
        while (!boxOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        carrier.post([&] { seen.push_back(10); });
        carrier.post([&] { seen.push_back(11); });
    });
    ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));
    worker.join();
    other.join();
    // Not asserted: the comparison below reports a shortfall anyway.
    pumpUntil([&] { return seen.size() == 4; });
    // The other thread's calls ran inside the box's loop, in their order.
    EXPECT_EQ(seen, (std::vector<int>{0, 10, 11, 1}));
}

// Closing the carrier releases a worker blocked in run() without running the call.
TEST_F(CarrierTest, CloseReleasesABlockedCaller) {
    kv::qt::EffectCarrier carrier;
    std::atomic<int> result{-1};
    bool ran = false;
    // result stays -1 until run() returns; then it is 1 for true and 0 for false.
    std::thread worker([&] { result = carrier.run([&] { ran = true; }) ? 1 : 0; });
    // No events are processed during the sleep, so the worker's call stays queued while it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker is waiting now
    carrier.close();  // no events processed: the call never ran
    worker.join();
    EXPECT_EQ(result.load(), 0);
    // Processing events after close() shows that the queued call was dropped, not merely delayed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    // After close() even a post on the window thread runs nothing.
    carrier.post([&] { ran = true; });
    EXPECT_FALSE(ran);
}

// A worker's box that has to wait behind another box: the worker stays
// blocked until its own box was answered, not merely until it was queued.
TEST_F(CarrierTest, RunUntilFinishedWaitsForTheFinishCall) {
    kv::qt::EffectCarrier carrier;
    kv::qt::MessageQueue queue;
    std::vector<std::string> seen;
    std::atomic<bool> workerBack{false};
    bool backWhileFirstUp = false;
    bool backBeforeSecondAnswered = false;
    bool secondUp = false;
    std::thread worker;
    // The first box is up (its own event loop) when the worker asks for its box.
    queue.show([&] {
        seen.push_back("first up");
        worker = std::thread([&] {
            // runUntilFinished hands the call a finish function. Here it becomes the second box's
            // answered callback, so the worker returns only once that box is answered, not once it
            // is queued.
            carrier.runUntilFinished([&](std::function<void()> finish) {
                queue.show(
                    [&] {
                        secondUp = true;
                        seen.push_back("second up");
                        QEventLoop shown;
                        QTimer::singleShot(100, &shown, &QEventLoop::quit);
                        shown.exec();
                        backBeforeSecondAnswered = workerBack.load();
                    },
                    std::move(finish));
            });
            workerBack = true;
        });
        // Asking for a box while another is up only queues it; waiting() counting 1 confirms this
        // before the first box goes on.
        ASSERT_TRUE(pumpUntil([&] { return queue.waiting() == 1; }));  // the worker's box is queued
        QEventLoop shown;
        QTimer::singleShot(150, &shown, &QEventLoop::quit);
        shown.exec();
        // Neither the worker's return nor the second box may happen while the first box is still
        // up.
        backWhileFirstUp = workerBack.load() || secondUp;
        seen.push_back("first answered");
    });
    ASSERT_TRUE(pumpUntil([&] { return workerBack.load(); }));
    worker.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"first up", "first answered", "second up"}));
    EXPECT_FALSE(backWhileFirstUp);
    EXPECT_FALSE(backBeforeSecondAnswered);

    // Closed: a caller is released at once, nothing runs.
    carrier.close();
    bool ran = false;
    // Once closed, runUntilFinished returns false at once and never calls its function.
    std::thread late([&] { EXPECT_FALSE(carrier.runUntilFinished([&](std::function<void()>) { ran = true; })); });
    late.join();
    EXPECT_FALSE(ran);
}

TEST(MessageQueueTest, BoxesAskedForWhileOneIsUpFollowInOrder) {
    app();
    kv::qt::MessageQueue queue;
    std::vector<std::string> seen;
    int up = 0;
    int mostUp = 0;
    // Makes a box function that records its name, counts how many boxes are up at the same time,
    // and runs `during` while it is up.
    auto box = [&](const std::string& name, std::function<void()> during = {}) {
        return [&, name, during] {
            mostUp = std::max(mostUp, ++up);
            seen.push_back(name);
            if (during) during();
            --up;
        };
    };
    queue.show(box("a", [&] {
                   // Asked for from inside a box: queued, the caller goes on.
                   queue.show(box("b"), [&] { seen.push_back("b answered"); });
                   // c's box asks for d while c is up, so d queues behind c.
                   queue.show(box("c", [&] { queue.show(box("d")); }));
                   EXPECT_TRUE(queue.boxUp());
                   // b and c are waiting; d is not asked for until c is up.
                   EXPECT_EQ(queue.waiting(), 2u);
                   seen.push_back("a goes on");
               }),
               [&] { seen.push_back("a answered"); });
    // All seven entries are present right after the outer show() returns. So show() on an idle
    // queue runs its box, then each queued box with its answered callback, before it returns.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "a goes on", "a answered", "b", "b answered", "c", "d"}));
    // A peak of 1 means no two boxes were ever up at once.
    EXPECT_EQ(mostUp, 1);
    EXPECT_FALSE(queue.boxUp());
}

// Enter presses a focused enabled button and never ends the window; in an
// edit it does nothing. Escape is the window's to decide.
TEST(DialogKeysTest, EnterPressesTheFocusedButtonOnlyAndEscapeAsksTheWindow) {
    app();
    QDialog window;
    auto* edit = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("go"), &window);
    button->setAutoDefault(false);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    int escapes = 0;
    // The filter sends every key press on the edit and the button to handleWindowKey, and its
    // return value decides whether the event stops there. The Escape callback only counts.
    struct KeyWindow : QObject {
        QDialog* w;
        int* escapes;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() != QEvent::KeyPress) return false;
            return kv::qt::handleWindowKey(w, static_cast<QKeyEvent*>(e), [this] { ++*escapes; });
        }
    } keys;
    keys.w = &window;
    keys.escapes = &escapes;
    edit->installEventFilter(&keys);
    button->installEventFilter(&keys);
    window.show();

    edit->setFocus();
    // Return and Enter in the edit press nothing.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_EQ(clicks, 0);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    // A disabled button cannot keep the focus and is not pressed by Enter.
    button->setEnabled(false);
    button->setFocus();
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_EQ(clicks, 1);
    // Escape only reaches the window's callback. The window is still visible at the end, so
    // neither key closed it.
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
    QTest::keyClick(edit, Qt::Key_A);  // other keys are the edit's
    EXPECT_EQ(edit->text(), "a");
    EXPECT_TRUE(window.isVisible());
}

// Read-only fields: skipped by Tab, reachable by a click, the window colour
// behind their text; editable again, everything comes back.
TEST(DialogKeysTest, ReadOnlyFieldsLeaveTheTabChainAndLookReadOnly) {
    app();
    // After this, setReadOnly on any edit switches both its focus policy and its Base colour.
    kv::qt::installReadOnlyFieldPolicy();
    QLineEdit edit;
    // The editable focus policy and colour are saved so the round trip back to editable can be
    // compared.
    const Qt::FocusPolicy editable = edit.focusPolicy();
    const QColor base = edit.palette().color(QPalette::Base);
    edit.setReadOnly(true);
    EXPECT_EQ(edit.focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(edit.palette().color(QPalette::Base), edit.palette().color(QPalette::Window));
    EXPECT_NE(edit.palette().color(QPalette::Base), base);
    edit.setReadOnly(false);
    EXPECT_EQ(edit.focusPolicy(), editable);
    EXPECT_EQ(edit.palette().color(QPalette::Base), base);

    QPlainTextEdit log;  // a status window
    log.setReadOnly(true);
    EXPECT_EQ(log.focusPolicy(), Qt::ClickFocus);
    // For the plain text edit the colour is read from the viewport, which paints the text's
    // background.
    EXPECT_EQ(log.viewport()->palette().color(QPalette::Base), log.palette().color(QPalette::Window));
}

TEST(PortComboTest, ClosedBoxTipsItsEntryAndTheOpenListFitsTheLongest) {
    app();
    kv::qt::PortComboBox box;
    // At 80 px the box is narrower than the longest entry, yet the open list's minimum width must
    // still reach that text's advance.
    box.resize(80, 22);
    const std::string longest = "/dev/pts/7 #simulated KV_PD downloader box";
    kv::qt::fillPortCombo(&box, {"/dev/ttyS0 #serial port", longest});
    EXPECT_GE(box.view()->minimumWidth(), box.view()->fontMetrics().horizontalAdvance(QString::fromStdString(longest)));
    box.setCurrentIndex(1);
    EXPECT_EQ(box.toolTip(), QString::fromStdString(longest));
    // With no entry selected (index -1) the tip is empty.
    box.setCurrentIndex(-1);
    EXPECT_TRUE(box.toolTip().isEmpty());
}

// The chooser shows each description once: "(*.hex; *.bin)", "All File",
// while the toolkit still filters by the patterns.
TEST(FileFilterTest, ChoosersShowEachDescriptionOnce) {
    app();
    QFileDialog dialog(nullptr, QString(), QString(),
                       kv::qt::fileFilterFromPairs(QString::fromUtf8("(*.hex; *.bin)|*.hex;*.bin|All File|*.*|")));
    // DontUseNativeDialog makes the toolkit's own dialog, whose file-type combo can be found by
    // its object name.
    dialog.setOptions(kv::qt::fileChooserOptions() | QFileDialog::DontUseNativeDialog);
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 2);
    EXPECT_EQ(types->itemText(0), QStringLiteral("(*.hex; *.bin)"));
    EXPECT_EQ(types->itemText(1), QStringLiteral("All File"));
    // The patterns are still there for the toolkit to filter by.
    EXPECT_EQ(dialog.nameFilters(), (QStringList{QStringLiteral("(*.hex; *.bin) (*.hex *.bin)"), QStringLiteral("All File (*)")}));
}

// The toolkit's own texts in Chinese for a Chinese locale, when the
// translations are installed; the English locale needs none.
TEST(TranslationsTest, ToolkitTextsFollowTheLocale) {
    QApplication& a = app();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Skipped when the Chinese toolkit translation is not installed.
    if (!QFile::exists(folder + QStringLiteral("/qtbase_zh_CN.qm")))
        GTEST_SKIP() << "no qtbase_zh_CN.qm in " << folder.toStdString() << " (qt6-translations-l10n)";
    ASSERT_TRUE(kv::qt::loadToolkitTranslations(a, QLocale(QLocale::Chinese, QLocale::China)));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));
    // The loader parents its translator to the application, so findChildren finds it. Removing it
    // keeps later tests in English.
    for (QTranslator* t : a.findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

TEST(EngineThreadTest, TasksRunOneAtATimeInOrderOffTheCallersThread) {
    kv::qt::EngineThread engine;
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    // Each of the 20 tasks sleeps 1 ms while it records how many tasks are inside at once and
    // whether it runs on the caller's thread.
    for (int i = 0; i < 20; ++i) {
        engine.post([&, i] {
            const int now = ++inside;
            if (now > maxInside) maxInside = now;
            if (std::this_thread::get_id() == caller) onCaller = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
                std::lock_guard<std::mutex> lock(m);
                order.push_back(i);
            }
            --inside;
        });
    }
    EXPECT_TRUE(engine.busy());
    // waitIdle blocks until every task has run, so `order` can be read without the lock.
    engine.waitIdle();
    EXPECT_FALSE(engine.busy());
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
    // A peak of 1 means tasks never overlapped.
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_FALSE(onCaller.load());
}

TEST(EngineThreadTest, StopLetsTheRunningTaskEndAndDropsTheWaitingOnes) {
    kv::qt::EngineThread engine;
    std::atomic<bool> started{false};
    std::atomic<bool> firstDone{false};
    std::atomic<bool> secondRan{false};
    engine.post([&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        firstDone = true;
    });
    engine.post([&] { secondRan = true; });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // stop() waits for the running task (firstDone is already true afterwards) and drops the
    // waiting one.
    engine.stop();
    EXPECT_TRUE(firstDone.load());
    EXPECT_FALSE(secondRan.load());
    // After stop(), post() refuses with false.
    EXPECT_FALSE(engine.post([] {}));
}

TEST(PortComboTest, FillsSortedWithoutSelectionAndTellsBeforeDroppingDown) {
    app();
    kv::qt::PortComboBox box;
    // With true as the third argument the three entries come back sorted by text (pts, ttyACM,
    // ttyUSB) with nothing selected; the result is the number of entries.
    EXPECT_EQ(kv::qt::fillPortCombo(&box, {"/dev/ttyUSB1 b", "/dev/pts/4 sim", "/dev/ttyACM0 a"}, true), 3);
    ASSERT_EQ(box.count(), 3);
    EXPECT_EQ(box.itemText(0), "/dev/pts/4 sim");
    EXPECT_EQ(box.itemText(2), "/dev/ttyUSB1 b");
    EXPECT_EQ(box.currentIndex(), -1);
    int calls = 0;
    // onDropDown runs inside showPopup before the list opens, so this refill leaves a single
    // entry.
    box.onDropDown = [&] {
        ++calls;
        kv::qt::fillPortCombo(&box, {"/dev/ttyUSB9 new"});
    };
    box.showPopup();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(box.count(), 1);
    box.hidePopup();
}

TEST(FileFilterTest, PairsBecomeTheToolkitsFilters) {
    // Input is description|patterns pairs. Semicolons between patterns become spaces, *.* becomes
    // *, and entries are joined by ";;". The empty pair after "(*.txt)" adds nothing, and empty
    // input gives an empty filter.
    const std::pair<const char*, const char*> cases[] = {
        {"(*.hex; *.bin)|*.hex;*.bin|All File|*.*|", "(*.hex; *.bin) (*.hex *.bin);;All File (*)"},
        {"*.config|*.config|All File|*.*|", "*.config (*.config);;All File (*)"},
        {"(*.txt)|*.txt||", "(*.txt) (*.txt)"},
        {"", ""},
    };
    for (const auto& [pairs, filter] : cases)
        EXPECT_EQ(kv::qt::fileFilterFromPairs(QString::fromUtf8(pairs)).toStdString(), filter) << pairs;
}

TEST(ScreenshotTest, RendersTheShownWindowOnceItSettled) {
    app();
    QLabel window(QStringLiteral("picture"));
    window.resize(120, 40);
    window.show();
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kv_qt_shot_" + std::to_string(::getpid()) + ".png")).string();
    std::vector<bool> results;
    kv::qt::scheduleScreenshot(&window, QString::fromStdString(path), 20, [&](bool saved) { results.push_back(saved); });
    // A folder that does not exist makes saving fail, so this callback gets false.
    kv::qt::scheduleScreenshot(&window, QStringLiteral("/nonexistent-folder/shot.png"), 20,
                               [&](bool saved) { results.push_back(saved); });
    ASSERT_TRUE(pumpUntil([&] { return results.size() == 2; }));
    // The callbacks come in the order the shots were scheduled.
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), window.grab().size());
    std::filesystem::remove(path);
}

// The picture's 32-unit square fills the pixmap at every size; what it leaves
// unpainted stays transparent.
TEST(DrawnIconTest, ScalesThePictureToEverySizeOnATransparentGround) {
    app();
    // The picture is drawn on a 32-unit square scaled to the pixmap, so its rectangle fills the
    // bottom-right quarter. At 16 px that is pixels 8..15.
    const kv::qt::IconPicture picture = [](QPainter& p, double unit) {
        p.fillRect(QRectF(16 * unit, 16 * unit, 16 * unit, 16 * unit), Qt::red);
    };
    for (int size : {16, 32, 128}) {
        const QImage image = kv::qt::drawnIconPixmap(size, picture).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // size/4 lies in the unpainted top-left quarter: at 128 px the pixel is (32, 32), while
        // the red starts at 64.
        EXPECT_EQ(qAlpha(image.pixel(size / 4, size / 4)), 0) << size;
        EXPECT_EQ(image.pixelColor(size - 1, size - 1), QColor(Qt::red)) << size;
    }
    // The icon carries these six sizes. They are sorted by width before the comparison so that any
    // order passes.
    QList<QSize> sizes = kv::qt::drawnIcon(picture).availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}}));
}

}  // namespace
