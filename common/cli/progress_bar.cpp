/*
 * Draws the text progress bar, a fixed 40-mark bar followed by the percentage.
 */
#include "common/cli/progress_bar.h"

#include <cstdio>

namespace kv::cli {

std::string progressBarText(int percent) {
    constexpr int kWidth = 40;
    // Integer division: 25 percent fills 10 of the 40 marks and leaves 30 dots, and "%3d" pads to
    // "]  25%".
    const int filled = percent * kWidth / 100;
    std::string bar = "[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    char tail[16];
    std::snprintf(tail, sizeof tail, "] %3d%%", percent);
    return bar + tail;
}

}  // namespace kv::cli
