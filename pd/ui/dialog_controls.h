// The main dialog's controls by identifier, the controls of each channel and
// what a run locks: the window's own tables.
#pragma once

#include <array>

#include "pd/engine/pd_effects.h"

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
    const char* label;  // CHANNEL_LABELS
    int lamp;
    int bar;
    int status;
};
constexpr std::array<ChannelControls, CHANNEL_COUNT> CHANNEL_CONTROLS{{
    {CHANNEL_LABELS[0], 1012, 1010, 1040},
    {CHANNEL_LABELS[1], 1027, 1013, 1041},
    {CHANNEL_LABELS[2], 1028, 1014, 1042},
    {CHANNEL_LABELS[3], 1029, 1015, 1043},
    {CHANNEL_LABELS[4], 1030, 1016, 1044},
    {CHANNEL_LABELS[5], 1031, 1017, 1045},
    {CHANNEL_LABELS[6], 1032, 1018, 1046},
    {CHANNEL_LABELS[7], 1033, 1019, 1047},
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

}  // namespace kv::pd
