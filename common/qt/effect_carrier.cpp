#include "common/qt/effect_carrier.h"

#include <QMetaObject>
#include <QThread>

namespace kv::qt {

EffectCarrier::EffectCarrier(QObject* parent) : QObject(parent) {}

EffectCarrier::~EffectCarrier() { close(); }

bool EffectCarrier::onWindowThread() const { return QThread::currentThread() == thread(); }

void EffectCarrier::schedule() {
    // Called with the mutex held: one queued drain at a time is enough.
    if (drainScheduled_) return;
    drainScheduled_ = true;
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void EffectCarrier::drain() {
    for (;;) {
        Item item;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            drainScheduled_ = false;
            if (closed_ || queue_.empty()) return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        // A call may open a message box whose event loop drains further calls;
        // they are taken from the queue one by one, so the order still holds.
        item.call();
        if (item.done) {
            std::lock_guard<std::mutex> lock(mutex_);
            *item.done = true;
            doneCv_.notify_all();
        }
    }
}

void EffectCarrier::post(std::function<void()> call) {
    if (onWindowThread()) {
        drain();
        if (!closed()) call();
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    queue_.push_back(Item{std::move(call), nullptr});
    schedule();
}

bool EffectCarrier::run(std::function<void()> call) {
    if (onWindowThread()) {
        drain();
        if (closed()) return false;
        call();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return false;
    queue_.push_back(Item{std::move(call), done});
    schedule();
    doneCv_.wait(lock, [&] { return *done || closed_; });
    return *done;
}

bool EffectCarrier::runUntilFinished(std::function<void(std::function<void()> finish)> call) {
    if (onWindowThread()) {
        drain();
        if (closed()) return false;
        call([] {});
        return true;
    }
    auto done = std::make_shared<bool>(false);
    // finish() may come after the carrier has gone (a box answered while the
    // window was being torn down): then there is nobody left to tell.
    auto finish = [this, done, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        *done = true;
        doneCv_.notify_all();
    };
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return false;
    // Queued as a plain call: drain() does not mark it done, finish() does.
    queue_.push_back(Item{[call = std::move(call), finish] { call(finish); }, nullptr});
    schedule();
    doneCv_.wait(lock, [&] { return *done || closed_; });
    return *done;
}

void EffectCarrier::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    queue_.clear();
    doneCv_.notify_all();
}

bool EffectCarrier::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

}  // namespace kv::qt
