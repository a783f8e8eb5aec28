// The text form of a fault plan, as given on kv-sim's command line.
#include <gtest/gtest.h>

#include "sim/harness/harness.h"

namespace kv::sim {
namespace {

// One table row: the text, whether parsing must succeed, and the plan fields expected on success.
// For a refused text only a non-empty error is checked.
struct PlanCase {
    const char* text;
    bool ok;
    FaultPlan::Kind kind;
    int at;
    int delayMs;
    int corruptIndex;
};

TEST(FaultPlanText, ParsesTheDocumentedFormsAndRefusesOthers) {
    using K = FaultPlan::Kind;
    // The refused rows set the rules: the exchange must be at least 1, delay and repeat need a
    // millisecond value after the colon, drop takes none, none takes no @ part, and unknown kinds
    // fail.
    const PlanCase cases[] = {
        {"none", true, K::None, 0, 0, -1},
        {"drop@3", true, K::Drop, 3, 0, -1},
        {"delay@2:2500", true, K::Delay, 2, 2500, -1},
        {"corrupt@1", true, K::Corrupt, 1, 0, -1},
        {"corrupt@1:7", true, K::Corrupt, 1, 0, 7},
        {"garbage@4", true, K::Garbage, 4, 0, -1},
        {"silent@5", true, K::Silent, 5, 0, -1},
        {"hangup@2", true, K::HangUp, 2, 0, -1},
        {"repeat@3:150", true, K::Repeat, 3, 150, -1},
        {"repeat@3", false, K::None, 0, 0, -1},
        {"", false, K::None, 0, 0, -1},
        {"explode@1", false, K::None, 0, 0, -1},
        {"drop", false, K::None, 0, 0, -1},
        {"drop@0", false, K::None, 0, 0, -1},
        {"drop@-1", false, K::None, 0, 0, -1},
        {"drop@x", false, K::None, 0, 0, -1},
        {"drop@2:5", false, K::None, 0, 0, -1},
        {"delay@2", false, K::None, 0, 0, -1},
        {"delay@2:", false, K::None, 0, 0, -1},
        {"none@1", false, K::None, 0, 0, -1},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.text);
        FaultPlan plan;
        std::string error;
        EXPECT_EQ(parseFaultPlan(c.text, plan, error), c.ok);
        if (!c.ok) {
            // The CLI validator returns this error as its message, so a refusal without text would
            // pass as valid there.
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_EQ(plan.at, c.at);
        EXPECT_EQ(plan.delayMs, c.delayMs);
        EXPECT_EQ(plan.corruptIndex, c.corruptIndex);
    }
}

}  // namespace
}  // namespace kv::sim
