// The lines two appenders write at once in the record-file tests, one
// appender's share of them, and the check that every one of them arrived
// whole and in its writer's order.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "common/cli/record_file.h"

namespace kv::cli::test_lines {

// 6000 bytes: more than a pipe's atomic write or a small write cache, as a
// boot record with many steps can be.
inline std::string AppendedLine(char mark, int index) {
    return std::string(1, mark) + std::to_string(index) + ":" + std::string(6000, mark);
}

// One appender's share: path opened with a RecordFile of its own (a handle
// of its own, as another station's process has), `count` lines appended, the
// file closed. The first failure's text.
inline std::optional<std::string> AppendAll(const std::string& path, char mark, int count) {
    RecordFile file;
    if (auto why = file.open(path)) return why;
    for (int i = 0; i < count; ++i) {
        if (auto why = file.append(AppendedLine(mark, i))) return why;
    }
    return file.close();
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
