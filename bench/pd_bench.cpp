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
#include <spawn.h>
#include <sys/utsname.h>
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

#include "item_frame.h"
#include "pd_commands.h"
#include "pd_run.h"
#include "pd_transfer.h"
#include "serial_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kv::pd;

constexpr uint32_t kMiB = 1u << 20;
constexpr size_t kBlockFrame = 4 + 5 + BLOCK_SIZE + 1;  // BB 03 len, item header, 1000 bytes, 55
constexpr size_t kBlockReply = 4 + 5 + 1;               // BB 03 00 05, item header with status, 55

bool gQuick = false;
bool gFull = false;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "kv-bench-pd: %s\n", what.c_str());
    std::exit(1);
}

std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// ---------------------------------------------------------------- kv-sim child

class SimChild {
public:
    explicit SimChild(std::vector<std::string> args) {
        static int serial = 0;
        const char* sim = std::getenv("KV_SIM");
        args.insert(args.begin(), sim != nullptr ? sim : KV_SIM_PATH);
        args.insert(args.end(), {"--quiet", "--name", "bench-pd-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(++serial)});
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) die("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
        if (rc != 0) die("cannot start " + args[0] + ": " + std::strerror(rc));
        std::string line;  // "port: /dev/pts/N"
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0) die("kv-sim did not report its port");
            char buf[256];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) die("kv-sim ended before it reported its port");
            line.append(buf, size_t(n));
        }
        line.resize(line.find('\n'));
        if (line.rfind("port: ", 0) != 0) die("kv-sim said: " + line);
        port_ = line.substr(6);
    }
    ~SimChild() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(out_);
    }
    const std::string& port() const { return port_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string port_;
};

struct Folder {
    std::string path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "kv-bench-pd-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) die("mkdtemp");
        path = tmpl;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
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
    kv::serial::SerialPort port;
    if (!port.Open(sim.port())) die("cannot open " + sim.port());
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

int openRaw(const std::string& path, speed_t speed) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) die("open " + path);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, speed);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

void pingPong(int fd, const uint8_t* request, size_t length, size_t replyLength) {
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::write(fd, request + sent, length - sent);
        if (n > 0) {
            sent += size_t(n);
        } else {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 3000) <= 0) die("floor: write");
        }
    }
    uint8_t buf[64];
    size_t got = 0;
    while (got < replyLength) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) die("floor: no reply");
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, replyLength - got));
        if (n > 0) got += size_t(n);
    }
}

struct FloorFigure {
    double seconds = 0;
    double cpuSeconds = 0;
};

// The same block frames (numbered from 1, which starts the box's image
// again), each answered by the box, on a thread of its own.
FloorFigure floorTransfer(const SimChild& sim, int blocks, speed_t speed) {
    FloorFigure f;
    std::thread t([&] {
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
        f = {seconds(Clock::now() - t0), processCpuSeconds() - cpu0};
        ::close(fd);
    });
    t.join();
    return f;
}

// ---------------------------------------------------------------- rows

struct Row {
    std::string figure;
    std::string measured;
    std::string floor;
    std::string ratio;
    std::string target;
    int met = -1;
};

void unpacedTransfer(std::vector<Row>& rows, const Folder& folder) {
    const std::string file = folder.bin(kMiB);
    SimChild sim({"pd"});
    const int rounds = gQuick ? 2 : 5;
    std::vector<double> tool, floor, ratio;
    int exchanges = 0;
    for (int i = 0; i < rounds; ++i) {
        const TransferFigure t = toolTransfer(sim, file, kMiB);
        const FloorFigure f = floorTransfer(sim, t.exchanges - 1, B115200);
        exchanges = t.exchanges;
        tool.push_back(t.seconds);
        floor.push_back(f.seconds);
        ratio.push_back(t.seconds / f.seconds);
    }
    const double t = median(tool), f = median(floor), r = median(ratio);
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
    const FloorFigure f = floorTransfer(sim, t.exchanges - 1, B115200);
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
    kv::serial::SerialPort port;
    if (!port.Open(sim.port())) die("cannot open " + sim.port());
    double cpu = 0, wall = 0;
    {
        PollEffects fx;
        ProductionLog log;
        DownloadRun run(port, fx, DownloaderLink::Instance(), log);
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
        const double cpu0 = processCpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(waitS));  // the benchmark itself idles here
        wall = seconds(Clock::now() - t0);
        cpu = processCpuSeconds() - cpu0;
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

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            gQuick = true;
        } else if (a == "--full") {
            gFull = true;
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: kv-bench-pd [--quick] [--full] [--only unpaced|paced|polling]\n");
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    Folder folder;
    std::vector<Row> rows;
    std::fprintf(stderr, "kv-bench-pd: measuring (about %s)...\n", gQuick ? "15 s" : gFull ? "2 min" : "40 s");
    auto want = [&](const char* group) { return only.empty() || only == group; };
    if (want("unpaced")) unpacedTransfer(rows, folder);
    if (want("paced")) pacedTransfer(rows, folder);
    if (want("polling")) pollingCpu(rows, folder);

    utsname u{};
    ::uname(&u);
    std::printf("Machine: %s, %u processors; %s %s\n", cpuModel().c_str(), std::thread::hardware_concurrency(),
                u.sysname, u.release);
    std::printf("%-58s %-14s %-16s %-14s %-9s %s\n", "figure", "measured", "floor / limit", "ratio", "target", "");
    for (const Row& r : rows) {
        const char* verdict = r.met == 1 ? "met" : r.met == 0 ? "MISSED" : "";
        std::printf("%-58s %-14s %-16s %-14s %-9s %s\n", r.figure.c_str(), r.measured.c_str(), r.floor.c_str(),
                    r.ratio.c_str(), r.target.c_str(), verdict);
    }
    return 0;
}
