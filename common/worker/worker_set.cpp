#include "common/worker/worker_set.h"

#include <algorithm>
#include <chrono>

namespace kv::worker {

WorkerSet::WorkerSet(size_t slots, Hook onStart, Hook onAllEnded)
    : onStart_(std::move(onStart)), onAllEnded_(std::move(onAllEnded)), slots_(slots) {}

WorkerSet::~WorkerSet() {
    joinAll();
    // A worker that detached itself still reaches ended() and the hooks: the set
    // must outlive it. The destructor running on that worker does not wait for
    // itself.
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(mutex_);
    changed_.wait(g, [&] { return detached_.empty() || (detached_.size() == 1 && detached_.front() == self); });
}

void WorkerSet::start(size_t slot, std::function<void()> body) {
    std::thread previous;
    {
        std::lock_guard<std::mutex> g(mutex_);
        previous = std::move(slots_[slot].thread);
    }
    if (previous.joinable()) previous.join();
    if (onStart_) onStart_();
    std::lock_guard<std::mutex> g(mutex_);
    slots_[slot].running = true;
    slots_[slot].thread = std::thread([this, slot, body = std::move(body)] {
        // The starter holds the lock until the thread's handle is stored: a body
        // that ends at once and joins the set finds its own handle.
        { std::lock_guard<std::mutex> wait(mutex_); }
        body();
        ended(slot);
    });
}

void WorkerSet::ended(size_t slot) {
    bool idle;
    {
        std::lock_guard<std::mutex> g(mutex_);
        slots_[slot].running = false;
        idle = std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.running; });
    }
    if (idle && onAllEnded_) onAllEnded_();
    // Last touch of the set: a destructor waiting for this worker frees it as
    // soon as the lock is released, so the notice goes out under the lock.
    std::lock_guard<std::mutex> g(mutex_);
    detached_.erase(std::remove(detached_.begin(), detached_.end(), std::this_thread::get_id()), detached_.end());
    changed_.notify_all();
}

bool WorkerSet::running(size_t slot) const {
    std::lock_guard<std::mutex> g(mutex_);
    return slots_[slot].running;
}

bool WorkerSet::anyRunning() const {
    std::lock_guard<std::mutex> g(mutex_);
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.running; });
}

bool WorkerSet::waitFor(size_t slot, int timeoutMs) {
    std::unique_lock<std::mutex> g(mutex_);
    return changed_.wait_for(g, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                             [&] { return !slots_[slot].running; });
}

void WorkerSet::wait(size_t slot) {
    std::unique_lock<std::mutex> g(mutex_);
    changed_.wait(g, [&] { return !slots_[slot].running; });
}

void WorkerSet::joinAll() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (Slot& s : slots_) threads.push_back(std::move(s.thread));
    }
    for (std::thread& t : threads) {
        if (!t.joinable()) continue;
        if (t.get_id() == std::this_thread::get_id()) {
            // Called from the worker itself: it is ending anyway. It tells the
            // destructor when it is done with the set.
            {
                std::lock_guard<std::mutex> g(mutex_);
                detached_.push_back(t.get_id());
            }
            t.detach();
            continue;
        }
        t.join();
    }
}

}  // namespace kv::worker
