// The message of a port that could not be opened: the windows' own words
// ("打开串口失败[/dev/ttyUSB0]!") followed, on a line of its own, by why (in use
// by another program, no permission and the dialout group, no such device).
#pragma once

#include <string>

#include "serial_device.h"

namespace kv::port {

std::string OpenFailureText(const std::string& portName, Status status, int sysErrno = 0);

}  // namespace kv::port
