// What every kv-bench-* program shares: a kv-sim child process, the bare
// write/poll()/read() floor, CPU and wall clocks, and the table of rows.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
class SimChild {
public:
    explicit SimChild(std::vector<std::string> args);
    ~SimChild();
    SimChild(const SimChild&) = delete;
    SimChild& operator=(const SimChild&) = delete;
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

// A scratch folder for the files a benchmark loads, removed at the end.
struct ScratchFolder {
    std::string path;
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// The tool side of a bare loop: raw mode at the given rate, non-blocking.
int openRaw(const std::string& path, speed_t speed = B115200);
// Writes the request, then reads until `replyLength` bytes are in.
void pingPong(int fd, const uint8_t* request, size_t length, size_t replyLength);
inline void pingPong(int fd, const std::vector<uint8_t>& request, size_t replyLength) {
    pingPong(fd, request.data(), request.size(), replyLength);
}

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
