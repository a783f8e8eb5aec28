// WorkerSet: slots, hooks, bounded and unbounded waits, joining, and a worker
// that joins the set from its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "common/worker/worker_set.h"

namespace kv::worker {
namespace {

using namespace std::chrono_literals;

// A worker body that runs until the test opens its gate.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    void pass() { open.set_value(); }
    std::function<void()> body() {
        return [f = opened] { f.wait(); };
    }
};

// Long enough for any worker of these tests to end on a loaded machine; a
// wait that runs out of it is a hang.
constexpr int kHangMs = 10000;

TEST(WorkerSet, HooksMarkEveryStartAndOnlyTheLastEnd) {
    std::atomic<int> starts{0}, allEnded{0};
    WorkerSet set(2, [&] { ++starts; }, [&] { ++allEnded; });
    Gate a, b;
    set.start(0, a.body());
    set.start(1, b.body());
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(set.running(0));
    EXPECT_TRUE(set.running(1));

    a.pass();
    ASSERT_TRUE(set.waitFor(0, kHangMs));
    EXPECT_FALSE(set.running(0));
    EXPECT_TRUE(set.anyRunning());
    EXPECT_EQ(allEnded, 0);  // slot 1 still runs

    b.pass();
    set.wait(1);
    set.joinAll();  // the hook has run once joinAll returns
    EXPECT_FALSE(set.anyRunning());
    EXPECT_EQ(allEnded, 1);
}

TEST(WorkerSet, BoundedWaitRunsOutOnABusySlotAndReturnsAtOnceOnAnIdleOne) {
    WorkerSet set(2);
    EXPECT_TRUE(set.waitFor(1, 0));  // never started
    Gate g;
    set.start(0, g.body());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(set.waitFor(0, 100));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);  // the deadline was waited for
    EXPECT_FALSE(set.waitFor(0, -5));  // a negative time is no wait, not forever
    EXPECT_TRUE(set.waitFor(1, 0));    // the other slot stays idle
    g.pass();
    EXPECT_TRUE(set.waitFor(0, kHangMs));
}

TEST(WorkerSet, StartingASlotAgainJoinsItsEndedWorkerFirst) {
    WorkerSet set(1);
    std::atomic<int> runs{0};
    for (int i = 0; i < 3; ++i) {
        set.start(0, [&] { ++runs; });  // the previous one may still be ending
        ASSERT_TRUE(set.waitFor(0, kHangMs));
    }
    set.joinAll();
    EXPECT_EQ(runs, 3);
}

TEST(WorkerSet, JoinAllWaitsForEveryWorker) {
    std::atomic<int> done{0};
    {
        WorkerSet set(3);
        for (size_t s = 0; s < 3; ++s)
            set.start(s, [&] {
                std::this_thread::sleep_for(20ms);
                ++done;
            });
        set.joinAll();
        EXPECT_EQ(done, 3);
        EXPECT_FALSE(set.anyRunning());
        set.joinAll();  // nothing left: returns
    }
    EXPECT_EQ(done, 3);
}

// A worker that ends the set (Disconnect from a worker, say) joins the others
// and detaches itself; the set then waits for it before going away.
TEST(WorkerSet, AWorkerJoiningTheSetDetachesItselfAndTheSetOutlivesIt) {
    std::atomic<int> allEnded{0};
    std::atomic<bool> otherDone{false}, selfDone{false};
    auto set = std::make_unique<WorkerSet>(2, WorkerSet::Hook{}, [&] { ++allEnded; });
    Gate other;
    std::promise<void> joined;
    set->start(1, [&, f = other.opened] {
        f.wait();
        otherDone = true;
    });
    set->start(0, [&] {
        other.pass();
        set->joinAll();  // joins slot 1, must not join itself
        EXPECT_TRUE(otherDone);
        joined.set_value();
        std::this_thread::sleep_for(50ms);  // still inside the set when its owner lets go
        selfDone = true;
    });
    ASSERT_EQ(joined.get_future().wait_for(std::chrono::milliseconds(kHangMs)), std::future_status::ready);
    set.reset();  // waits for the detached worker instead of freeing the set under it
    EXPECT_TRUE(selfDone);
    EXPECT_EQ(allEnded, 1);
}

TEST(WorkerSet, AWorkerThatJoinsTheSetAtOnceFindsItsOwnHandle) {
    for (int i = 0; i < 20; ++i) {
        auto set = std::make_unique<WorkerSet>(1);
        WorkerSet* raw = set.get();
        set->start(0, [raw] { raw->joinAll(); });
        ASSERT_TRUE(set->waitFor(0, kHangMs));
        set.reset();
    }
}

}  // namespace
}  // namespace kv::worker
