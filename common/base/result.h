// What an engine operation gives back, in all three tools: the kind of its
// end (the tool's own enum, whose first enumerator `None` means success) and
// the message the user was shown for it (empty on success).
//
// Each tool names its kinds in one constant table and exposes it as
// `const char* KindName(Kind)` in the enum's namespace ("ok" for None); the
// command lines print that name as "result" and records store it.
#pragma once

#include <string>
#include <utility>

namespace kv {

template <class Kind>
struct Result {
    Kind failure = Kind::None;
    std::string message;

    bool ok() const { return failure == Kind::None; }
    explicit operator bool() const { return ok(); }

    // The kind's stable name, "ok" on success.
    const char* name() const { return KindName(failure); }

    static Result done() { return {}; }
    static Result failed(Kind kind, std::string text) {
        Result r;
        r.failure = kind;
        r.message = std::move(text);
        return r;
    }
};

}  // namespace kv
