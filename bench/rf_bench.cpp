// kv-bench-rf: the RF configurator's figures beside their floors, measured in
// the same run, printed as one table.
//
//   - one receiver query (the 85-byte request and its reply) through the
//     engine's page operation, against a bare write/poll()/read() exchange of
//     the same bytes with the same simulated board, unpaced;
//   - connect and query (open the port, probe the device type, query the
//     page) against a board paced at 115200 baud, against the line limit:
//     (request + reply bytes of both exchanges) x 10 / 115200.
//
// The board runs as a kv-sim child process, so its CPU is not the tool's.
// Options: --quick (fewer rounds). KV_SIM names the kv-sim to run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rf_engine.h"
#include "serial_port.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace kv::rf;

bool gQuick = false;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "kv-bench-rf: %s\n", what.c_str());
    std::exit(1);
}

std::string simPath() {
    if (const char* p = std::getenv("KV_SIM")) return p;
    return KV_SIM_PATH;
}

// A kv-sim board as a child process; its first line names the port.
class SimChild {
public:
    explicit SimChild(std::vector<std::string> args) {
        args.insert(args.begin(), simPath());
        args.insert(args.end(), {"--quiet", "--name", "bench-rf-" + std::to_string(::getpid())});
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) die("cannot start " + args[0] + ": " + std::strerror(rc));
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) die("kv-sim did not report its port");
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
    SimChild(const SimChild&) = delete;
    SimChild& operator=(const SimChild&) = delete;
    const std::string& port() const { return port_; }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    std::string port_;
};

class NoEffects : public RfEffects {
public:
    void messageBox(const std::string&, const std::string&, kv::Severity) override {}
    void pageStateChanged(RfBoard, const PageSettings&, const std::vector<int>&) override {}
    void enableButton(int, bool) override {}
};

int openRaw(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) die("open " + path);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

void pingPong(int fd, const std::vector<uint8_t>& request, size_t replyLength) {
    if (::write(fd, request.data(), request.size()) != ssize_t(request.size())) die("floor: write");
    uint8_t buf[256];
    size_t got = 0;
    while (got < replyLength) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) die("floor: no reply");
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, replyLength - got));
        if (n > 0) got += size_t(n);
    }
}

std::vector<uint8_t> wire(const kv::serial::S_ProtocolFrameDef& frame) {
    uint8_t buffer[kv::serial::REQUEST_BUFFER_SIZE];
    const size_t n = kv::serial::BuildFrame(frame, buffer, sizeof buffer);
    return std::vector<uint8_t>(buffer, buffer + n);
}

// The reply length the board gives to a request (asked once over the bare line).
size_t replyLength(const std::string& port, const std::vector<uint8_t>& request) {
    const int fd = openRaw(port);
    if (::write(fd, request.data(), request.size()) != ssize_t(request.size())) die("write");
    std::vector<uint8_t> got;
    while (got.size() < 4 || got.size() < size_t(got[2]) * 256 + got[3] + 5) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) die("no reply to the sizing request");
        uint8_t buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    ::close(fd);
    return size_t(got[2]) * 256 + got[3] + 5;
}

struct Row {
    std::string figure, measured, floor, ratio, target;
    int met = -1;
};

std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Engine and bare loop take turns in short batches against one board; the
// ratio is the median of the rounds'. Both run on a thread of their own, as
// the page's worker does.
void receiverQuery(std::vector<Row>& rows) {
    SimChild sim({"rf", "--type", "receiver"});
    const std::vector<uint8_t> request = wire(QueryRequest(RfBoard::Receiver));
    const size_t reply = replyLength(sim.port(), request);
    // Short batches, many rounds: a change in the machine's load falls on both.
    const int rounds = gQuick ? 20 : 80;
    const int batch = 10;
    std::vector<double> tool, floor, ratio, bare;
    for (int r = 0; r < rounds; ++r) {
        double t = 0, f = 0, x = 0;
        std::thread([&] {
            kv::serial::SerialPort port;
            if (!port.Open(sim.port())) die("cannot open " + sim.port());
            RfLink link(port);
            const auto q = QueryRequest(RfBoard::Receiver);
            kv::serial::S_ProtocolFrameDef answer;
            const auto t0 = Clock::now();
            for (int i = 0; i < batch; ++i)
                if (!link.Transact(q, answer)) die("transaction failed");
            x = seconds(Clock::now() - t0) / batch;
        }).join();
        bare.push_back(x);
        std::thread([&] {
            kv::serial::SerialPort port;
            if (!port.Open(sim.port())) die("cannot open " + sim.port());
            RfLink link(port);
            NoEffects effects;
            RfPage page(RfBoard::Receiver, link, effects);
            const auto t0 = Clock::now();
            for (int i = 0; i < batch; ++i)
                if (!page.QuerySettings().ok()) die("query failed");
            t = seconds(Clock::now() - t0) / batch;
        }).join();
        std::thread([&] {
            const int fd = openRaw(sim.port());
            const auto t0 = Clock::now();
            for (int i = 0; i < batch; ++i) pingPong(fd, request, reply);
            f = seconds(Clock::now() - t0) / batch;
            ::close(fd);
        }).join();
        tool.push_back(t);
        floor.push_back(f);
        ratio.push_back(t / f);
    }
    const double q = median(ratio);
    rows.push_back({"RF receiver query " + std::to_string(request.size()) + "+" + std::to_string(reply) +
                        " bytes, unpaced (vs bare poll() exchange)",
                    fmt("%.1f us", median(tool) * 1e6), fmt("%.1f us", median(floor) * 1e6), fmt("%.2fx", q),
                    "<= 1.5x", q <= 1.5 ? 1 : 0});
    rows.push_back({"  the same exchange as a bare transaction (no page)", fmt("%.1f us", median(bare) * 1e6),
                    fmt("%.1f us", median(floor) * 1e6), fmt("%.2fx", median(bare) / median(floor)), "", -1});
}

void pacedConnect(std::vector<Row>& rows) {
    SimChild sim({"rf", "--type", "receiver", "--pace"});
    kv::serial::S_ProtocolFrameDef probe = kv::serial::MakeRequest(kv::serial::CMD_READ);
    kv::serial::AppendQueryItem(probe, ITEM_DEVICE_TYPE);
    const std::vector<uint8_t> probeBytes = wire(probe);
    const std::vector<uint8_t> queryBytes = wire(QueryRequest(RfBoard::Receiver));
    const size_t lineBytes = probeBytes.size() + replyLength(sim.port(), probeBytes) + queryBytes.size() +
                             replyLength(sim.port(), queryBytes);
    const double limit = double(lineBytes) * 10.0 / 115200;
    const int rounds = gQuick ? 5 : 15;
    std::vector<double> wall;
    for (int r = 0; r < rounds; ++r) {
        std::thread([&] {
            const auto t0 = Clock::now();
            kv::serial::SerialPort port;
            if (!port.Open(sim.port())) die("cannot open " + sim.port());
            RfLink link(port);
            if (ProbeDeviceType(link) != DEVICE_RECEIVER) die("probe failed");
            NoEffects effects;
            RfPage page(RfBoard::Receiver, link, effects);
            if (!page.QuerySettings().ok()) die("query failed");
            wall.push_back(seconds(Clock::now() - t0));
        }).join();
    }
    const double t = median(wall);
    const double share = limit / t;
    rows.push_back({"RF connect and query, paced 115200, " + std::to_string(lineBytes) + " line bytes (vs line limit)",
                    fmt("%.2f ms", t * 1e3), fmt("%.2f ms", limit * 1e3), fmt("%.1f %%", share * 100), ">= 95 %",
                    share >= 0.95 ? 1 : 0});
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick") {
            gQuick = true;
        } else {
            std::fprintf(stderr, "usage: kv-bench-rf [--quick]\n");
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<Row> rows;
    std::fprintf(stderr, "kv-bench-rf: measuring (about %s)...\n", gQuick ? "3 s" : "10 s");
    receiverQuery(rows);
    pacedConnect(rows);
    std::printf("%-70s %-12s %-14s %-8s %-9s %s\n", "figure", "measured", "floor / limit", "ratio", "target", "");
    for (const Row& r : rows) {
        const char* verdict = r.met == 1 ? "met" : r.met == 0 ? "MISSED" : "";
        std::printf("%-70s %-12s %-14s %-8s %-9s %s\n", r.figure.c_str(), r.measured.c_str(), r.floor.c_str(),
                    r.ratio.c_str(), r.target.c_str(), verdict);
    }
    return 0;
}
