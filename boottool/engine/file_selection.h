// Loading a firmware file the way the Code File and Data/EEP File buttons do:
// the loader is chosen by the file's extension, compared case-sensitively.
#pragma once

#include <string>

#include "boottool/image/firmware_image.h"

namespace kv::boot {

enum class FileButton { Code, Data };

// The extension as the file dialog reports it: the text after the last dot of
// the file name, case kept; empty when the name has no dot.
std::string FileExtension(const std::string& path);

// Whether the button accepts the extension ("hex"/"HEX", and for Code also "bin"/"BIN").
bool ExtensionAccepted(FileButton button, const std::string& extension);

// Code: "hex"/"HEX" -> HEX loader (kind Code), "bin"/"BIN" -> BIN loader, other
// extensions "Please select hex/bin file!". Data: "hex"/"HEX" -> HEX loader
// (kind Data), other extensions "Plese select HEX file !". On failure the
// message is the one the user sees and the image is unchanged.
LoadResult LoadImageFile(FileButton button, const std::string& path, FirmwareImage& image,
                         const std::string& extension);
inline LoadResult LoadImageFile(FileButton button, const std::string& path, FirmwareImage& image) {
    return LoadImageFile(button, path, image, FileExtension(path));
}

}  // namespace kv::boot
