#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "common/cli/stop_signals.h"

namespace kv::cli {
namespace {

bool Ready(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// Each signal stops the command instead of ending the process: every engine's
// callback runs once, a removed one never, a late one at once.
TEST(StopSignals, EachSignalCancelsEveryEngineOnce) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        StopSignals stop;
        std::atomic<int> first{0}, second{0}, removed{0};
        stop.onStop([&] { ++first; });
        stop.onStop([&] { ++second; });
        stop.remove(stop.onStop([&] { ++removed; }));
        EXPECT_FALSE(Ready(stop.waitable(), 0));

        ASSERT_EQ(::kill(::getpid(), signal), 0);
        ASSERT_TRUE(Ready(stop.waitable(), 10000)) << signal;  // hang detector
        EXPECT_TRUE(stop.stopped());
        ::kill(::getpid(), signal);  // a second one changes nothing
        stop.stop();
        EXPECT_EQ(first.load(), 1);
        EXPECT_EQ(second.load(), 1);
        EXPECT_EQ(removed.load(), 0);
        int late = 0;
        stop.onStop([&] { ++late; });
        EXPECT_EQ(late, 1);
    }
    // Gone: the mask is as before.
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_FALSE(sigismember(&now, SIGINT));
    EXPECT_FALSE(sigismember(&now, SIGHUP));
}

}  // namespace
}  // namespace kv::cli
