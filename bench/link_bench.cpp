// One 10-byte request and its 11-byte reply through RunTransaction over a
// pseudo-terminal with the simulated item device, against the floor: a bare
// write and poll()/read() loop doing the same exchange with the same device.
// Run unpaced (the pseudo-terminal's own speed) and paced at 115200 baud,
// where the line itself takes (10 + 11) x 10 bits = 1.82 ms.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/serial/serial_port.h"
#include "common/serial/transaction.h"
#include "sim/harness/harness.h"
#include "sim/item/item_model.h"

namespace {

using kv::serial::S_ProtocolFrameDef;

std::unique_ptr<kv::sim::Harness> StartDevice(bool pace) {
    kv::sim::HarnessOptions options;
    options.pace = pace;
    auto harness = std::make_unique<kv::sim::Harness>(std::make_unique<kv::sim::ItemModel>(),
                                                      std::move(options));
    if (!harness->start()) return nullptr;
    return harness;
}

void BM_RunTransaction(benchmark::State& state) {
    auto device = StartDevice(state.range(0) != 0);
    kv::serial::SerialPort port;
    if (!device || !port.Open(device->toolPath())) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    S_ProtocolFrameDef request = kv::serial::MakeRequest(kv::serial::CMD_READ);
    kv::serial::AppendQueryItem(request, 1);
    S_ProtocolFrameDef reply;
    for (auto _ : state) {
        if (!kv::serial::RunTransaction(port, request, reply) || reply.items.size() != 1) {
            state.SkipWithError("transaction failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PollFloor(benchmark::State& state) {
    auto device = StartDevice(state.range(0) != 0);
    const int fd = device ? ::open(device->toolPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (fd < 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
    const uint8_t request[] = {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x55};
    constexpr size_t kReply = 11;
    uint8_t buffer[64];
    for (auto _ : state) {
        if (::write(fd, request, sizeof request) != ssize_t(sizeof request)) {
            state.SkipWithError("write failed");
            break;
        }
        size_t got = 0;
        while (got < kReply) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0) {
                state.SkipWithError("no reply");
                ::close(fd);
                return;
            }
            const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
            if (n > 0) got += size_t(n);
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}

// One firmware block (a 1010-byte request, as the box gets them) and its reply
// at 115200 baud, the line paced: the transaction, which returns as soon as the
// reply frame is complete, against a write and a plain read that ends only
// after 200 ms of quiet on the line (what the original tools wait for).
void BM_BlockExchange(benchmark::State& state) {
    const bool quiet = state.range(0) != 0;
    auto device = StartDevice(true);
    kv::serial::SerialPort port;
    if (!device || !port.Open(device->toolPath())) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    S_ProtocolFrameDef request = kv::serial::MakeRequest(kv::serial::CMD_FILE_DATA);
    std::vector<uint8_t> block(1000, 0x5A);
    kv::serial::AppendItem(request, 1, block.data(), block.size());
    uint8_t wire[kv::serial::REQUEST_BUFFER_SIZE];
    const size_t length = kv::serial::BuildFrame(request, wire, sizeof wire);
    S_ProtocolFrameDef reply;
    uint8_t buffer[kv::serial::READ_BUFFER_SIZE];
    for (auto _ : state) {
        const bool ok = quiet ? port.Write(wire, length) && port.Read(buffer, kv::serial::REPLY_LIMIT_MS) > 0
                              : kv::serial::RunTransaction(port, request, reply);
        if (!ok) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BlockExchange)->ArgName("quiet")->Arg(0)->Arg(1)->Iterations(12)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunTransaction)->ArgName("paced")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollFloor)->ArgName("paced")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints the usual table, then the link's time over the floor's (the median
// when the runs are repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            const std::pair<double, double> t{r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
            if (r.run_type == Run::RT_Iteration) last_[name] = t;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") median_[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* paced : {"0", "1"}) {
            const auto link = Time(std::string("BM_RunTransaction/paced:") + paced + "/real_time");
            const auto floor = Time(std::string("BM_PollFloor/paced:") + paced + "/real_time");
            if (link.first <= 0 || floor.first <= 0 || floor.second <= 0) continue;
            std::printf("%s: RunTransaction %.1f us, floor %.1f us, ratio %.2f (target under 1.5); "
                        "caller's CPU %.1f us against %.1f us\n",
                        paced[0] == '1' ? "paced at 115200" : "unpaced", link.first, floor.first,
                        link.first / floor.first, link.second, floor.second);
        }
        // 1 MiB to the box is 1049 blocks of at most 1000 bytes.
        const double frameEnd = Time("BM_BlockExchange/quiet:0/iterations:12/real_time").first;
        const double quiet = Time("BM_BlockExchange/quiet:1/iterations:12/real_time").first;
        if (frameEnd > 0 && quiet > 0)
            std::printf("1000-byte block at 115200: %.1f ms to the frame's end, %.1f ms waiting for 200 ms of quiet; "
                        "1 MiB (1049 blocks): %.0f s against %.0f s\n",
                        frameEnd, quiet, frameEnd * 1049 / 1000, quiet * 1049 / 1000);
    }

private:
    // Real and CPU time of one iteration.
    std::pair<double, double> Time(const std::string& name) const {
        if (auto m = median_.find(name); m != median_.end()) return m->second;
        if (auto l = last_.find(name); l != last_.end()) return l->second;
        return {0, 0};
    }
    std::map<std::string, std::pair<double, double>> last_;
    std::map<std::string, std::pair<double, double>> median_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
