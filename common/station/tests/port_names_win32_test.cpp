// Port names against the patterns of --watch on Windows.
#include <gtest/gtest.h>

#include "common/station/port_patterns.h"

namespace kv::station {
namespace {

TEST(PortNames, PatternsMatchWholeNamesWithoutRegardToCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // The cases pin the rules: * spans any run, ? exactly one character, [5-7] a range, [!5] a
    // negation, letters match in either case, the whole name must match, an unclosed [ matches
    // itself literally, and an empty pattern matches nothing.
    const Case cases[] = {
        {"COM*", "COM5", true},      {"com*", "COM12", true},    {"COM*", "LPT1", false},
        {"COM1?", "COM10", true},    {"COM1?", "COM1", false},   {"COM1?", "COM100", false},
        {"COM[5-7]", "COM6", true},  {"COM[5-7]", "COM8", false}, {"COM[!5]", "COM5", false},
        {"COM[!5]", "COM4", true},   {"COM5", "com5", true},     {"COM5", "COM50", false},
        {"*5", "COM15", true},       {"COM[5", "COM[5", true},   {"", "COM1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(nameMatches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace kv::station
