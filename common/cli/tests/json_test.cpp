/*
 * Checks the Json type's own writer and parser: members keep their insertion order and a repeated
 * key keeps its place, quotes and control characters come out escaped, parsed text dumps back to
 * the same bytes, and broken text fails with an error that names an offset.
 */
#include <gtest/gtest.h>

#include "json.h"

namespace kv::cli {
namespace {

TEST(Json, DumpsInInsertionOrderWithEscapes) {
    Json o = Json::Object();
    o.set("port", "/dev/pts/3");
    o.set("text", "通道03 \"失败\"\r\n\x01");
    o.set("crc", 0x9139);
    o.set("ok", false);
    o.set("message", nullptr);
    Json& a = o.set("list", Json::Array());
    a.push(1);
    a.push(2.5);
    o.set("crc", 7);  // replaces, keeps the place
    EXPECT_EQ(o.dump(),
              "{\"port\":\"/dev/pts/3\",\"text\":\"通道03 \\\"失败\\\"\\r\\n\\u0001\",\"crc\":7,"
              "\"ok\":false,\"message\":null,\"list\":[1,2.5]}");
}

TEST(Json, ParsesWhatItDumps) {
    const std::string text = "{\"a\":[1,-2,3.5e1,true,null],\"b\":\"x\\u00e9\\ud83d\\ude00\\\"\",\"c\":{}}";
    Json j;
    std::string error;
    ASSERT_TRUE(Json::parse(" \n" + text + " ", j, error)) << error;
    ASSERT_TRUE(j.isObject());
    EXPECT_EQ(j.find("a")->items()[1].asInt(), -2);
    EXPECT_DOUBLE_EQ(j.find("a")->items()[2].asDouble(), 35.0);
    EXPECT_EQ(j.find("b")->asString(), "x\xC3\xA9\xF0\x9F\x98\x80\"");
    EXPECT_EQ(j.find("zz"), nullptr);
    Json again;
    ASSERT_TRUE(Json::parse(j.dump(), again, error)) << error;
    EXPECT_EQ(again.dump(), j.dump());
}

TEST(Json, RefusesBrokenTextSayingWhere) {
    for (const char* bad : {"", "{", "{\"a\" 1}", "[1,]", "\"abc", "{\"a\":1} x", "01x", "\"\\q\"", "-", "[1.]",
                            "\"\\ud800\"", "tru"}) {
        Json j;
        std::string error;
        EXPECT_FALSE(Json::parse(bad, j, error)) << bad;
        EXPECT_NE(error.find("offset"), std::string::npos) << bad;
    }
    // Two hundred nested arrays balance and are well formed, yet parse must still refuse them.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    Json j;
    std::string error;
    EXPECT_FALSE(Json::parse(deep, j, error));
}

}  // namespace
}  // namespace kv::cli
