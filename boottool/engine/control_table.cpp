/*
 * Keeps the enable state of the window's controls. apply records each row's states in set_ and
 * shows them, but while at least one hold is active the controls in the OperationRunning row stay
 * disabled on screen. hold and release count nested operations under one mutex. The first hold
 * disables that row's controls, and the last release restores the states the rows recorded in the
 * meantime.
 */
#include "boottool/engine/control_table.h"

namespace kv::boot {

namespace {

constexpr bool on = true;
constexpr bool off = false;

// Rows are matched by change in ControlsFor, and each row's entries are set in the listed order,
// so a control named twice ends with its last state.
const ControlRow kControlRows[] = {
    {EngineChange::WindowStart,
     {{ctl::Close, off},
      {ctl::Download, off},
      {ctl::Erase, off},
      {ctl::RunApp, off},
      {ctl::Verify, off},
      {ctl::AutoDownload, off},
      {ctl::SendCmd, on},
      {ctl::CodeFile, on},
      {ctl::CodePath, on},
      {ctl::DataFile, off},
      {ctl::DataPath, off}}},
    {EngineChange::PortOpened,
     {{ctl::McuType, off},
      {ctl::Open, off},
      {ctl::Close, on},
      {ctl::PortList, off},
      {ctl::BaudRate, off},
      {ctl::AutoDownload, off}}},
    {EngineChange::Connected,
     {{ctl::Erase, on}, {ctl::Download, on}, {ctl::Verify, on}, {ctl::RunApp, on}, {ctl::AutoDownload, on}}},
    // The idle layout: no function buttons, the port settings free.
    {EngineChange::Idle,
     {{ctl::McuType, on},
      {ctl::Open, on},
      {ctl::Close, off},
      {ctl::Erase, off},
      {ctl::PortList, on},
      {ctl::BaudRate, on},
      {ctl::DtrBox, on},
      {ctl::Download, off},
      {ctl::RunApp, off},
      {ctl::Verify, off},
      {ctl::AutoDownload, off}}},
    {EngineChange::AppRunning,
     {{ctl::McuType, on},
      {ctl::Open, off},
      {ctl::Close, on},
      {ctl::Erase, off},
      {ctl::PortList, on},
      {ctl::BaudRate, on},
      {ctl::DtrBox, on},
      {ctl::Download, off},
      {ctl::RunApp, off},
      {ctl::Verify, off},
      {ctl::AutoDownload, off}}},
    {EngineChange::Erased, {{ctl::Erase, off}, {ctl::RunApp, off}, {ctl::Verify, off}}},
    {EngineChange::DownloadStarted, {{ctl::Download, off}}},
    {EngineChange::DownloadRefused, {{ctl::Download, on}}},
    {EngineChange::DownloadDone, {{ctl::RunApp, on}, {ctl::Verify, on}, {ctl::Download, on}, {ctl::Erase, on}}},
    {EngineChange::DownloadFailed, {{ctl::Erase, on}}},
    {EngineChange::VerifyStarted, {{ctl::Verify, off}}},
    {EngineChange::VerifyAnswered, {{ctl::Verify, on}}},
    {EngineChange::VerifyLost, {{ctl::RunApp, off}}},
    {EngineChange::AutoStarted, {{ctl::AutoDownload, off}}},
    {EngineChange::AutoStopped, {{ctl::AutoDownload, on}}},
    // Every control that sends to the chip; Close stays as it is.
    {EngineChange::OperationRunning,
     {{ctl::Erase, off},
      {ctl::Download, off},
      {ctl::Verify, off},
      {ctl::RunApp, off},
      {ctl::AutoDownload, off},
      {ctl::SendCmd, off}}},
    {EngineChange::ModelWithoutEeprom, {{ctl::EepromCheck, off}}},
    {EngineChange::ModelWithEeprom, {{ctl::EepromCheck, off}, {ctl::EepromCheck, on}}},
};

}  // namespace

const ControlRow& ControlsFor(EngineChange change) {
    for (const ControlRow& row : kControlRows)
        if (row.change == change) return row;
    // A change that is not listed falls back to the WindowStart row.
    return kControlRows[0];  // every change has its row
}

namespace {

// A control counts as held when it appears in the OperationRunning row; this is a linear scan, run
// for each control a row sets.
bool isHeld(int id) {
    for (const ControlState& c : ControlsFor(EngineChange::OperationRunning).controls)
        if (c.id == id) return true;
    return false;
}

}  // namespace

void ControlBoard::apply(EngineChange change) {
    std::lock_guard<std::mutex> g(mutex_);
    for (const ControlState& c : ControlsFor(change).controls) {
        // The state is recorded even while held, so release shows the latest row state; e.g.
        // DownloadDone during a hold stores Download on, and release then enables it.
        set_[c.id] = c.enabled;
        if (holds_ == 0 || !isHeld(c.id)) effects_.enableControl(c.id, c.enabled);
    }
}

void ControlBoard::hold() {
    std::lock_guard<std::mutex> g(mutex_);
    // Only the step up from zero holds disables the controls; nested holds just add to the count.
    if (holds_++ > 0) return;
    for (const ControlState& c : ControlsFor(EngineChange::OperationRunning).controls)
        effects_.enableControl(c.id, c.enabled);
}

void ControlBoard::release() {
    std::lock_guard<std::mutex> g(mutex_);
    // A release with no hold is ignored, so the count never goes negative; only the last release
    // restores the controls.
    if (holds_ == 0 || --holds_ > 0) return;
    for (const ControlState& c : ControlsFor(EngineChange::OperationRunning).controls) {
        const auto it = set_.find(c.id);
        // A held control that no row has set yet keeps the disabled state the hold gave it.
        if (it != set_.end()) effects_.enableControl(c.id, it->second);
    }
}

bool ControlBoard::held() const {
    std::lock_guard<std::mutex> g(mutex_);
    return holds_ > 0;
}

}  // namespace kv::boot
