// kv-bench-pd: the production downloader's figures, each beside its floor
// measured in the same run, printed as one table.
//
//   - a 1 MiB BIN transfer (TransferBinImage through RunTransaction on the
//     serial port) to the unpaced simulated box, against a bare
//     write/poll()/read() loop of the same 1010-byte block frames and their
//     10-byte replies over a pseudo-terminal to the same box;
//   - the same paced at 115200 baud (64 KiB, so that the row takes seconds;
//     --full: 1 MiB, about 95 s) against the line limit:
//     (frame bytes + reply bytes) x 10 / baud;
//   - the tool's CPU time against the wall time while a run polls the
//     channels of an online run (the box runs as a kv-sim child process, so
//     its CPU is not counted), beside a bare loop of the same queries.
//
// Options: --quick (fewer rounds, shorter waits), --full. KV_SIM names the
// kv-sim to run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "common/serial/item_frame.h"
#include "pd/engine/pd_commands.h"
#include "pd/engine/pd_run.h"
#include "pd/engine/pd_transfer.h"
#include "common/serial/connection.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::pd;
using namespace kv::bench;

constexpr uint32_t kMiB = 1u << 20;
constexpr size_t kBlockFrame = 4 + 5 + BLOCK_SIZE + 1;  // BB 03 len, item header, 1000 bytes, 55
constexpr size_t kBlockReply = 4 + 5 + 1;               // BB 03 00 05, item header with status, 55

bool gQuick = false;
bool gFull = false;

struct Folder : ScratchFolder {
    Folder() : ScratchFolder("kv-bench-pd") {}
    std::string bin(uint32_t size) const {
        const std::string file = path + "/fw-" + std::to_string(size) + ".bin";
        if (!fs::exists(file)) {
            std::string content(size, '\0');
            for (uint32_t i = 0; i < size; ++i) content[i] = char((i * 131 + (i >> 10)) & 0xFF);
            std::ofstream(file, std::ios::binary) << content;
        }
        return file;
    }
};

// ---------------------------------------------------------------- tool side

struct TransferFigure {
    double seconds = 0;
    int exchanges = 0;
    uint64_t lineBytes = 0;
    double cpuSeconds = 0;
};

// The work mode (the box starts a new image), then the transfer on a thread
// of its own as the run's worker does it; the work mode is not timed.
TransferFigure toolTransfer(const SimChild& sim, const std::string& file, uint32_t size) {
    kv::serial::Connection port;
    if (!port.Open(sim.port()).ok()) die("cannot open " + sim.port());
    if (!SetWorkMode(port, WORK_MODE_ONLINE)) die("the box refused the work mode");
    TransferFigure f;
    std::thread worker([&] {
        DownloaderLink downloader;
        TransferContext context{port, downloader};
        const double cpu0 = processCpuSeconds();
        const auto t0 = Clock::now();
        const PdResult r = TransferBinImage(context, file);
        f.seconds = seconds(Clock::now() - t0);
        f.cpuSeconds = processCpuSeconds() - cpu0;
        if (!r.ok()) die("the transfer failed: " + r.message);
    });
    worker.join();
    const int blocks = int((size + BLOCK_SIZE - 1) / BLOCK_SIZE);
    f.exchanges = blocks + 1;  // and the check value
    const uint64_t last = size - uint64_t(blocks - 1) * BLOCK_SIZE;
    f.lineBytes = uint64_t(blocks - 1) * (kBlockFrame + kBlockReply) + (last + 10 + kBlockReply) +
                  (12 + 10);  // the check value request and its reply
    port.Close();
    return f;
}

// ---------------------------------------------------------------- floors

// The same block frames (numbered from 1, which starts the box's image
// again), each answered by the box, on a thread of its own.
Timing floorTransfer(const SimChild& sim, int blocks, speed_t speed) {
    return onItsOwnThread([&] {
        const int fd = openRaw(sim.port(), speed);
        std::vector<uint8_t> data(BLOCK_SIZE);
        const double cpu0 = processCpuSeconds();
        const auto t0 = Clock::now();
        for (int b = 1; b <= blocks; ++b) {
            std::fill(data.begin(), data.end(), uint8_t(b));
            uint8_t frame[kv::serial::REQUEST_BUFFER_SIZE];
            const size_t n = kv::serial::BuildFrame(BlockRequest(uint16_t(b & 0xFF), data.data(), data.size()), frame,
                                                    sizeof frame);
            pingPong(fd, frame, n, kBlockReply);
        }
        const Timing f{seconds(Clock::now() - t0), processCpuSeconds() - cpu0};
        ::close(fd);
        return f;
    });
}

// ---------------------------------------------------------------- rows

void unpacedTransfer(std::vector<Row>& rows, const Folder& folder) {
    const std::string file = folder.bin(kMiB);
    SimChild sim({"pd"});
    const int rounds = gQuick ? 2 : 5;
    Rounds turns;
    int exchanges = 0;
    for (int i = 0; i < rounds; ++i) {
        const TransferFigure t = toolTransfer(sim, file, kMiB);
        const Timing f = floorTransfer(sim, t.exchanges - 1, B115200);
        exchanges = t.exchanges;
        turns.add(t.seconds, f.seconds);
    }
    const double t = turns.tool(), f = turns.floor(), r = turns.ratio();
    rows.push_back({"PD BIN transfer 1 MiB, unpaced (vs bare poll() loop)", fmt("%.3f s", t), fmt("%.3f s", f),
                    fmt("%.2fx", r), "<= 1.3x", r <= 1.3 ? 1 : 0});
    rows.push_back({"  blocks per second", fmt("%.0f /s", exchanges / t), fmt("%.0f /s", (exchanges - 1) / f), "", "",
                    -1});
}

void pacedTransfer(std::vector<Row>& rows, const Folder& folder) {
    const uint32_t size = gFull ? kMiB : (gQuick ? 16 * 1024 : 64 * 1024);
    const std::string file = folder.bin(size);
    SimChild sim({"pd", "--pace"});
    const TransferFigure t = toolTransfer(sim, file, size);
    const double limit = double(t.lineBytes) * 10.0 / 115200;
    const double share = limit / t.seconds;
    const std::string what = size >= kMiB ? "1 MiB" : std::to_string(size / 1024) + " KiB";
    rows.push_back({"PD BIN transfer paced 115200 baud, " + what + " (vs line limit)", fmt("%.3f s", t.seconds),
                    fmt("%.3f s", limit), fmt("%.1f %%", share * 100), ">= 97 %", share >= 0.97 ? 1 : 0});
    const Timing f = floorTransfer(sim, t.exchanges - 1, B115200);
    const double floorLimit = double(t.lineBytes - 22) * 10.0 / 115200;
    rows.push_back({"  bare loop over the same paced line", fmt("%.3f s", f.seconds), fmt("%.3f s", floorLimit),
                    fmt("%.1f %%", floorLimit / f.seconds * 100), "", -1});
}

// Effects that only note when the channels have started climbing.
class PollEffects : public PdEffects {
public:
    void messageBox(const std::string&, kv::Severity) override {}
    void showChannel(int, const ChannelDisplay& display) override {
        if (display.lamp == Lamp::Yellow) polling = true;
    }
    void setOverallProgress(int) override {}
    void lockDialog(bool) override {}
    void setCheckValueText(const std::string&) override {}
    std::atomic<bool> polling{false};
};

void pollingCpu(std::vector<Row>& rows, const Folder& folder) {
    const double waitS = gQuick ? 3.0 : 10.0;
    SimChild sim({"pd", "--channels", "stuck,stuck,stuck,stuck,stuck,stuck,stuck,stuck"});
    kv::serial::Connection port;
    if (!port.Open(sim.port()).ok()) die("cannot open " + sim.port());
    double cpu = 0, wall = 0;
    {
        PollEffects fx;
        ProductionLog log;
        DownloaderLink downloader;
        DownloadRun run(port, fx, downloader, log);
        DownloadSettings s;
        s.firmwareFile = folder.bin(4096);
        s.configFile = folder.path + "/c.config";
        std::ofstream(s.configFile) << "7\n100000\n";
        s.logFile = folder.path + "/log.txt";
        const PdResult started = run.Start(s);
        if (!started.ok()) die("the run did not start: " + started.message);
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!fx.polling && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fx.polling) die("the run did not reach its polling");
        const Timing idle = idleFor(waitS);
        wall = idle.seconds;
        cpu = idle.cpuSeconds;
        run.Stop();
    }
    // The floor: the same status query every 500 ms in a bare loop.
    const int fd = openRaw(sim.port(), B115200);
    uint8_t query[kv::serial::REQUEST_BUFFER_SIZE];
    const size_t n = kv::serial::BuildFrame(ChannelStatusRequest(), query, sizeof query);
    const size_t reply = 4 + 8 * 6 + 6 * 5 + 1;  // eight slots with a state, six unknown
    const double floorWait = waitS / 2;
    const double fcpu0 = processCpuSeconds();
    const auto f0 = Clock::now();
    while (seconds(Clock::now() - f0) < floorWait) {
        pingPong(fd, query, n, reply);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double floorCpu = (processCpuSeconds() - fcpu0) / seconds(Clock::now() - f0);
    ::close(fd);
    rows.push_back({fmt("PD tool CPU / wall, %.0f s polling an online run (vs bare loop)", waitS),
                    fmt("%.3f %%", cpu / wall * 100), fmt("%.3f %%", floorCpu * 100), "", "< 1 %",
                    cpu / wall < 0.01 ? 1 : 0});
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!startBench("kv-bench-pd", argc, argv, "usage: kv-bench-pd [--quick] [--full] [--only unpaced|paced|polling]",
                    true, options))
        return 2;
    gQuick = options.quick;
    gFull = options.full;
    const std::string only = options.only;
    Folder folder;
    std::vector<Row> rows;
    std::fprintf(stderr, "kv-bench-pd: measuring (about %s)...\n", gQuick ? "15 s" : gFull ? "2 min" : "40 s");
    auto want = [&](const char* group) { return only.empty() || only == group; };
    if (want("unpaced")) unpacedTransfer(rows, folder);
    if (want("paced")) pacedTransfer(rows, folder);
    if (want("polling")) pollingCpu(rows, folder);

    printMachine();
    printTable(rows);
    return 0;
}
