// An in-memory BootLink for unit tests: records what is written and opened,
// and answers from a responder (a small scripted chip) without any waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "boottool/engine/boot_link.h"

namespace kv::boot::testing {

using Bytes = std::vector<uint8_t>;

class FakeLink : public BootLink {
public:
    struct Open {
        std::string name;
        uint32_t baud;
    };

    // Given the bytes of one write, returns the bytes the far end sends back.
    using Responder = std::function<Bytes(const Bytes& written)>;

    bool OpenPort(const std::string& name, uint32_t baud, uint8_t, uint8_t, uint8_t) override {
        std::lock_guard<std::mutex> g(m);
        open_ = false;
        if (failOpen) {
            status = kv::port::Status::NotFound;
            return false;
        }
        opens.push_back({name, baud});
        open_ = true;
        input.clear();
        return true;
    }
    void ClosePort() override {
        {
            std::lock_guard<std::mutex> g(m);
            if (open_) ++closes;
            open_ = false;
        }
        cv.notify_all();
    }
    bool IsOpen() const override {
        std::lock_guard<std::mutex> g(m);
        return open_;
    }
    bool WriteBytes(const uint8_t* buf, int n) override {
        Responder r;
        Bytes w(buf, buf + n);
        {
            std::lock_guard<std::mutex> g(m);
            if (!open_) {
                status = kv::port::Status::Closed;
                return false;
            }
            ++writeCount;
            if (failWriteAt == writeCount) {
                status = failStatus;
                return false;
            }
            writes.push_back(w);
            r = responder;
        }
        Bytes reply = r ? r(w) : Bytes{};
        std::lock_guard<std::mutex> g(m);
        input.insert(input.end(), reply.begin(), reply.end());
        return true;
    }
    bool ReadBytes(uint8_t* buf, int n) override {
        uint32_t got = 0;
        return ReadSome(buf, n, got);
    }
    bool ReadSome(uint8_t* buf, int cap, uint32_t& got) override {
        std::unique_lock<std::mutex> g(m);
        got = 0;
        readCaps.push_back(cap);
        readTimeouts.push_back(timeout);
        if (!open_) {
            status = kv::port::Status::Closed;
            return false;
        }
        ++readCount;
        if (failReadAt == readCount || (failReadOfSize != 0 && failReadOfSize == cap)) {
            failReadOfSize = 0;
            input.clear();
            status = failStatus;
            return false;
        }
        while (got < static_cast<uint32_t>(cap) && !input.empty()) {
            buf[got++] = input.front();
            input.pop_front();
        }
        if (got == 0) {
            // Silence: wait a little (at most the read timeout) so that a
            // handshake loop does not spin; Close ends the wait.
            cv.wait_for(g, std::chrono::milliseconds(std::min<uint32_t>(timeout, 5)), [&] { return !open_; });
            status = open_ ? kv::port::Status::Timeout : kv::port::Status::Closed;
            return false;
        }
        // The rest of a longer answer stays for the next read, as on a line.
        return true;
    }
    void SetReadTimeout(uint32_t ms) override {
        std::lock_guard<std::mutex> g(m);
        timeout = ms;
    }
    uint32_t ReadTimeout() const override {
        std::lock_guard<std::mutex> g(m);
        return timeout;
    }
    bool SetDtr(bool on) override {
        std::lock_guard<std::mutex> g(m);
        dtr.push_back(on);
        dtrAtWrite.push_back(static_cast<int>(writes.size()));
        return true;
    }
    bool SetBaudRate(uint32_t baud) override {
        std::lock_guard<std::mutex> g(m);
        if (!open_ || failSetBaud) {
            status = open_ ? kv::port::Status::Error : kv::port::Status::Closed;
            return false;
        }
        rateChanges.push_back(baud);
        return true;
    }
    kv::port::Status lastStatus() const override {
        std::lock_guard<std::mutex> g(m);
        return status;
    }
    int ListPorts() override {
        std::lock_guard<std::mutex> g(m);
        names = systemPorts;
        return static_cast<int>(names.size());
    }
    std::vector<std::string> portNames() const override {
        std::lock_guard<std::mutex> g(m);
        return names;
    }

    // ---- test side ----
    void setResponder(Responder r) {
        std::lock_guard<std::mutex> g(m);
        responder = std::move(r);
    }
    std::vector<Bytes> written() const {
        std::lock_guard<std::mutex> g(m);
        return writes;
    }
    // The frames written after the handshake (every write that is not 7E 7E).
    std::vector<Bytes> frames() const {
        std::lock_guard<std::mutex> g(m);
        std::vector<Bytes> out;
        for (const Bytes& w : writes)
            if (!(w.size() == 2 && w[0] == 0x7E && w[1] == 0x7E)) out.push_back(w);
        return out;
    }
    void clearRecords() {
        std::lock_guard<std::mutex> g(m);
        writes.clear();
        readCaps.clear();
        readTimeouts.clear();
        opens.clear();
        rateChanges.clear();
    }

    mutable std::mutex m;
    std::condition_variable cv;
    Responder responder;
    bool open_ = false;
    bool failOpen = false;
    bool failSetBaud = false;
    int failWriteAt = 0;  // 1-based write number that fails (0: none)
    int failReadAt = 0;   // 1-based read number that fails (0: none)
    int failReadOfSize = 0;  // the first read asking for this many bytes fails (0: none)
    kv::port::Status failStatus = kv::port::Status::Timeout;
    kv::port::Status status = kv::port::Status::Ok;
    int writeCount = 0;
    int readCount = 0;
    int closes = 0;
    uint32_t timeout = 0;
    std::deque<uint8_t> input;
    std::vector<Bytes> writes;
    std::vector<int> readCaps;
    std::vector<uint32_t> readTimeouts;
    std::vector<Open> opens;
    std::vector<uint32_t> rateChanges;  // SetBaudRate on the open port
    std::vector<bool> dtr;
    std::vector<int> dtrAtWrite;
    std::vector<std::string> systemPorts;
    std::vector<std::string> names;
};

// A scripted boot loader for the fake link: answers the handshake with AA BB,
// 0xA1 with `id` and `flashCode`, every other frame with AA <code> 01 <status> 55
// (0xD8 with two more bytes). `status` per command code can be set.
struct ScriptedChip {
    std::string id = "KV6112_Boot_V1.0";
    uint8_t flashCode = 3;
    bool answerHandshake = true;
    uint8_t replyCodeOverride = 0;  // when not 0, every frame is answered with this code
    std::map<uint8_t, uint8_t> status;

    Bytes operator()(const Bytes& w) const {
        if (w.size() == 2 && w[0] == 0x7E && w[1] == 0x7E) return answerHandshake ? Bytes{0xAA, 0xBB} : Bytes{};
        if (w.size() < 3) return {};
        const uint8_t code = replyCodeOverride ? replyCodeOverride : w[1];
        if (w[1] == 0xA1 && !replyCodeOverride) {
            Bytes r = {0xAA, 0xA1, 20};
            Bytes block(20, 0);
            for (size_t i = 0; i < id.size() && i < 19; ++i) block[i] = static_cast<uint8_t>(id[i]);
            block[19] = flashCode;
            r.insert(r.end(), block.begin(), block.end());
            r.push_back(0x55);
            return r;
        }
        auto it = status.find(w[1]);
        const uint8_t st = it == status.end() ? 0 : it->second;
        if (w[1] == 0xD8) return {0xAA, code, 3, st, 0x00, 0x00, 0x55};
        return {0xAA, code, 1, st, 0x55};
    }
};

}  // namespace kv::boot::testing
