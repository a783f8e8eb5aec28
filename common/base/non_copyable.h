#pragma once
// A base for classes that own a resource (a descriptor, a handle, a thread)
// and are meant to be neither copied nor moved: deriving from it deletes the
// copy operations, and with them the implicit move ones.

namespace kv {

class NonCopyable {
public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;

protected:
    NonCopyable() = default;
    ~NonCopyable() = default;
};

}  // namespace kv
