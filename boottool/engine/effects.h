// How the boot engine reaches the outside world. The engine never prints and
// never touches a toolkit: the window, the command line and the test recorder
// each implement this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/base/severity.h"

namespace kv::boot {

// Controls known by their identifiers.
namespace ctl {
constexpr int PortList = 1001;
constexpr int BaudRate = 1002;
constexpr int McuType = 1003;
constexpr int Erase = 1006;
constexpr int Open = 1009;
constexpr int Close = 1010;
constexpr int AutoDownload = 1011;
constexpr int Progress = 1012;
constexpr int PageStatus = 1013;  // hidden one-line label of the status page
constexpr int SendCmd = 1018;
constexpr int RunApp = 1022;
constexpr int Verify = 1023;
constexpr int CodePath = 1025;
constexpr int CodeFile = 1026;
constexpr int Download = 1027;
constexpr int DtrBox = 1052;
constexpr int CodeCheck = 1083;
constexpr int DataCheck = 1084;
constexpr int DataFile = 1085;
constexpr int DataPath = 1086;
constexpr int EepromCheck = 1090;
constexpr int StatusWindow = 1099;
}  // namespace ctl

// Who owns a message box: the main window, the application, or the debug page.
enum class BoxOwner { MainWindow, Application, Page };

// What a message box tells: news, a warning that stops nothing, or a failure.
using kv::Severity;

// The values of the window's file and option controls: what the user chose
// (boxes, paths, DTR), handed to each operation, and the CRC texts the engine
// shows beside them.
struct WindowFields {
    bool dtrOption = false;       // 1052
    std::string codePath;         // 1025
    std::string codeCrcText;      // 1082
    bool codeSelected = false;    // 1083
    bool dataSelected = false;    // 1084
    std::string dataPath;         // 1086
    std::string dataCrcText;      // 1088
    bool eepromSelected = false;  // 1090
};

class BootEffects {
public:
    virtual ~BootEffects() = default;

    // The whole status text; the window shows it and scrolls to its end.
    virtual void showStatus(const std::string& statusText) = 0;
    virtual void enableControl(int id, bool enabled) = 0;
    // Blocks the caller until the user acknowledged it.
    virtual void messageBox(const std::string& text, BoxOwner owner, Severity severity) = 0;
    virtual void setProgressRange(int low, int high) = 0;
    virtual void setProgress(int position) = 0;
    // Shows the engine's fields in the window's controls (only a window has
    // them). What the user chose reaches the engine as a value with each
    // operation; the engine never reads a control.
    virtual void writeFields(const WindowFields& /*fields*/) {}
    // The one-line label of the status page (script progress).
    virtual void setPageStatus(const std::string& /*text*/) {}
    virtual void setFocus(int /*id*/) {}
    // Every frame sent (tx = true) and received, for tracing.
    virtual void frame(bool /*tx*/, const uint8_t* /*data*/, size_t /*count*/) {}
};

}  // namespace kv::boot
