// How the production downloader's engine reaches the outside world. The engine
// never prints and never touches a toolkit: the window, the command line and
// the test recorder each implement this interface. Effects only show things;
// operations give their outcome as results.
#pragma once

#include <array>
#include <string>

#include "common/base/severity.h"
#include "pd/engine/pd_items.h"

namespace kv::pd {

// The channels' names as the display and the command line show them.
constexpr std::array<const char*, CHANNEL_COUNT> CHANNEL_LABELS{{
    "通道01", "通道02", "通道03", "通道04", "通道05", "通道06", "通道07", "通道08",
}};

// What one channel shows: status text, lamp and bar (-1: the bar keeps its value).
struct ChannelDisplay {
    std::string text;
    Lamp lamp = Lamp::Grey;
    int bar = -1;

    bool operator==(const ChannelDisplay&) const = default;
};

// The display of a state byte by the channel-state table.
ChannelDisplay DisplayOfState(uint8_t state);
// The display after a reset: "未下载", grey, bar 0.
ChannelDisplay IdleDisplay();

class PdEffects {
public:
    virtual ~PdEffects() = default;

    // A modal message with the caption "提示" (text::kCaption) and an OK
    // button. Blocks the calling worker until the operator acknowledged it
    // (or the window went away).
    virtual void messageBox(const std::string& text, kv::Severity severity) = 0;

    // Channel 1..8 shows this text, lamp and bar value (bar -1: unchanged).
    // The window keeps the lamp for repainting.
    virtual void showChannel(int channel, const ChannelDisplay& display) = 0;

    // The overall bar (1026), 0..100.
    virtual void setOverallProgress(int position) = 0;

    // Locks (true) or releases (false) what the operator must not change
    // while a run is active.
    virtual void lockDialog(bool locked) = 0;

    // The check-value field (1066): four hex digits, or empty to clear it.
    virtual void setCheckValueText(const std::string& text) = 0;
};

}  // namespace kv::pd
