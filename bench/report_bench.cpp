// kv-report's reading speed against the floor of finding the same file's
// lines (what `wc -l` does: read() and memchr), and beside it the report
// through nlohmann-json's line reader (the Windows build's) and a bare
// per-line nlohmann-json parse, the reason the Linux report reads with
// simdjson. The files are written once into the temporary
// folder and read from the page cache. rss_kb is the process's peak resident
// size after the case: the same for a 16 MiB and a 256 MiB file when memory
// does not grow with the records. Rates are per CPU second: on a shared
// machine the wall clock measures the neighbours.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "report/engine/record_report.h"

namespace {

// A shift's mix: pd runs of eight channels, boot downloads, RF writes.
std::string RecordLine(uint64_t i) {
    char head[256];
    const char* tools[] = {"pd", "boot", "rf"};
    const char* tool = tools[i % 3];
    std::snprintf(head, sizeof head,
                  "{\"schema\":1,\"tool\":\"%s\",\"time\":\"2026-12-14T%02u:%02u:%02u+08:00\",\"host\":\"line3-st%u\","
                  "\"port\":\"/dev/ttyUSB%u\",\"ok\":%s,\"result\":\"%s\",\"message\":%s,\"duration_s\":%.3f",
                  tool, static_cast<unsigned>(8 + i % 9), static_cast<unsigned>(i % 60),
                  static_cast<unsigned>(i * 7 % 60), static_cast<unsigned>(i % 4), static_cast<unsigned>(i % 4),
                  i % 17 == 0 ? "false" : "true", i % 17 == 0 ? "chip" : "ok",
                  i % 17 == 0 ? "\"Verify failed\"" : "null", 3.0 + static_cast<double>(i % 1000) / 100.0);
    std::string line = head;
    if (i % 3 == 0) {
        line += ",\"mode\":\"online\",\"firmware\":{\"path\":\"/srv/fw/box-2.1.hex\",\"size\":65536,\"sha256\":"
                "\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"},\"check_value\":37177,"
                "\"options\":{\"encryption\":false,\"power\":true,\"rolling_code\":null,\"max_burn_count\":null},"
                "\"channels\":[";
        for (unsigned c = 1; c <= 8; ++c) {
            const unsigned state = (i + c) % 23 == 0 ? 101 : (i + c) % 11 == 0 ? 102 : 100;
            char channel[96];
            std::snprintf(channel, sizeof channel, "%s{\"channel\":%u,\"state\":%u,\"text\":\"%s\"}", c == 1 ? "" : ",",
                          c, state, state == 100 ? "成功" : state == 101 ? "失败" : "未连接");
            line += channel;
        }
        line += "]}";
    } else if (i % 3 == 1) {
        line += ",\"model\":\"KV6110\",\"command\":\"auto\",\"chip\":{\"id\":\"KV6110_Boot_V1.0\",\"family\":\"KV6110\","
                "\"flash_size_code\":3},\"code\":{\"path\":\"/srv/fw/app-1.4.hex\",\"size\":16384,\"sha256\":"
                "\"2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae\",\"crc\":\"1D0F\"},\"data\":null,"
                "\"steps\":[{\"step\":\"code file\",\"ok\":true,\"result\":\"ok\",\"message\":\"\",\"seconds\":0.002},"
                "{\"step\":\"connect\",\"ok\":true,\"result\":\"ok\",\"message\":\"\",\"seconds\":0.41},"
                "{\"step\":\"auto\",\"ok\":true,\"result\":\"ok\",\"message\":\"\",\"seconds\":1.9}]}";
    } else {
        line += ",\"device\":\"receiver\",\"command\":\"write\",\"before\":{\"work_mode\":\"01\",\"rate\":\"0A\","
                "\"cycle_period\":\"00011170\"},\"written\":{\"rate\":\"0B\"},\"after\":{\"work_mode\":\"01\","
                "\"rate\":\"0B\",\"cycle_period\":\"00011170\"}}";
    }
    return line + "\n";
}

// The file of about `bytes` bytes, written once.
const std::string& RecordFileOf(size_t bytes) {
    static std::map<size_t, std::string> files;
    auto it = files.find(bytes);
    if (it != files.end()) return it->second;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kv-bench-report-" + std::to_string(getpid()) + "-" +
                                                   std::to_string(bytes >> 20) + ".jsonl"))
            .string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    size_t written = 0;
    for (uint64_t i = 0; written < bytes; ++i) {
        const std::string line = RecordLine(i);
        std::fwrite(line.data(), 1, line.size(), f);
        written += line.size();
    }
    std::fclose(f);
    return files.emplace(bytes, path).first->second;
}

size_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_Report(benchmark::State& state) {
    const std::string& path = RecordFileOf(static_cast<size_t>(state.range(0)) << 20);
    uint64_t records = 0;
    for (auto _ : state) {
        kv::report::RecordAggregator aggregator;
        if (aggregator.readFile(path)) state.SkipWithError("cannot read the records");
        records = aggregator.totals().records;
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
    state.counters["records"] = static_cast<double>(records);
    state.counters["rss_kb"] = static_cast<double>(PeakRssKb());
}
BENCHMARK(BM_Report)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// The same through nlohmann-json's line reader, the one the Windows build has.
void BM_ReportNlohmannReader(benchmark::State& state) {
    const std::string& path = RecordFileOf(static_cast<size_t>(state.range(0)) << 20);
    uint64_t records = 0;
    for (auto _ : state) {
        kv::report::RecordAggregator aggregator({}, kv::report::MakeNlohmannLineReader());
        if (aggregator.readFile(path)) state.SkipWithError("cannot read the records");
        records = aggregator.totals().records;
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ReportNlohmannReader)->Arg(16)->Unit(benchmark::kMillisecond);

// The floor: read() and count the line ends, as wc -l does.
void BM_LineCount(benchmark::State& state) {
    const std::string& path = RecordFileOf(static_cast<size_t>(state.range(0)) << 20);
    std::string buffer(1 << 20, '\0');
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        uint64_t lines = 0;
        for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
            const char* p = buffer.data();
            const char* end = p + n;
            while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
                ++lines;
                ++p;
            }
        }
        close(fd);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
}
BENCHMARK(BM_LineCount)->Arg(256)->Unit(benchmark::kMillisecond);

// For comparison: every line through nlohmann-json's DOM parser, nothing tallied.
void BM_NlohmannDomParse(benchmark::State& state) {
    const std::string& path = RecordFileOf(static_cast<size_t>(state.range(0)) << 20);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string text(FileSize(path), '\0');
    if (std::fread(text.data(), 1, text.size(), f) != text.size()) state.SkipWithError("cannot read the records");
    std::fclose(f);
    for (auto _ : state) {
        uint64_t objects = 0;
        for (size_t at = 0; at < text.size();) {
            const size_t nl = text.find('\n', at);
            const auto j = nlohmann::json::parse(text.data() + at, text.data() + nl, nullptr, false);
            objects += j.is_object() ? 1 : 0;
            at = nl + 1;
        }
        benchmark::DoNotOptimize(objects);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannDomParse)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The generated files go with the run.
    for (const size_t mib : {16, 256}) {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("kv-bench-report-" + std::to_string(getpid()) + "-" + std::to_string(mib) + ".jsonl"))
                                     .string();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return 0;
}
