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
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "rfconfig/engine/rf_engine.h"
#include "common/serial/connection.h"

namespace {

using namespace kv::rf;
using namespace kv::bench;

bool gQuick = false;

class NoEffects : public RfEffects {
public:
    void messageBox(const std::string&, const std::string&, kv::Severity) override {}
    void pageStateChanged(RfBoard, const PageSettings&, const std::vector<int>&) override {}
    void enableButton(int, bool) override {}
};

std::vector<uint8_t> wire(const kv::serial::S_ProtocolFrameDef& frame) {
    uint8_t buffer[kv::serial::REQUEST_BUFFER_SIZE];
    const size_t n = kv::serial::BuildFrame(frame, buffer, sizeof buffer);
    return std::vector<uint8_t>(buffer, buffer + n);
}

// The reply length the board gives to a request (asked once over the bare line).
size_t replyLength(const std::string& port, const std::vector<uint8_t>& request) {
    const int fd = openRaw(port);
    // As the tool's transaction: 3 attempts of 3000 ms, so that a loaded machine
    // does not end the benchmark.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::write(fd, request.data(), request.size()) != ssize_t(request.size())) die("write");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
        std::vector<uint8_t> got;
        while (got.size() < 4 || got.size() < size_t(got[2]) * 256 + got[3] + 5) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            const int rc = ::poll(&p, 1, int(std::max<long long>(left.count(), 0)));
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) die(std::string("poll: ") + std::strerror(errno));
            if (rc == 0) break;
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) die("the simulator hung up on the sizing request");
            uint8_t buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
        if (got.size() >= 4 && got.size() >= size_t(got[2]) * 256 + got[3] + 5) {
            ::close(fd);
            return size_t(got[2]) * 256 + got[3] + 5;
        }
        ::tcflush(fd, TCIFLUSH);
    }
    die("no reply to the sizing request in 3 attempts of 3000 ms");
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
    Rounds turns;
    std::vector<double> bare;
    for (int r = 0; r < rounds; ++r) {
        bare.push_back(onItsOwnThread([&] {
            kv::serial::Connection port;
            if (!port.Open(sim.port()).ok()) die("cannot open " + sim.port());
            RfLink link(port);
            const auto q = QueryRequest(RfBoard::Receiver);
            kv::serial::S_ProtocolFrameDef answer;
            const auto t0 = Clock::now();
            for (int i = 0; i < batch; ++i)
                if (!link.Transact(q, answer)) die("transaction failed");
            return seconds(Clock::now() - t0) / batch;
        }));
        const double t = onItsOwnThread([&] {
            kv::serial::Connection port;
            if (!port.Open(sim.port()).ok()) die("cannot open " + sim.port());
            RfLink link(port);
            NoEffects effects;
            RfPage page(RfBoard::Receiver, link, effects);
            const auto t0 = Clock::now();
            for (int i = 0; i < batch; ++i)
                if (!page.QuerySettings().ok()) die("query failed");
            return seconds(Clock::now() - t0) / batch;
        });
        const double f = onItsOwnThread([&] {
            const int fd = openRaw(sim.port());
            const auto t0 = Clock::now();
            for (int i = 0; i < batch; ++i) pingPong(fd, request, reply);
            const double perExchange = seconds(Clock::now() - t0) / batch;
            ::close(fd);
            return perExchange;
        });
        turns.add(t, f);
    }
    const double q = turns.ratio();
    rows.push_back({"RF receiver query " + std::to_string(request.size()) + "+" + std::to_string(reply) +
                        " bytes, unpaced (vs bare poll() exchange)",
                    fmt("%.1f us", turns.tool() * 1e6), fmt("%.1f us", turns.floor() * 1e6), fmt("%.2fx", q),
                    "<= 1.5x", q <= 1.5 ? 1 : 0});
    rows.push_back({"  the same exchange as a bare transaction (no page)", fmt("%.1f us", median(bare) * 1e6),
                    fmt("%.1f us", turns.floor() * 1e6), fmt("%.2fx", median(bare) / turns.floor()), "", -1});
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
            kv::serial::Connection port;
            if (!port.Open(sim.port()).ok()) die("cannot open " + sim.port());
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
    Options options;
    if (!startBench("kv-bench-rf", argc, argv, "usage: kv-bench-rf [--quick]", false, options)) return 2;
    gQuick = options.quick;
    std::vector<Row> rows;
    std::fprintf(stderr, "kv-bench-rf: measuring (about %s)...\n", gQuick ? "3 s" : "10 s");
    receiverQuery(rows);
    pacedConnect(rows);
    printTable(rows, {70, 12, 14, 8, 9});
    return 0;
}
