/*
 * Formats trace lines and folds runs of identical sent frames: frame holds back each repeat and
 * counts it, and finish, also called before the next printed line, turns the count into one line
 * stamped with the last repeat's time.
 */
#include "common/cli/trace_log.h"
#include "common/base/hex_text.h"

#include <algorithm>
#include <cstdio>

namespace kv::cli {

std::string FormatTraceLine(double seconds, bool tx, const uint8_t* data, size_t count) {
    char head[32];
    std::snprintf(head, sizeof head, "%7.3f %c", seconds, tx ? '>' : '<');
    std::string line(head);
    // Three characters per byte, a blank and two hex digits, plus the line end.
    line.reserve(line.size() + count * 3 + 1);
    for (size_t i = 0; i < count; ++i) {
        line.push_back(' ');
        kv::AppendHexByte(line, data[i]);
    }
    line.push_back('\n');
    return line;
}

std::string TraceLog::finish() {
    std::string out;
    if (repeats_ > 0) {
        char text[96];
        std::snprintf(text, sizeof text, "%7.3f   (the same frame %ld more time%s)\n", lastRepeatAt_, repeats_,
                      repeats_ == 1 ? "" : "s");
        out = text;
    }
    repeats_ = 0;
    return out;
}

std::string TraceLog::frame(double seconds, bool tx, const uint8_t* data, size_t count) {
    // Sent A three times: one line, then repeats_ is 2; a received frame in between clears
    // lastWasTx_ and so ends the run.
    if (tx && lastWasTx_ && lastTx_.size() == count && std::equal(lastTx_.begin(), lastTx_.end(), data)) {
        ++repeats_;
        lastRepeatAt_ = seconds;
        return {};
    }
    std::string out = finish();
    out += FormatTraceLine(seconds, tx, data, count);
    lastWasTx_ = tx;
    if (tx) lastTx_.assign(data, data + count);
    return out;
}

}  // namespace kv::cli
