// The one way the three tools show a port in their lists: "device #description"
// ("/dev/ttyUSB0 #FT232R USB UART (FTDI) 0403:6001", "/dev/pts/4 #simulated
// KV6110 boot loader"). The text before the first blank is what opens.
#pragma once

#include <string>
#include <vector>

#include "common/port/port_list.h"

namespace kv::port {

std::string PortEntryText(const PortInfo& port);

// The system's serial ports and the running simulators, as entries.
std::vector<std::string> ListPortEntries();

// The port name of an entry: its text before the first blank. An entry
// without a blank gives an empty name (which opens nothing).
std::string PortNameOfEntry(const std::string& entry);

// An entry for a bare device name or path ("/dev/ttyUSB0" -> "/dev/ttyUSB0 #"),
// for callers that take the port from elsewhere than the port list.
std::string EntryForDevice(const std::string& device);

}  // namespace kv::port
