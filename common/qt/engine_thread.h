// One thread on which the engine's handlers run one at a time, in the order they
// were posted, so the window thread never waits on a port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/base/non_copyable.h"

namespace kv::qt {

class EngineThread : NonCopyable {
public:
    EngineThread();
    ~EngineThread();  // stop()

    // Queues a task behind the ones already waiting. Returns false after stop().
    bool post(std::function<void()> task);

    // True while a task runs or waits.
    bool busy() const;
    // True when called from the engine thread itself.
    bool onEngineThread() const;

    // Blocks until every task posted so far has run (tests, shutdown).
    void waitIdle();

    // Drops the tasks still waiting, lets the running one end and joins.
    void stop();

private:
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kv::qt
