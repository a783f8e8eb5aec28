// A scratch folder for one test, removed with everything in it at the end.
#pragma once

#include <stdlib.h>
#ifdef _WIN32
#include <direct.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/base/non_copyable.h"

namespace kv::test_support {

class TempDir : NonCopyable {
public:
    explicit TempDir(const std::string& prefix = "kv-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
#ifdef _WIN32
        if (::_mktemp_s(pattern.data(), pattern.size() + 1) == 0 && ::_mkdir(pattern.c_str()) == 0) path_ = pattern;
#else
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }

    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }

    // Writes a file in the folder and returns its path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

}  // namespace kv::test_support
