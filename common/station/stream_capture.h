// A C stream whose text goes to a function instead of a file: what one
// station port's run writes to its "stdout" and "stderr". On POSIX a cookie
// stream (the function runs inside the write); on Windows a pipe whose other
// end a thread of its own reads (the function runs on that thread).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "common/base/non_copyable.h"

namespace kv::station {

class StreamCapture : NonCopyable {
public:
    // `take` gets the text in order, in pieces of any size.
    explicit StreamCapture(std::function<void(std::string_view)> take);
    ~StreamCapture();  // close()

    // nullptr when the stream could not be made. Unbuffered.
    FILE* file() const { return file_; }
    // Closes the stream; once it returns, `take` has had all of it and is not called again.
    void close();

private:
    std::function<void(std::string_view)> take_;
    FILE* file_ = nullptr;
#ifdef _WIN32
    int readFd_ = -1;
    std::thread reader_;
#endif
};

// A capture whose whole lines go to `line` one by one, without their line
// end; an unended last line goes at close. What a station port's run writes
// as its messages.
class LineCapture : NonCopyable {
public:
    explicit LineCapture(std::function<void(const std::string&)> line);
    ~LineCapture();
    FILE* file() const { return capture_.file(); }

private:
    void take(std::string_view text);
    std::function<void(const std::string&)> line_;
    std::string pending_;
    StreamCapture capture_;
};

// Where a port's run writes what has no place in the station's output.
#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

}  // namespace kv::station
