// Ports named by shell patterns ("/dev/ttyUSB*", "/dev/serial/by-id/usb-FTDI_*";
// "COM*", "COM1?" on Windows): which exist now, and a descriptor (an event on
// Windows) that wakes when that may have changed.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/station/station_wait.h"

namespace kv::station {

// The paths that match any of the patterns and lead to something that exists
// now (a link whose target is gone does not count). A pattern without
// wildcards is a plain path. On Windows the names of the system's COM ports
// (its port list and DOS device names), matched without regard to case.
std::set<std::string> matchingPorts(const std::vector<std::string>& patterns);

#ifdef _WIN32
// A port name against a pattern: '*', '?', "[0-9]", "[!0]", without regard to case.
bool nameMatches(const std::string& pattern, const std::string& name);
#endif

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
// On Windows a thread of its own compares the matching ports every half
// second, at once when the system's COM port list changes, and sets the event
// when they differ (the ones gone since its last look are the ones drain() returns).
class PatternWatcher : NonCopyable {
public:
    PatternWatcher();
    ~PatternWatcher();

    // False when no folder can be watched (the error names the pattern).
    bool start(const std::vector<std::string>& patterns, std::string& error);
    Waitable fd() const;
    std::set<std::string> drain();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::station
