/*
 * Implements the kv-report command. CLI11 parses the options, and --since and --until become a
 * TimeWindow. Every named record file, or stdin for "-", is then fed in the given order into one
 * RecordAggregator. Skipped lines are named on stderr, and the totals go to stdout as a table or
 * as one JSON object. With --html, the same totals are also written as a page through a temporary
 * file and a rename. A file that cannot be read or written sets status 1 but stops neither the
 * other files nor the report. Bad options or times give status 2.
 */
#include "report/cli/report_cli.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>

#include "common/port/win32_text.h"
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/cli/cli_parse.h"
#include "report/engine/record_report.h"

namespace kv::report::cli {

namespace {

// Prefixes every message on stderr and is the program name CLI11 shows in its help.
constexpr const char* kProgram = "kv-report";

// Filled by parseOrStop when parsing ends the run itself, as for --help or a bad option. Its texts
// are printed as given and exitCode becomes the status.
struct ParseResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Status 2 is the usage error named in the help footer.
int Usage(const std::string& text) {
    std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", kProgram, text.c_str());
    return 2;
}

// The file calls WriteWhole makes, by UTF-8 name, bytes as they are.
#ifdef _WIN32
using kv::port::win32::Widen;

// An existing file is truncated. _O_BINARY keeps line ends as written, and _O_NOINHERIT keeps the
// descriptor out of child processes.
int OpenNew(const std::string& path) {
    return ::_wopen(Widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}
// _write takes an unsigned count, so at most 1 GiB goes per call; WriteWhole loops for the rest.
int64_t WriteSome(int fd, const char* data, size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
int CloseFile(int fd) { return ::_close(fd); }
void RemoveFile(const std::string& path) { ::_wunlink(Widen(path).c_str()); }
// Over a page already there, as rename() does on POSIX.
std::optional<std::string> Replace(const std::string& from, const std::string& to) {
    if (::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
    return kv::port::win32::SystemMessage(::GetLastError());
}
#else
// An existing file is truncated, and O_CLOEXEC keeps the descriptor out of child processes.
int OpenNew(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
int64_t WriteSome(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
int CloseFile(int fd) { return ::close(fd); }
void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }
// rename replaces an existing target in one step; on failure errno's text says why.
std::optional<std::string> Replace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
    return std::strerror(errno);
}
#endif

// Writes the whole text to a new file beside its final name, then renames it:
// a reader never sees half a page.
std::optional<std::string> WriteWhole(const std::string& path, const std::string& text) {
    // For --html out.html the temporary is out.html.tmp, truncated if one is left over.
    const std::string temporary = path + ".tmp";
    const int fd = OpenNew(temporary);
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    size_t done = 0;
    while (done < text.size()) {
        const int64_t n = WriteSome(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero is treated as a failure too, since retrying a write that makes no progress would
        // loop forever. errno is saved before close and unlink can change it.
        if (n <= 0) {
            const int error = errno;
            CloseFile(fd);
            RemoveFile(temporary);
            return "cannot write " + path + ": " + std::strerror(error);
        }
        // Short writes just advance done; for example, 1 GiB taken of 1.5 GiB leaves 0.5 GiB for
        // the next pass.
        done += static_cast<size_t>(n);
    }
    // Close can report a deferred write error, so its failure also discards the temporary.
    if (CloseFile(fd) != 0) {
        const int error = errno;
        RemoveFile(temporary);
        return "cannot write " + path + ": " + std::strerror(error);
    }
    // When the rename fails, the target is left as it was and only the temporary is removed.
    if (std::optional<std::string> failure = Replace(temporary, path)) {
        RemoveFile(temporary);
        return "cannot write " + path + ": " + *failure;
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
    // False means parsing already settled the run, for help or a usage error, with texts and
    // status ready.
    if (!kv::cli::parseOrStop(app, argc, argv, stopped)) {
        std::fputs(stopped.out.c_str(), stdout);
        std::fputs(stopped.err.c_str(), stderr);
        return stopped.exitCode;
    }

    TimeWindow window;
    // An empty option leaves that bound open. A time that does not parse, such as --since
    // yesterday, stops the run with status 2 before any file is read.
    if (!since.empty() && !(window.since = ParseIsoTime(since))) return Usage("--since: not an ISO 8601 time: " + since);
    if (!until.empty() && !(window.until = ParseIsoTime(until))) return Usage("--until: not an ISO 8601 time: " + until);

    RecordAggregator aggregator(window);
    int code = 0;
#ifdef _WIN32
    // Records as they are: no line-end translation, no end at a Ctrl+Z.
    if (std::find(files.begin(), files.end(), "-") != files.end()) ::_setmode(::_fileno(stdin), _O_BINARY);
    const int input = ::_fileno(stdin);
#else
    // stdin is read through its descriptor, like the files, by readStream.
    const int input = STDIN_FILENO;
#endif
    for (const std::string& file : files) {
        const std::optional<std::string> failure =
            file == "-" ? aggregator.readStream(input, "stdin") : aggregator.readFile(file);
        // A file that cannot be read is reported and sets status 1, but the remaining files are
        // still read and the report is still printed.
        if (failure) {
            std::fprintf(stderr, "%s: %s\n", kProgram, failure->c_str());
            code = 1;
        }
    }
    const ReportTotals& totals = aggregator.totals();
    // Only the first few bad lines are kept by the aggregator, each named as file:line with its
    // reason.
    for (const MalformedLine& m : totals.firstMalformed)
        std::fprintf(stderr, "%s: %s:%llu: skipped, %s\n", kProgram, m.file.c_str(),
                     static_cast<unsigned long long>(m.line), m.why.c_str());
    // The count line appears only when some bad lines went unnamed; for example, two bad lines
    // that are both named print no count.
    if (totals.malformed > totals.firstMalformed.size())
        std::fprintf(stderr, "%s: %llu lines in all were not records\n", kProgram,
                     static_cast<unsigned long long>(totals.malformed));

    // Only the JSON form gets a newline appended here.
    const std::string text = json ? ReportJson(totals) + "\n" : ReportTable(totals);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed before the HTML page is written, so the report on stdout is complete however that
    // write ends.
    std::fflush(stdout);

    if (!html.empty()) {
        std::string title;
        // The title joins the names as given; for example, a.jsonl and - give "a.jsonl, -".
        for (const std::string& file : files) title += (title.empty() ? "" : ", ") + file;
        if (const std::optional<std::string> failure = WriteWhole(html, ReportHtml(totals, title))) {
            std::fprintf(stderr, "%s: %s\n", kProgram, failure->c_str());
            code = 1;
        }
    }
    return code;
}

}  // namespace kv::report::cli
