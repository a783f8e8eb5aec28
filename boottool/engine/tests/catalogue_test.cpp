// The chip catalogue: model rows, type check, closing-record values, EEPROM rules.
#include <gtest/gtest.h>

#include "boottool/engine/chip_catalogue.h"

namespace kv::boot {
namespace {

using Strings = std::vector<std::string>;
// The baud list shared by most models; the rows below name a narrower list only where a model
// offers one.
const Strings kStd = {"9600", "38400", "115200", "230400", "460800", "1000000", "2000000"};

TEST(ChipCatalogue, ModelListInTableOrder) {
    const Strings list = FillModelList();
    const Strings expected = {"Select MCU", "KV6110",   "KV611W",   "KV475x",   "KV475xA",  "KV475xD",
                              "KV475xF",    "KV478xF",  "KV47A86x", "KV47M86x", "KV47G86x", "KV47G59x",
                              "KVB4756",    "KVE4756",  "KV3060P47", "KV3062P19", "KV3064P19"};
    EXPECT_EQ(list, expected);
    // ModelAtIndex and ModelIndex must invert each other for every entry, placeholder included.
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(ModelAtIndex(static_cast<int>(i)), list[i]);
        EXPECT_EQ(ModelIndex(list[i]), static_cast<int>(i));
    }
    // Index 17 is one past the last model and -1 is before the first; both fall back to the
    // placeholder at index 0.
    EXPECT_EQ(ModelAtIndex(17), "Select MCU");
    EXPECT_EQ(ModelAtIndex(-1), "Select MCU");
    // A name that matches no entry maps to index 0, the placeholder.
    EXPECT_EQ(ModelIndex("kv6110"), 0);  // names are case-sensitive
}

struct ModelRow {
    const char* model;
    Strings bauds;
    const char* defaultBaud;
    bool eepromBox;
    uint32_t connectRate;
};

TEST(ChipCatalogue, ModelSelectionsAndConnectRates) {
    // The last column is the rate used to reach the boot loader, which ConnectRate derives from
    // the model alone: 38400 for KV6110 and KV3062P19, 115200 for the rest, whatever default the
    // baud list shows.
    const ModelRow rows[] = {
        {"Select MCU", kStd, "115200", false, 115200},
        {"KV6110", {"38400", "115200"}, "115200", false, 38400},
        {"KV611W", {"115200", "512000"}, "115200", true, 115200},
        {"KV475x", kStd, "115200", false, 115200},
        {"KV475xA", kStd, "115200", false, 115200},
        {"KV475xD", kStd, "115200", false, 115200},
        {"KV475xF", kStd, "115200", false, 115200},
        {"KV478xF", kStd, "115200", false, 115200},
        {"KV47A86x", kStd, "115200", true, 115200},
        {"KV47M86x", kStd, "115200", true, 115200},
        {"KV47G86x", kStd, "115200", true, 115200},
        {"KV47G59x", kStd, "115200", false, 115200},
        {"KVB4756", kStd, "115200", false, 115200},
        {"KVE4756", kStd, "115200", false, 115200},
        {"KV3060P47", kStd, "115200", false, 115200},
        {"KV3062P19", {"38400", "115200"}, "115200", false, 38400},
        {"KV3064P19", {"115200", "512000"}, "115200", true, 115200},
    };
    for (const ModelRow& r : rows) {
        SCOPED_TRACE(r.model);
        const ModelSelection s = ModelSelectionFor(ModelIndex(r.model));
        EXPECT_EQ(s.model, r.model);
        EXPECT_EQ(s.bauds, r.bauds);
        // The index is checked against the list bounds first, because ASSERT ends the test before
        // the lookup below could read outside the list.
        ASSERT_GE(s.defaultBaudIndex, 0);
        ASSERT_LT(s.defaultBaudIndex, static_cast<int>(s.bauds.size()));
        EXPECT_EQ(s.bauds[s.defaultBaudIndex], r.defaultBaud);
        EXPECT_EQ(s.eepromBoxEnabled, r.eepromBox);
        EXPECT_EQ(ConnectRate(r.model), r.connectRate);
    }
}

// The family a chip reports must admit the chosen model. Several models share a family: KV3062P19
// under KV6110, KV3060P47 under KV475xA, KV3064P19 under KV611W. An empty family never matches,
// and names are compared case-sensitively.
TEST(ChipCatalogue, TypeCheck) {
    struct Case {
        const char* family;
        const char* model;
        bool pass;
    } cases[] = {
        {"KV6110", "KV6110", true},       {"KV6110", "KV3062P19", true},     {"KV475x", "KV3062P19", false},
        {"KV478x", "KV478xF", true},      {"KV478xF", "KV478xF", true},      {"KV47x860", "KV47A86x", true},
        {"KV47x860", "KV47M86x", true},   {"KV47x860", "KV47G86x", true},    {"KV47x860", "KV47G59x", false},
        {"KV47x59x", "KV47G59x", true},   {"KV475xA", "KV3060P47", true},    {"KV475xA", "KV475xA", true},
        {"KV611W", "KV3064P19", true},    {"KV611W", "KV611W", true},        {"KV611W", "KV6110", false},
        {"KV475x", "KVB4756", false},     {"KVB4756", "KVB4756", true},      {"KVE4756", "KVE4756", true},
        {"", "KV6110", false},            {"", "", false},                   {"kv6110", "KV6110", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChipTypeMatches(c.family, c.model), c.pass) << c.family << " as " << c.model;
    }
}

TEST(ChipCatalogue, ClosingRecordValues) {
    // Marker values that show when a model gets no computed record and keeps the previous one.
    const InfoRecord prev{0x11111111, 0x22222222};
    struct Case {
        const char* model;
        const char* family;
        uint8_t code;
        uint32_t entrance;
        uint32_t infoAddress;
        uint32_t entryBase;
    } cases[] = {
        {"KV6110", "KV6110", 3, 0, 0xFFEC, 0x1000},
        {"KV3062P19", "KV6110", 3, 0x200, 0xFFEC, 0x1200},
        {"KV475x", "KV475x", 3, 0x400, 0xFE04, 0x10000000},
        {"KV475xD", "KV475xD", 6, 0x10, 0x7FFE4, 0x10000010},
        {"KV478xF", "KV478x", 6, 0x100, 0x040001EC, 0x08000100},
        {"KV611W", "KV611W", 3, 0, 0xFFE4, 0x1000},
        {"KV3064P19", "KV611W", 3, 0, 0xFFE4, 0x1000},
        {"KV475xA", "KV475xA", 6, 0, 0x7FFEC, 0x10000000},
        {"KV3060P47", "KV475xA", 6, 0, 0x7FFEC, 0x10000000},
        {"KV475xF", "KV475xF", 6, 0, 0x7FFEC, 0x10000000},
        {"KV47A86x", "KV47x860", 5, 0, 0x3FFEC, 0x10000000},
        {"KV47G59x", "KV47x59x", 6, 0x20, 0x040001EC, 0x08000020},
        // Flash size code beyond 31: the shift count is taken modulo 32.
        {"KV6110", "KV6110", 35, 0, (8192u << 3) - 20, 0x1000},
        // Entrance plus base wraps in 32 bits.
        {"KV475xD", "KV475xD", 3, 0xF0000000, 0xFFE4, 0x00000000},
    };
    // Worked example: KV6110 with size code 3 gives infoAddress (8192 << 3) - 20 = 0x10000 - 20 =
    // 0xFFEC. Code 35 gives the same result, since 35 mod 32 is 3. entryBase is the entrance plus
    // a per-model base, so KV3062P19 with entrance 0x200 gives 0x1000 + 0x200 = 0x1200.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const InfoRecord r = ComputeInfoRecordFor(c.model, c.family, c.code, c.entrance, prev);
        EXPECT_EQ(r.infoAddress, c.infoAddress);
        EXPECT_EQ(r.entryBase, c.entryBase);
    }
    // No row and no family rule: the previous values stay.
    for (const char* model : {"KVB4756", "KVE4756", "KV47A86x", "KV47G59x"}) {
        const InfoRecord r = ComputeInfoRecordFor(model, model, 6, 0, prev);
        EXPECT_EQ(r.infoAddress, prev.infoAddress) << model;
        EXPECT_EQ(r.entryBase, prev.entryBase) << model;
    }
}

TEST(ChipCatalogue, EepromRulesByModelAndFamily) {
    struct Case {
        const char* model;
        const char* family;
        std::vector<const EepromRule*> rules;
    } cases[] = {
        {"KV611W", "KV611W", {&kEepromKV611W}},
        {"KV3064P19", "KV611W", {&kEepromKV611W}},
        {"KV47A86x", "KV47x860", {&kEepromKV47x860}},
        {"KV47G86x", "KV47x860", {&kEepromKV47x860}},
        {"KV47A86x", "", {}},  // before a connection the family is unknown
        {"KV6110", "KV6110", {}},
        {"KV475x", "KV475x", {}},
    };
    for (const Case& c : cases) {
        // The rules follow the family reported at connection, so the same model yields no rule
        // while the family is still empty.
        const EepromRules r = EepromRulesFor(c.model, c.family);
        ASSERT_EQ(r.count, static_cast<int>(c.rules.size())) << c.model;
        for (int i = 0; i < r.count; ++i) EXPECT_EQ(r.rules[i], c.rules[i]);
    }
}

// Leading digits are read and trailing text such as " baud" is ignored; an empty string gives 0.
TEST(ChipCatalogue, BaudOfText) {
    EXPECT_EQ(BaudOfText("115200"), 115200u);
    EXPECT_EQ(BaudOfText("2000000"), 2000000u);
    EXPECT_EQ(BaudOfText("512000 baud"), 512000u);
    EXPECT_EQ(BaudOfText(""), 0u);
}

}  // namespace
}  // namespace kv::boot
