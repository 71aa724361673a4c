// One product's settings in the machine's registry: "software\<company>\<product>\<section>". Every
// level is opened with the right to create it, which only root has, so any other account reads
// nothing and gets the defaults, and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hostaid {

inline constexpr wchar_t kCompany[] = L"Sentrivon";

class SettingsKey {
  public:
    SettingsKey(std::wstring company, std::wstring product)
        : company_(std::move(company)), product_(std::move(product)) {}

    // The section's key path when it could be opened (created when missing), else nothing.
    std::optional<std::wstring> GetSectionKey(std::wstring_view section) const;
    // A string of the section "General"; empty when the key or the value is missing. The text ends at
    // its first NUL.
    std::wstring GetProfileString(std::wstring_view value) const;
    // A DWORD of a section; the fallback when the key or the value is missing.
    uint32_t GetDword(std::wstring_view section, std::wstring_view value, uint32_t fallback) const;
    // Writes a DWORD into the section "HostVyrWebServerPort"; true when written.
    bool WriteProfileInt(std::wstring_view value, uint32_t data) const;

  private:
    std::wstring company_;
    std::wstring product_;
};

}  // namespace hostaid
