// Serial ports from sysfs, and the registry where simulators publish theirs.
#include "common/port/port_list.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/port/port_list_internal.h"
#include "common/port/serial_device.h"
#include "common/port/tty_ioctl.h"

namespace fs = std::filesystem;

namespace kv::port {
namespace detail {
namespace {

// Returns only the first line, with trailing whitespace (the newline sysfs adds) removed; a
// missing or empty file gives "".
std::string readAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// Name of the folder a sysfs link (driver, subsystem) points at.
std::string linkTarget(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    // A failed read gives "", so comparisons with a driver or subsystem name simply fail.
    return ec ? std::string() : target.filename().string();
}

// The test is lexical only. A path equal to root gives "." and counts as under it, while "/"
// against "/sys" gives ".." and ends a walk.
bool isUnder(const fs::path& p, const fs::path& root) {
    auto rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

struct UsbInfo {
    std::string vendor, product, manufacturer, productName, serial;
};

// Walks up from the port's device to the USB device that carries it.
bool findUsbParent(fs::path dir, const fs::path& sysRoot, UsbInfo& out) {
    std::error_code ec;
    while (isUnder(dir, sysRoot)) {
        // Only idVendor and idProduct mark the USB device; the other attributes may be absent and
        // are read as "".
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            out.vendor = readAttribute(dir / "idVendor");
            out.product = readAttribute(dir / "idProduct");
            out.manufacturer = readAttribute(dir / "manufacturer");
            out.productName = readAttribute(dir / "product");
            out.serial = readAttribute(dir / "serial");
            return true;
        }
        dir = dir.parent_path();
    }
    return false;
}

// The device that owns the port. Newer kernels put serial-core "ctrl" and
// "port" devices between the tty and the UART's own device; those are skipped.
fs::path owningDevice(fs::path dir, const fs::path& sysRoot) {
    // Climbs while the current folder's subsystem link names "serial-base"; the first folder that
    // is not one is the owner.
    while (isUnder(dir, sysRoot) && linkTarget(dir / "subsystem") == "serial-base") {
        dir = dir.parent_path();
    }
    return dir;
}

// The 8250 driver creates nodes for UARTs that may not exist; only the
// serial core can tell by the UART type it found.
bool placeholderHasUart(const fs::path& node) {
    // O_NONBLOCK keeps the open from waiting on modem lines, and O_NOCTTY keeps the port from
    // becoming the controlling terminal. A port that cannot be opened (no permission, say) is
    // treated as having no UART and is hidden.
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int type = 0;
    const int err = uartType(fd, &type);
    ::close(fd);
    return err == 0 && type != 0;
}

// For "FT232R USB UART", "FTDI", 0403:6001 and serial A10K3X this gives "FT232R USB UART - FTDI
// (0403:6001, SN A10K3X)".
std::string usbDescription(const UsbInfo& usb) {
    std::string text = usb.productName.empty() ? std::string("USB serial port") : usb.productName;
    if (!usb.manufacturer.empty()) text += " - " + usb.manufacturer;
    text += " (" + usb.vendor + ":" + usb.product;
    if (!usb.serial.empty()) text += ", SN " + usb.serial;
    text += ")";
    return text;
}

void sortByDevice(std::vector<PortInfo>& ports) {
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return naturalLess(a.device, b.device); });
}

std::vector<PortInfo> listSysfsPorts(const fs::path& sysRoot, const fs::path& devRoot) {
    std::vector<PortInfo> ports;
    std::error_code ec;
    for (fs::directory_iterator it(sysRoot / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const fs::path deviceLink = it->path() / "device";
        if (!fs::exists(deviceLink, ec)) continue;  // virtual terminals, ptmx, console
        // Resolved to the real device path, so that walking parents follows the device tree rather
        // than the class folder.
        const fs::path device = fs::canonical(deviceLink, ec);
        if (ec) continue;
        const fs::path owner = owningDevice(device, sysRoot);
        const std::string driver = linkTarget(owner / "driver");
        const fs::path node = devRoot / name;
        // Only ttyS nodes driven by serial8250 are probed by opening them; every other port is
        // listed without being opened.
        if (name.rfind("ttyS", 0) == 0 && driver == "serial8250" && !placeholderHasUart(node)) continue;

        PortInfo info;
        info.device = node.string();
        UsbInfo usb;
        if (findUsbParent(device, sysRoot, usb)) {
            info.manufacturer = usb.manufacturer;
            info.product = usb.productName;
            info.vidPid = usb.vendor + ":" + usb.product;
            info.serial = usb.serial;
            info.description = usbDescription(usb);
        } else {
            // For a non-USB port, driver "pl011" gives "serial port (pl011)".
            info.description = driver.empty() ? std::string("serial port") : "serial port (" + driver + ")";
        }
        ports.push_back(std::move(info));
    }
    sortByDevice(ports);
    return ports;
}

// Entries of dead publishers are skipped here but left on disk; only the watcher deletes them.
std::vector<PortInfo> listPublishedPorts(const fs::path& registryDir) {
    std::vector<PortInfo> ports;
    std::error_code ec;
    for (fs::directory_iterator it(registryDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.empty() || file[0] == '.' || it->path().extension() != ".port") continue;
        Publication pub;
        if (!readPublication(it->path().string(), pub) || !publicationAlive(pub)) continue;
        PortInfo info;
        info.device = pub.device;
        info.description = pub.description;
        info.simulated = true;
        ports.push_back(std::move(info));
    }
    sortByDevice(ports);
    return ports;
}

// The registry folder must be ours alone: entries there name devices that
// every tool opens.
bool ensurePrivateDir(const std::string& dir) {
    // lstat rather than stat, so a symlink in place of the folder fails S_ISDIR and is refused.
    // The folder must also be owned by the effective user, and any group or other bits are
    // removed.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

// Each '\n' or '\r' becomes a blank, so a device or description can never begin a new key line in
// the entry file.
std::string oneLine(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

}  // namespace

// Each line is split at its first '='; lines without one and unknown keys are skipped, and a
// repeated key keeps its last value. A non-numeric pid parses as 0 and is rejected. out is left
// untouched on failure.
bool readPublication(const std::string& entryPath, Publication& out) {
    std::ifstream in(entryPath);
    if (!in) return false;
    Publication p;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "device") {
            p.device = value;
        } else if (key == "description") {
            p.description = value;
        } else if (key == "pid") {
            p.pid = std::strtol(value.c_str(), nullptr, 10);
        } else if (key == "started") {
            p.started = value;
        }
    }
    if (p.device.empty() || p.pid <= 0) return false;
    out = std::move(p);
    return true;
}

// Field 22 of /proc/<pid>/stat is the start time. Counting starts at 3 right after the last ')',
// so a command name such as "(a) b)" cannot shift the fields.
std::string processStartTime(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !in || !std::getline(in, line)) return {};
    // The command name (field 2) may hold spaces and parentheses: count from its end.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; ++n)
        if (n == 22) return field;
    return {};
}

bool publicationAlive(const Publication& p) {
    // Signal 0 only probes whether the process exists; EPERM means it exists but belongs to
    // another user.
    if (p.pid <= 0 || (::kill(static_cast<pid_t>(p.pid), 0) != 0 && errno != EPERM)) return false;
    if (!p.started.empty() && processStartTime(p.pid) != p.started) return false;  // the number went to another
    struct stat st {};
    return ::stat(p.device.c_str(), &st) == 0;
}

// "KV 6110/boot" gives "KV_6110_boot", ".." gives "_.", and "" gives "sim".
std::string sanitizeName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        if (!keep) c = '_';
    }
    if (out.empty()) return "sim";
    if (out[0] == '.') out[0] = '_';
    return out;
}

// "ttyUSB2" against "ttyUSB10": the prefixes match, then the digit runs "2" and "10" differ in
// length (1 < 2), so the result is true.
bool naturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Compare by value: strip leading zeros, then length, then digits.
            size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            const std::string_view na(a.data() + si, ei - si), nb(b.data() + sj, ej - sj);
            // After leading zeros are stripped, a longer run is a larger number, so "007" and "7"
            // compare equal and the comparison moves on.
            if (na.size() != nb.size()) return na.size() < nb.size();
            // Runs of equal length order the same as their values when compared character by
            // character.
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // With one side used up, the string with less left over is smaller; equal strings give false,
    // as std::sort requires.
    return a.size() - i < b.size() - j;
}

std::vector<PortInfo> listPortsFrom(const std::string& sysRoot, const std::string& devRoot,
                                    const std::string& registryDir) {
    // Real ports and simulators are each sorted on their own; the simulators are appended after
    // the real ports, not merged with them.
    std::vector<PortInfo> ports = listSysfsPorts(sysRoot, devRoot);
    if (!registryDir.empty()) {
        std::vector<PortInfo> sims = listPublishedPorts(registryDir);
        ports.insert(ports.end(), std::make_move_iterator(sims.begin()), std::make_move_iterator(sims.end()));
    }
    return ports;
}

}  // namespace detail

std::vector<PortInfo> listPorts() { return detail::listPortsFrom("/sys", "/dev", simRegistryDir()); }

// XDG_RUNTIME_DIR is used only if it is absolute and writable and the kv-sim folder passes
// ensurePrivateDir. Otherwise "/tmp/kv-sim-<euid>" is tried, and "" is returned when both fail.
// Every call runs the mkdir and ownership check again.
std::string simRegistryDir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/' && ::access(xdg, W_OK) == 0) {
        const std::string dir = std::string(xdg) + "/kv-sim";
        if (detail::ensurePrivateDir(dir)) return dir;
    }
    const std::string dir = "/tmp/kv-sim-" + std::to_string(::geteuid());
    return detail::ensurePrivateDir(dir) ? dir : std::string();
}

std::string resolvePortPath(const std::string& name) {
    // A name holding '/' is taken as a path and returned unchanged.
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const std::string devPath = "/dev/" + name;
    struct stat st {};
    if (::stat(devPath.c_str(), &st) == 0) return devPath;
    const std::string dir = simRegistryDir();
    if (!dir.empty()) {
        detail::Publication pub;
        // A bare name missing from /dev is looked up as a registry entry after the same sanitizing
        // the publisher uses. Failing that, "/dev/<name>" is returned even though it does not
        // exist.
        if (detail::readPublication(dir + "/" + detail::sanitizeName(name) + ".port", pub) &&
            detail::publicationAlive(pub)) {
            return pub.device;
        }
    }
    return devPath;
}

SimPortPublication::SimPortPublication(const std::string& name, const std::string& device,
                                       const std::string& description)
    : name_(detail::sanitizeName(name)), device_(device) {
    const std::string dir = simRegistryDir();
    if (dir.empty()) return;
    static std::atomic<unsigned> counter{0};
    // The pid and a per-process counter make the temporary name unique, and O_EXCL refuses an
    // existing file. The leading '.' hides it from the listers and the watcher until it is linked.
    const std::string temp = dir + "/." + name_ + ".tmp." + std::to_string(::getpid()) + "." +
                             std::to_string(counter.fetch_add(1));
    std::ostringstream text;
    text << "device=" << detail::oneLine(device) << "\n"
         << "description=" << detail::oneLine(description) << "\n"
         << "pid=" << ::getpid() << "\n";
    const std::string started = detail::processStartTime(::getpid());
    if (!started.empty()) text << "started=" << started << "\n";
    const std::string content = text.str();

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    // Loops over partial writes, retries on EINTR, and stops on any other error or a zero-length
    // write.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // A failed close also counts as a failed write.
    const bool written = done == content.size() && ::close(fd) == 0;
    if (!written) {
        // The descriptor is closed here only if the write stopped short; otherwise it was already
        // closed in the test above.
        if (done != content.size()) ::close(fd);
        ::unlink(temp.c_str());
        return;
    }
    // Every publisher gets an entry of its own: the name when it is free (or
    // held by a simulator that is gone), else the name with "-2", "-3", ...
    // link() claims a name only when nobody holds it, so two simulators
    // starting together never take the same one.
    constexpr int kMaxNames = 100;
    // Tries "name", then "name-2" up to "name-100". If all are held, entryPath_ stays empty and
    // published() is false. The temporary name is removed afterwards, and the linked entry keeps
    // the data.
    for (int n = 1; n <= kMaxNames && entryPath_.empty(); ++n) {
        const std::string candidate = n == 1 ? name_ : name_ + "-" + std::to_string(n);
        const std::string target = dir + "/" + candidate + ".port";
        // The second attempt follows the removal of a stale entry. If another publisher links the
        // name first, that entry reads as alive and the loop moves to the next name.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (::link(temp.c_str(), target.c_str()) == 0) {
                entryPath_ = target;
                name_ = candidate;
                break;
            }
            if (errno != EEXIST) break;
            detail::Publication held;
            // An entry that cannot be read counts as stale. Entries are linked only after being
            // fully written, so a reader never sees a half-written one.
            const bool stale = !detail::readPublication(target, held) || !detail::publicationAlive(held);
            if (!stale) break;
            ::unlink(target.c_str());  // a simulator that is gone: its entry goes
        }
    }
    ::unlink(temp.c_str());
}

SimPortPublication::~SimPortPublication() {
    if (entryPath_.empty()) return;
    // Another publisher may have taken the name over meanwhile; leave its entry.
    detail::Publication pub;
    // The entry is removed only if it still names this process and device.
    if (detail::readPublication(entryPath_, pub) && pub.pid == ::getpid() && pub.device == device_) {
        ::unlink(entryPath_.c_str());
    }
}

}  // namespace kv::port
