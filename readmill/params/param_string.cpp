// Reader and editor of parameter strings, the item parsers and the shared export buffer.
#include "readmill/params/param_string.h"

#include <climits>
#include <cwchar>
#include <new>
#include <string>

#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "readmill/params/readmill_app.h"

namespace readmill {
namespace {

using std::wstring;

constexpr int kCountryNumber = 101;

// The rule numbers 160 to 165 pass this test too, so a caller that treats rules differently has to
// ask IsRuleNumber as well.
bool IsLaneNumber(int number) { return number >= 103 && number <= 165; }
bool IsRuleNumber(int number) { return number >= 160 && number <= 165; }

// Pads to three digits, so number 1 gives "(001:". The colon is part of the marker and keeps
// "(103:" from matching a longer number such as "(1030:".
wstring Marker(int number) { return platform::FormatW(L"(%03d:", number); }
// Lane 2 with country 5 gives "[2_(101:5)". The closing parenthesis keeps country 5 from matching
// a block of country 50.
wstring LaneHead(int lane, int country) { return platform::FormatW(L"[%d_(101:%d)", lane, country); }

// Resolves -1 to the default country and checks that the country is listed.
bool ResolveCountry(CReadmillApp& app, int& country) {
    // The reference hands the resolved country back, so callers of SetParamValue learn which
    // country a -1 stood for.
    if (country == -1) country = app.catalogue.DefaultValue(pos::kCountry);
    return app.countries.IsValid(country);
}

bool FreshBlock(CReadmillApp& app, int lane, int country, wstring& block) {
    std::wstring items(2048, L'\0');
    if (lane == -1) {
        app.BuildGlobalParamBlock(items.data(), static_cast<uint32_t>(items.size()), 4100);
        // Going through c_str() stops at the terminator; appending the string itself would carry
        // the unused zero characters of the 2048 into the block.
        block = L"[L_" + wstring(items.c_str()) + L"]";
        return true;
    }
    if (!app.BuildLaneParamBlock(items.data(), static_cast<uint32_t>(items.size()), 3, country, true))
        return false;
    block = platform::FormatW(L"[%d_", lane) + wstring(items.c_str()) + L"]";
    return true;
}

}  // namespace

bool GetStrItem(const wchar_t* text, const wchar_t* marker, wchar_t* output, size_t count) {
    // Emptied before any check, so a failed lookup leaves an empty string, which GetParamValue
    // takes as "use the default".
    if (output && count) output[0] = L'\0';
    if (!text || !marker || !output || count == 0) return false;
    const wchar_t* start = wcsstr(text, marker);
    if (!start) return false;
    start += wcslen(marker);
    const wchar_t* end = wcschr(start, L')');
    if (!end) return false;
    const size_t len = static_cast<size_t>(end - start);
    // One character is reserved for the terminator: a count of 260 accepts at most 259 characters,
    // and a longer item is refused rather than cut.
    if (len >= count) return false;
    wmemcpy(output, start, len);
    output[len] = L'\0';
    return true;
}

// Blanks and one sign may precede the digits, and reading stops at the first other character:
// "(Lane:12a)" gives 12.
bool GetIntItem(const wchar_t* text, const wchar_t* marker, int& result) {
    result = 0;
    if (!text || !marker) return false;
    const wchar_t* start = wcsstr(text, marker);
    if (!start) return false;
    start += wcslen(marker);
    const wchar_t* end = wcschr(start, L')');
    if (!end) return false;
    const size_t len = static_cast<size_t>(end - start);
    if (len < 1 || len > kMaxItemChars) return false;
    const wchar_t* p = start;
    while (p < end && iswspace(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == L'+' || *p == L'-')) negative = *p++ == L'-';
    long long value = 0;
    for (; p < end && *p >= L'0' && *p <= L'9'; ++p) {
        value = value * 10 + (*p - L'0');
        // Saturates one above INT_MAX, at 2147483648, so that "-2147483648" survives the negation
        // below. Up to 63 digits can arrive, and without the cap the sum would overflow.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    result = static_cast<int>(value);
    return true;
}

bool GetParamValue(int number, wchar_t* value, const wchar_t* text, int country) {
    CReadmillApp& app = App();
    int position = 0;
    if (!value || !app.catalogue.FindByNumber(number, position)) return false;
    if (!ResolveCountry(app, country)) return false;

    // From here on an empty value means "not found yet", so an item that is present but empty,
    // like "(103:)", also falls through to the defaults.
    value[0] = L'\0';
    const wstring marker = Marker(number);
    if (text && *text) {
        const wstring all(text);
        if (IsLaneNumber(number)) {
            for (int lane = 0; lane < kLaneCount; ++lane) {
                const size_t head = all.find(LaneHead(lane, country));
                if (head == wstring::npos) continue;
                // A block without its "]" holds nothing: the defaults answer, as for the global block.
                const size_t end = all.find(L']', head);
                const size_t item = all.find(marker, head);
                // The comparison with the closing bracket keeps an item of a later block from
                // answering for this one.
                if (item != wstring::npos && end != wstring::npos && item < end)
                    GetStrItem(all.c_str() + item, marker.c_str(), value, kParamValueChars);
                // The lowest-numbered lane that has a block for this country decides, even when
                // that block lacks the item.
                break;
            }
        } else {
            const size_t head = all.find(L"[L_");
            if (head != wstring::npos) {
                const size_t end = all.find(L']', head);
                const size_t item = all.find(marker, head);
                if (item != wstring::npos && end != wstring::npos && item < end)
                    GetStrItem(all.c_str() + item, marker.c_str(), value, kParamValueChars);
            }
        }
    }

    if (value[0] == L'\0') {
        const EngineParamDef& row = app.catalogue.Row(position);
        // The country is answered as a number, so its default is formatted from the value instead
        // of being copied from the default text.
        if (number == kCountryNumber) {
            platform::CopyBounded(value, kParamValueChars,
                                  platform::FormatW(L"%d", app.catalogue.DefaultValue(position)));
        } else if (!IsLaneNumber(number)) {
            platform::CopyBounded(value, kParamValueChars, app.catalogue.DefaultText(position));
        } else if (!IsRuleNumber(number)) {
            // Lane defaults come from the requested country's own file first; the catalogue only
            // fills in for a missing key.
            const auto dft = app.CountryFolder(country) / "VyrKPEConfig.dft";
            platform::CopyBounded(
                value, kParamValueChars,
                platform::IniReadString(dft, row.section, row.key, app.catalogue.DefaultText(position),
                                        kParamValueChars - 1));
        }
    }
    // An empty rule is a valid answer and has no default above, so rules succeed where another
    // number would fail for want of a value.
    return IsRuleNumber(number) || value[0] != L'\0';
}

// All edits happen in a local string and `output` is written last, so `source` and `output` may be
// the same buffer. `country` is the exception: a -1 is replaced even when a later check fails.
bool SetParamValue(int lane, int& country, int number, wchar_t* output, size_t capacity,
                   const wchar_t* newValue, const wchar_t* source) {
    CReadmillApp& app = App();
    if (lane != -1 && (lane < 0 || lane >= kLaneCount)) return false;
    if (!ResolveCountry(app, country)) return false;
    int position = 0;
    if (!app.catalogue.FindByNumber(number, position)) return false;
    // Numbers below 103 belong to the global block and 103 to 165 to lane blocks; a mismatch of
    // lane and number is refused.
    if (lane == -1 ? number >= 103 : !IsLaneNumber(number)) return false;
    if (!output || capacity == 0) return false;
    // A value holding a bracket would end its item or block early and smuggle in items of its own.
    if (newValue && wcspbrk(newValue, L"()[]")) return false;

    wstring out = source ? wstring(source) : wstring();
    if (out.empty() && !FreshBlock(app, lane, country, out)) return false;

    size_t head;
    if (lane == -1) {
        head = out.find(L"[L_");
        if (head == wstring::npos) return false;
    } else {
        const wstring laneHead = LaneHead(lane, country);
        head = out.find(laneHead);
        if (head == wstring::npos) {
            wstring block;
            if (!FreshBlock(app, lane, country, block)) return false;
            // Other lanes' blocks stay in place and the new one goes to the end; the head is then
            // searched again, since its position has changed.
            out += block;
            head = out.find(laneHead);
            if (head == wstring::npos) return false;
        }
    }
    const size_t end = out.find(L']', head);
    if (end == wstring::npos) return false;

    const wstring marker = Marker(number);
    const size_t item = out.find(marker, head);
    // A marker beyond the closing bracket belongs to a later block, so the item counts as missing
    // here.
    if (item == wstring::npos || item > end) {
        wstring value;
        if (newValue && *newValue) {
            value = newValue;
        } else {
            const EngineParamDef& row = app.catalogue.Row(position);
            value = platform::IniReadString(app.settingsFile, row.section, row.key,
                                            app.catalogue.DefaultText(position), kParamValueChars - 1);
        }
        const wstring text = marker + value + L")";
        if (text.size() > kMaxItemChars) return false;
        // Inserted just before the bracket: "[2_(101:5)]" with 103 set to 10 becomes
        // "[2_(101:5)(103:10)]".
        out.insert(end, text);
    } else if (newValue) {
        // An empty string, unlike null, clears an existing item: "(103:10)" becomes "(103:)".
        const size_t valueStart = item + marker.size();
        const size_t close = out.find(L')', valueStart);
        if (close == wstring::npos || close - valueStart > kMaxItemChars) return false;
        const size_t newLen = wcslen(newValue);
        if (newLen > kMaxItemChars) return false;
        out.replace(valueStart, close - valueStart, newValue, newLen);
    }

    // The whole edited text must fit: a cut text is never handed back as a success.
    if (out.size() + 1 > capacity) return false;
    wmemcpy(output, out.c_str(), out.size() + 1);
    return true;
}

// Each non-null result must be paired with one Unlock; after a null result the lock is not held
// and must not be released.
wchar_t* ParamTextBuffer::Lock(uint32_t& size) {
    if (!lock_.TryEnter()) return nullptr;
    if (capacity_ < size || !text_) {
        text_.reset();
        // The extra character holds the terminator that the capacity leaves out. Widening before
        // the addition keeps the largest 32-bit size from wrapping to zero.
        text_.reset(new (std::nothrow) wchar_t[static_cast<size_t>(size) + 1]);
        if (!text_) {
            capacity_ = 0;
            lock_.Leave();
            return nullptr;
        }
        capacity_ = size;
    }
    size = capacity_;
    return text_.get();
}

void ParamTextBuffer::Unlock() { lock_.Leave(); }

}  // namespace readmill
