/*
 * Shared helpers for the benchmark programs, centred on kv-sim child processes and the bare
 * exchange loop. SimChild spawns the simulator with its stdout on a pipe, reads the first line for
 * the pseudo-terminal path, and records the pid in a mutex-guarded set, so die() can send SIGTERM
 * to every live simulator before exit(1). openRaw and pingPong drive that terminal: a raw
 * non-blocking descriptor, then write-then-read exchanges with a per-attempt deadline and retries.
 * startBench is meant to run first in main, because it sets the name that die() prints, reads the
 * options and ignores SIGPIPE.
 */
#include "bench/bench_support.h"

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
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// Handed to posix_spawn, so each simulator inherits this process's environment.
extern char** environ;

namespace kv::bench {

namespace {

// Prefix of die() messages; it stays "kv-bench" until setProgramName runs.
std::string gProgram = "kv-bench";

std::string simPath() {
    // A KV_SIM environment variable takes precedence over the compiled-in KV_SIM_PATH.
    if (const char* p = std::getenv("KV_SIM")) return p;
    return KV_SIM_PATH;
}

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

}  // namespace

void setProgramName(const std::string& name) { gProgram = name; }

// The simulators started and not yet stopped: a benchmark that dies stops
// them too (exit runs no destructors, and a simulator left running would keep
// the caller's pipe open).
static std::mutex gChildrenMutex;
static std::set<pid_t> gChildren;

void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), what.c_str());
    {
        std::lock_guard<std::mutex> lock(gChildrenMutex);
        // SIGTERM only, with no wait: exit follows immediately, so the children are not reaped
        // here.
        for (const pid_t child : gChildren) ::kill(child, SIGTERM);
    }
    std::exit(1);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// v is taken by value, so sorting leaves the caller's vector untouched. For an even count the
// upper middle wins: {1,2,3,4} gives v[2] = 3. An empty vector gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string fmt(const char* format, double v) {
    char buf[64];
    // The format must take exactly one double; output longer than 63 characters is truncated.
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// --full and --only are accepted only when fullAndOnly is set. A trailing --only with no value, or
// any unknown word, prints the usage and returns false. A repeated --only keeps the last value.
bool readOptions(int argc, char** argv, const char* usage, bool fullAndOnly, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            options.quick = true;
        } else if (fullAndOnly && a == "--full") {
            options.full = true;
        } else if (fullAndOnly && a == "--only" && i + 1 < argc) {
            options.only = argv[++i];
        } else {
            std::fprintf(stderr, "%s\n", usage);
            return false;
        }
    }
    return true;
}

Timing idleFor(double waitS) {
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    // The sleep may overrun, so the measured wall time, not waitS, is returned. The CPU time
    // covers every thread of the process.
    std::this_thread::sleep_for(std::chrono::duration<double>(waitS));
    return {seconds(Clock::now() - t0), processCpuSeconds() - cpu0};
}

bool startBench(const std::string& name, int argc, char** argv, const char* usage, bool fullAndOnly,
                Options& options) {
    setProgramName(name);
    if (!readOptions(argc, argv, usage, fullAndOnly, options)) return false;
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

ScratchFolder::ScratchFolder(const std::string& prefix) {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the writable buffer of tmpl is
    // passed.
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) die("mkdtemp");
    path = tmpl;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
}

SimChild::SimChild(std::vector<std::string> args) {
    static int serial = 0;
    args.insert(args.begin(), simPath());
    // The pid plus a per-process counter makes each simulator's name distinct, e.g. bench-4242-1
    // and then bench-4242-2.
    args.insert(args.end(), {"--quiet", "--name",
                             "bench-" + std::to_string(::getpid()) + "-" + std::to_string(++serial)});
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child. Only the dup2 copy on fd 1 survives exec,
    // because dup2 clears that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // argv[0] is used as a path; posix_spawn does not search PATH.
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
    if (rc != 0) die("cannot start " + args[0] + ": " + std::strerror(rc));
    {
        std::lock_guard<std::mutex> lock(gChildrenMutex);
        // The pid is registered before the port wait, so a die() during that wait still stops the
        // child.
        gChildren.insert(pid_);
    }
    // The first line is "port: /dev/pts/N".
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        // One 10-second deadline covers all reads. Anything after the first newline is discarded
        // by the resize below.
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
    // Six characters skip "port: ", leaving e.g. "/dev/pts/N".
    port_ = line.substr(6);
}

SimChild::~SimChild() {
    {
        std::lock_guard<std::mutex> lock(gChildrenMutex);
        // The pid is removed first, so a concurrent die() does not signal a pid that is about to
        // be reaped.
        gChildren.erase(pid_);
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
}

int openRaw(const std::string& path, speed_t speed) {
    // O_NOCTTY stops the terminal from becoming the controlling one. O_NONBLOCK makes write and
    // read return EAGAIN instead of blocking, which the poll loops below rely on.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) die("open " + path);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, speed);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

namespace {

// The tool's transaction: a request answered within 3000 ms, tried 3 times.
constexpr int kAttemptMs = 3000;
// Worst case before die(): 3 attempts × 3000 ms, about 9 s.
constexpr int kAttempts = 3;

enum class Attempt { Answered, TimedOut };

int msLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout makes poll wait forever, so a passed deadline is clamped to 0, an
    // immediate check.
    return int(std::max<long long>(left.count(), 0));
}

// Waits for `events` on fd until the deadline; false when it passed. A hang-up
// ends the benchmark: the simulator is gone, waiting longer cannot help.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, msLeft(deadline));
        // A retry after a signal keeps the same deadline.
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) die(std::string("floor: poll: ") + std::strerror(errno));
        if (rc == 0) return false;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) die("floor: the simulator hung up");
        return true;
    }
}

// The write phase and the read phase share one 3000 ms deadline. The reply bytes are read into buf
// and dropped; only their count matters, read in chunks of at most 256.
Attempt exchangeOnce(int fd, const uint8_t* request, size_t length, size_t replyLength) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttemptMs);
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::write(fd, request + sent, length - sent);
        if (n > 0) {
            sent += size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            die(std::string("floor: write: ") + std::strerror(errno));
        } else if (!waitFor(fd, POLLOUT, deadline)) {
            return Attempt::TimedOut;
        }
    }
    uint8_t buf[256];
    size_t got = 0;
    while (got < replyLength) {
        if (!waitFor(fd, POLLIN, deadline)) return Attempt::TimedOut;
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, replyLength - got));
        if (n > 0) {
            got += size_t(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            die("floor: the simulator hung up");
        }
    }
    return Attempt::Answered;
}

}  // namespace

void pingPong(int fd, const uint8_t* request, size_t length, size_t replyLength) {
    // A loaded machine may keep the simulator from answering in time: the round
    // is asked again, as the tool would, with what came late thrown away.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (exchangeOnce(fd, request, length, replyLength) == Attempt::Answered) return;
        ::tcflush(fd, TCIFLUSH);
    }
    die("floor: no reply in " + std::to_string(kAttempts) + " attempts of " + std::to_string(kAttemptMs) + " ms");
}

void printMachine() {
    utsname u{};
    ::uname(&u);
    std::printf("Machine: %s, %u processors; %s %s\n", cpuModel().c_str(), std::thread::hardware_concurrency(),
                u.sysname, u.release);
}

void printTable(const std::vector<Row>& rows, const TableLayout& l) {
    std::printf("%-*s %-*s %-*s %-*s %-*s %s\n", l.figure, "figure", l.measured, "measured", l.floor,
                "floor / limit", l.ratio, "ratio", l.target, "target", "");
    for (const Row& r : rows) {
        // Maps met 1, 0 and -1 to "met", "MISSED" and an empty verdict.
        const char* verdict = r.met == 1 ? "met" : r.met == 0 ? "MISSED" : "";
        std::printf("%-*s %-*s %-*s %-*s %-*s %s\n", l.figure, r.figure.c_str(), l.measured, r.measured.c_str(),
                    l.floor, r.floor.c_str(), l.ratio, r.ratio.c_str(), l.target, r.target.c_str(), verdict);
    }
}

}  // namespace kv::bench
