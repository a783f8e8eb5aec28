// A fixed set of named worker threads, at most one running per slot: start a
// body on a slot, wait for a slot to end (bounded or not), join them all. The
// owner learns through two hooks when a worker starts and when the last running
// one ended (the boot tool disables and re-enables its Send CMD button there).
// Toolkit-free; the hooks and bodies run without the set's lock held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/base/non_copyable.h"

namespace kv::worker {

class WorkerSet : NonCopyable {
public:
    using Hook = std::function<void()>;

    explicit WorkerSet(size_t slots, Hook onStart = {}, Hook onAllEnded = {});
    // Joins every worker and waits for a worker that detached itself (see
    // joinAll) to be done with the set.
    ~WorkerSet();

    // Runs body on a new thread in the slot. A worker of the slot that is still
    // ending is joined first.
    void start(size_t slot, std::function<void()> body);
    bool running(size_t slot) const;
    bool anyRunning() const;
    // True when the slot's worker is not running (any more) within the time.
    bool waitFor(size_t slot, int timeoutMs);
    void wait(size_t slot);
    // Joins every worker; a worker calling this detaches itself instead.
    void joinAll();

private:
    struct Slot {
        std::thread thread;
        bool running = false;
    };
    void ended(size_t slot);

    Hook onStart_;
    Hook onAllEnded_;
    mutable std::mutex mutex_;  // guards slots_; never held while a hook or body runs
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    std::vector<std::thread::id> detached_;  // workers that detached themselves and still run
};

}  // namespace kv::worker
