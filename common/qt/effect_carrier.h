// Carries calls from any thread to the window thread, in the order they were made.
//
// post() returns at once; run() returns after the call has run on the window
// thread (a message box, reading the controls). On the window thread itself both
// forms first run whatever is still waiting and then the call, so the order holds
// there too. After close() (the window is going away) calls are dropped and a
// caller blocked in run() is released, so a worker never waits on a window that
// no longer serves it.
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kv::qt {

class EffectCarrier : public QObject {
    Q_OBJECT
public:
    // The carrier belongs to the thread that creates it (the window thread).
    explicit EffectCarrier(QObject* parent = nullptr);
    ~EffectCarrier() override;

    // Non-blocking: the call runs later on the window thread.
    void post(std::function<void()> call);
    // Blocking: returns after the call has run on the window thread. Returns
    // false when the carrier was closed before the call could run.
    bool run(std::function<void()> call);
    // Blocking until the call has run on the window thread and called the
    // `finish` it was given (at once or later: a message box that waits for
    // the one before it). False when the carrier was closed first. On the
    // window thread itself the call runs and this returns without waiting.
    bool runUntilFinished(std::function<void(std::function<void()> finish)> call);

    // Stops carrying: pending calls are dropped, waiting callers released.
    void close();
    bool closed() const;

    bool onWindowThread() const;

private slots:
    // Runs the waiting calls. Invoked by name, so that nothing of the caller's
    // thread travels through the toolkit's event queue but this object.
    void drain();

private:
    struct Item {
        std::function<void()> call;
        std::shared_ptr<bool> done;  // set for blocking calls
    };
    void schedule();

    mutable std::mutex mutex_;
    std::condition_variable doneCv_;
    std::deque<Item> queue_;
    bool closed_ = false;
    bool drainScheduled_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // gone with the carrier
};

}  // namespace kv::qt
