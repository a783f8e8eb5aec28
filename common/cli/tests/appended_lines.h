// The lines two appenders write at once in the record-file tests, and the
// check that every one of them arrived whole and in its writer's order.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kv::cli::test_lines {

// 6000 bytes: more than a pipe's atomic write or a small write cache, as a
// boot record with many steps can be.
inline std::string AppendedLine(char mark, int index) {
    return std::string(1, mark) + std::to_string(index) + ":" + std::string(6000, mark);
}

// `text` holds exactly `linesEach` lines of appenders 'a' and 'b', none torn.
inline void ExpectWholeLines(const std::string& text, int linesEach) {
    std::map<char, int> next{{'a', 0}, {'b', 0}};
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        const std::string line = text.substr(at, nl - at);
        const char mark = line[0];
        ASSERT_EQ(next.count(mark), 1u) << line.substr(0, 20);
        ASSERT_EQ(line, AppendedLine(mark, next[mark]++)) << "line torn or out of order near byte " << at;
        at = nl + 1;
    }
    EXPECT_EQ(next['a'], linesEach);
    EXPECT_EQ(next['b'], linesEach);
}

}  // namespace kv::cli::test_lines
