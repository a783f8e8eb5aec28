#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/cli/json_text.h"

namespace kv::cli {
namespace {

// The bytes the command lines have always written: keys in insertion order,
// UTF-8 as it is, control characters escaped, numbers without a needless
// fraction.
TEST(JsonText, WritesTheToolsBytes) {
    Json o = Json::object();
    o["port"] = "/dev/pts/3";
    o["text"] = "通道03 \"失败\"\r\n\t\\\x01";
    o["crc"] = 0x9139;
    o["ok"] = false;
    o["message"] = JsonTextOrNull("");
    o["list"] = Json::array({1, JsonNumber(2.5)});
    o["crc"] = 7;  // replaces, keeps the place
    EXPECT_EQ(JsonText(o),
              "{\"port\":\"/dev/pts/3\",\"text\":\"通道03 \\\"失败\\\"\\r\\n\\t\\\\\\u0001\",\"crc\":7,"
              "\"ok\":false,\"message\":null,\"list\":[1,2.5]}");
    // A byte that is not UTF-8 (a board's name in another code page) still
    // gives valid JSON.
    const std::string text = JsonText(Json("ab\xC8" "c"));
    EXPECT_EQ(text, "\"ab\xEF\xBF\xBD" "c\"");
    EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded());
}

TEST(JsonText, NumbersAsSixSignificantDigits) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{0, "0"}, {2, "2"}, {0.25, "0.25"}, {1.23456789, "1.23457"}, {12.0000001, "12"},
                 {0.0001, "0.0001"}, {0.000015, "1.5e-05"}, {-3.5, "-3.5"}, {99999.96, "100000"},
                 {std::numeric_limits<double>::quiet_NaN(), "null"}, {HUGE_VAL, "null"}};
    for (const auto& c : cases) EXPECT_EQ(JsonText(JsonNumber(c.value)), c.text) << c.value;
}

}  // namespace
}  // namespace kv::cli
