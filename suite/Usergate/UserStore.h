// The user library's store: one owner-only file (0600) below the state root, one line per user,
// "<name>:<group>:<salted password hash>". Written whole and renamed into place by the accounts
// platform, so a reader never sees half a file; no user is built in. The file and its folder are the
// state root's owner's (root's at a site): a file or folder another account made there is never taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace usergate {

// "<state root>/Usergate/users", its folder made or checked on the way; empty when the state root or the
// folder is refused.
std::filesystem::path UserFilePath();

// Adds the user or replaces its group and password. Refuses an empty name, a name longer than 32
// bytes (the privilege block holds no more), one holding ':' or a line break, and an empty password.
bool AddUser(const std::filesystem::path& file, std::string_view name, uint16_t group,
             std::string_view password);

// The user's group when the password is right; nothing otherwise (missing file, user or bad entry).
std::optional<uint16_t> CheckUser(const std::filesystem::path& file, std::string_view name,
                                  std::string_view password);

}  // namespace usergate
