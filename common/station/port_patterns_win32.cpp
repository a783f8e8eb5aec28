// Ports by name on Windows: "COM5", "COM*", "COM1?". The ports are the
// system's port list and its DOS device names; a watcher thread looks at
// them twice a second and at once when the system's COM port list changes.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

#include "common/port/port_list.h"
#include "common/port/win32_text.h"
#include "common/station/port_patterns.h"

namespace kv::station {
namespace {

using kv::port::win32::Narrow;
using kv::port::win32::Widen;

constexpr DWORD kLookMs = 500;
constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

bool hasWildcard(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

char folded(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Shell-style matching without regard to case: '*', '?', "[0-9]", "[!0]".
bool matches(const char* p, const char* s) {
    for (; *p != '\0'; ++p, ++s) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (*p == '\0') return true;
            for (; *s != '\0'; ++s)
                if (matches(p, s)) return true;
            return false;
        }
        if (*s == '\0') return false;
        if (*p == '[') {
            const char* q = p + 1;
            const bool negate = *q == '!' || *q == '^';
            if (negate) ++q;
            bool hit = false;
            const char* first = q;
            // A ']' straight after '[' or '[!' is a member of the set, not its end.
            while (*q != '\0' && (*q != ']' || q == first)) {
                // A range needs a character after '-' that is not ']': "[0-9]" tests 0 through 9,
                // while "[a-]" holds just 'a' and '-'.
                if (q[1] == '-' && q[2] != ']' && q[2] != '\0') {
                    hit = hit || (folded(*s) >= folded(q[0]) && folded(*s) <= folded(q[2]));
                    q += 3;
                } else {
                    hit = hit || folded(*s) == folded(*q);
                    ++q;
                }
            }
            if (*q != ']') {  // no closing bracket: a plain '['
                if (*s != '[') return false;
                continue;
            }
            // The set fails when its outcome equals negate: a hit under "[!0]" or a miss under
            // "[0]".
            if (hit == negate) return false;
            p = q;
            continue;
        }
        if (*p != '?' && folded(*p) != folded(*s)) return false;
    }
    return *s == '\0';
}

}  // namespace

bool nameMatches(const std::string& pattern, const std::string& name) { return matches(pattern.c_str(), name.c_str()); }

namespace {

bool isComName(const std::string& name) {
    // Exactly "COM" in any case followed by one or more digits and nothing else: "COM5" and
    // "com12" pass, "COM" and "COMX" fail.
    if (name.size() < 4 || folded(name[0]) != 'C' || folded(name[1]) != 'O' || folded(name[2]) != 'M') return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Every COM name the system knows now.
std::vector<std::string> comNames() {
    std::vector<std::string> names;
    // Starts from the port list and adds the DOS device names, so a name can appear twice;
    // matchingPorts collects into a set.
    for (const kv::port::PortInfo& p : kv::port::listPorts()) names.push_back(p.device);
    std::wstring buffer(16384, L'\0');
    // Up to four tries, growing the buffer fourfold from 16384 wide characters whenever the call
    // reports it too small; any other failure keeps only the port-list names.
    for (int tries = 0; tries < 4; ++tries) {
        const DWORD n = ::QueryDosDeviceW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n != 0) {
            // The result is a run of null-terminated names; an empty name, that is two nulls in a
            // row, or reaching n ends it.
            for (size_t at = 0; at < n && buffer[at] != L'\0';) {
                const size_t len = wcsnlen(buffer.data() + at, n - at);
                const std::string name = Narrow(buffer.data() + at, len);
                if (isComName(name)) names.push_back(name);
                at += len + 1;
            }
            break;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        buffer.resize(buffer.size() * 4);
    }
    return names;
}

// A name given without wildcards: there when the system can name its device.
bool deviceExists(const std::string& name) {
    wchar_t target[512];
    return ::QueryDosDeviceW(Widen(name).c_str(), target, 512) != 0;
}

}  // namespace

std::set<std::string> matchingPorts(const std::vector<std::string>& patterns) {
    std::set<std::string> found;
    std::vector<std::string> names;
    bool listed = false;
    for (const std::string& pattern : patterns) {
        if (!listed) {
            names = comNames();
            listed = true;
        }
        for (const std::string& name : names) {
            // With wildcards the system's spelling is kept; without them the pattern itself is
            // kept, so "com5" stays as typed.
            if (nameMatches(pattern, name)) found.insert(hasWildcard(pattern) ? name : pattern);
        }
        // A name without wildcards that the list missed still counts when QueryDosDeviceW resolves
        // it.
        if (!hasWildcard(pattern) && found.count(pattern) == 0 && deviceExists(pattern)) found.insert(pattern);
    }
    return found;
}

std::string patternFolder(const std::string& pattern) {
    const size_t slash = pattern.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : pattern.substr(0, slash);
}

struct PatternWatcher::Impl {
    std::vector<std::string> patterns;
    HANDLE changed = nullptr;  // manual reset: what the runner waits on
    HANDLE quit = nullptr;
    HANDLE listChanged = nullptr;
    HKEY key = nullptr;
    std::mutex goneMutex;
    std::set<std::string> gone;
    std::thread thread;

    ~Impl() {
        if (thread.joinable()) {
            ::SetEvent(quit);
            thread.join();
        }
        if (key != nullptr) ::RegCloseKey(key);
        for (HANDLE h : {changed, quit, listChanged})
            if (h != nullptr) ::CloseHandle(h);
    }

    // Compares each new match set with the last one; ports that dropped out go into gone under
    // goneMutex before changed is set, so a drain() woken by changed finds them.
    void run() {
        std::set<std::string> known = matchingPorts(patterns);
        for (;;) {
            // Registration is renewed every round because an asynchronous notification fires only
            // once; if renewal fails the key is closed and only the timed looks remain.
            if (key != nullptr &&
                ::RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                          listChanged, TRUE) != ERROR_SUCCESS) {
                ::RegCloseKey(key);
                key = nullptr;
            }
            const HANDLE events[2] = {quit, listChanged};
            const DWORD w = ::WaitForMultipleObjects(key != nullptr ? 2 : 1, events, FALSE, kLookMs);
            // Quit or a failed wait ends the thread; a timeout and a list change both lead to a
            // fresh look.
            if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) return;
            const std::set<std::string> now = matchingPorts(patterns);
            if (now == known) continue;
            {
                std::lock_guard<std::mutex> lock(goneMutex);
                for (const std::string& p : known)
                    if (now.count(p) == 0) gone.insert(p);
            }
            known = now;
            ::SetEvent(changed);
        }
    }
};

PatternWatcher::PatternWatcher() = default;
PatternWatcher::~PatternWatcher() = default;

bool PatternWatcher::start(const std::vector<std::string>& patterns, std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->patterns = patterns;
    impl->changed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    impl->quit = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // listChanged resets itself so each notification is taken once; changed is manual reset and
    // stays set until drain().
    impl->listChanged = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (impl->changed == nullptr || impl->quit == nullptr || impl->listChanged == nullptr) {
        error = "cannot watch ports";
        return false;
    }
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_NOTIFY | KEY_READ, &impl->key) != ERROR_SUCCESS)
        impl->key = nullptr;  // the regular looks remain
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    impl_ = std::move(impl);
    return true;
}

Waitable PatternWatcher::fd() const { return impl_ ? impl_->changed : nullptr; }

std::set<std::string> PatternWatcher::drain() {
    std::set<std::string> left;
    if (!impl_) return left;
    ::ResetEvent(impl_->changed);
    std::lock_guard<std::mutex> lock(impl_->goneMutex);
    left.swap(impl_->gone);
    return left;
}

}  // namespace kv::station
