// Effects that record everything the engine shows, for tests. Header-only, no
// test framework needed. Thread-safe: the run's worker and mirror call it.
// Message boxes return at once (the operator acknowledges instantly).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pd/engine/pd_effects.h"

namespace kv::pd::testing {

class RecordingEffects : public PdEffects {
public:
    struct Box {
        std::string text;
        kv::Severity severity;
    };
    struct Channel {
        int channel;
        ChannelDisplay display;
    };
    // Everything in call order, one line each ("box 文件传输错误!", "channel 3 失败 -1",
    // "overall 30", "lock 1", "check 9139").
    std::vector<std::string> events() const {
        std::lock_guard g(m_);
        return events_;
    }

    void messageBox(const std::string& text, kv::Severity severity) override {
        {
            std::lock_guard g(m_);
            boxes_.push_back({text, severity});
            events_.push_back("box " + text);
        }
        cv_.notify_all();
    }
    void showChannel(int channel, const ChannelDisplay& display) override {
        std::lock_guard g(m_);
        channels_.push_back({channel, display});
        events_.push_back("channel " + std::to_string(channel) + " " + display.text + " " +
                          std::to_string(display.bar));
    }
    void setOverallProgress(int position) override {
        std::lock_guard g(m_);
        overall_.push_back(position);
    }
    void lockDialog(bool locked) override {
        std::lock_guard g(m_);
        locks_.push_back(locked);
        events_.push_back(locked ? "lock 1" : "lock 0");
    }
    void setCheckValueText(const std::string& text) override {
        std::lock_guard g(m_);
        checkValue_ = text;
        events_.push_back("check " + text);
    }

    std::vector<Box> boxes() const {
        std::lock_guard g(m_);
        return boxes_;
    }
    std::vector<std::string> boxTexts() const {
        std::lock_guard g(m_);
        std::vector<std::string> out;
        for (const Box& b : boxes_) out.push_back(b.text);
        return out;
    }
    std::vector<Channel> channels() const {
        std::lock_guard g(m_);
        return channels_;
    }
    // The last display shown for a channel (1..8); an empty text when never shown.
    ChannelDisplay lastDisplay(int channel) const {
        std::lock_guard g(m_);
        for (auto it = channels_.rbegin(); it != channels_.rend(); ++it)
            if (it->channel == channel) return it->display;
        return {};
    }
    std::vector<int> overall() const {
        std::lock_guard g(m_);
        return overall_;
    }
    std::vector<bool> locks() const {
        std::lock_guard g(m_);
        return locks_;
    }
    std::string checkValueText() const {
        std::lock_guard g(m_);
        return checkValue_;
    }
    bool waitForBox(const std::string& text, std::chrono::milliseconds limit) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, limit, [&] {
            for (const Box& b : boxes_)
                if (b.text == text) return true;
            return false;
        });
    }

    // Forgets everything recorded (a second run in the same test).
    void clear() {
        std::lock_guard g(m_);
        events_.clear();
        boxes_.clear();
        channels_.clear();
        overall_.clear();
        locks_.clear();
        checkValue_.clear();
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<Box> boxes_;
    std::vector<Channel> channels_;
    std::vector<int> overall_;
    std::vector<bool> locks_;
    std::string checkValue_;
};

}  // namespace kv::pd::testing
