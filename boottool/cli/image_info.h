// What `kv-boottool image` prints of an image log.
#pragma once

#include <string>

namespace kv::boot::cli {

// The information block of an image log (header and information lines,
// without the hex dump), CR LF line ends as in the log.
std::string ImageInformation(const std::string& logText);

}  // namespace kv::boot::cli
