// Secrets: random bytes and GUID texts from the kernel, salted password hashes (PBKDF2-HMAC-SHA256) checked
// in constant time, and password files that keep one hash per account name in an owner-only file. A password
// is never stored, logged or shown; only its hash leaves this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Fills the buffer from getrandom; false when the kernel cannot supply the bytes.
bool RandomBytes(void* buffer, size_t size);

// A new random GUID, "%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X" (the third group lower case),
// from the kernel's random bytes; empty when the kernel cannot supply them. The text may serve as a
// credential (a client key), so it is never made from a guessable source.
std::wstring FormatGuidText();

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a fresh 16-byte salt; empty on failure.
std::string HashPassword(std::string_view password, uint32_t iterations = 200000);

// True when the password gives the stored hash; a malformed entry verifies nothing.
bool VerifyPassword(std::string_view password, std::string_view stored);

// VerifyPassword for a process that checks the same accounts again and again (one log-on per request):
// a pair of stored hash and password that verified once is remembered for this process as a keyed
// digest (a random key of the process; never the password), so the next check of that pair costs one
// digest instead of a full hash. A changed stored hash misses; a failed check is never remembered.
bool VerifyPasswordRemembered(std::string_view password, std::string_view stored);

// Sets the account's entry ("<name>:<hash>" per line) in the password file, creating the file owner-only
// (0600) and replacing it whole; the file is never reached through a link, and a root process reaches
// its folder only through folders of root's. A password file is taken only as the caller's own: one
// another account made (or a second name of another file) reads as empty and is set aside when the
// caller owns its folder. A name holding ':' or a line break is refused.
bool WritePasswordEntry(const std::filesystem::path& file, std::string_view name, std::string_view password);

// Sets the account's entry to "<name>:<value>" the same way; for files whose entries carry more than a
// hash (the value holds no line break).
bool WriteAccountEntry(const std::filesystem::path& file, std::string_view name, std::string_view value);

// The stored hash of an account; nothing when the file or the name is missing.
std::optional<std::string> ReadPasswordEntry(const std::filesystem::path& file, std::string_view name);

// The account's password checked against the file.
bool VerifyPasswordEntry(const std::filesystem::path& file, std::string_view name, std::string_view password);

}  // namespace platform
