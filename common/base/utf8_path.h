// File paths are UTF-8 text throughout the suite. std::filesystem::path takes
// and gives the system's narrow encoding, which on Windows is not UTF-8 for
// the conversions it does itself; these two keep non-ASCII names intact there.
#pragma once

#include <filesystem>
#include <string>

namespace kv {

inline std::filesystem::path PathFromUtf8(const std::string& text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

inline std::string Utf8OfPath(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

}  // namespace kv
