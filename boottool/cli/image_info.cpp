#include "boottool/cli/image_info.h"

namespace kv::boot::cli {

std::string ImageInformation(const std::string& logText) {
    // The dump lines hold hex digits only, so the first dash starts the header.
    const size_t header = logText.find("----------");
    return header == std::string::npos ? std::string() : logText.substr(header);
}

}  // namespace kv::boot::cli
