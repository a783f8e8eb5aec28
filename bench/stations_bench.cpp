// kv-bench-stations: several devices at once from one PC, printed as one table.
//
//   - chips: `kv-boottool -p A -p B ... auto` (the built command, as a child
//     process) against N `kv-sim boot --pace` processes at 115200 baud, N = 1
//     (the single-port command), 4 and 8: the wall time of N against one, the
//     tool's CPU per chip (the tool process's own rusage, all its threads, and
//     its threads' scheduler counts in the middle of the download; the
//     simulators are processes of their own and are measured apart, from
//     /proc), and its peak resident memory per added port;
//   - boxes: four online runs of the production downloader at once, each a
//     DownloadRun engine on its own connection and DownloaderLink with one
//     shared ProductionLog, against four `kv-sim pd --pace` processes, beside
//     one run alone (these engines run in this process: its CPU is theirs);
//   - scale: 16 and 32 chips at once, with the simulators' CPU beside the
//     tool's, which shows where one 2-processor PC stops keeping up.
//
// Rounds alternate one device and N devices, so that a change in the
// machine's load falls on both; ratios are medians over rounds with their
// spread. A round whose run failed (a loaded machine can make a paced
// simulator miss a reply) is run again, up to three times, rather than
// ending the benchmark; the failed runs are counted in the table.
//
// Options: --quick (16 KiB images, fewer rounds and devices), --only
// chips|boxes|scale. KV_SIM names the kv-sim to run, KV_BOOTTOOL the
// kv-boottool.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "boottool/image/sample_hex.h"
#include "common/serial/connection.h"
#include "pd/engine/pd_run.h"

extern char** environ;

namespace {

using namespace kv::bench;

constexpr const char* kChipModel = "KV475xA";  // connects at 115200, the rate every run keeps
constexpr int kAttemptsPerRound = 3;
constexpr int kToolLimitS = 600;  // a command still running after this is stuck, not slow

bool gQuick = false;

// Absolute: the command starts in the scratch folder.
std::string toolPath() {
    const char* p = std::getenv("KV_BOOTTOOL");
    return std::filesystem::absolute(p ? p : KV_BOOTTOOL_PATH).string();
}

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

// user + system seconds a process has used so far (0 once it is gone).
double procCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double simsCpuSeconds(const std::vector<std::unique_ptr<SimChild>>& sims) {
    double sum = 0;
    for (const auto& sim : sims) sum += procCpuSeconds(sim->pid());
    return sum;
}

std::vector<std::unique_ptr<SimChild>> startSims(int n, const std::vector<std::string>& args) {
    std::vector<std::unique_ptr<SimChild>> sims;
    for (int i = 0; i < n; ++i) sims.push_back(std::make_unique<SimChild>(args));
    return sims;
}

std::string spread(const std::vector<double>& v, const char* format) {
    if (v.empty()) return "";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return fmt(format, *lo) + "-" + fmt(format, *hi);
}

// ---------------------------------------------------------------- chips

struct ToolRun {
    bool ok = false;
    std::string failure;
    double wall = 0;       // start of the process to its end
    double toolCpu = 0;    // its user + system time, every thread
    double maxRssKiB = 0;
    double simsCpu = 0;    // the simulators' CPU over the same span
    double slowestPort = 0;  // the longest time a port's line gives
    double pacedCpu = 0;     // CPU / wall of its threads in the middle of the run
};

constexpr int kSampleMs = 250;

// The CPU time every thread of a running process has used so far, from the
// scheduler's nanosecond counts.
double threadsCpuSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    double sum = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long runNs = 0;
        if (in >> runNs) sum += double(runNs) * 1e-9;
    }
    return sum;
}

// The longest of the port lines' times ("PORT: ok  7.7 s  chip ..."); 0 when
// the output has none (the single-port command prints its status text).
double slowestPortSeconds(const std::string& outFile) {
    std::ifstream in(outFile);
    std::string line;
    double slowest = 0;
    while (std::getline(in, line)) {
        const size_t ok = line.find(": ok  ");
        if (ok != std::string::npos) slowest = std::max(slowest, std::strtod(line.c_str() + ok + 6, nullptr));
    }
    return slowest;
}

// Runs kv-boottool once against every simulator, in `cwd`, its output into a
// file there (shown when it fails).
ToolRun runBootTool(const std::vector<std::unique_ptr<SimChild>>& sims, const std::string& hex,
                    const std::string& cwd) {
    std::vector<std::string> args = {toolPath()};
    for (const auto& sim : sims) args.insert(args.end(), {"-p", sim->port()});
    args.insert(args.end(), {"-m", kChipModel, "-b", "115200", "auto", "--code", hex});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outFile = cwd + "/tool-output.txt";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    ToolRun r;
    const double sims0 = simsCpuSeconds(sims);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) die("cannot start " + args[0] + ": " + std::strerror(rc));
    // The end of the process, waited for with a deadline through its pidfd.
    const int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0) die(std::string("pidfd_open: ") + std::strerror(errno));
    // Every 250 ms meanwhile, the CPU its threads have used so far.
    std::vector<std::pair<double, double>> samples;  // seconds since the start, CPU seconds
    bool ended = false;
    for (;;) {
        const int left = int(kToolLimitS * 1000 - seconds(Clock::now() - t0) * 1000);
        if (left <= 0) break;
        pollfd p{pidFd, POLLIN, 0};
        const int n = ::poll(&p, 1, std::min(left, kSampleMs));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die(std::string("poll: ") + std::strerror(errno));
        if (n > 0) {
            ended = true;
            break;
        }
        samples.emplace_back(seconds(Clock::now() - t0), threadsCpuSeconds(pid));
    }
    ::close(pidFd);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.wall = seconds(Clock::now() - t0);
    r.simsCpu = simsCpuSeconds(sims) - sims0;
    r.toolCpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    r.maxRssKiB = double(usage.ru_maxrss);
    r.ok = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The middle of the run, from a quarter of it to nine tenths: the ports
    // are downloading, the start and the end are left out.
    const auto inside = [&](double lo, double hi) {
        return std::find_if(samples.begin(), samples.end(),
                            [&](const auto& s) { return s.first >= lo * r.wall && s.first <= hi * r.wall; });
    };
    const auto first = inside(0.25, 0.9);
    auto last = samples.end();
    for (auto it = first; it != samples.end() && it->first <= 0.9 * r.wall; ++it) last = it;
    if (first != samples.end() && last != samples.end() && last->first > first->first)
        r.pacedCpu = (last->second - first->second) / (last->first - first->first);
    r.slowestPort = slowestPortSeconds(outFile);
    if (!r.ok) {
        // What the ports that failed said (the ports that passed are left out).
        std::ifstream in(outFile);
        std::string output, line;
        while (std::getline(in, line))
            if (line.find(": ok ") == std::string::npos) output += line + "\n";
        if (output.size() > 800) output = output.substr(0, 800) + "...";
        r.failure = (ended ? "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                           : "still running after " + std::to_string(kToolLimitS) + " s") +
                    ":\n" + output;
    }
    return r;
}

// One command over n fresh simulated chips (a chip that ran its application
// is not in its boot loader any more); a failed run is tried again, and the
// failed runs are counted.
ToolRun chipsAtOnce(int n, const std::string& hex, const ScratchFolder& folder, int& failedRuns) {
    for (int attempt = 1;; ++attempt) {
        const auto sims = startSims(n, {"boot", "--model", kChipModel, "--pace"});
        const ToolRun r = runBootTool(sims, hex, folder.path);
        if (r.ok) return r;
        ++failedRuns;
        // The last attempt's figures stand, counted among the failed runs.
        const bool again = attempt < kAttemptsPerRound;
        std::fprintf(stderr, "kv-bench-stations: %d chips: the run failed (%s)%s\n", n, r.failure.c_str(),
                     again ? ", running it again" : "; its figures are kept");
        if (!again) return r;
    }
}

std::string writeHex(const ScratchFolder& folder, uint32_t size) {
    const std::string path = folder.path + "/code-" + std::to_string(size) + ".hex";
    std::ofstream(path, std::ios::binary) << kv::boot::MakeSampleHex(0, size);
    return path;
}

uint32_t imageSize() { return gQuick ? 16 * 1024 : 64 * 1024; }
std::string imageText() { return std::to_string(imageSize() / 1024) + " KiB"; }

// Every run of one chip count, and its wall time against its round's single chip.
struct ChipSeries {
    int n = 0;
    int rounds = 0;              // in how many rounds it runs
    std::vector<ToolRun> runs;
    std::vector<double> ratios;
    int failedRuns = 0;          // runs with a port that failed, run again
};

std::vector<double> valuesOf(const std::vector<ToolRun>& runs, double ToolRun::*field) {
    std::vector<double> v;
    for (const ToolRun& r : runs) v.push_back(r.*field);
    return v;
}

double medianOf(const std::vector<ToolRun>& runs, double ToolRun::*field) { return median(valuesOf(runs, field)); }

// The tool's CPU over the wall time, in % of one processor, per chip.
double cpuPerChip(const ChipSeries& s) {
    std::vector<double> v;
    for (const ToolRun& r : s.runs) v.push_back(r.toolCpu / r.wall / s.n * 100);
    return median(v);
}

double pacedCpuPerChip(const ChipSeries& s) {
    std::vector<double> v;
    for (const ToolRun& r : s.runs) v.push_back(r.pacedCpu / s.n * 100);
    return median(v);
}

double simsCpuShare(const ChipSeries& s) {
    std::vector<double> v;
    for (const ToolRun& r : s.runs) v.push_back(r.simsCpu / r.wall * 100);
    return median(v);
}

// Each round: one chip (the single-port command), then each count at once.
void chipRounds(std::vector<ChipSeries>& series, const std::string& hex, const ScratchFolder& folder) {
    int rounds = 0;
    for (const ChipSeries& s : series) rounds = std::max(rounds, s.rounds);
    for (int round = 0; round < rounds; ++round) {
        const ToolRun one = chipsAtOnce(1, hex, folder, series[0].failedRuns);
        series[0].runs.push_back(one);
        for (size_t i = 1; i < series.size(); ++i) {
            if (round >= series[i].rounds) continue;
            const ToolRun many = chipsAtOnce(series[i].n, hex, folder, series[i].failedRuns);
            series[i].runs.push_back(many);
            series[i].ratios.push_back(many.wall / one.wall);
        }
        std::fprintf(stderr, "kv-bench-stations: chips round %d of %d done (load %.1f)\n", round + 1, rounds,
                     loadAverage());
    }
}

void ratioRow(std::vector<Row>& rows, const ChipSeries& one, const ChipSeries& many, double target) {
    const double r = median(many.ratios);
    rows.push_back({"  " + std::to_string(many.n) + " chips at once (vs one)",
                    fmt("%.2f s", medianOf(many.runs, &ToolRun::wall)), fmt("%.2f s", medianOf(one.runs, &ToolRun::wall)),
                    fmt("%.2fx", r) + " (" + spread(many.ratios, "%.2f") + ")", target > 0 ? fmt("<= %.2fx", target) : "",
                    target > 0 ? (r <= target ? 1 : 0) : -1});
}

// Growth of the tool's peak resident memory per port between two counts.
double rssPerPort(const ChipSeries& a, const ChipSeries& b) {
    return (medianOf(b.runs, &ToolRun::maxRssKiB) - medianOf(a.runs, &ToolRun::maxRssKiB)) / (b.n - a.n);
}

std::string retried(const ChipSeries& s) {
    return std::to_string(s.failedRuns) + " of " + std::to_string(s.failedRuns + int(s.runs.size()));
}

// The chips group (1, 4, 8) and the scale group (16, 32) share their rounds'
// single chip when both run.
void chipRows(std::vector<Row>& rows, const ScratchFolder& folder, bool chips, bool scale) {
    const std::string hex = writeHex(folder, imageSize());
    std::vector<ChipSeries> series;
    series.push_back({1, 0, {}, {}, 0});
    const int chipRoundsWanted = gQuick ? 2 : 3;
    if (chips) {
        series.push_back({4, chipRoundsWanted, {}, {}, 0});
        if (!gQuick) series.push_back({8, chipRoundsWanted, {}, {}, 0});
    }
    if (scale) {
        series.push_back({16, gQuick ? 1 : 2, {}, {}, 0});
        if (!gQuick) series.push_back({32, 2, {}, {}, 0});
    }
    series[0].rounds = chips ? chipRoundsWanted : series.back().rounds;
    chipRounds(series, hex, folder);

    const ChipSeries& one = series[0];
    rows.push_back({"kv-boottool auto, " + imageText() + ", paced 115200: one chip", fmt("%.2f s", medianOf(one.runs, &ToolRun::wall)),
                    "", spread(valuesOf(one.runs, &ToolRun::wall), "%.2f") + " s", "", -1});
    const ChipSeries* lastSmall = nullptr;
    for (size_t i = 1; i < series.size(); ++i) {
        if (series[i].n > 8) continue;
        ratioRow(rows, one, series[i], 1.10);
        lastSmall = &series[i];
    }
    if (lastSmall) {
        for (size_t i = 0; i < series.size() && series[i].n <= 8; ++i) {
            const ChipSeries& s = series[i];
            rows.push_back({"  tool CPU per chip / wall, whole command, " + std::to_string(s.n) + (s.n == 1 ? " chip" : " chips"),
                            fmt("%.2f %%", cpuPerChip(s)), fmt("sims %.1f %%", simsCpuShare(s)), "", "< 5 %",
                            cpuPerChip(s) < 5 ? 1 : 0});
        }
        for (size_t i = 0; i < series.size() && series[i].n <= 8; ++i) {
            const ChipSeries& s = series[i];
            rows.push_back({"  tool CPU per chip / wall, mid-download, " + std::to_string(s.n) + (s.n == 1 ? " chip" : " chips"),
                            fmt("%.2f %%", pacedCpuPerChip(s)), "", "", "< 5 %", pacedCpuPerChip(s) < 5 ? 1 : 0});
        }
        rows.push_back({"  tool peak RSS, one chip (single-port command)",
                        fmt("%.1f MiB", medianOf(one.runs, &ToolRun::maxRssKiB) / 1024), "", "", "", -1});
        rows.push_back({"  tool peak RSS, " + std::to_string(lastSmall->n) + " chips; growth per added port",
                        fmt("%.1f MiB", medianOf(lastSmall->runs, &ToolRun::maxRssKiB) / 1024),
                        fmt("+%.0f KiB/port", lastSmall == &series[1] ? rssPerPort(one, series[1])
                                                                     : rssPerPort(series[1], *lastSmall)), "", "", -1});
    }
    for (const ChipSeries& s : series) {
        if (s.n <= 8) continue;
        ratioRow(rows, one, s, 0);
        const double wall = medianOf(s.runs, &ToolRun::wall);
        rows.push_back({"    the slowest port's own time (its line)", fmt("%.1f s", medianOf(s.runs, &ToolRun::slowestPort)),
                        "", "", "", -1});
        rows.push_back({"    tool CPU / wall (all chips); simulators' CPU / wall",
                        fmt("%.1f %%", medianOf(s.runs, &ToolRun::toolCpu) / wall * 100),
                        fmt("sims %.1f %%", simsCpuShare(s)), fmt("mid-run %.1f %%", medianOf(s.runs, &ToolRun::pacedCpu) * 100), "", -1});
        rows.push_back({"    tool peak RSS; growth per port from one chip",
                        fmt("%.1f MiB", medianOf(s.runs, &ToolRun::maxRssKiB) / 1024),
                        fmt("+%.0f KiB/port", rssPerPort(one, s)), "", "", -1});
    }
    std::string failed;
    for (const ChipSeries& s : series) failed += (failed.empty() ? "" : ", ") + std::to_string(s.n) + ": " + retried(s);
    rows.push_back({"  runs with a failed port (chips: of runs; each run again, up to 3 tries)", failed, "", "", "", -1});
}

// ---------------------------------------------------------------- boxes

// Effects that note when the check value went to the box: the end of the
// transfer, before the channels are polled.
class BoxEffects : public kv::pd::PdEffects {
public:
    explicit BoxEffects(Clock::time_point start) : start_(start) {}
    void messageBox(const std::string& text, kv::Severity) override {
        std::lock_guard<std::mutex> g(m_);
        boxes_ += text + "; ";
    }
    void showChannel(int, const kv::pd::ChannelDisplay&) override {}
    void setOverallProgress(int) override {}
    void lockDialog(bool) override {}
    void setCheckValueText(const std::string& text) override {
        if (!text.empty() && transferred_.load() == 0) transferred_ = seconds(Clock::now() - start_);
    }
    double transferred() const { return transferred_.load(); }
    std::string boxes() const {
        std::lock_guard<std::mutex> g(m_);
        return boxes_;
    }

private:
    Clock::time_point start_;
    std::atomic<double> transferred_{0};
    mutable std::mutex m_;
    std::string boxes_;
};

struct BoxRun {
    bool ok = false;
    std::string failure;
    double wall = 0;      // every run started to the last one ended
    double transfer = 0;  // to the last box's check value (the firmware is in)
    double cpu = 0;       // this process (the engines) over the same span
};

double selfCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct BoxFiles {
    std::string firmware, config, log;
};

BoxRun boxesOnce(int n, const BoxFiles& files) {
    // The channels climb at 100 % a second: a second of polling after the transfer.
    const auto sims = startSims(n, {"pd", "--pace", "--speed", "100"});
    struct Box {
        kv::serial::Connection port;
        kv::pd::DownloaderLink downloader;
        std::unique_ptr<BoxEffects> effects;
        std::unique_ptr<kv::pd::DownloadRun> run;
    };
    kv::pd::ProductionLog log;
    std::vector<std::unique_ptr<Box>> boxes;
    BoxRun r;
    for (const auto& sim : sims) {
        auto box = std::make_unique<Box>();
        if (!box->port.Open(sim->port()).ok()) die("cannot open " + sim->port());
        boxes.push_back(std::move(box));
    }
    const double cpu0 = selfCpuSeconds();
    const auto t0 = Clock::now();
    for (auto& box : boxes) {
        box->effects = std::make_unique<BoxEffects>(t0);
        box->run = std::make_unique<kv::pd::DownloadRun>(box->port, *box->effects, box->downloader, log);
        kv::pd::DownloadSettings s;
        s.firmwareFile = files.firmware;
        s.configFile = files.config;
        s.logFile = files.log;
        const kv::pd::PdResult started = box->run->Start(s);
        if (!started.ok()) die("a run did not start: " + started.message);
    }
    r.ok = true;
    for (auto& box : boxes) {
        if (!box->run->Wait(std::chrono::seconds(kToolLimitS))) {
            r.ok = false;
            r.failure += "a run still going after " + std::to_string(kToolLimitS) + " s; ";
        }
    }
    r.wall = seconds(Clock::now() - t0);
    r.cpu = selfCpuSeconds() - cpu0;
    for (auto& box : boxes) {
        box->run->Stop();
        const kv::pd::RunReport report = box->run->Report();
        if (!kv::pd::RunSucceeded(report)) {
            r.ok = false;
            r.failure += report.result.message + " " + box->effects->boxes();
        }
        r.transfer = std::max(r.transfer, box->effects->transferred());
    }
    return r;
}

BoxRun boxesAtOnce(int n, const BoxFiles& files) {
    for (int attempt = 1;; ++attempt) {
        const BoxRun r = boxesOnce(n, files);
        if (r.ok) return r;
        const bool again = attempt < kAttemptsPerRound;
        std::fprintf(stderr, "kv-bench-stations: %d boxes: a run failed (%s)%s\n", n, r.failure.c_str(),
                     again ? ", running it again" : "; its figures are kept");
        if (!again) return r;
    }
}

void boxRows(std::vector<Row>& rows, const ScratchFolder& folder) {
    BoxFiles files;
    files.firmware = folder.path + "/fw.bin";
    {
        std::string content(imageSize(), '\0');
        for (uint32_t i = 0; i < imageSize(); ++i) content[i] = char((i * 131 + (i >> 10)) & 0xFF);
        std::ofstream(files.firmware, std::ios::binary) << content;
    }
    files.config = folder.path + "/c.config";
    std::ofstream(files.config) << "7\n100000\n";
    files.log = folder.path + "/production-log.txt";
    constexpr int kBoxes = 4;
    const int rounds = gQuick ? 1 : 2;
    std::vector<double> oneWall, manyWall, oneTransfer, manyTransfer, ratio, transferRatio, cpuOne, cpuMany;
    for (int round = 0; round < rounds; ++round) {
        const BoxRun one = boxesAtOnce(1, files);
        const BoxRun many = boxesAtOnce(kBoxes, files);
        oneWall.push_back(one.wall);
        manyWall.push_back(many.wall);
        oneTransfer.push_back(one.transfer);
        manyTransfer.push_back(many.transfer);
        ratio.push_back(many.wall / one.wall);
        transferRatio.push_back(many.transfer / one.transfer);
        cpuOne.push_back(one.cpu / one.wall * 100);
        cpuMany.push_back(many.cpu / many.wall / kBoxes * 100);
        std::fprintf(stderr, "kv-bench-stations: boxes round %d of %d done (load %.1f)\n", round + 1, rounds,
                     loadAverage());
    }
    const double r = median(ratio), tr = median(transferRatio);
    rows.push_back({"PD online run, " + imageText() + " BIN paced 115200, 4 boxes at once (vs one)",
                    fmt("%.2f s", median(manyWall)), fmt("%.2f s", median(oneWall)),
                    fmt("%.2fx", r) + " (" + spread(ratio, "%.2f") + ")", "<= 1.10x", r <= 1.10 ? 1 : 0});
    rows.push_back({"  start to the last box's check value (the transfer)", fmt("%.2f s", median(manyTransfer)),
                    fmt("%.2f s", median(oneTransfer)), fmt("%.2fx", tr) + " (" + spread(transferRatio, "%.2f") + ")",
                    "", -1});
    rows.push_back({"  engines' CPU per box / wall, 4 boxes (vs one box)", fmt("%.3f %%", median(cpuMany)),
                    fmt("%.3f %%", median(cpuOne)), "", "< 5 %", median(cpuMany) < 5 ? 1 : 0});
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!startBench("kv-bench-stations", argc, argv, "usage: kv-bench-stations [--quick] [--only chips|boxes|scale]",
                    true, options))
        return 2;
    gQuick = options.quick;
    ScratchFolder folder("kv-bench-stations");
    std::vector<Row> rows;
    std::fprintf(stderr, "kv-bench-stations: measuring (about %s)...\n", gQuick ? "30 s" : "2 min");
    const double load0 = loadAverage();
    auto want = [&](const char* group) { return options.only.empty() || options.only == group; };
    if (want("chips") || want("scale")) chipRows(rows, folder, want("chips"), want("scale"));
    if (want("boxes")) boxRows(rows, folder);

    printMachine();
    std::printf("Load average (1 min): %.1f at the start, %.1f at the end\n", load0, loadAverage());
    TableLayout layout;
    layout.figure = 66;
    layout.floor = 18;
    layout.ratio = 20;
    printTable(rows, layout);
    return 0;
}
