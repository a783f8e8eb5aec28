// Serving the window thread from a test or a benchmark while something runs,
// and measuring how long the window thread was kept from its events. Needs
// only the toolkit.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace kv::qt::testing {

// Serves the window thread until done() or limitMs; `during` runs between
// rounds, every few milliseconds. False when the limit came first.
inline bool serveUntil(const std::function<bool()>& done, int limitMs, const std::function<void()>& during = {}) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (during) during();
    }
    QCoreApplication::processEvents();
    return true;
}

// Runs a 1 ms timer on the window thread, asking finished() at every tick,
// until it says so; gives the longest gap between two ticks: the longest time
// the window could not serve its events.
inline qint64 longestTickGap(const std::function<bool()>& finished) {
    QEventLoop loop;
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.restart());
        if (finished()) loop.quit();
    });
    gap.start();
    tick.start();
    loop.exec();
    tick.stop();
    return longest;
}

}  // namespace kv::qt::testing
