// Users of the user library, kept through the accounts platform's password helpers.
#include "suite/Usergate/UserStore.h"

#include <charconv>
#include <string>

#include "platform/base/sandbox.h"
#include "platform/base/secrets.h"
#include "suite/Usergate/Usergate.h"

namespace usergate {

std::filesystem::path UserFilePath() {
    return std::filesystem::path(platform::StatePath("Usergate")) / "users";
}

bool AddUser(const std::filesystem::path& file, std::string_view name, uint16_t group,
             std::string_view password) {
    if (name.empty() || name.size() > kUsergateTextBytes || password.empty()) return false;
    const std::string hash = platform::HashPassword(password);
    if (hash.empty()) return false;
    std::filesystem::create_directories(file.parent_path());
    return platform::WriteAccountEntry(file, name, std::to_string(group) + ":" + hash);
}

std::optional<uint16_t> CheckUser(const std::filesystem::path& file, std::string_view name,
                                  std::string_view password) {
    if (name.empty()) return std::nullopt;
    const std::optional<std::string> entry = platform::ReadPasswordEntry(file, name);
    if (!entry) return std::nullopt;
    const size_t colon = entry->find(':');
    if (colon == std::string::npos) return std::nullopt;
    unsigned group = 0;
    const char* first = entry->data();
    const auto [end, error] = std::from_chars(first, first + colon, group);
    if (error != std::errc() || end != first + colon || group > 0xFFFF) return std::nullopt;
    if (!platform::VerifyPasswordRemembered(password, std::string_view(*entry).substr(colon + 1)))
        return std::nullopt;
    return static_cast<uint16_t>(group);
}

}  // namespace usergate
