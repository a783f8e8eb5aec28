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

#include "drawn_icon.h"
#include "effect_carrier.h"
#include "engine_thread.h"
#include "file_filter.h"
#include "port_combo.h"
#include "screenshot.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char arg0[] = "kv_qt_common_tests";
    static char* argv[] = {arg0, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Runs the window thread's events until done() or the time limit.
template <class Pred>
bool pumpUntil(Pred done, int limitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class CarrierTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

// A worker mixes non-blocking and blocking calls; the window thread sees them
// in exactly that order, and every blocking call has run when it returns.
TEST_F(CarrierTest, CallsFromAWorkerArriveInOrderAndBlockingOnesHaveRun) {
    kv::qt::EffectCarrier carrier;
    std::vector<int> seen;  // touched only on the window thread
    std::atomic<bool> finished{false};
    bool blockingSawItsOwnEffect = true;
    std::thread worker([&] {
        for (int i = 0; i < 600; ++i) {
            if (i % 7 == 0) {
                carrier.run([&seen, i] { seen.push_back(i); });
                // The call ran on the window thread before run() returned.
                bool present = false;
                carrier.run([&] { present = !seen.empty() && seen.back() == i; });
                blockingSawItsOwnEffect = blockingSawItsOwnEffect && present;
            } else {
                carrier.post([&seen, i] { seen.push_back(i); });
            }
        }
        finished = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));
    worker.join();
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 600; }));
    for (int i = 0; i < 600; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_TRUE(blockingSawItsOwnEffect);
}

// On the window thread a call runs only after the calls still waiting.
TEST_F(CarrierTest, CallOnTheWindowThreadRunsAfterWaitingOnes) {
    kv::qt::EffectCarrier carrier;
    std::vector<int> seen;
    std::thread worker([&] {
        carrier.post([&] { seen.push_back(1); });
        carrier.post([&] { seen.push_back(2); });
    });
    worker.join();
    EXPECT_TRUE(carrier.run([&] { seen.push_back(3); }));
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
    pumpUntil([&] { return seen.size() == 4; });
    // The other thread's calls ran inside the box's loop, in their order.
    EXPECT_EQ(seen, (std::vector<int>{0, 10, 11, 1}));
}

// Closing the carrier releases a worker blocked in run() without running the call.
TEST_F(CarrierTest, CloseReleasesABlockedCaller) {
    kv::qt::EffectCarrier carrier;
    std::atomic<int> result{-1};
    bool ran = false;
    std::thread worker([&] { result = carrier.run([&] { ran = true; }) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker is waiting now
    carrier.close();  // no events processed: the call never ran
    worker.join();
    EXPECT_EQ(result.load(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    carrier.post([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(EngineThreadTest, TasksRunOneAtATimeInOrderOffTheCallersThread) {
    kv::qt::EngineThread engine;
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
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
    engine.waitIdle();
    EXPECT_FALSE(engine.busy());
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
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
    engine.stop();
    EXPECT_TRUE(firstDone.load());
    EXPECT_FALSE(secondRan.load());
    EXPECT_FALSE(engine.post([] {}));
}

TEST(PortComboTest, FillsSortedWithoutSelectionAndTellsBeforeDroppingDown) {
    app();
    kv::qt::PortComboBox box;
    EXPECT_EQ(kv::qt::fillPortCombo(&box, {"/dev/ttyUSB1 b", "/dev/pts/4 sim", "/dev/ttyACM0 a"}, true), 3);
    ASSERT_EQ(box.count(), 3);
    EXPECT_EQ(box.itemText(0), "/dev/pts/4 sim");
    EXPECT_EQ(box.itemText(2), "/dev/ttyUSB1 b");
    EXPECT_EQ(box.currentIndex(), -1);
    int calls = 0;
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
    kv::qt::scheduleScreenshot(&window, QStringLiteral("/nonexistent-folder/shot.png"), 20,
                               [&](bool saved) { results.push_back(saved); });
    ASSERT_TRUE(pumpUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), window.grab().size());
    std::filesystem::remove(path);
}

// The picture's 32-unit square fills the pixmap at every size; what it leaves
// unpainted stays transparent.
TEST(DrawnIconTest, ScalesThePictureToEverySizeOnATransparentGround) {
    app();
    const kv::qt::IconPicture picture = [](QPainter& p, double unit) {
        p.fillRect(QRectF(16 * unit, 16 * unit, 16 * unit, 16 * unit), Qt::red);
    };
    for (int size : {16, 32, 128}) {
        const QImage image = kv::qt::drawnIconPixmap(size, picture).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(size / 4, size / 4)), 0) << size;
        EXPECT_EQ(image.pixelColor(size - 1, size - 1), QColor(Qt::red)) << size;
    }
    QList<QSize> sizes = kv::qt::drawnIcon(picture).availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}}));
}

}  // namespace
