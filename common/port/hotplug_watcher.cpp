// HotplugWatcher: udev tty events and simulator publications on one thread.
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "common/port/port_list.h"
#include "common/port/port_list_internal.h"
#include "common/port/watcher_thread.h"

namespace kv::port {
namespace {

// True only for names ending in ".port" with at least one character before the suffix and no
// leading '.'. So the hidden temporary files a publisher writes before linking are ignored:
// "sim.port" passes, while ".port" and ".sim.tmp.42.0" do not.
bool isEntryName(const std::string& file) {
    constexpr std::string_view kSuffix = ".port";
    return !file.empty() && file[0] != '.' && file.size() > kSuffix.size() &&
           file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// Maps a udev action string to the change it reports; any action not in kUdevActions (such as
// "change") produces no callback.
struct UdevAction {
    const char* action;
    HotplugWatcher::Change change;
};
constexpr UdevAction kUdevActions[] = {
    {"add", HotplugWatcher::Change::Added},
    {"remove", HotplugWatcher::Change::Removed},
};

// A descriptor that becomes readable when the process ends (-1 when the
// system has none).
int processExitFd(long pid) {
#ifdef SYS_pidfd_open
    // The raw syscall returns -1 when the process is already gone or the kernel lacks pidfd_open;
    // the entry is then still followed, but run() has no descriptor to poll for its end.
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    return -1;
#endif
}

// One entry of the registry as the watcher follows it.
struct Entry {
    std::string device;
    // Kept with device so that an entry is deleted only when the file on disk still names the same
    // publisher.
    long pid = 0;
    int exitFd = -1;  // readable once the publisher has ended
};

// Watches udev tty events and the simulator registry folder in a single poll loop. published holds
// each live entry with its exit descriptor, so killed publishers are noticed without rescanning
// the folder.
struct UdevWatcher final : HotplugWatcher::Impl {
    int stopFd = -1;
    int inotifyFd = -1;
    udev* udevCtx = nullptr;
    udev_monitor* monitor = nullptr;
    std::string registryDir;
    std::map<std::string, Entry> published;  // entry file -> its publication

    // The thread has already been joined by stop() before this runs, so nothing is still polling
    // these descriptors.
    ~UdevWatcher() override {
        for (auto& [file, entry] : published) closeExitFd(entry);
        if (monitor != nullptr) udev_monitor_unref(monitor);
        if (udevCtx != nullptr) udev_unref(udevCtx);
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (stopFd >= 0) ::close(stopFd);
    }

    // The inotify watch is added before the folder is scanned, so an entry created in between
    // still arrives as an event. Entries already present are followed silently: follow()'s result
    // is dropped, so no Added is reported for them at start. Entries whose publisher is dead are
    // deleted.
    bool watchRegistry() {
        registryDir = simRegistryDir();
        if (registryDir.empty()) return false;
        inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotifyFd < 0) return false;
        if (::inotify_add_watch(inotifyFd, registryDir.c_str(),
                                IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_DELETE) < 0) {
            ::close(inotifyFd);
            inotifyFd = -1;
            return false;
        }
        std::error_code ec;
        // The error_code overloads end the scan quietly on an unreadable folder instead of
        // throwing.
        for (std::filesystem::directory_iterator it(registryDir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string file = it->path().filename().string();
            detail::Publication pub;
            if (isEntryName(file) && detail::readPublication(it->path().string(), pub)) (void)follow(file, pub);
        }
        return true;
    }

    // Closing twice is harmless because the descriptor is reset to -1.
    static void closeExitFd(Entry& entry) {
        if (entry.exitFd >= 0) ::close(entry.exitFd);
        entry.exitFd = -1;
    }

    // Follows an entry; one whose simulator is gone already is deleted at
    // once and not followed (false).
    bool follow(const std::string& file, const detail::Publication& pub) {
        // The file is reread before unlinking, and only removed if it still names the same pid and
        // device, so an entry that a new publisher wrote in the meantime survives.
        if (!detail::publicationAlive(pub)) {
            detail::Publication now;
            const std::string path = registryDir + "/" + file;
            if (detail::readPublication(path, now) && now.pid == pub.pid && now.device == pub.device)
                ::unlink(path.c_str());
            return false;
        }
        // operator[] either creates the entry or reuses the one for this file; the old exit
        // descriptor is closed first so that replacing a publication does not leak it.
        Entry& entry = published[file];
        closeExitFd(entry);
        entry.device = pub.device;
        entry.pid = pub.pid;
        entry.exitFd = processExitFd(pub.pid);
        return true;
    }

    // The simulator behind an entry has ended without unpublishing (killed):
    // its entry is deleted, and its port reported gone.
    void onPublisherEnded(const std::string& file) {
        auto it = published.find(file);
        if (it == published.end()) return;
        // Copied before erase, because the device is needed for the callback after the map node is
        // gone.
        const Entry entry = it->second;
        closeExitFd(it->second);
        // Erased before the unlink, so the IN_DELETE event that the unlink causes finds nothing in
        // published and no second Removed is reported.
        published.erase(it);
        detail::Publication now;
        const std::string path = registryDir + "/" + file;
        if (detail::readPublication(path, now) && now.pid == entry.pid && now.device == entry.device)
            ::unlink(path.c_str());
        callback(Change::Removed, entry.device);
    }

    // On any failure both the monitor and the context are released and left null; run() then puts
    // -1 in the udev slot, which poll ignores.
    bool watchUdev() {
        udevCtx = udev_new();
        if (udevCtx == nullptr) return false;
        // Without a udev daemon (containers) only the kernel's own events come.
        const char* source = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
        monitor = udev_monitor_new_from_netlink(udevCtx, source);
        if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            if (monitor != nullptr) udev_monitor_unref(monitor);
            monitor = nullptr;
            udev_unref(udevCtx);
            udevCtx = nullptr;
            return false;
        }
        return true;
    }

    // Takes one device per readable event. Both action and node are required: "add" for
    // /dev/ttyUSB0 gives callback(Added, "/dev/ttyUSB0").
    void onUdev() {
        udev_device* dev = udev_monitor_receive_device(monitor);
        if (dev == nullptr) return;
        const char* action = udev_device_get_action(dev);
        const char* node = udev_device_get_devnode(dev);
        if (action != nullptr && node != nullptr) {
            for (const auto& a : kUdevActions) {
                if (std::strcmp(a.action, action) == 0) callback(a.change, node);
            }
        }
        udev_device_unref(dev);
    }

    // Drains the non-blocking inotify descriptor until read returns EAGAIN (-1) or 0, so a burst
    // of events is handled in one wake.
    void onRegistry() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(inotifyFd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                // Each record is the fixed header plus ev->len name bytes (padded), which gives
                // the offset of the next record.
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                // An event with len 0 concerns the folder itself; its empty name fails
                // isEntryName.
                const std::string file = ev->len > 0 ? std::string(ev->name) : std::string();
                if (!isEntryName(file)) continue;
                // A publisher links its finished entry into place (IN_CREATE).
                if (ev->mask & (IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE)) {
                    detail::Publication pub;
                    // An unreadable or incomplete entry is skipped; a later event on the same file
                    // gets another try.
                    if (!detail::readPublication(registryDir + "/" + file, pub)) continue;
                    auto it = published.find(file);
                    // The same pid and device again (IN_CREATE followed by IN_CLOSE_WRITE, say) is
                    // a duplicate and reports nothing.
                    if (it != published.end() && it->second.device == pub.device && it->second.pid == pub.pid)
                        continue;
                    // A file now naming a different publisher is reported as Removed for the old
                    // device before the new one is followed.
                    if (it != published.end()) {
                        const std::string replaced = it->second.device;
                        closeExitFd(it->second);
                        published.erase(it);
                        callback(Change::Removed, replaced);
                    }
                    // Added is reported only for a live publisher; a dead one is deleted by
                    // follow() and stays silent.
                    if (follow(file, pub)) callback(Change::Added, pub.device);
                } else if (ev->mask & (IN_MOVED_FROM | IN_DELETE)) {
                    // Files that were never followed, such as dead entries, report nothing when
                    // they vanish.
                    auto it = published.find(file);
                    if (it == published.end()) continue;
                    const std::string device = it->second.device;
                    closeExitFd(it->second);
                    published.erase(it);
                    callback(Change::Removed, device);
                }
            }
        }
    }

    // The stop descriptor, and the registry and udev where they can be watched.
    bool open() override {
        stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd < 0) return false;
        const bool registry = watchRegistry();
        const bool udevOk = watchUdev();
        return registry || udevOk;
    }

    // Adds 1 to the eventfd counter. The counter is never read, so the descriptor stays readable
    // and run() returns on its next poll.
    void wake() override {
        const uint64_t one = 1;
        (void)!::write(stopFd, &one, sizeof one);
    }

    // The poll set is rebuilt on every pass because published changes. Slots 0 to 2 are fixed
    // (stop, udev, inotify), and exit descriptors start at slot 3, with exitFiles giving their
    // entries in the same order.
    void run() override {
        std::vector<pollfd> fds;
        std::vector<std::string> exitFiles;  // the entry of each exit descriptor, in order
        for (;;) {
            fds.assign({{stopFd, POLLIN, 0},
                        {monitor != nullptr ? udev_monitor_get_fd(monitor) : -1, POLLIN, 0},
                        {inotifyFd, POLLIN, 0}});
            exitFiles.clear();
            for (const auto& [file, entry] : published) {
                if (entry.exitFd < 0) continue;
                fds.push_back({entry.exitFd, POLLIN, 0});
                exitFiles.push_back(file);
            }
            // Only stop() ends this wait; it signals stopFd.
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Any event on slot 0, including an error, ends the thread before the other sources
            // are handled.
            if (fds[0].revents != 0) return;
            if (fds[1].revents & POLLIN) onUdev();
            if (fds[2].revents & POLLIN) onRegistry();
            // An error or invalid descriptor on udev or inotify also ends the loop; a -1 slot
            // never sets revents.
            if ((fds[1].revents | fds[2].revents) & (POLLERR | POLLNVAL)) return;
            // Looked up by file name, so an entry that onRegistry already erased in this pass
            // makes onPublisherEnded a no-op.
            for (size_t i = 0; i < exitFiles.size(); ++i)
                if (fds[3 + i].revents != 0) onPublisherEnded(exitFiles[i]);
        }
    }
};

}  // namespace

namespace detail {
// Used by HotplugWatcher::start() to get the Linux implementation.
std::unique_ptr<HotplugWatcher::Impl> makeWatcherImpl() { return std::make_unique<UdevWatcher>(); }
}  // namespace detail

}  // namespace kv::port
