// Lines of the --trace output: every frame sent (">") and received ("<") in hex
// with the time since the start, "  0.153 > AA A1 00 55". While the tool waits
// for the chip it repeats the handshake many times a second; identical frames
// sent again with nothing received in between are counted, not printed, and
// the count is reported before the next line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::cli {

std::string FormatTraceLine(double seconds, bool tx, const uint8_t* data, size_t count);

class TraceLog {
public:
    // The text to print for this frame (zero, one or two lines, each ending "\n").
    std::string frame(double seconds, bool tx, const uint8_t* data, size_t count);
    // The pending repeat count, if any.
    std::string finish();

private:
    std::vector<uint8_t> lastTx_;
    bool lastWasTx_ = false;
    long repeats_ = 0;
    double lastRepeatAt_ = 0.0;
};

}  // namespace kv::cli
