// kv-bench-boot: the boot tool's figures, each beside its floor measured in the
// same run, printed as one table.
//
//   - the largest code image the model takes (512 KiB less its 20-byte closing
//     record) downloaded through the engine to the unpaced simulator,
//     against a bare write/poll()/read() ping-pong of the same 248-byte frames
//     and 5-byte replies over a pseudo-terminal to the same simulator;
//   - the same download paced at 115200 (a 64 KiB image, so that the row takes
//     seconds, not minutes) and at 2,000,000 baud, against the line limit:
//     (frame bytes + reply bytes) x 10 / baud;
//   - the tool's CPU time against the wall time during the paced download and
//     during 10 s of waiting for a chip that never answers the handshake (the
//     simulator runs as a kv-sim child process, so its CPU is not counted);
//   - one item-frame transaction (RunTransaction) against a bare ping-pong of
//     the same request and reply;
//   - HEX load and CRC of a 1 MiB image, beside a plain pass over the text and
//     the bit-by-bit CRC.
//
// Options: --quick (fewer repetitions, shorter waits), --full (the 115200 row
// with the whole largest image: about 100 s). KV_SIM names the kv-sim to run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "boottool/engine/boot_engine.h"
#include "boottool/image/firmware_image.h"
#include "boottool/image/sample_hex.h"
#include "common/serial/serial_port.h"
#include "common/serial/transaction.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::boot;
using namespace kv::bench;

// The model every download row uses: it connects at 115200 and switches with
// 0xAF to any rate of the standard list.
constexpr const char* kModel = "KV475xA";
constexpr uint32_t kMiB = 1u << 20;
// The largest code image the model takes: its flash up to the closing record at 0x7FFEC.
constexpr uint32_t kLargestImage = 0x7FFEC;
constexpr size_t kBlockFrame = 4 + 4 + 240;  // AA D7 F4, address, 240 bytes, 55
constexpr size_t kBlockReply = 5;

bool gQuick = false;
bool gFull = false;
std::string gOnly;  // run one group of rows (profiling)

// ---------------------------------------------------------------- engine side

// Effects that keep only what the benchmark needs: the window's fields, the
// boxes, and when the frames of the measured part went and came.
class BenchEffects : public BootEffects {
public:
    void showStatus(const std::string& text) override {
        std::lock_guard<std::mutex> g(m_);
        status_ = text;
    }
    void enableControl(int, bool) override {}
    void messageBox(const std::string& text, BoxOwner, Severity) override {
        std::lock_guard<std::mutex> g(m_);
        boxes_.push_back(text);
    }
    void setProgressRange(int, int) override {}
    void setProgress(int) override {}
    void frame(bool tx, const uint8_t*, size_t count) override {
        if (!counting_.load(std::memory_order_relaxed)) return;
        const auto now = Clock::now();
        std::lock_guard<std::mutex> g(m_);
        if (tx && frames_ == 0) {
            first_ = now;
            cpuAtFirst_ = processCpuSeconds();
        }
        if (tx) ++frames_;
        last_ = now;
        lineBytes_ += count;
    }

    void startCounting() { counting_ = true; }
    struct Frames {
        int frames;
        uint64_t lineBytes;
        double seconds;
        double cpuAtFirst;
    };
    Frames frames() const {
        std::lock_guard<std::mutex> g(m_);
        return {frames_, lineBytes_, seconds(last_ - first_), cpuAtFirst_};
    }
    std::vector<std::string> boxes() const {
        std::lock_guard<std::mutex> g(m_);
        return boxes_;
    }
    std::string status() const {
        std::lock_guard<std::mutex> g(m_);
        return status_;
    }

private:
    mutable std::mutex m_;
    std::string status_;
    std::vector<std::string> boxes_;
    std::atomic<bool> counting_{false};
    int frames_ = 0;
    uint64_t lineBytes_ = 0;
    Clock::time_point first_{};
    Clock::time_point last_{};
    double cpuAtFirst_ = 0;
};

struct Folder : ScratchFolder {
    Folder() : ScratchFolder("kv-bench-boot") {}
};

std::string writeSampleHex(const Folder& folder, uint32_t size) {
    const std::string path = folder.path + "/code-" + std::to_string(size) + ".hex";
    if (!fs::exists(path)) std::ofstream(path, std::ios::binary) << MakeSampleHex(0, size);
    return path;
}

struct DownloadFigure {
    double seconds = 0;       // first block sent to last reply in
    int exchanges = 0;
    uint64_t lineBytes = 0;   // frame and reply bytes of those exchanges
    double cpuSeconds = 0;    // the tool process over the same span
};

// Connects to the simulated chip and downloads the image with the Download
// button; times the transfer, not the connection or the file's reload.
DownloadFigure engineDownload(const SimChild& sim, const std::string& baud, const std::string& hexPath,
                              const Folder& folder) {
    BenchEffects fx;
    BootEngine engine(fx);
    engine.setWorkingFolder(folder.path);
    engine.BeginSession();
    WindowFields choices;
    choices.codeSelected = true;
    choices.codePath = hexPath;
    engine.SetChoices(choices);
    if (!engine.SelectCodeFile(choices, hexPath, false)) die("the sample did not load: " + hexPath);
    ConnectRequest request;
    request.device = sim.port();
    request.modelIndex = ModelIndex(kModel);
    request.baudText = baud;
    if (!engine.Connect(request) || engine.connectState() != ConnectState::Connected) {
        die("no connection at " + baud + ": " + fx.status());
    }
    fx.startCounting();
    const OpResult downloaded = engine.DownloadSelected(choices);
    if (!downloaded) die("the download at " + baud + " failed: " + downloaded.message);
    const double cpuEnd = processCpuSeconds();
    const BenchEffects::Frames f = fx.frames();
    DownloadFigure d;
    d.seconds = f.seconds;
    d.exchanges = f.frames;
    d.lineBytes = f.lineBytes;
    d.cpuSeconds = cpuEnd - f.cpuAtFirst;
    engine.Disconnect();
    return d;
}

// ---------------------------------------------------------------- floors

// The same number of 248-byte block frames as the engine sent, answered by the
// same simulated chip (which the engine left in its boot loader at `speed`).
Timing floorDownloadHere(const SimChild& sim, int blocks, speed_t speed) {
    const int fd = openRaw(sim.port(), speed);
    const uint8_t handshake[] = {0x7E, 0x7E};
    pingPong(fd, handshake, sizeof handshake, 2);
    std::vector<uint8_t> frame(kBlockFrame);
    frame[0] = 0xAA;
    frame[1] = 0xD7;
    frame[2] = uint8_t(kBlockFrame - 4);
    frame.back() = 0x55;
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    for (int b = 0; b < blocks; ++b) {
        const uint32_t address = uint32_t(b) * 240;
        std::memcpy(&frame[3], &address, 4);
        std::memset(&frame[7], b & 0xFF, 240);
        pingPong(fd, frame.data(), frame.size(), kBlockReply);
    }
    Timing f{seconds(Clock::now() - t0), processCpuSeconds() - cpu0};
    ::close(fd);
    return f;
}

// The loop runs on a thread of its own, as the tool's download worker does.
Timing floorDownload(const SimChild& sim, int blocks, speed_t speed) {
    return onItsOwnThread([&] { return floorDownloadHere(sim, blocks, speed); });
}

// The handshake loop without the tool: 7E 7E, a 6 ms wait for an answer, the
// input purged; for `waitS` seconds. Returns the CPU time it took.
double floorHandshakes(const SimChild& sim, double waitS) {
    const int fd = openRaw(sim.port());
    const uint8_t handshake[] = {0x7E, 0x7E};
    const double cpu0 = processCpuSeconds();
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(waitS));
    while (Clock::now() < end) {
        // A full output queue on a loaded machine skips a handshake, as the
        // tool's would time out; anything else ends the benchmark.
        if (::write(fd, handshake, sizeof handshake) < 0 && errno != EAGAIN && errno != EINTR) die("floor: write");
        pollfd p{fd, POLLIN, 0};
        const timespec limit{0, 6 * 1000 * 1000};
        if (::ppoll(&p, 1, &limit, nullptr) == 0) ::tcflush(fd, TCIFLUSH);
    }
    const double cpu = processCpuSeconds() - cpu0;
    ::close(fd);
    return cpu;
}

// ---------------------------------------------------------------- rows

void unpacedDownload(std::vector<Row>& rows, const Folder& folder) {
    const std::string hex = writeSampleHex(folder, kLargestImage);
    SimChild sim({"boot", "--model", kModel});
    const int rounds = gQuick ? 2 : 5;
    Rounds turns;
    int exchanges = 0;
    for (int i = 0; i < rounds; ++i) {
        const DownloadFigure d = engineDownload(sim, "115200", hex, folder);
        const Timing f = floorDownload(sim, d.exchanges, B115200);
        exchanges = d.exchanges;
        turns.add(d.seconds, f.seconds);
    }
    const double t = turns.tool(), f = turns.floor(), r = turns.ratio();
    rows.push_back({"boot download 512 KiB, unpaced (vs bare ping-pong)", fmt("%.3f s", t), fmt("%.3f s", f),
                    fmt("%.2fx", r), "<= 1.3x", r <= 1.3 ? 1 : 0});
    rows.push_back({"  exchanges per second", fmt("%.0f /s", exchanges / t), fmt("%.0f /s", exchanges / f), "", "",
                    -1});
}

void pacedDownload(std::vector<Row>& rows, const Folder& folder, uint32_t baud, speed_t speed, uint32_t size) {
    const std::string hex = writeSampleHex(folder, size);
    SimChild sim({"boot", "--model", kModel, "--pace"});
    const DownloadFigure d = engineDownload(sim, std::to_string(baud), hex, folder);
    const double limit = double(d.lineBytes) * 10.0 / baud;
    const double share = limit / d.seconds;
    const std::string what = std::to_string((size + 1023) / 1024) + " KiB";
    rows.push_back({"paced " + std::to_string(baud) + " baud, " + what + " (vs line limit)", fmt("%.3f s", d.seconds),
                    fmt("%.3f s", limit), fmt("%.1f %%", share * 100), ">= 97 %", share >= 0.97 ? 1 : 0});
    // The bare loop over the same paced line: what the simulator and the
    // system leave of the line at all.
    const Timing f = floorDownload(sim, d.exchanges, speed);
    rows.push_back({"  bare ping-pong over the same paced line", fmt("%.3f s", f.seconds), fmt("%.3f s", limit),
                    fmt("%.1f %%", limit / f.seconds * 100), "", -1});
    const double cpu = d.cpuSeconds / d.seconds;
    rows.push_back({"  tool CPU / wall during the download (vs bare loop)", fmt("%.2f %%", cpu * 100),
                    fmt("%.2f %%", f.cpuSeconds / f.seconds * 100), "", "< 5 %", cpu < 0.05 ? 1 : 0});
}

void silentChip(std::vector<Row>& rows, const Folder& folder) {
    SimChild sim({"boot", "--model", kModel, "--power-on-after-handshakes", "2000000000"});
    const double waitS = gQuick ? 3.0 : 10.0;
    double cpu = 0, wall = 0;
    {
        BenchEffects fx;
        BootEngine engine(fx);
        engine.setWorkingFolder(folder.path);
        engine.InitMainWindow();
        ConnectRequest request;
        request.device = sim.port();
        request.modelIndex = ModelIndex(kModel);
        request.baudText = "115200";
        if (!engine.StartConnection(request)) die("Open refused");
        const Timing idle = idleFor(waitS);
        wall = idle.seconds;
        cpu = idle.cpuSeconds;
        engine.Disconnect();
    }
    const double floorWait = waitS / 2;
    const double floorCpu = floorHandshakes(sim, floorWait);
    rows.push_back({fmt("tool CPU / wall, %.0f s waiting for a silent chip (vs bare loop)", waitS),
                    fmt("%.2f %%", cpu / wall * 100), fmt("%.2f %%", floorCpu / floorWait * 100), "", "< 1 %",
                    cpu / wall < 0.01 ? 1 : 0});
}

// Transactions and the bare loop take turns in short batches against one
// simulator; the ratio is the median of the rounds'.
void linkTransaction(std::vector<Row>& rows) {
    const int rounds = gQuick ? 8 : 20;
    const int batch = 100;
    SimChild sim({"item"});
    auto request = kv::serial::MakeRequest(kv::serial::CMD_READ);
    kv::serial::AppendQueryItem(request, 1);
    const uint8_t bare[] = {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x55};
    Rounds turns;
    for (int r = 0; r < rounds; ++r) {
        double t = 0;
        {
            kv::serial::SerialPort port;
            if (!port.Open(sim.port())) die("cannot open " + sim.port());
            kv::serial::S_ProtocolFrameDef reply;
            const auto t0 = Clock::now();
            for (int i = 0; i < batch; ++i) {
                if (!kv::serial::RunTransaction(port, request, reply) || reply.items.size() != 1)
                    die("transaction failed");
            }
            t = seconds(Clock::now() - t0) / batch;
        }
        const int fd = openRaw(sim.port());
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i) pingPong(fd, bare, sizeof bare, 11);
        const double f = seconds(Clock::now() - t0) / batch;
        ::close(fd);
        turns.add(t, f);
        if (std::getenv("KV_BENCH_VERBOSE")) std::fprintf(stderr, "link round %d: %.1f us / %.1f us\n", r, t * 1e6, f * 1e6);
    }
    const double t = turns.tool(), f = turns.floor(), q = turns.ratio();
    rows.push_back({"item-frame transaction round trip (vs bare ping-pong)", fmt("%.1f us", t * 1e6),
                    fmt("%.1f us", f * 1e6), fmt("%.2fx", q), "< 1.5x", q < 1.5 ? 1 : 0});
}

// The CRC as the loaders were first written: bit by bit.
uint16_t bitwiseCrc(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        for (int k = 0; k < 8; ++k) {
            crc = ((crc ^ b) & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
            b >>= 1;
        }
    }
    return uint16_t(crc ^ 0xFFFF);
}

template <typename F>
double timeEach(int n, F&& f) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    return seconds(Clock::now() - t0) / n;
}

void imageRows(std::vector<Row>& rows) {
    const std::string hex = MakeSampleHex(0, kMiB);
    FirmwareImage image;
    const int n = gQuick ? 3 : 10;
    const double load = timeEach(n, [&] {
        if (!LoadHexText(hex, "bench.hex", image, HexKind::Code)) die("HEX load failed");
    });
    volatile size_t lines = 0;
    const double scan = timeEach(n, [&] {
        size_t count = 0;
        for (const char* p = hex.data(); (p = static_cast<const char*>(
                                               std::memchr(p, '\n', size_t(hex.data() + hex.size() - p)))) != nullptr;
             ++p)
            ++count;
        lines = count;
    });
    rows.push_back({"HEX load of a 1 MiB image (vs finding its lines)", fmt("%.0f MiB/s", 1 / load),
                    fmt("%.0f MiB/s", 1 / scan), fmt("%.1f MB HEX", double(hex.size()) / 1e6), "", -1});
    volatile uint16_t sink = 0;
    const double crc = timeEach(n * 5, [&] { sink = ImageCrc(image.buffer.get(), kMiB); });
    const double bitwise = timeEach(n, [&] { sink = bitwiseCrc(image.buffer.get(), kMiB); });
    if (bitwiseCrc(image.buffer.get(), kMiB) != ImageCrc(image.buffer.get(), kMiB)) die("CRC mismatch");
    rows.push_back({"CRC-16/X-25 of 1 MiB (vs bit by bit)", fmt("%.0f MiB/s", 1 / crc), fmt("%.0f MiB/s", 1 / bitwise),
                    fmt("%.1fx faster", bitwise / crc), "", -1});
    (void)lines;
    (void)sink;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!startBench("kv-bench-boot", argc, argv,
                    "usage: kv-bench-boot [--quick] [--full] [--only unpaced|paced|silent|link|image]", true, options))
        return 2;
    gQuick = options.quick;
    gFull = options.full;
    gOnly = options.only;
    Folder folder;
    std::vector<Row> rows;
    std::fprintf(stderr, "kv-bench-boot: measuring (about %s)...\n", gQuick ? "20 s" : gFull ? "2.5 min" : "45 s");
    auto want = [](const char* group) { return gOnly.empty() || gOnly == group; };
    if (want("unpaced")) unpacedDownload(rows, folder);
    if (want("paced")) {
        pacedDownload(rows, folder, 115200, B115200, gFull ? kLargestImage : (gQuick ? 16 * 1024 : 64 * 1024));
        pacedDownload(rows, folder, 2000000, B2000000, gQuick ? 256 * 1024 : kLargestImage);
    }
    if (want("silent")) silentChip(rows, folder);
    if (want("link")) linkTransaction(rows);
    if (want("image")) imageRows(rows);

    printMachine();
    printTable(rows);
    return 0;
}
