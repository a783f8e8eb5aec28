// SHA-256 of a file, for the run records that trace which firmware went out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kv::cli {

// The digest of `count` bytes as 64 lower-case hex digits.
std::string Sha256Hex(const uint8_t* data, size_t count);

// The digest and size of a file; nothing when it cannot be read.
struct FileDigest {
    std::string sha256;
    uint64_t size = 0;
};
std::optional<FileDigest> DigestFile(const std::string& path);

}  // namespace kv::cli
