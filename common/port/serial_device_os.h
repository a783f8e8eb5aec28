// What serial_device_common.cpp asks of the platform's half of SerialDevice
// (serial_device.cpp, serial_device_win32.cpp): the system's words and codes.
#pragma once

#include <string>

namespace kv::port::detail {

// The error number a time-out carries (ETIMEDOUT, ERROR_TIMEOUT).
extern const int kTimeoutError;

// The sentence for a port that does not exist, and for one the system refused.
std::string notFoundText(const std::string& port);
std::string permissionDeniedText(const std::string& port);

// The system's wording of an error number (strerror, FormatMessage).
std::string systemErrorText(int sysErrno);

}  // namespace kv::port::detail
