/*
 * Computes SHA-256 with libgcrypt, for a byte buffer or for a whole file streamed in 64 KiB
 * pieces. A small handle class initializes the library once and owns the digest context. Failures
 * show up as an empty digest or no result, never as an exception.
 */
#include "common/cli/sha256.h"

#include <gcrypt.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "common/base/hex_text.h"
#include "common/base/non_copyable.h"

namespace kv::cli {

namespace {

// libgcrypt wants gcry_check_version before any other call, once per process.
void InitGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        // Secure memory is switched off before initialization is declared finished.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

class Sha256 : NonCopyable {
public:
    Sha256() {
        InitGcrypt();
        // A failed open leaves md_ null: update then does nothing, finish returns an empty string,
        // and valid() lets callers tell this case apart.
        if (gcry_md_open(&md_, GCRY_MD_SHA256, 0) != 0) md_ = nullptr;
    }
    ~Sha256() {
        if (md_ != nullptr) gcry_md_close(md_);
    }

    bool valid() const { return md_ != nullptr; }
    void update(const uint8_t* data, size_t count) {
        // A zero count is skipped, so a null pointer with no bytes never reaches gcrypt.
        if (md_ != nullptr && count > 0) gcry_md_write(md_, data, count);
    }
    std::string finish() {
        if (md_ == nullptr) return {};
        const unsigned char* digest = gcry_md_read(md_, GCRY_MD_SHA256);
        // A SHA-256 digest is 32 bytes, hence 64 hex digits.
        return digest == nullptr ? std::string() : kv::HexBytes(digest, 32, 0, /*lower=*/true);
    }

private:
    gcry_md_hd_t md_ = nullptr;
};

}  // namespace

std::string Sha256Hex(const uint8_t* data, size_t count) {
    Sha256 sha;
    sha.update(data, count);
    return sha.finish();
}

std::optional<FileDigest> DigestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Sha256 sha;
    if (!sha.valid()) return std::nullopt;
    FileDigest digest;
    std::vector<char> buffer(64 * 1024);
    while (in) {
        // The last read is short and sets eof and fail, but gcount still reports its bytes, and
        // they are hashed before the loop test ends the loop; an empty file gives one zero-length
        // read and the digest of no data.
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const size_t n = static_cast<size_t>(in.gcount());
        sha.update(reinterpret_cast<const uint8_t*>(buffer.data()), n);
        digest.size += n;
    }
    // bad() marks a real read error, as opposed to the ordinary end of file.
    if (in.bad()) return std::nullopt;
    digest.sha256 = sha.finish();
    return digest;
}

}  // namespace kv::cli
