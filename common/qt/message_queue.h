// The window's message boxes, one at a time: a box asked for while another is
// up waits until that one has been answered, then shows. A box that cannot
// show yet never holds its caller: the caller goes on, and `answered` (when
// given) runs once the box has been answered. Window thread only.
#pragma once

#include <deque>
#include <functional>

namespace kv::qt {

class MessageQueue {
public:
    // `box` shows one box and returns when it was answered.
    void show(std::function<void()> box, std::function<void()> answered = {});
    // A box of this queue is up (or about to show).
    bool boxUp() const { return showing_; }
    // Boxes still waiting behind the one that is up.
    size_t waiting() const { return queue_.size(); }
    // Drops the waiting boxes (the window is going away); the one up stays.
    void clear() { queue_.clear(); }

private:
    struct Entry {
        std::function<void()> box;
        std::function<void()> answered;
    };
    std::deque<Entry> queue_;
    bool showing_ = false;
};

}  // namespace kv::qt
