/*
 * Finds serial ports on POSIX by globbing shell patterns, and keeps one epoll descriptor that
 * becomes readable when the matches may have changed. start() creates an eventfd, raised by the
 * hot-plug callback, and an inotify descriptor, adds both to the epoll set, derives one folder per
 * pattern and arms watches on them. drain() empties the eventfd, takes the hot-plug removals under
 * goneMutex, turns inotify removals into paths and re-arms folders after any folder event.
 */
#include "common/station/port_patterns.h"

#include <glob.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "common/port/port_list.h"

namespace kv::station {
namespace {

bool hasWildcard(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// Returns "." for a bare name and "/" for an entry directly under the root, so the parent walk in
// arm() always ends at one of those two.
std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Entry creation, removal and renames plus the folder's own removal or move; IN_ONLYDIR makes a
// watch on something that is not a folder fail, which sends arm() on to the parent.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

std::set<std::string> matchingPorts(const std::vector<std::string>& patterns) {
    std::set<std::string> found;
    for (const std::string& pattern : patterns) {
        glob_t g{};
        if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
            for (size_t i = 0; i < g.gl_pathc; ++i) {
                struct stat st {};
                // stat() follows links: a by-id link whose device is gone is no port.
                if (::stat(g.gl_pathv[i], &st) == 0 && !S_ISDIR(st.st_mode)) found.insert(g.gl_pathv[i]);
            }
        }
        ::globfree(&g);
    }
    return found;
}

std::string patternFolder(const std::string& pattern) {
    std::string folder;
    size_t pos = 0;
    const bool absolute = !pattern.empty() && pattern[0] == '/';
    std::string prefix = absolute ? "/" : "";
    if (absolute) pos = 1;
    std::string last = absolute ? "/" : ".";
    for (;;) {
        const size_t slash = pattern.find('/', pos);
        if (slash == std::string::npos) break;  // the last component is the port itself
        const std::string part = pattern.substr(pos, slash - pos);
        if (hasWildcard(part)) break;
        if (!part.empty()) {
            prefix += part;
            last = prefix;
            prefix += "/";
        }
        pos = slash + 1;
    }
    return last;
}

struct PatternWatcher::Impl {
    int pollFd = -1;    // epoll over the two below: what the caller polls
    int wakeFd = -1;    // the hot-plug watcher's news
    int inotifyFd = -1;
    std::vector<std::string> folders;             // wanted
    std::map<std::string, int> armed;             // folder -> watch descriptor (folder itself)
    std::map<std::string, int> waiting;           // missing folder -> watch of its nearest parent
    // Both kinds of watch share this map; inotify returns the same descriptor when a path is
    // watched again, so one parent waited on for several missing folders keeps a single entry.
    std::map<int, std::string> folderOf;          // watch descriptor -> folder (armed or parent)
    std::mutex goneMutex;
    std::set<std::string> gone;                   // devices the hot-plug watcher saw removed
    kv::port::HotplugWatcher hotplug;

    // The hot-plug watcher is stopped before the descriptors close, since its callback writes to
    // wakeFd.
    ~Impl() {
        hotplug.stop();
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (wakeFd >= 0) ::close(wakeFd);
        if (pollFd >= 0) ::close(pollFd);
    }

    void wake() const {
        const uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }

    // Watches each folder, or the nearest parent that exists while it does not.
    void arm() {
        for (const std::string& folder : folders) {
            struct stat st {};
            const bool exists = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            auto it = armed.find(folder);
            // A folder already watched and still there needs nothing; one that vanished is dropped
            // from armed so that it is waited for again.
            if (it != armed.end() && exists) continue;
            if (it != armed.end()) armed.erase(it);  // removed: wait for it again
            if (exists) {
                const int wd = ::inotify_add_watch(inotifyFd, folder.c_str(), kFolderEvents);
                if (wd >= 0) {
                    armed[folder] = wd;
                    folderOf[wd] = folder;
                    waiting.erase(folder);
                    continue;
                }
            }
            // Climbs from the parent until a watch succeeds: for a missing "/dev/serial/by-id" it
            // tries "/dev/serial", then "/dev", then "/", and after "/" or "." gives up without
            // putting the folder in waiting.
            for (std::string parent = parentOf(folder);; parent = parentOf(parent)) {
                const int wd = ::inotify_add_watch(inotifyFd, parent.c_str(), kFolderEvents);
                if (wd >= 0) {
                    waiting[folder] = wd;
                    folderOf[wd] = parent;
                    break;
                }
                if (parent == "/" || parent == ".") break;
            }
        }
    }
};

PatternWatcher::PatternWatcher() = default;
PatternWatcher::~PatternWatcher() = default;

bool PatternWatcher::start(const std::vector<std::string>& patterns, std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    impl->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    impl->pollFd = ::epoll_create1(EPOLL_CLOEXEC);
    bool ok = impl->wakeFd >= 0 && impl->inotifyFd >= 0 && impl->pollFd >= 0;
    // Both descriptors are registered on pollFd, so a caller polling it wakes for either hot-plug
    // news or a folder change.
    for (int fd : {impl->wakeFd, impl->inotifyFd}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ok = ok && ::epoll_ctl(impl->pollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
    }
    if (!ok) {
        error = "cannot watch ports";
        return false;
    }
    for (const std::string& p : patterns) impl->folders.push_back(patternFolder(p));
    impl->arm();
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (impl->armed.count(impl->folders[i]) == 0 && impl->waiting.count(impl->folders[i]) == 0) {
            error = patterns[i] + ": cannot watch " + impl->folders[i];
            return false;
        }
    }
    // udev and simulator publications: a by-id link's device, a simulator's
    // pseudo-terminal behind a link. Not having them leaves the folders.
    Impl* raw = impl.get();
    (void)impl->hotplug.start([raw](kv::port::HotplugWatcher::Change change, const std::string& device) {
        if (change == kv::port::HotplugWatcher::Change::Removed) {
            std::lock_guard<std::mutex> lock(raw->goneMutex);
            raw->gone.insert(device);
        }
        raw->wake();
    });
    impl_ = std::move(impl);
    return true;
}

Waitable PatternWatcher::fd() const { return impl_ ? impl_->pollFd : -1; }

std::set<std::string> PatternWatcher::drain() {
    std::set<std::string> left;
    if (!impl_) return left;
    uint64_t value = 0;
    while (::read(impl_->wakeFd, &value, sizeof value) > 0) {
    }
    {
        std::lock_guard<std::mutex> lock(impl_->goneMutex);
        left.swap(impl_->gone);
    }
    bool folderEvent = false;
    // Aligned so that each inotify_event can be read in place; a name follows its header and len
    // counts the name with its padding, so off steps straight to the next record.
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(impl_->inotifyFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        folderEvent = true;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            // Only named entries that were deleted or moved away count as gone; creations only
            // lead to the re-arm below.
            if (ev->len == 0 || (ev->mask & (IN_DELETE | IN_MOVED_FROM)) == 0) continue;
            auto it = impl_->folderOf.find(ev->wd);
            if (it == impl_->folderOf.end()) continue;
            const std::string& folder = it->second;
            if (folder == ".") left.insert(ev->name);
            else left.insert((folder == "/" ? std::string() : folder) + "/" + ev->name);
        }
    }
    // Any folder event may mean a watched folder appeared or vanished, so arm() moves watches
    // between waiting and armed.
    if (folderEvent) impl_->arm();
    return left;
}

}  // namespace kv::station
