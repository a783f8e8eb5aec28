// Erase, Verify, Run App and Auto Download.
#include <algorithm>

#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"

namespace kv::boot {

namespace {

// What was appended to the status text since it had `from` characters, without
// its line ends: the text of a chip's failure answer.
std::string appendedSince(const std::string& status, size_t from) {
    std::string t = from < status.size() ? status.substr(from) : std::string();
    t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '\r' || c == '\n'; }), t.end());
    const size_t first = t.find_first_not_of(' ');
    const size_t last = t.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
}

}  // namespace

// Erase is refused only after the exchange lock is taken and the reply buffer is cleared. A failed
// code erase returns at once. A failed EEPROM erase is only stored in the result, so the reply is
// still interpreted and the fields are still written back.
OpResult BootEngine::EraseSelected(const WindowFields& choices) {
    ControlBoard::Scope busy(controls_);
    const WindowFields f = session_.Adopt(choices);
    uint32_t dataEntrance;
    {
        std::lock_guard<std::mutex> g(session_.imageMutex);
        // The data image's entrance is copied under imageMutex, so the EEPROM erase rules compare
        // against one stable value without holding the image lock through the exchange.
        dataEntrance = session_.dataImage.entrance;
    }
    auto lock = link_->LockExchange();
    // Zeroing the first 512 reply bytes means InterpretReply later sees only what this operation
    // put there, not an earlier exchange's answer.
    std::fill_n(session_.rxFrame.begin(), 512, 0);
    if (!f.codeSelected && !f.dataSelected && !f.eepromSelected)
        return fail(Failure::Refused, text::kSelectDataTypes, BoxOwner::MainWindow);
    if (f.codeSelected && !session_.SendCommand(kCmdErase, nullptr, 0)) return exchangeFailed();
    // The data area has no erase command: the step reports as done.
    if (f.dataSelected) session_.rxFrame[1] = kCmdErase;
    session_.AppendStatus(text::kErasing);
    OpResult result;
    // When EEPROM is not selected, the result stays as default-constructed.
    if (f.eepromSelected) result = eraseEeprom(dataEntrance);
    session_.InterpretReply();
    apply(EngineChange::Erased);
    session_.WriteFields();
    return result;
}

// Each rule's erase entries run in order. Entries with code 0 are skipped. An entry with a nonzero
// whenHigh runs only when the entrance lies in [whenLow, whenHigh): with 0x100 and 0x200, an
// entrance of 0x200 is skipped. The address goes out as 4 little-endian bytes, and the first
// failed send stops every later entry.
OpResult BootEngine::eraseEeprom(uint32_t dataEntrance) {
    const EepromRules rules = EepromRulesFor(session_.selectedModel(), session_.bootFamily());
    for (int i = 0; i < rules.count; ++i) {
        for (const EepromErase& e : rules.rules[i]->erases) {
            if (e.code == 0) continue;
            if (e.whenHigh != 0 && (dataEntrance < e.whenLow || dataEntrance >= e.whenHigh)) continue;
            uint8_t data[4];
            PutLe32(data, e.address);
            if (!session_.SendCommand(e.code, data, sizeof data)) return exchangeFailed();
        }
    }
    return OpResult::done();
}

// verifyPassed is reset before the exchange, so only InterpretReply of this very answer can set
// it. A send that fails applies VerifyLost instead of VerifyAnswered.
OpResult BootEngine::VerifyImage(const WindowFields& choices) {
    ControlBoard::Scope busy(controls_);
    session_.Adopt(choices);
    apply(EngineChange::VerifyStarted);
    session_.AppendStatus(text::kVerifying);
    session_.verifyPassed = false;
    auto lock = link_->LockExchange();
    std::fill_n(session_.rxFrame.begin(), 512, 0);
    if (!session_.SendCommand(kCmdVerify, nullptr, 0)) {
        apply(EngineChange::VerifyLost);
        return exchangeFailed();
    }
    // The status length before the reply is interpreted; appendedSince then returns exactly the
    // text InterpretReply added, which becomes the failure message.
    const size_t before = session_.statusText().size();
    session_.InterpretReply();
    apply(EngineChange::VerifyAnswered);
    session_.WriteFields();
    if (session_.verifyPassed) return OpResult::done();
    return OpResult::failed(Failure::Chip, appendedSince(session_.statusText(), before));
}

// Byte 3 of the run reply decides success. The automatic path closes the port and sets
// cancelConnect, so it reads nothing further. The manual path collects up to a full frame of the
// application's first output within 3000 ms, then restores the default read timeout.
OpResult BootEngine::runApplication(bool automatic) {
    ControlBoard::Scope busy(controls_);
    session_.AppendStatus(text::kRunning);
    auto lock = link_->LockExchange();
    if (!session_.SendCommand(kCmdRun, nullptr, 0)) return exchangeFailed();
    const bool started = session_.rxFrame[3] == 0;
    if (started) {
        if (automatic) {
            link_->ClosePort();
            session_.cancelConnect = true;
            apply(EngineChange::Idle);
            connectState_ = ConnectState::Idle;
        } else {
            apply(EngineChange::AppRunning);
        }
        clearDtr();
    }
    session_.InterpretReply();
    const OpResult result = started ? OpResult::done() : OpResult::failed(Failure::Chip, text::kAppRunError);
    // The automatic path returns here, before any read of the application's output.
    if (automatic) {
        session_.WriteFields();
        return result;
    }
    // What the started application writes to its UART in its first moments.
    session_.rxFrame.fill(0);
    link_->SetReadTimeout(3000);
    uint32_t got = 0;
    link_->ReadSome(session_.rxFrame.data(), static_cast<int>(session_.rxFrame.size()), got);
    if (got > 0) {
        effects_.frame(false, session_.rxFrame.data(), got);
        // The text ends at the first zero byte or at got, whichever comes first; the buffer was
        // zeroed above. With got 10 and a zero at index 6, six characters are appended.
        const size_t len = std::min<size_t>(
            got, static_cast<size_t>(std::find(session_.rxFrame.begin(), session_.rxFrame.end(), 0) -
                                     session_.rxFrame.begin()));
        session_.AppendStatus(std::string(text::kLineEnd) +
                              std::string(reinterpret_cast<const char*>(session_.rxFrame.data()), len));
        session_.ShowStatus();
    }
    link_->SetReadTimeout(kDefaultReadLimitMs);
    session_.WriteFields();
    return result;
}

OpResult BootEngine::RunApplication(const WindowFields& choices) {
    session_.Adopt(choices);
    return runApplication(false);
}

OpResult BootEngine::RunApplicationAuto() { return runApplication(true); }

// Each image is loaded into a local copy, and its fit is checked only when the load succeeds. A
// file that fails to load passes here; the download's own reload then fails on it.
OpResult BootEngine::precheckImages(const WindowFields& f) {
    const std::string& codeExt = session_.codeFileExtension;
    const std::string& dataExt = session_.dataFileExtension;
    if (f.codeSelected) {
        FirmwareImage image;
        if (LoadImageFile(FileButton::Code, f.codePath, image, codeExt.empty() ? FileExtension(f.codePath) : codeExt)) {
            if (OpResult r = checkCodeFits(image); !r) return r;
        }
    }
    if (f.eepromSelected) {
        FirmwareImage image;
        if (LoadImageFile(FileButton::Data, f.dataPath, image, dataExt.empty() ? FileExtension(f.dataPath) : dataExt)) {
            if (OpResult r = checkEepromWindow(image); !r) return r;
        }
    }
    return OpResult::done();
}

// The refusals and the precheck run before the busy scope and AutoStarted, so a refused run
// changes no control state. Erase, download and verify each apply AutoStopped on failure. The
// final run uses the choices adopted here, because RunApplicationAuto adopts none.
OpResult BootEngine::AutoDownload(const WindowFields& choices) {
    const WindowFields f = session_.Adopt(choices);
    if (OpResult r = refuseMissingChoices(f); !r) return r;
    // Images that do not fit (a code image reaching into its closing record,
    // an EEPROM image outside its window) are refused before the erase; one
    // that does not load fails in the download as before.
    if (OpResult r = precheckImages(f); !r) return r;
    ControlBoard::Scope busy(controls_);
    apply(EngineChange::AutoStarted);
    auto stopEarly = [this](OpResult r) {
        apply(EngineChange::AutoStopped);
        return r;
    };
    if (OpResult r = EraseSelected(f); !r) return stopEarly(r);
    if (OpResult r = downloadChosen(f); !r) return stopEarly(r);
    if (OpResult r = VerifyImage(f); !r) return stopEarly(r);
    return RunApplicationAuto();
}

}  // namespace kv::boot
