// The yield report over production records: a streaming aggregator that reads
// record files line by line in constant memory (the tallies grow only with the
// number of distinct ports, channels, firmware images, reasons and hours) and
// gives the numbers as JSON, a terminal table or a self-contained HTML page.
// No toolkit, no printing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/engine/record_line.h"

namespace kv::report {

struct Tally {
    uint64_t total = 0;
    uint64_t passed = 0;
    uint64_t failed = 0;
    void add(bool pass) {
        ++total;
        (pass ? passed : failed) += 1;
    }
    // passed / total, nothing when there are no units.
    std::optional<double> yield() const {
        if (total == 0) return std::nullopt;
        return static_cast<double>(passed) / static_cast<double>(total);
    }
};

struct FirmwareTally {
    std::string name;  // the file name of the first record that named this image
    Tally units;
};

// A line that is not a record, named for the user.
struct MalformedLine {
    std::string file;
    uint64_t line = 0;
    std::string why;
};

template <class V>
using TextMap = std::map<std::string, V, std::less<>>;

struct ReportTotals {
    uint64_t records = 0;    // records inside the time window
    uint64_t malformed = 0;  // lines that are not records
    Tally units;
    TextMap<Tally> byTool;      // "boot", "pd", "rf": always present
    TextMap<Tally> byPort;      // boot and rf units
    TextMap<Tally> byChannel;   // pd units: "<port>#NN"
    TextMap<FirmwareTally> byFirmware;  // by SHA-256: boot code, pd firmware
    TextMap<uint64_t> byReason;  // failed units
    TextMap<Tally> byHour;      // "YYYY-MM-DDTHH" of the record's own time
    std::vector<MalformedLine> firstMalformed;  // the first kMalformedNamed
    std::string firstTime;  // the earliest and latest record time inside the window
    std::string lastTime;
};

constexpr size_t kMalformedNamed = 5;

// An ISO 8601 time (2026-12-14, 2026-12-14T09:15, 2026-12-14T09:15:02+08:00,
// ...Z, ...+0800, fractions of a second) as seconds since the epoch; without
// an offset it is this machine's local time. Nothing when it is not one.
std::optional<int64_t> ParseIsoTime(std::string_view text);

// Records kept: since <= time < until.
struct TimeWindow {
    std::optional<int64_t> since;
    std::optional<int64_t> until;
};

class RecordAggregator {
public:
    // Lines are read by `reader`, the build's own (MakeRecordLineReader) when none is given.
    explicit RecordAggregator(TimeWindow window = {}, std::unique_ptr<RecordLineReader> reader = nullptr);
    ~RecordAggregator();
    RecordAggregator(const RecordAggregator&) = delete;
    RecordAggregator& operator=(const RecordAggregator&) = delete;

    // Reads a record stream to its end from a descriptor (a file, a pipe);
    // `name` names its lines. Nothing, or why the stream could not be read.
    std::optional<std::string> readStream(int fd, const std::string& name);

    // Reads one file. Nothing, or why it could not be read.
    std::optional<std::string> readFile(const std::string& path);

    // One line without its line end. `readable` is how many bytes from
    // line.data() may be read (at least line.size() + kPadding lets a parser
    // that reads beyond the line's end read in place; less costs one copy).
    void addLine(std::string_view line, size_t readable, const std::string& name, uint64_t number);

    static constexpr size_t kPadding = 64;

    const ReportTotals& totals() const { return totals_; }

private:
    void tally(const RecordFields& record);

    TimeWindow window_;
    ReportTotals totals_;
    std::unique_ptr<RecordFields> fields_;
    std::unique_ptr<RecordLineReader> reader_;
    std::string key_;  // scratch for composed keys
    int64_t firstWhen_ = 0;
    int64_t lastWhen_ = 0;
};

// {"records", "malformed", "units", "by_tool", "by_port", "by_channel",
//  "by_firmware", "by_reason", "by_hour"} as one line of JSON.
std::string ReportJson(const ReportTotals& totals);

// The short terminal table.
std::string ReportTable(const ReportTotals& totals);

// One self-contained HTML page (inline SVG, no scripts, no network); title
// names the files or the station.
std::string ReportHtml(const ReportTotals& totals, const std::string& title);

}  // namespace kv::report
