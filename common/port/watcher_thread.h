// What the hot-plug watcher waits on, by platform: hotplug_watcher.cpp (udev,
// the simulator registry) and port_list_win32.cpp (the COM port list) each
// give one. HotplugWatcher (hotplug_watcher_common.cpp) runs its wait on a
// thread of its own and wakes it to stop.
#pragma once

#include <memory>
#include <thread>

#include "common/port/port_list.h"

namespace kv::port {

struct HotplugWatcher::Impl {
    using Change = HotplugWatcher::Change;
    virtual ~Impl() = default;
    // Sets up what to wait on; false when nothing can be watched.
    virtual bool open() = 0;
    // Waits and reports changes through `callback` until wake().
    virtual void run() = 0;
    virtual void wake() = 0;

    Callback callback;
    std::thread thread;
};

namespace detail {
std::unique_ptr<HotplugWatcher::Impl> makeWatcherImpl();
}  // namespace detail

}  // namespace kv::port
