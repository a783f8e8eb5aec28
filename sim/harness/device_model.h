// A simulated device consumes the bytes the tool sends and produces replies.
// It knows nothing of ports, pacing or faults: the harness owns those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kv::sim {

struct Output {
    std::vector<uint8_t> bytes;
    // true: this output answers one request and counts as one exchange for
    // fault injection. false: spontaneous output (an application's banner).
    bool isReply = true;
    // Hold the output back this long (the device's own processing time).
    int delayMs = 0;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // Bytes from the tool, in arrival order, in any split. Append one Output per
    // request that became complete.
    virtual void receive(const uint8_t* data, size_t count, std::vector<Output>& out) = 0;

    // The line rate at which the device listens now. 0: any rate. The harness
    // compares it with the rate the tool set on its side; on a mismatch the
    // request bytes are dropped (as garbage would be on a real line) and the
    // mismatch is reported.
    virtual uint32_t expectedBaud() const { return 0; }

    // Called after the harness has written a reply completely.
    virtual void replySent() {}

    // What the Garbage fault sends in place of a reply of n bytes: bytes that
    // hold nothing the tool could take for the start or end of a reply.
    virtual std::vector<uint8_t> garbage(size_t n) const { return fillerBytes(n, {}); }

    // The byte the Corrupt fault inverts when no index was given: the one the
    // tool judges the reply by.
    virtual size_t corruptIndex(const std::vector<uint8_t>& reply) const { return reply.size() > 3 ? 3 : 0; }

    virtual std::string name() const = 0;

protected:
    // Deterministic filler without the given bytes.
    static std::vector<uint8_t> fillerBytes(size_t n, std::initializer_list<uint8_t> avoid) {
        std::vector<uint8_t> g(n);
        uint32_t x = 0x2545F491u;
        for (size_t i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            uint8_t b = uint8_t(x >> 24);
            for (const uint8_t a : avoid)
                if (b == a) b = 0x3C;
            g[i] = b;
        }
        return g;
    }
};

}  // namespace kv::sim
