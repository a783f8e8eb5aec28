/*
 * Turns typed hex text or a CMD text file into frames, writes each one through the engine's link,
 * reads the reply and shows it as hex on the debug page. Both operations hold the engine's
 * controls for their whole run and take the link's exchange lock for each write and read, using
 * the session's tx and rx buffers. A failed write or read shows the UART error, closes the port
 * and reports HungUp or Port according to the link's last status. Parse errors are shown and
 * reported as Refused before anything is sent.
 */
#include "boottool/engine/debug_console.h"
#include "common/base/hex_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"
#include "boottool/image/firmware_image.h"

namespace kv::boot {

namespace {

bool isScriptBlank(char c) { return c == ' ' || c == '\t'; }
bool isComment(char c) { return c == '/' || c == '\\'; }

// Formats lineNumber into the given message format; the buffer cuts the result to 159 characters.
std::string lineMessage(const char* format, int lineNumber) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, lineNumber);
    return buf;
}

}  // namespace

size_t ParseFrameText(const std::string& text, uint8_t* out, size_t cap, std::string& error) {
    error.clear();
    for (char c : text) {
        // The whole text is checked before any byte is parsed, so one bad character anywhere
        // refuses it with nothing written to out.
        if (c != ' ' && kv::HexDigitValue(c) < 0) {
            error = text::kBadCharacter;
            return 0;
        }
    }
    size_t count = 0;
    size_t i = 0;
    const size_t n = text.size();
    auto skipSpaces = [&] {
        while (i < n && text[i] == ' ') ++i;
    };
    for (;;) {
        skipSpaces();
        // An empty or all-space text reaches this point with no byte parsed: count 0 and no error.
        if (i == n) return count;
        const int high = kv::HexDigitValue(text[i++]);
        skipSpaces();
        if (i == n) {
            error = text::kOddDigits;
            return 0;
        }
        const int low = kv::HexDigitValue(text[i++]);
        if (count >= cap) {
            error = text::kFrameTooLong;
            return 0;
        }
        // Spaces may split a pair, so "A A D8" gives 0xAA 0xD8; the cap is checked before writing,
        // so out never receives more than cap bytes.
        out[count++] = static_cast<uint8_t>((high * 16 + low) & 0xFF);
        if (i == n) return count;
    }
}

std::string FrameLengthText(const std::string& text) {
    // The bytes Send CMD writes: two hex digits each, blanks between them not
    // counted.
    size_t digits = 0;
    for (char c : text)
        if (kv::HexDigitValue(c) >= 0) ++digits;
    // An odd digit count rounds down: "AAD" shows 1.
    return std::to_string(digits / 2);
}

ScriptLine ParseScriptLine(const std::string& line, int lineNumber, uint8_t* buf, size_t cap) {
    ScriptLine r;
    size_t i = 0;
    const size_t n = line.size();
    auto skipBlanks = [&] {
        while (i < n && isScriptBlank(line[i])) ++i;
    };
    auto error = [&](const char* format) {
        r.kind = ScriptLine::Kind::Error;
        r.count = 0;
        r.errorText = lineMessage(format, lineNumber);
        return r;
    };
    for (;;) {
        skipBlanks();
        // Comment characters are recognised only where a first digit is expected; everything after
        // them is ignored.
        if (i == n || isComment(line[i])) break;
        const char c0 = line[i++];
        skipBlanks();
        if (i == n) {
            // A lone character on the line sends nothing; after a byte it is an odd digit.
            if (r.count == 0) break;
            return error(text::kScriptOddFormat);
        }
        if (r.count > 0 && isComment(line[i])) break;  // the lone first digit is dropped
        const char c1 = line[i++];
        const uint8_t byte = HexPairValue(c0, c1);
        // Only the first pair is checked against 0xAA; e.g. "AA 01 // x" gives two bytes, while
        // "01 AA" gives an error naming the line.
        if (r.count == 0 && byte != 0xAA) return error(text::kScriptFirstByteFormat);
        if (r.count >= cap) return error(text::kScriptTooLongFormat);
        buf[r.count++] = byte;
    }
    // A line of blanks or a comment alone yields Nothing, which RunScript skips without sending.
    r.kind = r.count > 0 ? ScriptLine::Kind::Command : ScriptLine::Kind::Nothing;
    return r;
}

std::string FormatReply(const uint8_t* sentFrame, size_t sentCount, const uint8_t* reply, size_t n) {
    size_t first = 0;
    size_t last = n;  // one past
    // The sentCount test guarantees that sentFrame[3] exists. For such frames the first three
    // reply bytes and the last one are dropped: n = 10 shows bytes 3 to 8, and an n of 3 or less
    // shows only the line end.
    if (sentCount > 3 && sentFrame[1] == 0xAF && (sentFrame[3] == 0x03 || sentFrame[3] == 0x06)) {
        first = 3;
        last = n >= 1 ? n - 1 : 0;
    }
    std::string out = kv::HexBytes(reply + first, last > first ? last - first : 0);
    out += "\r\n";
    return out;
}

DebugConsole::DebugConsole(BootEngine& engine, DebugPageEffects& page) : engine_(engine), page_(page) {}

void DebugConsole::OnFrameTextChanged(const std::string& frameText) { page_.setTxLengthText(FrameLengthText(frameText)); }

void DebugConsole::OnClearData() {
    replyText_.clear();
    page_.setReplyText(replyText_);
}

OpResult DebugConsole::exchangeFailed() {
    // The link status is read before the port is closed, to tell a hang-up from another port
    // failure.
    const bool hungUp = engine_.link().lastStatus() == kv::port::Status::Disconnected;
    engine_.effects().messageBox(text::kUartError, BoxOwner::Page, Severity::Error);
    engine_.link().ClosePort();
    return OpResult::failed(hungUp ? Failure::HungUp : Failure::Port, text::kUartError);
}

OpResult DebugConsole::refuse(const std::string& message) {
    engine_.effects().messageBox(message, BoxOwner::Page, Severity::Error);
    return OpResult::failed(Failure::Refused, message);
}

OpResult DebugConsole::SendCmd(const std::string& frameText) {
    // The hold also covers refusals; it ends when busy is destroyed, on any return.
    ControlBoard::Scope busy(engine_.controls());
    replyText_.clear();
    page_.setReplyText(replyText_);
    BootSession& s = engine_.session();
    BootLink& link = engine_.link();
    BootEffects& fx = engine_.effects();

    uint8_t frame[512];
    std::string error;
    const size_t n = ParseFrameText(frameText, frame, sizeof frame, error);
    if (!error.empty()) {
        // Nothing was sent, so there is nothing to wait for.
        return refuse(error);
    }

    // Parsing happens before the lock, so a refused frame never takes the link.
    auto lock = link.LockExchange();
    std::memcpy(s.txFrame.data(), frame, n);
    // A verify frame gets that command's longer read limit; the default is restored after a
    // successful read.
    if (n >= 2 && frame[1] == kCmdVerify) link.SetReadTimeout(CommandInfo(kCmdVerify).readLimitMs);
    if (n > 0) {
        fx.frame(true, s.txFrame.data(), n);
        if (!link.WriteBytes(s.txFrame.data(), static_cast<int>(n))) return exchangeFailed();
    }
    s.rxFrame.fill(0);
    uint32_t got = 0;
    if (!link.ReadSome(s.rxFrame.data(), static_cast<int>(s.rxFrame.size()), got)) return exchangeFailed();
    fx.frame(false, s.rxFrame.data(), got);
    replyText_ = FormatReply(s.txFrame.data(), n, s.rxFrame.data(), got);
    page_.setReplyText(replyText_);
    page_.setRxLengthText(std::to_string(got));
    link.SetReadTimeout(kDefaultReadLimitMs);
    return OpResult::done();
}

OpResult DebugConsole::RunScript(const std::string& path) {
    ControlBoard::Scope busy(engine_.controls());
    replyText_.clear();
    page_.setReplyText(replyText_);
    BootSession& s = engine_.session();
    BootLink& link = engine_.link();
    BootEffects& fx = engine_.effects();

    if (path.empty()) return refuse(text::kSelectCmdText);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        engine_.effects().messageBox(text::kOpenCmdTextError, BoxOwner::Page, Severity::Error);
        return OpResult::failed(Failure::File, text::kOpenCmdTextError);
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t total = content.size();
    // The bar moves one step per 16 bytes of file. A 34-byte file with three 10-character lines
    // and CR LF ends gives barEnd 2, with consumed reaching 10, 22 and 34.
    const int barEnd = static_cast<int>(total / 16);
    fx.setProgressRange(0, barEnd);
    s.SetProgressPosition(0);
    fx.setPageStatus(text::kExecutingByStep);

    // Every failure path moves the bar to its end before returning the result.
    auto stop = [&](OpResult r) {
        s.SetProgressPosition(barEnd);
        return r;
    };

    // Every line of the file is run, whatever its line ends; `consumed` only
    // moves the bar (two bytes counted per line end, as for CR LF).
    size_t consumed = 0;
    int lineNumber = 0;
    size_t pos = 0;
    while (pos < total) {
        size_t eol = content.find('\n', pos);
        const size_t next = eol == std::string::npos ? total : eol + 1;
        if (eol == std::string::npos) eol = total;
        std::string line = content.substr(pos, eol - pos);
        // The file is opened in binary, so the CR of a CR LF end is stripped here rather than by
        // the stream.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = next;
        ++lineNumber;
        consumed += line.size() + (lineNumber > 1 ? 2 : 0);
        // Empty lines still count toward lineNumber and the bar, so error messages name the line
        // as it stands in the file.
        if (line.empty()) continue;

        uint8_t buf[512];
        const ScriptLine parsed = ParseScriptLine(line, lineNumber, buf, sizeof buf);
        if (parsed.kind == ScriptLine::Kind::Error) {
            return stop(refuse(parsed.errorText));
        }
        if (parsed.kind == ScriptLine::Kind::Command) {
            auto lock = link.LockExchange();
            std::memcpy(s.txFrame.data(), buf, parsed.count);
            fx.frame(true, s.txFrame.data(), parsed.count);
            if (!link.WriteBytes(s.txFrame.data(), static_cast<int>(parsed.count))) return stop(exchangeFailed());
            std::fill_n(s.rxFrame.begin(), 512, 0);
            uint32_t got = 0;
            if (!link.ReadSome(s.rxFrame.data(), 512, got)) return stop(exchangeFailed());
            fx.frame(false, s.rxFrame.data(), got);
            // The length shown comes from reply byte 2 plus 4, not from the byte count read; byte
            // 2 = 0x05 gives 9.
            const size_t n = static_cast<size_t>(s.rxFrame[2]) + 4;
            replyText_ += FormatReply(s.txFrame.data(), parsed.count, s.rxFrame.data(), n);
            page_.setReplyText(replyText_);
            page_.setRxLengthText(std::to_string(n));
        }
        // The min covers files with bare LF ends, where counting two bytes per line end runs past
        // total.
        s.SetProgressPosition(static_cast<int>(std::min(consumed, total) / 16));
    }
    fx.setPageStatus(text::kCmdTextComplete);
    return OpResult::done();
}

}  // namespace kv::boot
