// A simulated device consumes the bytes the tool sends and produces replies.
// It knows nothing of ports, pacing or faults: the harness owns those.
#pragma once

#include <cstddef>
#include <cstdint>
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

    // Device reset (the tool pulsed DTR, or the harness was told to power-cycle).
    virtual void reset() {}

    virtual std::string name() const = 0;
};

}  // namespace kv::sim
