// Image information logs: a hex dump of the image and its entrance, size and
// CRC, written to a time-stamped file in the "log" folder.
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "boottool/image/firmware_image.h"
#include "common/base/hex_text.h"

namespace kv::boot {
namespace {

// What differs between the code log and the data log.
struct LogLayout {
    // Filled with the two-digit year, month, day, hour, minute and second, in that order, then
    // appended to the log folder path, so the leading slash acts as the separator.
    const char* fileName;  // printf form of "/<prefix>_20YY_MM_DD__HH_MM_SS.log"
    const char* header;
    const char* entranceLine;
    const char* runEntranceLine;  // nullptr: the log has no such line
    const char* sizeLine;
    const char* crcLine;
};

// Only the code log has a run entrance line. The CRC line prints four hex digits; the other value
// lines print eight.
constexpr LogLayout kCodeLog{
    "/Code_20%.2d_%.2d_%.2d__%.2d_%.2d_%.2d.log",
    "---------- Code Information -----------",
    "Code Entrance:      0x%.8X \r\n",
    "Code Run Entrance:  0x%.8X \r\n",
    "Code Size:          0x%.8X \r\n",
    "Code CRC Value:     0x%.4X \r\n",
};

// The run entrance format is nullptr here, so LogText leaves that line out of the data log.
constexpr LogLayout kDataLog{
    "/Data_20%.2d_%.2d_%.2d__%.2d_%.2d_%.2d.log",
    "---------- Data Information -----------",
    "Data Entrance:  0x%.8X \r\n",
    nullptr,
    "Data Size:      0x%.8X \r\n",
    "Data CRC Value:  0x%.4X \r\n",
};

constexpr char kOpenLogError[] = "Open log file error!";
constexpr char kWriteLogError[] = "Write log file error!";

// snprintf returns the length it wanted, or a negative number on error. The count is clamped to
// 0..63, so a longer line is cut to the 63 characters actually stored and an error appends
// nothing.
void AppendLine(std::string& out, const char* format, unsigned value) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, format, value);
    out.append(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
}

// Builds the log body in a fixed order: image bytes as hex rows of 16, a blank line, the header,
// then entrance, the optional run entrance, size and CRC.
std::string LogText(const FirmwareImage& image, const LogLayout& layout) {
    // The dump never runs past the buffer, even if size is larger than kImageBufferSize.
    const size_t dumped = std::min<size_t>(image.size, kImageBufferSize);
    std::string out;
    // Reserves two characters per byte, CR LF per row plus the blank line, and 256 for the header
    // and value lines.
    out.reserve(dumped * 2 + (dumped / 16 + 1) * 2 + 256);
    const uint8_t* bytes = image.buffer.get();
    // Example: a size of 0x1234 (4660) bytes gives 291 rows of 16 bytes and a last row of 4.
    for (size_t offset = 0; offset < dumped; offset += 16) {
        // stop keeps the last, shorter row from reading past the dumped bytes.
        const size_t stop = std::min(offset + 16, dumped);
        for (size_t i = offset; i < stop; ++i) kv::AppendHexByte(out, bytes[i]);
        out += "\r\n";
    }
    out += "\r\n";
    out += layout.header;
    out += "\r\n";
    AppendLine(out, layout.entranceLine, image.entrance);
    if (layout.runEntranceLine != nullptr) {
        AppendLine(out, layout.runEntranceLine, image.runEntrance);
    }
    AppendLine(out, layout.sizeLine, image.size);
    AppendLine(out, layout.crcLine, image.crcValue);
    return out;
}

LoadResult WriteLog(const FirmwareImage& image, const LogLayout& layout, const std::string& workingFolder,
                    const std::tm& when, std::string* writtenPath) {
    // An empty working folder means the process's current directory. The error_code overload of
    // current_path reports failure instead of throwing.
    std::string folder = workingFolder;
    if (folder.empty()) {
        std::error_code error;
        folder = std::filesystem::current_path(error).string();
    }
    folder += "/log";
#ifdef _WIN32
    ::_mkdir(folder.c_str());  // an existing folder is fine; any other failure shows when opening
#else
    ::mkdir(folder.c_str(), 0777);  // an existing folder is fine; any other failure shows when opening
#endif

    char name[128];
    // tm_year counts from 1900, so subtracting 100 leaves the two digits printed after the literal
    // 20. tm_mon counts from 0, hence the +1.
    std::snprintf(name, sizeof name, layout.fileName, when.tm_year + 1900 - 2000, when.tm_mon + 1, when.tm_mday,
                  when.tm_hour, when.tm_min, when.tm_sec);
    // With "ab" mode, a second log of the same layout written within the same second is appended
    // to the same file.
    const std::string path = folder + name;

    // Binary append: the content carries its CR LF line ends itself.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    // A folder that mkdir could not create shows up here as an open failure.
    if (file == nullptr) {
        return LoadResult{false, kOpenLogError};
    }
    // The text is built only after the file has opened.
    const std::string text = LogText(image, layout);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The file is closed even when the write fell short. A failing fclose also counts as a write
    // error, because fclose flushes the buffered bytes.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        return LoadResult{false, kWriteLogError};
    }
    // writtenPath may be nullptr. It is set only when both the write and the close succeeded.
    if (writtenPath != nullptr) {
        *writtenPath = path;
    }
    return LoadResult{true, {}};
}

// local is zero-initialised before localtime_r fills it from the current time.
std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

}  // namespace

// These give the log text without touching the file system.
std::string CodeLogText(const FirmwareImage& image) { return LogText(image, kCodeLog); }
std::string DataLogText(const FirmwareImage& image) { return LogText(image, kDataLog); }

// This overload takes the time from the caller, so the file name is predictable.
LoadResult WriteCodeLog(const FirmwareImage& image, const std::string& workingFolder, const std::tm& when,
                        std::string* writtenPath) {
    return WriteLog(image, kCodeLog, workingFolder, when, writtenPath);
}

LoadResult WriteDataLog(const FirmwareImage& image, const std::string& workingFolder, const std::tm& when,
                        std::string* writtenPath) {
    return WriteLog(image, kDataLog, workingFolder, when, writtenPath);
}

// This overload stamps the file with the local time at the moment of the call.
LoadResult WriteCodeLog(const FirmwareImage& image, const std::string& workingFolder, std::string* writtenPath) {
    return WriteLog(image, kCodeLog, workingFolder, LocalNow(), writtenPath);
}

LoadResult WriteDataLog(const FirmwareImage& image, const std::string& workingFolder, std::string* writtenPath) {
    return WriteLog(image, kDataLog, workingFolder, LocalNow(), writtenPath);
}

}  // namespace kv::boot
