// Effects that record what the RF engine shows, for tests. Header-only,
// thread-safe (workers call it). Message boxes return at once unless a test
// holds them with holdBoxes().
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rfconfig/engine/rf_effects.h"

namespace kv::rf::testing {

// Every override and accessor locks m_, so workers and the test thread can call it at the same
// time. The accessors return copies of the logs, so a test can read them while workers keep
// appending.
class RecordingRfEffects : public RfEffects {
public:
    struct Box {
        std::string text;
        std::string caption;
        kv::Severity severity;
    };
    struct Change {
        RfBoard board;
        PageSettings state;
        std::vector<int> changed;
    };

    // Records the box and wakes waitForBoxes before blocking. The wait releases m_, so other
    // effects and releaseBoxes can proceed while a worker sits here. With holdBoxes_ false, the
    // predicate holds at once and the call returns.
    void messageBox(const std::string& text, const std::string& caption, kv::Severity severity) override {
        std::unique_lock<std::mutex> g(m_);
        boxes_.push_back({text, caption, severity});
        cv_.notify_all();
        cv_.wait(g, [&] { return !holdBoxes_; });
    }
    // Stores a PageSettings value for each call, so each entry shows the state at that change, not
    // the page's later state.
    void pageStateChanged(RfBoard board, const PageSettings& state, const std::vector<int>& changed) override {
        std::lock_guard<std::mutex> g(m_);
        changes_.push_back({board, state, changed});
    }
    // buttons_ keeps every call in order, while buttonState_ keeps only the latest value for each
    // control, which buttonState reads.
    void enableButton(int control, bool enabled) override {
        std::lock_guard<std::mutex> g(m_);
        buttons_.push_back({control, enabled});
        buttonState_[control] = enabled;
        cv_.notify_all();
    }

    // Message boxes block their worker until releaseBoxes().
    void holdBoxes() {
        std::lock_guard<std::mutex> g(m_);
        holdBoxes_ = true;
    }
    void releaseBoxes() {
        std::lock_guard<std::mutex> g(m_);
        holdBoxes_ = false;
        cv_.notify_all();
    }

    std::vector<Box> boxes() const {
        std::lock_guard<std::mutex> g(m_);
        return boxes_;
    }
    std::vector<Change> changes() const {
        std::lock_guard<std::mutex> g(m_);
        return changes_;
    }
    std::vector<std::pair<int, bool>> buttons() const {
        std::lock_guard<std::mutex> g(m_);
        return buttons_;
    }
    // 1 enabled, 0 disabled, -1 never touched.
    int buttonState(int control) const {
        std::lock_guard<std::mutex> g(m_);
        auto it = buttonState_.find(control);
        return it == buttonState_.end() ? -1 : (it->second ? 1 : 0);
    }
    // Waits (bounded, a hang detector) until `count` boxes were shown.
    bool waitForBoxes(size_t count, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> g(m_);
        // False when the time ran out before `count` boxes were recorded; true as soon as the
        // count is reached, including at once.
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return boxes_.size() >= count; });
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool holdBoxes_ = false;
    std::vector<Box> boxes_;
    std::vector<Change> changes_;
    std::vector<std::pair<int, bool>> buttons_;
    std::map<int, bool> buttonState_;
};

}  // namespace kv::rf::testing
