// The port list and the hot-plug watcher on Windows.
//
// Ports come from SetupAPI's Ports class (friendly name, maker, and VID:PID
// and serial number from the USB device above the port), completed by the
// system's list of present COM ports (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) for
// ports no driver describes. There are no simulator publications on Windows.
#include <windows.h>
// setupapi.h after windows.h
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>
#include <thread>

#include "common/port/port_list.h"
#include "common/port/watcher_thread.h"
#include "common/port/win32_text.h"

namespace kv::port {
namespace {

using win32::Narrow;

constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

std::string registryString(HKEY key, const wchar_t* value) {
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return Narrow(buffer, wcsnlen(buffer, size / sizeof(wchar_t)));
}

std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD property) {
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &data, property, &type, reinterpret_cast<BYTE*>(buffer),
                                             sizeof buffer - sizeof(wchar_t), nullptr))
        return {};
    return Narrow(buffer, wcsnlen(buffer, 511));  // the first string of a multi-string
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::towupper(static_cast<wint_t>(static_cast<unsigned char>(c))));
    return s;
}

// "USB\VID_0403&PID_6001\A10K3X": VID:PID in lower case as on Linux, and the
// serial number when the last part is one (Windows makes up a part with '&'
// for devices that have none).
bool parseUsbInstance(const std::string& id, std::string& vidPid, std::string& serial) {
    const std::string u = upper(id);
    const size_t vid = u.find("VID_");
    const size_t pid = u.find("PID_");
    if (u.rfind("USB\\", 0) != 0 || vid == std::string::npos || pid == std::string::npos || u.size() < pid + 8)
        return false;
    std::string v = id.substr(vid + 4, 4), p = id.substr(pid + 4, 4);
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    vidPid = v + ":" + p;
    const size_t last = id.rfind('\\');
    serial.clear();
    if (last != std::string::npos && last > pid && id.find('&', last) == std::string::npos) serial = id.substr(last + 1);
    return true;
}

std::string instanceId(DEVINST inst) {
    wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(inst, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return Narrow(buffer, wcsnlen(buffer, MAX_DEVICE_ID_LEN));
}

// The USB device of a port: the port itself (CDC ACM) or a parent (FTDI,
// composite devices).
void findUsb(DEVINST inst, PortInfo& info) {
    for (int level = 0; level < 4; ++level) {
        if (parseUsbInstance(instanceId(inst), info.vidPid, info.serial)) return;
        DEVINST parent = 0;
        if (::CM_Get_Parent(&parent, inst, 0) != CR_SUCCESS) return;
        inst = parent;
    }
}

// "USB Serial Port (COM5) - FTDI (0403:6001, SN A10K3X)", the Linux entry's shape.
std::string describe(const PortInfo& p) {
    std::string text = p.product.empty() ? std::string("serial port") : p.product;
    if (!p.manufacturer.empty()) text += " - " + p.manufacturer;
    if (!p.vidPid.empty()) {
        text += " (" + p.vidPid;
        if (!p.serial.empty()) text += ", SN " + p.serial;
        text += ")";
    }
    return text;
}

void listSetupApiPorts(std::vector<PortInfo>& out) {
    const HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        const HKEY key = ::SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        const std::string portName = registryString(key, L"PortName");
        ::RegCloseKey(key);
        if (upper(portName).rfind("COM", 0) != 0) continue;  // printer ports share the class
        PortInfo info;
        info.device = portName;
        info.product = deviceProperty(set, data, SPDRP_FRIENDLYNAME);
        if (info.product.empty()) info.product = deviceProperty(set, data, SPDRP_DEVICEDESC);
        info.manufacturer = deviceProperty(set, data, SPDRP_MFG);
        findUsb(data.DevInst, info);
        info.description = describe(info);
        out.push_back(std::move(info));
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

// Present COM ports as the serial drivers announce them: "\Device\Serial0" -> "COM1".
void listSerialComm(std::vector<PortInfo>& out) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256] = {};
        wchar_t value[256] = {};
        DWORD nameLength = 255;
        DWORD valueSize = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(value),
                                        &valueSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        const std::string port = Narrow(value, wcsnlen(value, valueSize / sizeof(wchar_t)));
        const bool known = std::any_of(out.begin(), out.end(),
                                       [&](const PortInfo& p) { return upper(p.device) == upper(port); });
        if (port.empty() || known) continue;
        PortInfo info;
        info.device = port;
        info.description = "serial port (" + Narrow(name, nameLength) + ")";
        out.push_back(std::move(info));
    }
    ::RegCloseKey(key);
}

// "COM2" before "COM10".
bool naturalLessPort(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            const unsigned long long x = std::stoull(a.substr(i, std::min<size_t>(ie - i, 18)));
            const unsigned long long y = std::stoull(b.substr(j, std::min<size_t>(je - j, 18)));
            if (x != y) return x < y;
            i = ie;
            j = je;
            continue;
        }
        const int ca = std::toupper(static_cast<unsigned char>(a[i])), cb = std::toupper(static_cast<unsigned char>(b[j]));
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

}  // namespace

std::vector<PortInfo> listPorts() {
    std::vector<PortInfo> ports;
    listSetupApiPorts(ports);
    listSerialComm(ports);
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return naturalLessPort(a.device, b.device); });
    return ports;
}

std::string simRegistryDir() { return {}; }

SimPortPublication::SimPortPublication(const std::string& name, const std::string& device,
                                       const std::string& /*description*/)
    : name_(name), device_(device) {}

SimPortPublication::~SimPortPublication() = default;

namespace {

// The watcher's thread wakes when the system's COM port list changes (a
// registry change notification on SERIALCOMM) and, for drivers that do not
// keep that list, every few seconds; each wake compares the port list with
// the one before. No busy waiting.
struct ComListWatcher final : HotplugWatcher::Impl {
    HANDLE stopEvent = nullptr;
    HANDLE changeEvent = nullptr;
    HKEY key = nullptr;

    ~ComListWatcher() override {
        if (key != nullptr) ::RegCloseKey(key);
        if (changeEvent != nullptr) ::CloseHandle(changeEvent);
        if (stopEvent != nullptr) ::CloseHandle(stopEvent);
    }

    void armNotification() {
        if (key == nullptr) return;
        if (::RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, changeEvent,
                                      TRUE) != ERROR_SUCCESS) {
            ::RegCloseKey(key);
            key = nullptr;
        }
    }

    static std::set<std::string> devices() {
        std::set<std::string> out;
        for (const PortInfo& p : listPorts()) out.insert(p.device);
        return out;
    }

    // The events, and the SERIALCOMM key where it opens (without it the
    // watcher still compares the list every few seconds).
    bool open() override {
        stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        changeEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (stopEvent == nullptr || changeEvent == nullptr) return false;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_NOTIFY | KEY_READ, &key) != ERROR_SUCCESS)
            key = nullptr;
        return true;
    }

    void wake() override { ::SetEvent(stopEvent); }

    void run() override {
        constexpr DWORD kCheckMs = 3000;
        std::set<std::string> known = devices();
        for (;;) {
            armNotification();
            const HANDLE events[2] = {stopEvent, changeEvent};
            const DWORD w = ::WaitForMultipleObjects(2, events, FALSE, kCheckMs);
            if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) return;
            const std::set<std::string> now = devices();
            for (const std::string& d : now) {
                if (known.count(d) == 0) callback(Change::Added, d);
            }
            for (const std::string& d : known) {
                if (now.count(d) == 0) callback(Change::Removed, d);
            }
            known = now;
        }
    }
};

}  // namespace

namespace detail {
std::unique_ptr<HotplugWatcher::Impl> makeWatcherImpl() { return std::make_unique<ComListWatcher>(); }
}  // namespace detail

}  // namespace kv::port
