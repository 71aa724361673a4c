// Registry values kept in one private-profile file per hive (see registry.h). Values carry their type
// as a prefix ("sz:" or "dword:"), so a string is never read as a number or the other way round.
#include "platform/registry/registry.h"

#include <filesystem>

#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"

namespace platform::registry {
namespace {

constexpr std::wstring_view kString = L"sz:";
constexpr std::wstring_view kDword = L"dword:";

std::filesystem::path HiveFile(Hive hive) {
    return RuntimePath(hive == Hive::LocalMachine ? "registry/HKLM.ini" : "registry/HKCU.ini");
}

// "Software\\A\\B" and "\\Software\\A\\B\\" name the same key.
std::wstring KeySection(std::wstring_view key) {
    while (!key.empty() && key.front() == L'\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == L'\\') key.remove_suffix(1);
    return std::wstring(key);
}

std::optional<std::wstring> Raw(Hive hive, std::wstring_view key, std::wstring_view name) {
    static const std::wstring kMissing(1, L'\x1');  // no stored value can hold this character
    std::wstring value = IniReadString(HiveFile(hive), KeySection(key), name, kMissing);
    if (value == kMissing) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::wstring> ReadString(Hive hive, std::wstring_view key, std::wstring_view name) {
    std::optional<std::wstring> raw = Raw(hive, key, name);
    if (!raw || raw->rfind(kString, 0) != 0) return std::nullopt;
    return raw->substr(kString.size());
}

std::optional<uint32_t> ReadDword(Hive hive, std::wstring_view key, std::wstring_view name) {
    std::optional<std::wstring> raw = Raw(hive, key, name);
    if (!raw || raw->rfind(kDword, 0) != 0) return std::nullopt;
    const long long v = ParseLeadingInt(std::wstring_view(*raw).substr(kDword.size()), -1);
    if (v < 0 || v > 0xffffffffll) return std::nullopt;
    return static_cast<uint32_t>(v);
}

bool WriteString(Hive hive, std::wstring_view key, std::wstring_view name, std::wstring_view value) {
    const std::wstring stored = std::wstring(kString) + std::wstring(value);
    return IniWriteString(HiveFile(hive), KeySection(key), name, stored.c_str());
}

bool WriteDword(Hive hive, std::wstring_view key, std::wstring_view name, uint32_t value) {
    const std::wstring stored = std::wstring(kDword) + std::to_wstring(value);
    return IniWriteString(HiveFile(hive), KeySection(key), name, stored.c_str());
}

bool DeleteValue(Hive hive, std::wstring_view key, std::wstring_view name) {
    return IniDeleteKey(HiveFile(hive), KeySection(key), name);
}

}  // namespace platform::registry
