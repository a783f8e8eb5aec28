// Which controls the engine's state changes enable and disable: one table, one
// place that applies it. A row names only the controls its change touches; the
// others keep what an earlier change gave them (the window's buttons remember,
// e.g. Download stays disabled after a failed download until the next connect).
//
// While an operation that talks to the chip runs (the connect or download
// worker, Erase, Verify, Run App, Auto Download, Send CMD), the controls of
// the OperationRunning row are held disabled, whatever the other rows set
// meanwhile: one user of the port at a time. When the last operation ends
// they show what the rows set last.
#pragma once

#include <initializer_list>
#include <map>
#include <mutex>

#include "boottool/engine/effects.h"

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
    OperationRunning,  // the controls held disabled while an operation runs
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

// The controls as the engine has set them: the rows' states and the hold of
// the running operations. Safe from any thread; its lock is held while it
// sets controls (enableControl only posts, it never waits).
class ControlBoard {
public:
    explicit ControlBoard(BootEffects& effects) : effects_(effects) {}

    // Sets the row's controls; a held control keeps showing disabled and
    // takes the row's state when the hold ends.
    void apply(EngineChange change);

    // An operation begins or ends. Nested and from several threads: the
    // controls are held from the first hold() to the last release().
    void hold();
    void release();
    bool held() const;

    // Holds the controls for the life of the object.
    class Scope {
    public:
        explicit Scope(ControlBoard& board) : board_(board) { board_.hold(); }
        ~Scope() { board_.release(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ControlBoard& board_;
    };

private:
    BootEffects& effects_;
    mutable std::mutex mutex_;
    std::map<int, bool> set_;  // the state each control was last given by a row
    int holds_ = 0;
};

}  // namespace kv::boot
