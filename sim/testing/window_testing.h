// What the windows' tests share: the application they run in, a simulated
// device behind a pseudo-terminal, answering the window's own message boxes
// and serving the window thread while something runs. Only for tests that
// link kv_qt_testing, kv_sim_harness and Qt6::Test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/qt/calm_style.h"
#include "common/qt/testing/test_app.h"
#include "common/qt/testing/window_thread.h"
#include "sim/harness/harness.h"

namespace kv::qt::testing {

// The process's one application, created on first use with the look the
// tools start with.
inline QApplication& windowTestApp(const char* name) {
    return testApp(name, [](QApplication& app) { kv::qt::applyCalmStyle(app); });
}

// Puts `model` on the simulator harness behind a pseudo-terminal: `harness`
// owns it from then on, `raw` points at it while the harness lives.
template <class Model>
::testing::AssertionResult startSimulated(std::unique_ptr<Model> model, const kv::sim::HarnessOptions& options,
                                          std::unique_ptr<kv::sim::Harness>& harness, Model*& raw) {
    raw = model.get();
    harness = std::make_unique<kv::sim::Harness>(std::move(model), options);
    std::string error;
    if (!harness->start(&error)) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// Every intervalMs, a message box up on the window thread goes to `answer`,
// which reads it and closes it.
inline void answerMessageBoxes(QTimer& timer, int intervalMs, std::function<void(QMessageBox*)> answer) {
    timer.setInterval(intervalMs);
    QObject::connect(&timer, &QTimer::timeout, [answer = std::move(answer)] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) answer(box);
    });
    timer.start();
}

// What an about box showed: its caption and its non-empty labels.
struct AboutBoxSeen {
    QString caption;
    QStringList labels;
};

// Once the modal box of type Box is up (it is modal: the caller opens it next),
// records what it shows into `seen` and closes it with its OK button (object
// name "1"), which must read okText.
template <class Box>
void readAboutBoxOnceUp(AboutBoxSeen& seen, const QString& okText) {
    QTimer::singleShot(0, [&seen, okText] {
        auto* about = qobject_cast<Box*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        seen.caption = about->windowTitle();
        for (QLabel* l : about->template findChildren<QLabel*>())
            if (!l->text().isEmpty()) seen.labels << l->text();
        auto* ok = about->template findChild<QPushButton*>("1");
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), okText);
        QTest::mouseClick(ok, Qt::LeftButton);
    });
}

}  // namespace kv::qt::testing
