// What every kv-bench-* program shares: a kv-sim child process, the bare
// write/poll()/read() floor, CPU and wall clocks, and the table of rows.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/base/non_copyable.h"

namespace kv::bench {

using Clock = std::chrono::steady_clock;

// The program's name in front of every complaint (set once in main).
void setProgramName(const std::string& name);
[[noreturn]] void die(const std::string& what);

double seconds(Clock::duration d);
double processCpuSeconds();
double median(std::vector<double> v);
std::string fmt(const char* format, double v);

// kv-sim as a child process (KV_SIM names another one), so that the
// simulator's CPU is not the tool's; its first line names the port.
class SimChild : NonCopyable {
public:
    explicit SimChild(std::vector<std::string> args);
    ~SimChild();
    const std::string& port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string port_;
};

// --quick, and where fullAndOnly --full and --only GROUP; anything else prints
// usage on stderr and gives false (exit 2).
struct Options {
    bool quick = false;
    bool full = false;
    std::string only;  // run one group of rows (profiling)
};
bool readOptions(int argc, char** argv, const char* usage, bool fullAndOnly, Options& options);

// A kv-bench-* program's start: its name for complaints, its options read
// (false: a usage error, exit 2), and SIGPIPE ignored (a simulator that ends
// first must not end the benchmark).
bool startBench(const std::string& name, int argc, char** argv, const char* usage, bool fullAndOnly,
                Options& options);

// A scratch folder for the files a benchmark loads, removed at the end.
struct ScratchFolder : NonCopyable {
    std::string path;
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
};

// The tool side of a bare loop: raw mode at the given rate, non-blocking.
int openRaw(const std::string& path, speed_t speed = B115200);
// Writes the request, then reads until `replyLength` bytes are in.
void pingPong(int fd, const uint8_t* request, size_t length, size_t replyLength);
inline void pingPong(int fd, const std::vector<uint8_t>& request, size_t replyLength) {
    pingPong(fd, request.data(), request.size(), replyLength);
}

// What a span took: wall and process CPU seconds (a bare loop, an idle wait).
struct Timing {
    double seconds = 0;
    double cpuSeconds = 0;
};

// The benchmark itself idles for `waitS` seconds while the tool's threads
// work; what the process spent meanwhile.
Timing idleFor(double waitS);

// Runs `loop` on a thread of its own and gives its result, as the tools'
// workers run: on this kind of machine the scheduler treats a process's first
// thread and its other threads differently enough to show in a ping-pong.
template <class Loop>
auto onItsOwnThread(Loop loop) {
    decltype(loop()) result{};
    std::thread([&] { result = loop(); }).join();
    return result;
}

// Rounds in which tool and floor take turns against one simulator, so that a
// change in the machine's load falls on both; each figure is a median of the
// rounds', the ratio the median of the rounds' ratios.
class Rounds {
public:
    void add(double tool, double floor) {
        tool_.push_back(tool);
        floor_.push_back(floor);
        ratio_.push_back(tool / floor);
    }
    double tool() const { return median(tool_); }
    double floor() const { return median(floor_); }
    double ratio() const { return median(ratio_); }

private:
    std::vector<double> tool_, floor_, ratio_;
};

struct Row {
    std::string figure;
    std::string measured;
    std::string floor;
    std::string ratio;
    std::string target;
    int met = -1;  // 1 met, 0 missed, -1 no target
};

// Column widths of a table (the last column, the verdict, is not padded).
struct TableLayout {
    int figure = 58;
    int measured = 14;
    int floor = 16;
    int ratio = 14;
    int target = 9;
};

// "Machine: <cpu>, <n> processors; <system> <release>".
void printMachine();
void printTable(const std::vector<Row>& rows, const TableLayout& layout = {});

}  // namespace kv::bench
