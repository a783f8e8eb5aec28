#include "common/qt/message_queue.h"

namespace kv::qt {

void MessageQueue::show(std::function<void()> box, std::function<void()> answered) {
    queue_.push_back(Entry{std::move(box), std::move(answered)});
    // The box up runs its own event loop; whatever asks for a box from in
    // there is queued and shown by the loop below once that box returns.
    if (showing_) return;
    showing_ = true;
    while (!queue_.empty()) {
        Entry next = std::move(queue_.front());
        queue_.pop_front();
        next.box();
        if (next.answered) next.answered();
    }
    showing_ = false;
}

}  // namespace kv::qt
