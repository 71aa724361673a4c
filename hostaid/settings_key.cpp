// The registry side of a product's settings (see settings_key.h).
#include "hostaid/settings_key.h"

#include <unistd.h>

#include "platform/registry/registry.h"

namespace hostaid {

namespace reg = platform::registry;

// Reads and writes a product's values in the machine's registry, each time through GetSectionKey,
// which opens the section's key and creates it when absent. Without root or a usable key it gives
// nothing; the readers then return the empty text or the caller's fallback, so lack of access
// looks the same as a missing value.
std::optional<std::wstring> SettingsKey::GetSectionKey(std::wstring_view section) const {
    if (::geteuid() != 0) return std::nullopt;  // the levels open with create access, root's alone
    const std::wstring path = L"software\\" + company_ + L"\\" + product_ + L"\\" + std::wstring(section);
    if (!reg::CreateKey(reg::Hive::LocalMachine, path, reg::KeyLifetime::Persistent)) return std::nullopt;
    return path;
}

std::wstring SettingsKey::GetProfileString(std::wstring_view value) const {
    const std::optional<std::wstring> key = GetSectionKey(L"General");
    if (!key) return {};
    std::wstring text = reg::ReadString(reg::Hive::LocalMachine, *key, value).value_or(L"");
    // Cuts at the first nul, so that no stored terminator ends up inside a path built from the
    // text.
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}

uint32_t SettingsKey::GetDword(std::wstring_view section, std::wstring_view value, uint32_t fallback) const {
    const std::optional<std::wstring> key = GetSectionKey(section);
    if (!key) return fallback;
    return reg::ReadDword(reg::Hive::LocalMachine, *key, value).value_or(fallback);
}

// Writes to one fixed section, whatever the value's name; false means that the key could not be
// opened or the write failed.
bool SettingsKey::WriteProfileInt(std::wstring_view value, uint32_t data) const {
    const std::optional<std::wstring> key = GetSectionKey(L"HostVyrWebServerPort");
    return key && reg::WriteDword(reg::Hive::LocalMachine, *key, value, data);
}

}  // namespace hostaid
