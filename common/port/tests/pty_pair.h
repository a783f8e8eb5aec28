// A pseudo-terminal pair for tests: the test plays the device on the master
// side, the code under test opens the slave path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/base/non_copyable.h"

namespace kv::port::test {

// The master descriptor belongs to this object and is closed on destruction; the slave is only a
// path for the code under test to open.
class PtyPair : NonCopyable {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // posix_openpt, grantpt and unlockpt must run in this order before the slave can be
        // opened. On any failure slave_ stays empty, so ok() reports false.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        char name[128] = {};
        if (::ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
    }
    ~PtyPair() { closeMaster(); }

    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    int master() const { return master_; }
    const std::string& slavePath() const { return slave_; }

    bool send(const std::vector<uint8_t>& bytes) const {
        // This succeeds only when a single write takes every byte; a short write counts as failure
        // and is not retried.
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // What the code under test wrote, collected until `count` bytes or timeoutMs.
    std::vector<uint8_t> receive(size_t count, int timeoutMs) const {
        std::vector<uint8_t> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < count) {
            // The time left is recomputed each pass, so several partial reads together never
            // exceed timeoutMs.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t buf[256];
            // Never more than the bytes still wanted is read, so anything beyond `count` stays in
            // the queue.
            const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        // Resetting to -1 makes a later call, including the destructor's, a no-op.
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string slave_;
};

}  // namespace kv::port::test
