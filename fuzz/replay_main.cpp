// Stand-in for libFuzzer's driver in ordinary builds: runs every file given
// (or every file of every folder given) through the target once. Used by the
// corpus replay tests, so that the seeds and every input a fuzzing run ever
// found are checked again by `make test`, and the targets keep compiling with
// the project's own compiler.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool runFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of its own, so that reading past the input is caught by the sanitizers.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        struct stat st {};
        if (::stat(arg.c_str(), &st) != 0) {
            std::fprintf(stderr, "missing: %s\n", arg.c_str());
            return 2;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (!runFile(arg)) return 2;
            ++files;
            continue;
        }
        DIR* dir = ::opendir(arg.c_str());
        if (!dir) return 2;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!runFile(arg + "/" + name)) return 2;
            ++files;
        }
    }
    std::printf("%d inputs replayed\n", files);
    return files > 0 ? 0 : 2;
}
