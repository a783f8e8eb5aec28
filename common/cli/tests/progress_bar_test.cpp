/*
 * progressBarText gives forty marks, one '#' per full 2.5 percent, then the percent right-aligned
 * in three places: 99 % fills 39 marks, since 99 * 40 / 100 is 39.6.
 */
#include <gtest/gtest.h>

#include "common/cli/progress_bar.h"

TEST(ProgressBarTest, MarksAndPercentage) {
    const struct {
        int percent;
        const char* bar;
    } cases[] = {
        {0, "[........................................]   0%"},
        {25, "[##########..............................]  25%"},
        {99, "[#######################################.]  99%"},
        {100, "[########################################] 100%"},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::cli::progressBarText(c.percent), c.bar) << c.percent;
}
