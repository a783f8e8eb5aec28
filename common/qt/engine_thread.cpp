/*
 * Runs posted tasks one at a time on one owned thread. All calls share one mutex: loop sets
 * running_ around each task and signals idle_ when the queue empties, which waitIdle waits on.
 */
#include "common/qt/engine_thread.h"

namespace kv::qt {

// thread_ is the last member, so the mutex, conditions and queue exist before loop() starts.
EngineThread::EngineThread() : thread_([this] { loop(); }) {}

EngineThread::~EngineThread() { stop(); }

bool EngineThread::post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    wake_.notify_one();
    return true;
}

bool EngineThread::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ || !tasks_.empty();
}

bool EngineThread::onEngineThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void EngineThread::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return (!running_ && tasks_.empty()) || stopping_; });
}

void EngineThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        tasks_.clear();
        wake_.notify_all();
        idle_.notify_all();
    }
    // A task on the engine thread that calls stop cannot join its own thread; it only sets the
    // flag, and the loop ends after that task.
    if (thread_.joinable() && !onEngineThread()) thread_.join();
}

void EngineThread::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_) break;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        running_ = true;
        // Unlocked while the task runs, so post and busy from other threads don't wait for it.
        lock.unlock();
        task();
        task = nullptr;  // captured state goes away on this thread
        lock.lock();
        running_ = false;
        if (tasks_.empty()) idle_.notify_all();
    }
    running_ = false;
    idle_.notify_all();
}

}  // namespace kv::qt
