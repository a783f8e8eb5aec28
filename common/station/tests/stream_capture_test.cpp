// A port's captured output: all of it, in order, also far beyond what a pipe
// holds, and nothing after close().
#include "common/station/stream_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::station {
namespace {

TEST(StreamCapture, EverythingWrittenArrivesInOrderByClose) {
    std::string got;
    int calls = 0;
    StreamCapture capture([&](std::string_view text) {
        got.append(text);
        ++calls;
    });
    ASSERT_NE(capture.file(), nullptr);
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "第" + std::to_string(i) + "行\n";
        std::fputs(line.c_str(), capture.file());
        expected += line;
    }
    const std::string big(300000, 'z');  // one write larger than the pipe
    std::fwrite(big.data(), 1, big.size(), capture.file());
    expected += big;
    capture.close();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    const int callsAtClose = calls;
    capture.close();
    EXPECT_EQ(capture.file(), nullptr);
    EXPECT_EQ(calls, callsAtClose);
}

}  // namespace
}  // namespace kv::station
