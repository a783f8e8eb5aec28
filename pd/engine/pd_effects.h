// How the production downloader's engine reaches the outside world. The engine
// never prints and never touches a toolkit: the window, the command line and
// the test recorder each implement this interface. Effects only show things;
// operations give their outcome as results.
#pragma once

#include <array>
#include <string>

#include "pd_items.h"
#include "severity.h"

namespace kv::pd {

// Controls of the main dialog, known by their identifiers.
namespace ctl {
constexpr int PortList = 1000;
constexpr int OpenPort = 1001;
constexpr int FirmwarePath = 1004;
constexpr int LogPath = 1005;
constexpr int FirmwareBrowse = 1006;
constexpr int LogSave = 1007;
constexpr int Start = 1008;
constexpr int ConfigPath = 1009;
constexpr int ConfigBrowse = 1011;
constexpr int OverallProgress = 1026;
constexpr int MaxBurnCount = 1056;
constexpr int RollingCode = 1060;
constexpr int RollingAddress = 1061;
constexpr int RollingContent = 1062;
constexpr int Offline = 1063;
constexpr int Encryption = 1064;
constexpr int TargetPower = 1065;
constexpr int CheckValue = 1066;
}  // namespace ctl

// The controls of one channel: label, lamp, progress bar, status text.
struct ChannelControls {
    const char* label;
    int lamp;
    int bar;
    int status;
};
constexpr std::array<ChannelControls, CHANNEL_COUNT> CHANNEL_CONTROLS{{
    {"通道01", 1012, 1010, 1040},
    {"通道02", 1027, 1013, 1041},
    {"通道03", 1028, 1014, 1042},
    {"通道04", 1029, 1015, 1043},
    {"通道05", 1030, 1016, 1044},
    {"通道06", 1031, 1017, 1045},
    {"通道07", 1032, 1018, 1046},
    {"通道08", 1033, 1019, 1047},
}};

// How a run locks a control: disabled, or its edit made read-only.
enum class LockKind { Disable, ReadOnly };
struct LockedControl {
    int id;
    LockKind kind;
};
// What lockDialog(true) locks and lockDialog(false) releases.
constexpr std::array<LockedControl, 12> RUN_LOCKED_CONTROLS{{
    {ctl::FirmwareBrowse, LockKind::Disable},
    {ctl::OpenPort, LockKind::Disable},
    {ctl::Start, LockKind::Disable},
    {ctl::ConfigBrowse, LockKind::Disable},
    {ctl::LogSave, LockKind::Disable},
    {ctl::MaxBurnCount, LockKind::ReadOnly},
    {ctl::Offline, LockKind::Disable},
    {ctl::Encryption, LockKind::Disable},
    {ctl::TargetPower, LockKind::Disable},
    {ctl::RollingCode, LockKind::Disable},
    {ctl::RollingAddress, LockKind::ReadOnly},
    {ctl::RollingContent, LockKind::ReadOnly},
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

    // Locks (true) or releases (false) the controls of RUN_LOCKED_CONTROLS,
    // each in its way.
    virtual void lockDialog(bool locked) = 0;

    // The check-value field (1066): four hex digits, or empty to clear it.
    virtual void setCheckValueText(const std::string& text) = 0;
};

}  // namespace kv::pd
