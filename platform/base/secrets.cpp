// Random GUID texts, password hashing through libcrypto's PBKDF2 and constant-time comparison; password files
// used through their folder's descriptor, taken only as the caller's own, and written beside themselves and
// renamed into place, so a reader never sees half a file.
#include "platform/base/secrets.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "platform/base/fileio.h"
#include "platform/base/openat_safe.h"
#include "platform/base/text.h"

namespace platform {
namespace {

// Makes and checks salted password hashes and keeps them as "name:value" lines in a file.
// HashPassword writes the text scheme$iterations$salt$hash that VerifyPassword takes apart;
// WritePasswordEntry stores it through WriteAccountEntry, and VerifyPasswordEntry finds it again
// through ReadPasswordEntry. VerifyPasswordRemembered spares the slow derivation for pairs that
// already verified in this process. RandomBytes supplies the salts, the GUID texts and the key of
// the remembered pairs.
constexpr char kScheme[] = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
// Also the one hash length VerifyPassword accepts, so entries stored with another length stop
// verifying when this changes.
constexpr size_t kHashBytes = 32;

std::string Hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Reads what Hex writes, lower-case digits only: "4f" becomes 4 << 4 | 15 = 79. Empty text, an odd
// length or another character gives nothing.
std::optional<std::vector<unsigned char>> Unhex(std::string_view text) {
    if (text.size() % 2 != 0 || text.empty()) return std::nullopt;
    std::vector<unsigned char> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = text[i + j];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= unsigned(c - 'a' + 10);
            else
                return std::nullopt;
        }
        out.push_back(static_cast<unsigned char>(value));
    }
    return out;
}

bool Derive(std::string_view password, const unsigned char* salt, size_t saltSize, uint32_t iterations,
            unsigned char* out, size_t outSize) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(saltSize), static_cast<int>(iterations), EVP_sha256(),
                             static_cast<int>(outSize), out) == 1;
}

// Password files are small; a larger one is no password file of ours.
constexpr size_t kMaxPasswordFileBytes = 1u << 20;

// The folder that holds `file`, opened once: for root only through folders of root's (never a link another
// account could have placed, see openat_safe.h), for another account as its path leads.
int OpenHolder(const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path absolute = file.is_absolute() ? file : std::filesystem::absolute(file, ec);
    // The file is later named relative to its folder, so a path without a last component, such as
    // "/a/", is refused.
    if (ec || !absolute.has_filename()) {
        errno = EINVAL;
        return -1;
    }
    const std::filesystem::path holder = absolute.parent_path();
    if (::geteuid() == 0) return OpenFolderNoFollow(holder);
    return ::open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The bytes of this account's own password file in the open folder; empty when it is missing, and when
// what stands there is not this account's own plain file (another account's file is never taken for it).
std::string ReadSmallFileAt(int folder, const std::filesystem::path& file) {
    std::string bytes;
    // A read that does not end in Ok leaves no partial text behind; callers see the same empty
    // text as for a missing file.
    if (ReadOwnFileAt(folder, file.filename().string(), kMaxPasswordFileBytes, bytes, file.string()) !=
        FileRead::Ok)
        bytes.clear();
    return bytes;
}

std::string ReadSmallFile(const std::filesystem::path& file) {
    const int folder = OpenHolder(file);
    if (folder < 0) return {};
    std::string bytes = ReadSmallFileAt(folder, file);
    ::close(folder);
    return bytes;
}

}  // namespace

bool RandomBytes(void* buffer, size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on from
    // where it stopped. After a false return the buffer may be partly filled and must not be used.
    while (size > 0) {
        const ssize_t n = getrandom(p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::wstring FormatGuidText() {
    uint8_t b[16];
    if (!RandomBytes(b, sizeof b)) return {};
    // The low four bits stay random and the high four become 0100: 0xAB turns into 0x4B, so the
    // third group begins with 4.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4 (random)
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // standard variant
    // Put together from the highest byte down, so bytes 12 34 56 78 print as 12345678 on a host of
    // either byte order.
    unsigned long data1 =
        (unsigned long)b[0] << 24 | (unsigned long)b[1] << 16 | (unsigned long)b[2] << 8 | b[3];
    unsigned data2 = unsigned(b[4]) << 8 | b[5];
    unsigned data3 = unsigned(b[6]) << 8 | b[7];
    return FormatW(L"%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, b[8], b[9],
                   b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string HashPassword(std::string_view password, uint32_t iterations) {
    // The salt is new on each call, so hashing one password twice gives two different texts;
    // compare through VerifyPassword, not by text.
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    // Zero iterations, no random bytes or a failed derivation give an empty text, which
    // WritePasswordEntry takes as failure.
    if (iterations == 0 || !RandomBytes(salt, sizeof salt) ||
        !Derive(password, salt, sizeof salt, iterations, hash, sizeof hash))
        return {};
    std::string out = std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt, sizeof salt) +
                      "$" + Hex(hash, sizeof hash);
    // A plain memset of a buffer about to go out of scope could be optimised away; this call is
    // not.
    OPENSSL_cleanse(hash, sizeof hash);
    return out;
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
    std::vector<std::string> parts;
    std::string field;
    std::istringstream in{std::string(stored)};
    while (std::getline(in, field, '$')) parts.push_back(field);
    if (parts.size() != 4 || parts[0] != kScheme) return false;
    // Text that does not start with a number yields 0, which the check below refuses.
    const unsigned long iterations = std::strtoul(parts[1].c_str(), nullptr, 10);
    const auto salt = Unhex(parts[2]);
    const auto expected = Unhex(parts[3]);
    // The upper limit bounds the time one stored line can cost and keeps the count within the
    // narrower integer types it is cast to. The hash length must match because the comparison
    // reads kHashBytes from both sides.
    if (iterations == 0 || iterations > 10'000'000 || !salt || !expected || expected->size() != kHashBytes)
        return false;
    unsigned char hash[kHashBytes];
    if (!Derive(password, salt->data(), salt->size(), static_cast<uint32_t>(iterations), hash, sizeof hash))
        return false;
    const bool same = CRYPTO_memcmp(hash, expected->data(), kHashBytes) == 0;
    OPENSSL_cleanse(hash, sizeof hash);
    return same;
}

namespace {

// The pairs that verified in this process, as digests keyed with a random key of the process.
class RememberedPairs {
  public:
    static constexpr size_t kLimit = 256;  // forgotten all at once beyond this

    // The pair's digest; false when the process has no key (no random bytes).
    bool Digest(std::string_view password, std::string_view stored, std::string& out) {
        if (!ready_) return false;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        // The stored text is part of the message, so a pair remembered under an old hash no longer
        // matches once the entry changes. The zero byte marks the border: without it "ab" with "c"
        // and "a" with "bc" would give one digest.
        std::string message(stored);
        message.push_back('\0');
        message.append(password);
        const bool done = HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
                               &size) != nullptr;
        // The message holds the password in plain form, so it is wiped before the result is looked
        // at, on success and failure alike.
        OPENSSL_cleanse(message.data(), message.size());
        if (!done) return false;
        out.assign(reinterpret_cast<const char*>(digest), size);
        return true;
    }
    bool Contains(const std::string& digest) {
        std::lock_guard<std::mutex> hold(lock_);
        return pairs_.count(digest) != 0;
    }
    void Add(const std::string& digest) {
        std::lock_guard<std::mutex> hold(lock_);
        // With 256 digests held, the next Add empties the set and leaves one. A forgotten pair
        // costs just one more full verification.
        if (pairs_.size() >= kLimit) pairs_.clear();
        pairs_.insert(digest);
    }
    static RememberedPairs& Instance() {
        static RememberedPairs pairs;
        return pairs;
    }

  private:
    // Members are initialised in the order of their declaration, so key_ must stay declared before
    // ready_; the other way round, its zero initialiser would wipe the random key.
    RememberedPairs() : ready_(RandomBytes(key_.data(), key_.size())) {}
    std::array<unsigned char, 32> key_{};
    bool ready_;
    std::mutex lock_;
    std::unordered_set<std::string> pairs_;
};

}  // namespace

bool VerifyPasswordRemembered(std::string_view password, std::string_view stored) {
    RememberedPairs& remembered = RememberedPairs::Instance();
    std::string digest;
    const bool keyed = remembered.Digest(password, stored, digest);
    if (keyed && remembered.Contains(digest)) return true;
    // Only successes are remembered, so a wrong password pays for the full derivation each time.
    // Without a key, right ones do too.
    if (!VerifyPassword(password, stored)) return false;
    if (keyed) remembered.Add(digest);
    return true;
}

bool WritePasswordEntry(const std::filesystem::path& file, std::string_view name, std::string_view password) {
    // A ':' in the name would move the point where readers split the line, and a line break would
    // start a second entry. Tested here as well, before time is spent on hashing.
    if (name.empty() || name.find_first_of(":\r\n") != std::string_view::npos) {
        errno = EINVAL;
        return false;
    }
    const std::string hash = HashPassword(password);
    if (hash.empty()) return false;
    return WriteAccountEntry(file, name, hash);
}

bool WriteAccountEntry(const std::filesystem::path& file, std::string_view name, std::string_view value) {
    // The value may contain ':', because readers split at the first one.
    if (name.empty() || name.find_first_of(":\r\n") != std::string_view::npos ||
        value.find_first_of("\r\n") != std::string_view::npos) {
        errno = EINVAL;
        return false;
    }
    // One descriptor serves the read and the replacement, so both act in the same folder even if
    // its path is renamed in between.
    const int folder = OpenHolder(file);
    if (folder < 0) return false;
    std::string kept;
    std::istringstream lines(ReadSmallFileAt(folder, file));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        // Drops each line with this name and keeps the rest, including lines without a colon.
        // Setting a to 3 in "a:1", "b:2" leaves "b:2", "a:3". The whole name is compared, so "ann"
        // does not touch "anna:".
        if (colon == std::string::npos || std::string_view(line).substr(0, colon) != name)
            kept += line + "\n";
    }
    kept += std::string(name) + ":" + std::string(value) + "\n";
    // A new owner-only file of its own, renamed into place in the folder opened above.
    const bool ok = ReplaceFileAt(folder, file.filename().string(), kept, 0600, std::nullopt);
    // close may change errno, so the replacement's own error is kept for the caller.
    const int err = errno;
    ::close(folder);
    errno = err;
    return ok;
}

std::optional<std::string> ReadPasswordEntry(const std::filesystem::path& file, std::string_view name) {
    std::istringstream lines(ReadSmallFile(file));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        // The first matching line wins, and all after its first colon is the value: "a:b:c" gives
        // "b:c" for a.
        if (colon != std::string::npos && std::string_view(line).substr(0, colon) == name)
            return line.substr(colon + 1);
    }
    return std::nullopt;
}

bool VerifyPasswordEntry(const std::filesystem::path& file, std::string_view name,
                         std::string_view password) {
    // Does not use the remembered pairs, so each check of a well-formed entry runs the full
    // derivation.
    const std::optional<std::string> stored = ReadPasswordEntry(file, name);
    return stored && VerifyPassword(password, *stored);
}

}  // namespace platform
