// Lookups of the country table (see country_list.h).
#include "readmill/params/country_list.h"

#include <mutex>

namespace readmill {

// A slot below the count can still be empty, because skipped countries leave gaps: with slots 0
// and 2 filled, Count() is 3 and slot 1 is not valid.
bool CountryList::IsValid(int index) const {
    std::lock_guard guard(lock_);
    return InRange(index) && !slots_[index].name.empty();
}

// Returns a copy made under the lock, so the text stays good if the slot is filled again.
std::wstring CountryList::GetName(int index) const {
    std::lock_guard guard(lock_);
    return InRange(index) ? slots_[index].name : std::wstring();
}

std::wstring CountryList::GetDisplayName(int index) const {
    std::lock_guard guard(lock_);
    return InRange(index) ? slots_[index].displayName : std::wstring();
}

uint32_t CountryList::GetEngineVer(int index) const {
    std::lock_guard guard(lock_);
    return InRange(index) ? slots_[index].engineVer : 0;
}

// The lowest index wins when a name occurs twice; the comparison is exact, case included.
int CountryList::FindByName(const std::wstring& name) const {
    std::lock_guard guard(lock_);
    for (int i = 0; i < count_; ++i)
        if (slots_[i].name == name) return i;
    return -1;
}

int CountryList::FindByDisplayName(const std::wstring& displayName) const {
    std::lock_guard guard(lock_);
    for (int i = 0; i < count_; ++i)
        if (slots_[i].displayName == displayName) return i;
    return -1;
}

int CountryList::Count() const {
    std::lock_guard guard(lock_);
    return count_;
}

bool CountryList::SetSlot(int index, const std::wstring& name, const std::wstring& displayName,
                          uint32_t engineVer) {
    // InRange() would not do here: it tests against the count, which does not yet cover a new
    // slot.
    if (index < 0 || index >= kMaxCountries) return false;
    std::lock_guard guard(lock_);
    slots_[index].name = name.substr(0, kMaxNameChars);
    slots_[index].displayName = displayName.substr(0, kMaxNameChars);
    slots_[index].engineVer = engineVer;
    // The count only grows: filling slot 5 and then slot 2 leaves it at 6.
    if (count_ < index + 1) count_ = index + 1;
    return true;
}

}  // namespace readmill
