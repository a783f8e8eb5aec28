// Download and its worker: the code image with its closing record, the data
// image, the EEPROM image.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"

namespace kv::boot {

// The checks run in this order and the first one wins. Data and EEPROM share dataPath, so either
// one fails on an empty data path.
OpResult BootEngine::refuseMissingChoices(const WindowFields& f) {
    if (!f.codeSelected && !f.dataSelected && !f.eepromSelected)
        return fail(Failure::Refused, text::kSelectDataType, BoxOwner::MainWindow);
    if (f.codeSelected && f.codePath.empty())
        return fail(Failure::Refused, text::kSelectCodeFile, BoxOwner::Application);
    if (f.dataSelected && f.dataPath.empty())
        return fail(Failure::Refused, text::kSelectDataFile, BoxOwner::Application);
    if (f.eepromSelected && f.dataPath.empty())
        return fail(Failure::Refused, text::kSelectEepromFile, BoxOwner::Application);
    return OpResult::done();
}

// Both spans are half-open, so spans that only touch pass. Example: an image at 0 with size 0x1000
// covers [0, 0x1000); a record at 0x0FF0 starts inside it and the image is refused. An image
// starting at 0x1000 would pass.
OpResult BootEngine::checkCodeFits(const FirmwareImage& image) {
    // The chip keeps the closing record's 16 bytes at infoAddress, after the
    // image's blocks: an image reaching into them loses its bytes there. Only
    // a model or family rule gives the record its place; without one the
    // address is whatever an earlier connection left (or zero) and says
    // nothing about this chip.
    if (!infoRecordPlaced_.load() || image.size == 0) return OpResult::done();
    const uint64_t imageLow = image.entrance;
    const uint64_t imageHigh = imageLow + image.size;
    const uint64_t recordLow = session_.infoAddress.load();
    const uint64_t recordHigh = recordLow + kClosingRecordStoredSize;
    if (imageHigh <= recordLow || recordHigh <= imageLow) return OpResult::done();
    char message[200];
    std::snprintf(message, sizeof message, text::kCodeOverlapsRecordFormat,
                  static_cast<unsigned long long>(imageLow), static_cast<unsigned long long>(imageHigh - 1),
                  static_cast<unsigned long long>(recordLow), static_cast<unsigned long long>(recordHigh - 1));
    return fail(Failure::File, message, BoxOwner::Application);
}

// Both files are reread from disk under imageMutex, so the download sends what is on disk now and
// the shown CRCs match it. Each failure appends a status line of kDownloading followed by the
// step's failure text.
OpResult BootEngine::reloadForDownload(const WindowFields& f, Selection sel) {
    std::string codeExt = session_.codeFileExtension;
    std::string dataExt = session_.dataFileExtension;
    // A path typed by hand has no stored extension: the path's own is taken.
    if (codeExt.empty()) codeExt = FileExtension(f.codePath);
    if (dataExt.empty()) dataExt = FileExtension(f.dataPath);

    auto failed = [this](OpResult r, const char* failText) {
        session_.AppendStatus(std::string(text::kDownloading) + failText + text::kLineEnd);
        session_.ShowStatus();
        return r;
    };

    std::lock_guard<std::mutex> g(session_.imageMutex);
    if (sel.code) {
        const LoadResult r = LoadImageFile(FileButton::Code, f.codePath, session_.codeImage, codeExt);
        if (!r) return failed(fail(Failure::File, r.message, BoxOwner::Application), text::kCodeFail);
        session_.fields.codeCrcText = crcText(session_.codeImage.crcValue);
        session_.WriteFields();
        if (OpResult fits = checkCodeFits(session_.codeImage); !fits) return failed(fits, text::kCodeFail);
    }
    // Data and EEPROM load the same file into dataImage; the EEPROM fail text is chosen only when
    // data is not selected.
    if (sel.data || sel.eeprom) {
        const char* failText = sel.data ? text::kDataFail : text::kEepromFail;
        const LoadResult r = LoadImageFile(FileButton::Data, f.dataPath, session_.dataImage, dataExt);
        if (!r) return failed(fail(Failure::File, r.message, BoxOwner::Application), failText);
        session_.fields.dataCrcText = crcText(session_.dataImage.crcValue);
        session_.WriteFields();
        // The EEPROM window depends on the family the chip reported, which a
        // file chosen before the connection could not be checked against.
        if (sel.eeprom) {
            if (OpResult fits = checkEepromWindow(session_.dataImage); !fits) return failed(fits, failText);
        }
    }
    return OpResult::done();
}

OpResult BootEngine::DownloadSelected(const WindowFields& choices) {
    return downloadChosen(session_.Adopt(choices));
}

// downloadFinished is false during the run and true afterwards, whatever the outcome, except after
// a refusal, where it stays false. The transfer runs directly on the caller's thread. Refusals
// apply DownloadRefused instead of the done or failed changes.
OpResult BootEngine::downloadChosen(const WindowFields& f) {
    ControlBoard::Scope busy(controls_);
    apply(EngineChange::DownloadStarted);
    session_.downloadFinished = false;
    clearReplyBuffer();
    auto refuse = [this](OpResult r) {
        apply(EngineChange::DownloadRefused);
        return r;
    };
    if (OpResult r = refuseMissingChoices(f); !r) return refuse(r);
    const Selection sel{f.codeSelected, f.dataSelected, f.eepromSelected};
    if (OpResult r = reloadForDownload(f, sel); !r) return refuse(r);

    session_.AppendStatus(text::kDownloading);
    session_.ShowStatus();
    effects_.setFocus(ctl::PortList);
    session_.WriteFields();
    const OpResult result = BootDownloadThread(sel);
    session_.downloadFinished = true;
    return result;
}

// The progress range counts 16-byte units: a 0x1000-byte code image and a 0x200-byte data image
// give 0..288. The steps run code, then data, then EEPROM. The first failure appends its failure
// text and stops the rest; each success appends its own text.
OpResult BootEngine::BootDownloadThread(Selection sel) {
    std::lock_guard<std::mutex> images(session_.imageMutex);
    uint64_t total = 0;
    if (sel.code) total += session_.codeImage.size;
    if (sel.data || sel.eeprom) total += session_.dataImage.size;
    effects_.setProgressRange(0, static_cast<int>(total / 16));
    session_.SetProgressPosition(0);

    OpResult result;
    struct Step {
        bool selected;
        OpResult (BootEngine::*send)();
        const char* okText;
        const char* failText;
    };
    const Step steps[] = {
        {sel.code, &BootEngine::SendCodeImage, text::kCodeOk, text::kCodeFail},
        {sel.data, &BootEngine::SendDataImage, text::kDataOk, text::kDataFail},
        {sel.eeprom, &BootEngine::SendEepromImage, text::kEepromOk, text::kEepromFail},
    };
    for (const Step& s : steps) {
        if (!s.selected) continue;
        result = (this->*s.send)();
        if (!result) {
            session_.AppendStatus(s.failText);
            break;
        }
        session_.AppendStatus(s.okText);
        session_.ShowStatus();
    }
    // This change is applied whether or not any step ran.
    apply(result ? EngineChange::DownloadDone : EngineChange::DownloadFailed);
    session_.AppendStatus(text::kLineEnd);
    session_.ShowStatus();
    return result;
}

OpResult BootEngine::sendBlock(uint32_t address, const uint8_t* bytes, uint32_t n) {
    uint8_t data[4 + kBlockSize];
    const size_t length = encodeBlock(address, bytes, n, data);
    if (!session_.SendCommand(kCmdWriteBlock, data, length)) return exchangeFailed();
    return OpResult::done();
}

// The image goes out in kBlockSize chunks, with a shorter final one. Progress is added before each
// send and truncates to whole 16-byte units, so a final chunk under 16 bytes adds nothing.
OpResult BootEngine::sendBlocks(const FirmwareImage& image) {
    for (uint32_t offset = 0; offset < image.size; offset += kBlockSize) {
        const uint32_t n = std::min<uint32_t>(image.size - offset, kBlockSize);
        session_.AddProgress(static_cast<int>(n / 16));
        if (OpResult r = sendBlock(image.entrance + offset, image.buffer.get() + offset, n); !r) return r;
    }
    return OpResult::done();
}

// After the blocks, the closing record carries the info address, the entry point (entrance plus
// entryBase), the size and the CRC, sent with the same write-block command.
OpResult BootEngine::SendCodeImage() {
    const FirmwareImage& image = session_.codeImage;
    if (OpResult r = sendBlocks(image); !r) return r;
    uint8_t record[kClosingRecordSize];
    encodeClosingRecord({session_.infoAddress.load(), image.entrance + session_.entryBase.load(), image.size,
                         image.crcValue},
                        record);
    if (!session_.SendCommand(kCmdWriteBlock, record, sizeof record)) return exchangeFailed();
    return OpResult::done();
}

OpResult BootEngine::SendDataImage() { return sendBlocks(session_.dataImage); }

// The image is sent in chunks of up to kBlockSize, and each chunk is sent once per rule. A Words
// rule sends one 8-byte command per 4 bytes: the little-endian address, then the 4 data bytes. Any
// other rule sends the chunk as a block.
OpResult BootEngine::SendEepromImage() {
    const FirmwareImage& image = session_.dataImage;
    const EepromRules rules = EepromRulesFor(session_.selectedModel(), session_.bootFamily());
    uint32_t remaining = image.size;
    uint32_t address = image.entrance;
    uint32_t offset = 0;
    uint8_t data[8];
    while (remaining > 0) {
        const uint32_t n = std::min<uint32_t>(remaining, kBlockSize);
        session_.AddProgress(static_cast<int>(n / 16));
        for (int i = 0; i < rules.count; ++i) {
            const EepromRule& rule = *rules.rules[i];
            if (rule.write == EepromWrite::Words) {
                // The cleared address is kept for the following blocks.
                address &= ~rule.addressClearMask;
                for (uint32_t k = 0; k < n; k += 4) {
                    PutLe32(data, address + k);
                    std::memcpy(data + 4, image.buffer.get() + offset + k, 4);
                    if (!session_.SendCommand(kCmdEepromWord, data, 8)) return exchangeFailed();
                }
            } else if (OpResult r = sendBlock(address, image.buffer.get() + offset, n); !r) {
                return r;
            }
        }
        offset += n;
        address += n;
        remaining -= n;
    }
    return OpResult::done();
}

}  // namespace kv::boot
