// The debug page without its window: frames typed as hex, CMD text scripts
// (one frame per line), and the hex display of the replies. Bytes are sent
// exactly as given: no framing, no checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "boottool/engine/op_result.h"

namespace kv::boot {

class BootEngine;

// Typed frame text -> bytes in out (capacity cap). Blanks are spaces and may
// stand anywhere, also between the two digits of a byte. Returns the byte count;
// 0 with `error` set (the message to show) for an odd digit count, more than
// cap bytes, or a character that is neither a hex digit nor a space (a line
// break included). 0 with an empty error for a text without digits.
size_t ParseFrameText(const std::string& text, uint8_t* out, size_t cap, std::string& error);

// The frame length text shown beside the typed frame: the number of bytes Send
// CMD would write (hex digits / 2; blanks and other characters not counted).
std::string FrameLengthText(const std::string& text);

// One line of a CMD text.
struct ScriptLine {
    enum class Kind { Nothing, Command, Error };
    Kind kind = Kind::Nothing;
    size_t count = 0;       // bytes in the buffer (Command)
    std::string errorText;  // the message naming the line (Error)
};

// Parses one script line (without its line end) into buf (capacity cap).
// Blanks are spaces and tabs; '/' or '\' where a first digit is expected starts
// a comment; after the first byte one of them where a second digit is expected
// ends the command (the lone digit is dropped). The first byte must be 0xAA.
// lineNumber is used in the messages.
ScriptLine ParseScriptLine(const std::string& line, int lineNumber, uint8_t* buf, size_t cap);

// Reply display: upper-case hex pairs without separator, then CR LF. When byte
// 1 of the frame sent is 0xAF and byte 3 is 0x03 or 0x06, reply bytes 3 to n-2
// only.
std::string FormatReply(const uint8_t* sentFrame, size_t sentCount, const uint8_t* reply, size_t n);

// The page's own controls.
class DebugPageEffects {
public:
    virtual ~DebugPageEffects() = default;
    virtual void setReplyText(const std::string& text) = 0;    // 1015, the whole text
    virtual void setRxLengthText(const std::string& text) = 0; // 1079
    virtual void setTxLengthText(const std::string& /*text*/) {}  // 1043
};

// The page's operations, bound to an engine (its session's buffers and link).
// Messages (owner: the page), the progress bar and the status page's label go
// through the engine's BootEffects.
class DebugConsole {
public:
    DebugConsole(BootEngine& engine, DebugPageEffects& page);

    // Send CMD in normal mode: parse, write, read what comes (up to 4096 bytes),
    // show it. A frame whose second byte is 0xD8 waits up to 5000 ms, others up
    // to 2000 ms. Done when a reply was read.
    OpResult SendCmd(const std::string& frameText);
    // Send CMD in Text Mode: runs the CMD text at path line by line. Done when
    // the whole file was sent.
    OpResult RunScript(const std::string& path);

    // Frame text changed: the Tx length text.
    void OnFrameTextChanged(const std::string& frameText);
    // Clear Data: the reply text emptied.
    void OnClearData();

    const std::string& replyText() const { return replyText_; }

private:
    OpResult exchangeFailed();
    OpResult refuse(const std::string& message);

    BootEngine& engine_;
    DebugPageEffects& page_;
    std::string replyText_;
};

}  // namespace kv::boot
