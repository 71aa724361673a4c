// Users of the user library, kept through the accounts platform's password helpers.
#include "suite/Usergate/UserStore.h"

#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/sandbox.h"
#include "platform/base/secrets.h"
#include "suite/Usergate/Usergate.h"

namespace usergate {

namespace {

// The cost of the file's hashes: the iterations of its first entry, else what a new hash costs.
uint32_t FileHashIterations(const std::filesystem::path& file) {
    constexpr std::string_view kMark = "pbkdf2-sha256$";
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(kMark);
        if (at == std::string::npos) continue;
        const char* first = line.data() + at + kMark.size();
        uint32_t iterations = 0;
        const auto [end, error] = std::from_chars(first, line.data() + line.size(), iterations);
        if (error == std::errc() && end != first && *end == '$' && iterations > 0) return iterations;
    }
    return 200000;
}

// A hash of a random password at the file's cost. A name that is not in the file is checked against it,
// so that it answers no sooner than a known name with a wrong password: the time of an answer tells
// nothing about which names exist.
std::string StandInHash(const std::filesystem::path& file) {
    static std::mutex mutex;
    static std::map<uint32_t, std::string> made;
    const uint32_t iterations = FileHashIterations(file);
    std::lock_guard lock(mutex);
    std::string& hash = made[iterations];
    if (hash.empty()) {
        unsigned char random[16] = {};
        platform::RandomBytes(random, sizeof random);
        hash = platform::HashPassword(std::string_view(reinterpret_cast<const char*>(random), sizeof random),
                                      iterations);
    }
    return hash;
}

// The same work as a check of a known name, for a name that is refused.
void CheckAgainstStandIn(const std::filesystem::path& file, std::string_view password) {
    platform::VerifyPassword(password, StandInHash(file));
}

}  // namespace

std::filesystem::path UserFilePath() {
    // The folder is made (and checked) on the way: the state root's owner's alone, one another account
    // made in its place set aside, so that nobody else can put a file of theirs where the users lie.
    const std::string path = platform::StatePath("Usergate/users");
    return path.empty() ? std::filesystem::path() : std::filesystem::path(path);
}

bool AddUser(const std::filesystem::path& file, std::string_view name, uint16_t group,
             std::string_view password) {
    if (name.empty() || name.size() > kUsergateTextBytes || password.empty()) return false;
    const std::string hash = platform::HashPassword(password);
    if (hash.empty()) return false;
    if (file.empty()) return false;
    std::error_code ec;
    if (!std::filesystem::exists(file.parent_path(), ec))
        std::filesystem::create_directories(file.parent_path(), ec);
    return platform::WriteAccountEntry(file, name, std::to_string(group) + ":" + hash);
}

std::optional<uint16_t> CheckUser(const std::filesystem::path& file, std::string_view name,
                                  std::string_view password) {
    if (name.empty()) {
        CheckAgainstStandIn(file, password);
        return std::nullopt;
    }
    const std::optional<std::string> entry = platform::ReadPasswordEntry(file, name);
    const size_t colon = entry ? entry->find(':') : std::string::npos;
    if (colon == std::string::npos) {
        CheckAgainstStandIn(file, password);
        return std::nullopt;
    }
    unsigned group = 0;
    const char* first = entry->data();
    const auto [end, error] = std::from_chars(first, first + colon, group);
    if (error != std::errc() || end != first + colon || group > 0xFFFF) return std::nullopt;
    if (!platform::VerifyPasswordRemembered(password, std::string_view(*entry).substr(colon + 1)))
        return std::nullopt;
    return static_cast<uint16_t>(group);
}

}  // namespace usergate
