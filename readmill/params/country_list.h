// The country table of the library: up to 200 countries, each named everywhere by its index (its
// number in Readmill.dat). Filled once at start-up; every lookup takes the table's own lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/base/locks.h"

namespace readmill {

struct CountryEntry {
    std::wstring name;         // folder name below the country folder root; empty: empty slot
    std::wstring displayName;  // caption shown to users
    uint32_t engineVer = 0;
};

class CountryList {
  public:
    static constexpr int kMaxCountries = 200;
    static constexpr size_t kMaxNameChars = 259;

    bool IsValid(int index) const;
    std::wstring GetName(int index) const;
    std::wstring GetDisplayName(int index) const;
    uint32_t GetEngineVer(int index) const;
    int FindByName(const std::wstring& name) const;
    int FindByDisplayName(const std::wstring& displayName) const;

    // One more than the highest index filled.
    int Count() const;
    // Fills slot `index` and raises the count to index + 1; texts are cut to 259 characters.
    bool SetSlot(int index, const std::wstring& name, const std::wstring& displayName, uint32_t engineVer);

    platform::CriticalSection& Lock() const { return lock_; }

  private:
    bool InRange(int index) const { return index >= 0 && index < count_; }

    mutable platform::CriticalSection lock_;
    int count_ = 0;
    std::array<CountryEntry, kMaxCountries> slots_{};
};

}  // namespace readmill
