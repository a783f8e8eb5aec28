#include "report/cli/report_cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/cli/cli_parse.h"
#include "report/engine/record_report.h"

namespace kv::report::cli {

namespace {

constexpr const char* kProgram = "kv-report";

struct ParseResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

int Usage(const std::string& text) {
    std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", kProgram, text.c_str());
    return 2;
}

// Writes the whole text to a new file beside its final name, then renames it:
// a reader never sees half a page.
std::optional<std::string> WriteWhole(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return "cannot write " + path + ": " + std::strerror(error);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return "cannot write " + path + ": " + std::strerror(error);
    }
    return std::nullopt;
}

}  // namespace

int RunKvReport(int argc, const char* const* argv) {
    bool json = false;
    std::string html, since, until;
    std::vector<std::string> files;
    CLI::App app{"The yield report over the production records the tools write with --record.",
                 kProgram};
    app.footer(
        "Reads every file as a stream (\"-\" reads stdin). Lines that are not records are counted and skipped,\n"
        "the first few named on stderr. TIME is ISO 8601 (2026-12-14, 2026-12-14T08:00, ...+08:00); a time\n"
        "without an offset is local. Records are kept when SINCE <= time < UNTIL.\n"
        "Exit status: 0 the report was made, 1 a file could not be read or written, 2 usage error.");
    app.add_flag("--json", json, "Print the numbers as one JSON object instead of the table");
    app.add_option("--html", html, "Also write the report as one self-contained HTML page to FILE")
        ->option_text("FILE");
    app.add_option("--since", since, "Keep records from this time on")->option_text("TIME");
    app.add_option("--until", until, "Keep records before this time")->option_text("TIME");
    app.add_option("RECORDS", files, "Record files (.jsonl)")->required();

    ParseResult stopped;
    if (!kv::cli::parseOrStop(app, argc, argv, stopped)) {
        std::fputs(stopped.out.c_str(), stdout);
        std::fputs(stopped.err.c_str(), stderr);
        return stopped.exitCode;
    }

    TimeWindow window;
    if (!since.empty() && !(window.since = ParseIsoTime(since))) return Usage("--since: not an ISO 8601 time: " + since);
    if (!until.empty() && !(window.until = ParseIsoTime(until))) return Usage("--until: not an ISO 8601 time: " + until);

    RecordAggregator aggregator(window);
    int code = 0;
    for (const std::string& file : files) {
        const std::optional<std::string> failure =
            file == "-" ? aggregator.readStream(STDIN_FILENO, "stdin") : aggregator.readFile(file);
        if (failure) {
            std::fprintf(stderr, "%s: %s\n", kProgram, failure->c_str());
            code = 1;
        }
    }
    const ReportTotals& totals = aggregator.totals();
    for (const MalformedLine& m : totals.firstMalformed)
        std::fprintf(stderr, "%s: %s:%llu: skipped, %s\n", kProgram, m.file.c_str(),
                     static_cast<unsigned long long>(m.line), m.why.c_str());
    if (totals.malformed > totals.firstMalformed.size())
        std::fprintf(stderr, "%s: %llu lines in all were not records\n", kProgram,
                     static_cast<unsigned long long>(totals.malformed));

    const std::string text = json ? ReportJson(totals) + "\n" : ReportTable(totals);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);

    if (!html.empty()) {
        std::string title;
        for (const std::string& file : files) title += (title.empty() ? "" : ", ") + file;
        if (const std::optional<std::string> failure = WriteWhole(html, ReportHtml(totals, title))) {
            std::fprintf(stderr, "%s: %s\n", kProgram, failure->c_str());
            code = 1;
        }
    }
    return code;
}

}  // namespace kv::report::cli
