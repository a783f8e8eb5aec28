#include "boottool/cli/status_printer.h"

namespace kv::boot::cli {

std::string StatusPrinter::translate(const std::string& text, size_t from) {
    std::string out;
    out.reserve(text.size() - from);
    size_t i = from;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 == text.size()) break;  // hold it: the LF may come with the next text
            if (text[i + 1] == '\n') continue;  // CR LF -> LF
        }
        out.push_back(c);
    }
    emitted_ = i;
    if (!out.empty()) atLineStart_ = out.back() == '\n';
    return out;
}

std::string StatusPrinter::update(const std::string& statusText) {
    const bool extends = statusText.size() >= known_.size() &&
                         statusText.compare(0, known_.size(), known_) == 0;
    std::string out;
    if (extends) {
        out = translate(statusText, emitted_);
    } else {
        // Replaced: what was held back belonged to the old text.
        if (!atLineStart_) out.push_back('\n');
        atLineStart_ = true;
        out += translate(statusText, 0);
    }
    known_ = statusText;
    return out;
}

std::string StatusPrinter::finish() {
    // A held-back CR ends its line; a text that ends inside a line gets its line
    // ended so that whatever the shell prints next starts on a line of its own.
    emitted_ = known_.size();
    if (atLineStart_) return {};
    atLineStart_ = true;
    return "\n";
}

}  // namespace kv::boot::cli
