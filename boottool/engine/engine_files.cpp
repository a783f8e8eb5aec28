// The Code File and Data/EEP File choices: load, CRC text, EEPROM window
// check, image log.
#include <cstdio>

#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"

namespace kv::boot {

OpResult BootEngine::SelectCodeFile(const WindowFields& choices, const std::string& path, bool writeLog) {
    return selectFile(FileButton::Code, choices, path, writeLog);
}

OpResult BootEngine::SelectDataFile(const WindowFields& choices, const std::string& path, bool writeLog) {
    return selectFile(FileButton::Data, choices, path, writeLog);
}

// The path and its extension are stored before the extension check, so a refused file still shows
// in its field. The CRC text is refreshed from the image even after a failed load.
OpResult BootEngine::selectFile(FileButton button, const WindowFields& choices, const std::string& path,
                                bool writeLog) {
    const bool code = button == FileButton::Code;
    session_.Adopt(choices);
    if (path.empty()) {
        session_.WriteFields();
        return OpResult::failed(Failure::Cancelled, "");
    }
    const std::string ext = FileExtension(path);
    (code ? session_.fields.codePath : session_.fields.dataPath) = path;
    (code ? session_.codeFileExtension : session_.dataFileExtension) = ext;
    if (!ExtensionAccepted(button, ext)) {
        const OpResult r = fail(Failure::Refused, code ? text::kSelectHexBin : text::kSelectHex, BoxOwner::Application);
        session_.WriteFields();
        return r;
    }
    OpResult result;
    {
        std::lock_guard<std::mutex> g(session_.imageMutex);
        FirmwareImage& image = code ? session_.codeImage : session_.dataImage;
        const LoadResult loaded = LoadImageFile(button, path, image, ext);
        // A failed load sets the result, but the window check and the field update still run.
        if (!loaded) result = fail(Failure::File, loaded.message, BoxOwner::Application);
        (code ? session_.fields.codeCrcText : session_.fields.dataCrcText) = crcText(image.crcValue);
        // A data image is logged only when it fits the chip's EEPROM window.
        const OpResult window = code ? OpResult::done() : checkEepromWindow(image);
        if (!window) {
            effects_.messageBox(text::kEepromFormatError, BoxOwner::Application, Severity::Error);
            // A load failure keeps precedence; the window failure becomes the result only after a
            // good load.
            if (result) result = window;
        } else if (writeLog) {
            const LoadResult log = code ? WriteCodeLog(image, workingFolder_) : WriteDataLog(image, workingFolder_);
            // A log failure becomes the result only after an otherwise good selection; otherwise
            // it is shown in a box alone.
            if (!log && result) result = fail(Failure::File, log.message, BoxOwner::Application);
            else if (!log) effects_.messageBox(log.message, BoxOwner::Application, Severity::Error);
        }
    }
    session_.WriteFields();
    return result;
}

// Every rule must accept the image, and the first violation returns. The end is computed in 64
// bits so entrance plus size cannot wrap. Example: window [0, 0x400), entrance 0x3F0, size 0x20
// gives end 0x410, which exceeds 0x400; the message shows 0x3F0, 0x40F and 0x3FF. With no rules
// the image passes.
OpResult BootEngine::checkEepromWindow(const FirmwareImage& image) {
    const EepromRules rules = EepromRulesFor(session_.selectedModel(), session_.bootFamily());
    for (int i = 0; i < rules.count; ++i) {
        const EepromRule& rule = *rules.rules[i];
        if (image.entrance < rule.windowLow || image.entrance >= rule.windowHigh)
            return fail(Failure::File, rule.addressMessage, BoxOwner::MainWindow);
        if (image.size > rule.sizeLimit) return fail(Failure::File, text::kEepromSizeError, BoxOwner::MainWindow);
        // A start inside the window is not enough: the words past its end
        // would go to addresses outside the EEPROM.
        const uint64_t end = uint64_t{image.entrance} + image.size;
        if (end > rule.windowHigh) {
            char message[200];
            std::snprintf(message, sizeof message, text::kEepromEndErrorFormat,
                          static_cast<unsigned long long>(image.entrance), static_cast<unsigned long long>(end - 1),
                          static_cast<unsigned long long>(rule.windowHigh - 1));
            return fail(Failure::File, message, BoxOwner::MainWindow);
        }
    }
    return OpResult::done();
}

}  // namespace kv::boot
