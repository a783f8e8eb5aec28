/*
 * Formats ports as "device #description" list entries and recovers the device name from an entry.
 */
#include "common/port/port_entry.h"

namespace kv::port {

std::string PortEntryText(const PortInfo& port) { return port.device + " #" + port.description; }

std::vector<std::string> ListPortEntries() {
    std::vector<std::string> out;
    for (const PortInfo& p : listPorts()) out.push_back(PortEntryText(p));
    return out;
}

// Splitting at the first blank means a device name holding a blank cannot round-trip:
// "/dev/ttyUSB0 #FT232R" gives "/dev/ttyUSB0", and "/dev/ttyUSB0" alone gives "".
std::string PortNameOfEntry(const std::string& entry) {
    const size_t blank = entry.find(' ');
    if (blank == std::string::npos) return {};
    return entry.substr(0, blank);
}

std::string EntryForDevice(const std::string& device) { return device + " #"; }

}  // namespace kv::port
