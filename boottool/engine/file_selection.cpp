/*
 * Chooses a firmware loader from a file's extension through a table of exact-match rules, one row
 * per button and extension. ruleFor returns the first row with the same button and extension.
 * ExtensionAccepted only asks whether such a row exists. LoadImageFile uses the row's hex flag to
 * pick the BIN or HEX loader. Mixed-case extensions such as "Hex" match no row and are refused.
 */
#include "boottool/engine/file_selection.h"

#include "boottool/engine/boot_texts.h"

namespace kv::boot {

namespace {

// Which loader an extension selects, per button; anything not listed is refused.
struct ExtensionRule {
    FileButton button;
    const char* extension;
    bool hex;
};

constexpr ExtensionRule kExtensionRules[] = {
    {FileButton::Code, "hex", true}, {FileButton::Code, "HEX", true}, {FileButton::Code, "bin", false},
    {FileButton::Code, "BIN", false}, {FileButton::Data, "hex", true}, {FileButton::Data, "HEX", true},
};

// Linear scan over six rows; nullptr means the button refuses the extension.
const ExtensionRule* ruleFor(FileButton button, const std::string& extension) {
    for (const ExtensionRule& rule : kExtensionRules) {
        if (rule.button == button && extension == rule.extension) return &rule;
    }
    return nullptr;
}

}  // namespace

std::string FileExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder, not the file name: "dir.v2/readme" gives an
    // empty extension, while "a/b.hex" gives "hex".
    if (dot == std::string::npos || dot < nameStart) return {};
    return path.substr(dot + 1);
}

bool ExtensionAccepted(FileButton button, const std::string& extension) {
    return ruleFor(button, extension) != nullptr;
}

LoadResult LoadImageFile(FileButton button, const std::string& path, FirmwareImage& image,
                         const std::string& extension) {
    if (const ExtensionRule* rule = ruleFor(button, extension)) {
        if (!rule->hex) return LoadBinImage(path, image);
        return LoadHexImage(path, image, button == FileButton::Code ? HexKind::Code : HexKind::Data);
    }
    // No loader ran, so the image is left as it was; the message depends only on the button.
    LoadResult refused;
    refused.message = button == FileButton::Code ? text::kSelectHexBin : text::kSelectHex;
    return refused;
}

}  // namespace kv::boot
