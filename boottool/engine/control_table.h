// Which controls the engine's state changes enable and disable: one table, one
// place that applies it. A row names only the controls its change touches; the
// others keep what an earlier change gave them (the window's buttons remember,
// e.g. Download stays disabled after a failed download until the next connect).
#pragma once

#include <initializer_list>

#include "effects.h"

namespace kv::boot {

enum class EngineChange {
    WindowStart,       // no connection, Code chosen
    PortOpened,        // Open accepted, the connect worker runs
    Connected,         // the chip answered and matches
    Idle,              // Close, port removed, application started by Auto Download
    AppRunning,        // Run App started the application; the port stays open
    Erased,            // erase answered
    DownloadStarted,
    DownloadRefused,   // a choice was missing or an image did not load
    DownloadDone,
    DownloadFailed,
    VerifyStarted,
    VerifyAnswered,
    VerifyLost,        // the verify exchange failed
    AutoStarted,
    AutoStopped,       // Auto Download stopped before the run
    WorkerStarted,
    WorkersIdle,
    ModelWithoutEeprom,
    ModelWithEeprom,
};

struct ControlState {
    int id;
    bool enabled;
};

struct ControlRow {
    EngineChange change;
    std::initializer_list<ControlState> controls;
};

// The controls a change sets, in the order they are set.
const ControlRow& ControlsFor(EngineChange change);

// Sets the row's controls through the effects.
void ApplyControls(BootEffects& effects, EngineChange change);

}  // namespace kv::boot
