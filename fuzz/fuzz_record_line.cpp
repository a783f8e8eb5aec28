// kv-report's record reader: every line of the input is either a record or
// counted as malformed; a line read in place (with the parser's padding from
// the buffer) gives the same as a line read through a copy, and the same
// through nlohmann-json's reader (the Windows build's), refusals included;
// the tallies add up; the JSON form parses back with the same totals; the
// page stays inert.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "report/engine/record_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string padded = text;
    padded.append(kv::report::RecordAggregator::kPadding, ' ');

    kv::report::RecordAggregator inPlace;
    kv::report::RecordAggregator copied;
    kv::report::RecordAggregator nlohmann({}, kv::report::MakeNlohmannLineReader());
    uint64_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string_view line(padded.data() + at, nl - at);
        ++lines;
        inPlace.addLine(line, padded.size() - at, "in", lines);
        copied.addLine(line, line.size(), "copy", lines);
        nlohmann.addLine(line, line.size(), "in", lines);
        at = nl + 1;
    }
    const kv::report::ReportTotals& t = inPlace.totals();
    FUZZ_CHECK(t.records + t.malformed == lines);
    FUZZ_CHECK(t.units.passed + t.units.failed == t.units.total);
    uint64_t byTool = 0, byHour = 0, byPlace = 0, reasons = 0;
    for (const auto& [key, tally] : t.byTool) byTool += tally.total;
    for (const auto& [key, tally] : t.byHour) byHour += tally.total;
    for (const auto& [key, tally] : t.byPort) byPlace += tally.total;
    for (const auto& [key, tally] : t.byChannel) byPlace += tally.total;
    for (const auto& [key, count] : t.byReason) reasons += count;
    FUZZ_CHECK(byTool == t.units.total && byHour == t.units.total && byPlace == t.units.total);
    FUZZ_CHECK(reasons == t.units.failed);

    const std::string json = kv::report::ReportJson(t);
    FUZZ_CHECK(json == kv::report::ReportJson(copied.totals()));
    FUZZ_CHECK(json == kv::report::ReportJson(nlohmann.totals()));
    FUZZ_CHECK(t.firstMalformed.size() == nlohmann.totals().firstMalformed.size());
    for (size_t i = 0; i < t.firstMalformed.size(); ++i)
        FUZZ_CHECK(t.firstMalformed[i].why == nlohmann.totals().firstMalformed[i].why);
    const nlohmann::json back = nlohmann::json::parse(json, nullptr, false);
    FUZZ_CHECK(!back.is_discarded());
    FUZZ_CHECK(back["records"] == t.records && back["units"]["total"] == t.units.total);

    const std::string html = kv::report::ReportHtml(t, "fuzz");
    FUZZ_CHECK(html.find("<script") == std::string::npos);
    return 0;
}
