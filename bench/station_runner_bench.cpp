// The station runner's own cost, without devices: a run of N ports with jobs
// that do nothing (threads, outcome lines), progress updates from eight busy
// ports while the live table is drawn (updates per second and frames
// written per run), and how long a watch takes from a link appearing in its folder to
// the job starting on it (inotify, the runner's wake-up, glob()).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/station/station_runner.h"

namespace {

using kv::station::CancelToken;
using kv::station::PortOutcome;
using kv::station::ProgressSink;

// Counts every out() call and the bytes written to both streams; the table benchmark reads `calls`
// as the number of frames drawn, so each out() call counts as one frame.
class CountingOutput : public kv::station::StationOutput {
public:
    void out(std::string_view text) override {
        ++calls;
        bytes += text.size();
    }
    void err(std::string_view text) override { bytes += text.size(); }
    size_t calls = 0;
    size_t bytes = 0;
};

// Only builds names such as "/dev/ttyUSB0" up to n-1; the jobs below ignore the name, so no device
// is ever opened.
std::vector<std::string> portNames(int n) {
    std::vector<std::string> ports;
    for (int i = 0; i < n; ++i) ports.push_back("/dev/ttyUSB" + std::to_string(i));
    return ports;
}

void BM_RunPorts(benchmark::State& state) {
    // range(0) is the port count, 1, 8 or 32, and so the number of do-nothing jobs in each run.
    const auto ports = portNames(static_cast<int>(state.range(0)));
    CountingOutput out;
    for (auto _ : state) {
        // The runner is built inside the timed loop, so its construction and teardown are part of
        // each measured run.
        kv::station::StationRunner runner(
            [](const std::string&, ProgressSink&, CancelToken&) { return PortOutcome{true, "ok", "", "", "done"}; },
            out);
        benchmark::DoNotOptimize(runner.run(ports));
    }
    // One item is one port's job, so items per second compare across the three port counts.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Real time rather than CPU time, because the jobs run on the runner's threads and not on the
// benchmark thread.
BENCHMARK(BM_RunPorts)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();

void BM_TableProgress(benchmark::State& state) {
    // Each of the eight ports sends this many updates, so one run makes 800000 progress calls.
    constexpr int kUpdates = 100000;
    const auto ports = portNames(8);
    size_t frames = 0;
    for (auto _ : state) {
        CountingOutput out;
        kv::station::StationOptions options;
        options.display = kv::station::Display::Table;
        kv::station::StationRunner runner(
            [](const std::string&, ProgressSink& sink, CancelToken&) {
                // i * 100 / kUpdates repeats each percentage 1000 times, for example i = 1000 to
                // 1999 all give 1, and it never reaches 100.
                for (int i = 0; i < kUpdates; ++i) sink.progress(i * 100 / kUpdates);
                return PortOutcome{true, "ok", "", "", ""};
            },
            out, options);
        benchmark::DoNotOptimize(runner.run(ports));
        // Frames add up over all iterations and are averaged per run below.
        frames += out.calls;
    }
    // 100000 updates times 8 ports gives 800000 items for each iteration.
    state.SetItemsProcessed(state.iterations() * kUpdates * static_cast<int64_t>(ports.size()));
    state.counters["frames_per_run"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TableProgress)->Unit(benchmark::kMillisecond)->UseRealTime();

// From symlink() of a new port in the watched folder to its job starting.
void BM_WatchAppearToStart(benchmark::State& state) {
    // mkdtemp fills in the XXXXXX in place, so `folder` holds the real path afterwards.
    char folder[] = "/tmp/kv-station-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = folder;
    std::mutex m;
    std::condition_variable cv;
    std::chrono::steady_clock::time_point startedAt;
    bool started = false;
    CountingOutput out;
    kv::station::StationRunner runner(
        [&](const std::string&, ProgressSink&, CancelToken&) {
            {
                std::lock_guard<std::mutex> lock(m);
                // The time is taken inside the job, so the measured span ends when the job starts,
                // not when the benchmark thread wakes.
                startedAt = std::chrono::steady_clock::now();
                started = true;
            }
            cv.notify_all();
            return PortOutcome{true, "ok", "", "", ""};
        },
        out);
    kv::station::WatchOptions w;
    w.patterns = {dir + "/tty*"};
    w.settleMs = 0;
    // The watch blocks on its own thread until cancelAll(); `done` is waited on before the folder
    // is removed.
    auto done = std::async(std::launch::async, [&] { return runner.watch(w); });
    int n = 0;
    for (auto _ : state) {
        // A new name each iteration, so a link never reuses the name of one removed just before.
        const std::string link = dir + "/tty" + std::to_string(n++);
        // The lock is held from resetting `started` until wait_for releases it, so the job cannot
        // set the flag in between and be missed.
        std::unique_lock<std::mutex> lock(m);
        started = false;
        const auto before = std::chrono::steady_clock::now();
        std::filesystem::create_symlink("/dev/null", link);
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return started; })) {
            state.SkipWithError("the watch did not start the job");
            break;
        }
        // Manual time is startedAt minus the moment just before the link was created.
        state.SetIterationTime(std::chrono::duration<double>(startedAt - before).count());
        lock.unlock();
        std::filesystem::remove(link);
    }
    // The watch is cancelled and waited on before the folder it watches is deleted.
    runner.cancelAll();
    done.wait();
    std::filesystem::remove_all(dir);
}
// A fixed 200 iterations, timed only by SetIterationTime.
BENCHMARK(BM_WatchAppearToStart)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
