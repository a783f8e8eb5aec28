// Effects that record everything the engine does, for tests. Header-only, no
// test framework needed. Thread-safe: workers call it too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "boottool/engine/debug_console.h"
#include "boottool/engine/effects.h"

namespace kv::boot::testing {

// Every override appends to or overwrites a field under the single mutex m_, and every inspection
// method returns a copy taken under the same lock. A test thread can therefore read while engine
// workers are still writing.
class RecordingEffects : public BootEffects {
public:
    struct Box {
        std::string text;
        BoxOwner owner;
        Severity severity;
    };
    struct Enable {
        int id;
        bool enabled;
    };

    // The controls as the window would hold them: a test hands them to the
    // operations as the user's choices; writeFields copies the fields into them.
    void setControls(const WindowFields& f) {
        std::lock_guard<std::mutex> g(m_);
        controls_ = f;
    }
    WindowFields controls() const {
        std::lock_guard<std::mutex> g(m_);
        return controls_;
    }

    void showStatus(const std::string& statusText) override {
        std::lock_guard<std::mutex> g(m_);
        statusShown_.push_back(statusText);
    }
    void enableControl(int id, bool enabled) override {
        std::lock_guard<std::mutex> g(m_);
        enables_.push_back({id, enabled});
        // enables_ keeps every call in order, while state_ keeps only the latest value per id,
        // which is what enabled() reports.
        state_[id] = enabled;
    }
    void messageBox(const std::string& text, BoxOwner owner, Severity severity) override {
        {
            std::lock_guard<std::mutex> g(m_);
            boxes_.push_back({text, owner, severity});
        }
        cv_.notify_all();
    }
    void setProgressRange(int low, int high) override {
        std::lock_guard<std::mutex> g(m_);
        progressRange_ = {low, high};
    }
    void setProgress(int position) override {
        std::lock_guard<std::mutex> g(m_);
        progress_.push_back(position);
    }
    void writeFields(const WindowFields& fields) override {
        std::lock_guard<std::mutex> g(m_);
        // The engine's fields replace whatever setControls put there, so a later controls()
        // returns what the engine wrote; writes_ counts these calls.
        controls_ = fields;
        ++writes_;
    }
    void setPageStatus(const std::string& text) override {
        std::lock_guard<std::mutex> g(m_);
        pageStatus_.push_back(text);
    }
    void setFocus(int id) override {
        std::lock_guard<std::mutex> g(m_);
        focus_ = id;
    }
    void frame(bool tx, const uint8_t* data, size_t count) override {
        std::lock_guard<std::mutex> g(m_);
        // Copies count bytes into the record so that it does not depend on the caller's buffer;
        // the first element of each pair is the tx flag as passed.
        frames_.push_back({tx, std::vector<uint8_t>(data, data + count)});
    }

    // ---- inspection ----
    std::string lastStatus() const {
        std::lock_guard<std::mutex> g(m_);
        // An empty string when no status has been shown yet.
        return statusShown_.empty() ? std::string() : statusShown_.back();
    }
    std::vector<std::string> statusSnapshots() const {
        std::lock_guard<std::mutex> g(m_);
        return statusShown_;
    }
    std::vector<Box> boxes() const {
        std::lock_guard<std::mutex> g(m_);
        return boxes_;
    }
    std::vector<std::string> boxTexts() const {
        std::lock_guard<std::mutex> g(m_);
        std::vector<std::string> out;
        for (const Box& b : boxes_) out.push_back(b.text);
        return out;
    }
    bool hasBox(const std::string& text) const {
        std::lock_guard<std::mutex> g(m_);
        for (const Box& b : boxes_)
            if (b.text == text) return true;
        return false;
    }
    std::vector<Enable> enables() const {
        std::lock_guard<std::mutex> g(m_);
        return enables_;
    }
    // The last state set for a control: 1 enabled, 0 disabled, -1 never set.
    int enabled(int id) const {
        std::lock_guard<std::mutex> g(m_);
        auto it = state_.find(id);
        return it == state_.end() ? -1 : (it->second ? 1 : 0);
    }
    std::pair<int, int> progressRange() const {
        std::lock_guard<std::mutex> g(m_);
        return progressRange_;
    }
    std::vector<int> progress() const {
        std::lock_guard<std::mutex> g(m_);
        return progress_;
    }
    std::vector<std::string> pageStatus() const {
        std::lock_guard<std::mutex> g(m_);
        return pageStatus_;
    }
    std::vector<std::pair<bool, std::vector<uint8_t>>> frames() const {
        std::lock_guard<std::mutex> g(m_);
        return frames_;
    }
    int focus() const {
        std::lock_guard<std::mutex> g(m_);
        return focus_;
    }
    // Waits (bounded) until a message box with this text was shown.
    bool waitForBox(const std::string& text, int timeoutMs) {
        std::unique_lock<std::mutex> g(m_);
        // The predicate rescans all boxes, so a box shown before the wait began also counts. The
        // call returns false only when the timeout passes without a match.
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            for (const Box& b : boxes_)
                if (b.text == text) return true;
            return false;
        });
    }
    // Clears only the recorded histories. controls_, state_, progressRange_, focus_ and writes_
    // keep their values, so enabled() still reports states that were set before the clear.
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        statusShown_.clear();
        boxes_.clear();
        enables_.clear();
        progress_.clear();
        pageStatus_.clear();
        frames_.clear();
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    WindowFields controls_;
    std::vector<std::string> statusShown_;
    std::vector<Box> boxes_;
    std::vector<Enable> enables_;
    std::map<int, bool> state_;
    std::pair<int, int> progressRange_{0, 0};
    std::vector<int> progress_;
    std::vector<std::string> pageStatus_;
    std::vector<std::pair<bool, std::vector<uint8_t>>> frames_;
    int focus_ = 0;
    int writes_ = 0;
};

// Keeps only the latest text of each page field. The fields are public and tests read them
// directly; the mutex guards only the setters.
class RecordingPageEffects : public DebugPageEffects {
public:
    void setReplyText(const std::string& text) override {
        std::lock_guard<std::mutex> g(m_);
        reply = text;
    }
    void setRxLengthText(const std::string& text) override {
        std::lock_guard<std::mutex> g(m_);
        rxLength = text;
    }
    void setTxLengthText(const std::string& text) override {
        std::lock_guard<std::mutex> g(m_);
        txLength = text;
    }
    std::mutex m_;
    std::string reply;
    std::string rxLength;
    std::string txLength;
};

}  // namespace kv::boot::testing
