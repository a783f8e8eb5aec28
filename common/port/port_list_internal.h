// Pieces of the port list with their roots passed in, so that tests can point
// them at a made-up sysfs tree and a private registry folder.
#pragma once

#include <string>
#include <vector>

#include "common/port/port_list.h"

namespace kv::port::detail {

// The real ports below sysRoot ("/sys"), with device nodes below devRoot
// ("/dev"), followed by the ports published in registryDir (skipped when empty).
std::vector<PortInfo> listPortsFrom(const std::string& sysRoot, const std::string& devRoot,
                                    const std::string& registryDir);

// One entry file of the registry.
struct Publication {
    std::string device;
    std::string description;
    long pid = 0;
    std::string started;  // the process's start time (/proc/<pid>/stat); empty in older entries
};

// When process `pid` started, in the system's clock ticks since boot ("" when
// it does not run): tells a living publisher from a later process that was
// given its number.
std::string processStartTime(long pid);

// Reads an entry file; false when it is missing or incomplete.
bool readPublication(const std::string& entryPath, Publication& out);

// True when the publishing process still runs (the same process, when the
// entry names its start time) and its device still exists.
bool publicationAlive(const Publication& p);

// Letters, digits, '-', '_' and '.' survive; anything else becomes '_', and
// so does a leading '.', so a name can never leave the registry folder.
std::string sanitizeName(const std::string& name);

// "ttyUSB2" before "ttyUSB10".
bool naturalLess(const std::string& a, const std::string& b);

}  // namespace kv::port::detail
