// HotplugWatcher's life, the same on both platforms: start() sets up what the
// platform waits on and runs the wait on a thread of its own; stop() wakes
// that wait and joins the thread.
#include <utility>

#include "common/port/port_list.h"
#include "common/port/watcher_thread.h"

namespace kv::port {

HotplugWatcher::HotplugWatcher() = default;

HotplugWatcher::~HotplugWatcher() { stop(); }

bool HotplugWatcher::start(Callback cb) {
    stop();
    std::unique_ptr<Impl> impl = detail::makeWatcherImpl();
    impl->callback = std::move(cb);
    if (!impl->open()) return false;
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    impl_ = std::move(impl);
    return true;
}

void HotplugWatcher::stop() {
    if (!impl_) return;
    impl_->wake();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_.reset();
}

}  // namespace kv::port
