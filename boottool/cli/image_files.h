// Loading a firmware file the way the Code File and Data/EEP File buttons do:
// the loader is chosen by the file's extension, compared case-sensitively.
#pragma once

#include <string>

#include "firmware_image.h"

namespace kv::boot::cli {

enum class FileButton { Code, Data };

// The extension as the file dialog reports it: the text after the last dot of
// the file name, case kept; empty when the name has no dot.
std::string FileExtension(const std::string& path);

// Code: "hex"/"HEX" -> HEX loader (kind Code), "bin"/"BIN" -> BIN loader, other
// extensions "Please select hex/bin file!". Data: "hex"/"HEX" -> HEX loader
// (kind Data), other extensions "Plese select HEX file !". On failure the
// message is the one the user sees and the image is unchanged.
LoadResult LoadImageFile(FileButton button, const std::string& path, FirmwareImage& image);

// The information block of an image log (header and information lines,
// without the hex dump), CR LF line ends as in the log.
std::string ImageInformation(const std::string& logText);

}  // namespace kv::boot::cli
