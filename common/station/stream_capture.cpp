/*
 * Turns a C FILE into a callback sink. On POSIX fopencookie sends each write straight to take_ on
 * the writing thread; on Windows the writes go into a pipe, and a reader thread passes each chunk
 * it reads to take_ until the write end is closed. LineCapture sits on top, collecting the chunks
 * in pending_ and handing out whole lines.
 */
#include "common/station/stream_capture.h"

#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/types.h>
#endif

namespace kv::station {

#ifdef _WIN32

StreamCapture::StreamCapture(std::function<void(std::string_view)> take) : take_(std::move(take)) {
    int fds[2] = {-1, -1};
    // On failure file_ stays nullptr and no reader thread starts, so close() has nothing to do.
    if (::_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) != 0) return;
    file_ = ::_fdopen(fds[1], "wb");
    if (file_ == nullptr) {
        ::_close(fds[0]);
        ::_close(fds[1]);
        return;
    }
    // Unbuffered, so each write reaches the reader at once instead of waiting for a flush.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    readFd_ = fds[0];
    reader_ = std::thread([this] {
        char buffer[4096];
        for (int n; (n = ::_read(readFd_, buffer, sizeof buffer)) > 0;) take_(std::string_view(buffer, static_cast<size_t>(n)));
    });
}

void StreamCapture::close() {
    // Closing the write end must come first: it is what ends the reader's loop, and joining before
    // it would wait forever.
    if (file_ != nullptr) std::fclose(file_);  // the reader sees the end
    file_ = nullptr;
    if (reader_.joinable()) reader_.join();
    if (readFd_ >= 0) ::_close(readFd_);
    readFd_ = -1;
}

#else

StreamCapture::StreamCapture(std::function<void(std::string_view)> take) : take_(std::move(take)) {
    cookie_io_functions_t io{};
    io.write = [](void* self, const char* data, size_t size) -> ssize_t {
        static_cast<StreamCapture*>(self)->take_(std::string_view(data, size));
        return static_cast<ssize_t>(size);
    };
    file_ = ::fopencookie(this, "w", io);
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
}

void StreamCapture::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

#endif

StreamCapture::~StreamCapture() { close(); }

// capture_ is declared after line_ and pending_, so both exist before any take runs and outlive
// the capture's destruction.
LineCapture::LineCapture(std::function<void(const std::string&)> line)
    : line_(std::move(line)), capture_([this](std::string_view text) { take(text); }) {}

LineCapture::~LineCapture() {
    // Once close() returns no take can run, so pending_ holds its final leftover.
    capture_.close();
    if (!pending_.empty()) line_(pending_);
}

void LineCapture::take(std::string_view text) {
    pending_.append(text);
    // With pending_ "ab\ncd" this hands out "ab" and keeps "cd" for the next piece or the
    // destructor.
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        line_(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
}

}  // namespace kv::station
