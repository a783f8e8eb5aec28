// Ports named by shell patterns ("/dev/ttyUSB*", "/dev/serial/by-id/usb-FTDI_*"):
// which exist now, and a descriptor that wakes when that may have changed.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kv::station {

// The paths that match any of the patterns and lead to something that exists
// now (a link whose target is gone does not count). A pattern without
// wildcards is a plain path.
std::set<std::string> matchingPorts(const std::vector<std::string>& patterns);

// The folder to watch for a pattern: everything before the first component
// with a wildcard ("/dev/serial/by-id" for "/dev/serial/by-id/usb-*").
std::string patternFolder(const std::string& pattern);

// Watches the patterns' folders (inotify: entries and links created, removed,
// renamed; a folder that does not exist yet is waited for through its nearest
// existing parent) and the hot-plug watcher (udev, simulators). fd() becomes
// readable when the matching set may have changed; drain() takes that, arms
// folders that have appeared since and returns the paths seen going away
// (removed, renamed away, unplugged) since the last drain: one that is back
// already by the next look has still been replaced.
class PatternWatcher {
public:
    PatternWatcher();
    ~PatternWatcher();
    PatternWatcher(const PatternWatcher&) = delete;
    PatternWatcher& operator=(const PatternWatcher&) = delete;

    // False when no folder can be watched (the error names the pattern).
    bool start(const std::vector<std::string>& patterns, std::string& error);
    int fd() const;
    std::set<std::string> drain();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::station
