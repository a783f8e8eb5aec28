// Small helpers for the image tests: record lines, files in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>
#include "common/testing/temp_dir.h"

namespace kv::boot::test {

// One Intel HEX record line (no terminator), checksum computed.
inline std::string Rec(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address & 0xFF), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    std::string line = ":";
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line;
}

inline std::string Upper(uint16_t upper) {
    return Rec(0x04, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper & 0xFF)});
}
inline std::string Data(uint16_t address, const std::vector<uint8_t>& data) { return Rec(0x00, address, data); }
inline std::string End() { return Rec(0x01, 0, {}); }

// Lines joined with a line end after each one.
inline std::string Lines(std::initializer_list<std::string> lines, const char* eol = "\r\n") {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += eol;
    }
    return text;
}

// n bytes first, first+1, ...
inline std::vector<uint8_t> Seq(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// A scratch folder removed after the test.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    std::string WriteFile(const std::string& name, const std::string& content) const {
        return folder_.write(name, content);
    }
    static std::string ReadFile(const std::string& path) { return kv::test_support::TempDir::read(path); }

private:
    kv::test_support::TempDir folder_{"kv_image"};

protected:
    const std::string dir = folder_.path();
};

}  // namespace kv::boot::test
