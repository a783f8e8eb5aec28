// What the runner waits on, by platform: a descriptor for poll() on POSIX, an
// event handle on Windows. The runner's core (threads, the table, the watch's
// bookkeeping) is the same on both; only these waits differ.
#pragma once

#include <cstddef>

#include "common/base/non_copyable.h"

namespace kv::station {

#ifdef _WIN32
using Waitable = void*;  // an event HANDLE; nullptr: none
inline constexpr Waitable kNoWaitable = nullptr;
#else
using Waitable = int;  // a descriptor that becomes readable; -1: none
inline constexpr Waitable kNoWaitable = -1;
#endif

// A flag other threads raise and the runner's wait sees: an eventfd, or a
// manual-reset event on Windows.
class Wakeup : NonCopyable {
public:
    Wakeup();
    ~Wakeup();
    bool valid() const;
    void raise();
    void clear();
    Waitable waitable() const { return waitable_; }

private:
    Waitable waitable_ = kNoWaitable;
};

enum class Ready {
    No,
    Yes,
    Broken,  // a descriptor closed or failing under us: not to be waited on again
};

// Waits until any of `count` waitables is ready or `timeoutMs` has passed
// (< 0: no limit) and tells each one's state in `ready`; kNoWaitable entries
// are skipped and stay Ready::No.
void waitAny(const Waitable* items, Ready* ready, size_t count, int timeoutMs);

}  // namespace kv::station
