#include "control_table.h"

namespace kv::boot {

namespace {

constexpr bool on = true;
constexpr bool off = false;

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
    {EngineChange::WorkerStarted, {{ctl::SendCmd, off}}},
    {EngineChange::WorkersIdle, {{ctl::SendCmd, on}}},
    {EngineChange::ModelWithoutEeprom, {{ctl::EepromCheck, off}}},
    {EngineChange::ModelWithEeprom, {{ctl::EepromCheck, off}, {ctl::EepromCheck, on}}},
};

}  // namespace

const ControlRow& ControlsFor(EngineChange change) {
    for (const ControlRow& row : kControlRows)
        if (row.change == change) return row;
    return kControlRows[0];  // every change has its row
}

void ApplyControls(BootEffects& effects, EngineChange change) {
    for (const ControlState& c : ControlsFor(change).controls) effects.enableControl(c.id, c.enabled);
}

}  // namespace kv::boot
