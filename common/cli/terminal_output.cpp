/*
 * Serializes a tool's stdout text, stderr lines, frame traces and a progress bar on stderr behind
 * one mutex, so that none of them overwrites another. Each public call clears the bar, writes, and
 * then redraws the bar. When stdout and stderr reach the same file or console, an unfinished
 * stdout line is first ended on stderr, so stderr text never runs on from it. finish() takes the
 * bar down for good and prints what the trace log still holds.
 */
#include "common/cli/terminal_output.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/cli/progress_bar.h"

namespace kv::cli {

std::string Crlf2Lf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a carriage return directly before a line feed is dropped: "a\r\nb\r" becomes
        // "a\nb\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::string TerminalLine(const std::string& text) {
    std::string line = Crlf2Lf(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

namespace {

#ifdef _WIN32
// Both on the console, or the same file (volume and file index); Windows
// reports no inode numbers through fstat.
bool SameFile(FILE* a, FILE* b) {
    const HANDLE ha = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(a)));
    const HANDLE hb = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(b)));
    if (ha == INVALID_HANDLE_VALUE || hb == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    // Two console handles count as one destination; file identity is compared only when they are
    // not both consoles.
    if (::GetConsoleMode(ha, &mode) && ::GetConsoleMode(hb, &mode)) return true;
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (!::GetFileInformationByHandle(ha, &ia) || !::GetFileInformationByHandle(hb, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}
#else
bool SameFile(FILE* a, FILE* b) {
    struct stat sa {}, sb {};
    // If either stream cannot be examined, the two are treated as separate, so no extra line break
    // is written.
    if (fstat(fileno(a), &sa) != 0 || fstat(fileno(b), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
#endif

}  // namespace

int PrintPorts(const std::vector<std::string>& entries, const std::string& none) {
    if (entries.empty()) {
        std::fprintf(stderr, "%s\n", none.c_str());
        // Returns exit status 1, with the given text on stderr, when no port was found; it returns
        // 0 after printing the list.
        return 1;
    }
    for (const std::string& e : entries) std::printf("%s\n", e.c_str());
    std::fflush(stdout);
    return 0;
}

bool IsTerminal(FILE* stream) {
#ifdef _WIN32
    return ::_isatty(::_fileno(stream)) != 0;
#else
    return ::isatty(fileno(stream)) == 1;
#endif
}

TerminalOutput::TerminalOutput(FILE* out, FILE* err, bool progressBar, bool trace, bool quietOut)
    : out_(out),
      err_(err),
      progressBar_(progressBar),
      trace_(trace),
      quietOut_(quietOut),
      sameStream_(SameFile(out, err)),
      start_(std::chrono::steady_clock::now()) {}

void TerminalOutput::breakOutLineLocked() {
    // stdout is flushed first so that its text reaches the shared destination before anything
    // written to stderr.
    std::fflush(out_);
    // Only one line break is written per open stdout line; more stdout text resets outLineBroken_.
    if (!sameStream_ || !outLineOpen_ || outLineBroken_) return;
    std::fputc('\n', err_);
    outLineBroken_ = true;
}

// The bar is drawn where the cursor stands, which may be right after a line
// that is still open ("2: Downloading ............ "): the cursor is saved
// before the first drawing and every redraw and the clearing return to it, so
// the text goes on exactly where it stopped.
void TerminalOutput::clearBarLocked() {
    if (!barShown_) return;
    // ESC 8 returns the cursor to the position saved at the first drawing and ESC [K erases the
    // bar from there; setting drawnPercent_ to -1 forces the next draw.
    std::fputs("\033" "8" "\033[K", err_);
    std::fflush(err_);
    barShown_ = false;
    drawnPercent_ = -1;
}

void TerminalOutput::drawBarLocked() {
    // The bar shows only strictly inside the range; at low_, at or beyond high_, or with an empty
    // range, it is cleared.
    if (!progressBar_ || high_ <= low_ || position_ <= low_ || position_ >= high_) {
        clearBarLocked();
        return;
    }
    // 100LL keeps the product in 64 bits: with low 0, high 2000 and position 500 the result is 25.
    const int percent = static_cast<int>(100LL * (position_ - low_) / (high_ - low_));
    // When the percentage has not changed, nothing is redrawn, so fine-grained progress does not
    // flood the terminal.
    if (barShown_ && percent == drawnPercent_) return;
    // The first drawing saves the cursor with ESC 7; each redraw restores it and erases the old
    // bar.
    const std::string bar = (barShown_ ? "\033" "8" "\033[K" : "\033" "7") + progressBarText(percent);
    std::fputs(bar.c_str(), err_);
    std::fflush(err_);
    barShown_ = true;
    drawnPercent_ = percent;
}

void TerminalOutput::writeOutLocked(const std::string& text) {
    // An empty text returns here, before text.back() is read below.
    if (quietOut_ || text.empty()) return;
    clearBarLocked();
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    // A stdout text without a line end at its end leaves the line open for breakOutLineLocked.
    outLineOpen_ = text.back() != '\n';
    outLineBroken_ = false;
    drawBarLocked();
}

void TerminalOutput::outText(const std::string& text) {
    std::lock_guard lock(mutex_);
    writeOutLocked(text);
}

void TerminalOutput::outLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    writeOutLocked(line + "\n");
}

void TerminalOutput::errLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    clearBarLocked();
    breakOutLineLocked();
    std::fputs(line.c_str(), err_);
    std::fputc('\n', err_);
    std::fflush(err_);
    drawBarLocked();
}

void TerminalOutput::progressRange(int low, int high) {
    std::lock_guard lock(mutex_);
    low_ = low;
    high_ = high;
    drawBarLocked();
}

void TerminalOutput::progress(int position) {
    std::lock_guard lock(mutex_);
    position_ = position;
    drawBarLocked();
}

void TerminalOutput::frame(bool tx, const uint8_t* data, size_t count) {
    // trace_ is fixed at construction, so this check needs no lock.
    if (!trace_) return;
    std::lock_guard lock(mutex_);
    // Trace times are seconds since this TerminalOutput was constructed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::string text = traceLog_.frame(seconds, tx, data, count);
    // When the trace log returns nothing for this frame, the bar and the output are left
    // untouched.
    if (text.empty()) return;
    clearBarLocked();
    breakOutLineLocked();
    std::fputs(text.c_str(), err_);
    std::fflush(err_);
    drawBarLocked();
}

void TerminalOutput::finish(const std::string& outTail) {
    std::lock_guard lock(mutex_);
    clearBarLocked();
    // An empty range keeps any later progress call from drawing the bar again.
    high_ = low_;
    if (!quietOut_ && !outTail.empty()) {
        std::fputs(outTail.c_str(), out_);
        outLineOpen_ = outTail.back() != '\n';
    }
    std::fflush(out_);
    if (trace_) {
        const std::string repeats = traceLog_.finish();
        std::fputs(repeats.c_str(), err_);
        std::fflush(err_);
    }
}

}  // namespace kv::cli
