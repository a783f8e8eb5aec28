// Turns the successive whole status texts the engine shows into the bytes a
// terminal should receive: only what was appended since the last call, with the
// window's CR LF line ends written as LF. A text that does not continue the last
// one (the engine replaced it) is printed whole on a fresh line.
#pragma once

#include <cstddef>
#include <string>

namespace kv::boot::cli {

class StatusPrinter {
public:
    // The bytes to write for the new status text (may be empty).
    std::string update(const std::string& statusText);
    // The line end owed at the end of the run (a held-back CR, or a last line
    // without its line end); empty when the output already ends a line.
    std::string finish();
    // Whether what was written so far ends a line.
    bool atLineStart() const { return atLineStart_; }

private:
    std::string translate(const std::string& text, size_t from);

    std::string known_;    // the last status text seen
    size_t emitted_ = 0;   // bytes of known_ written out (a held-back CR is not)
    bool atLineStart_ = true;
};

}  // namespace kv::boot::cli
