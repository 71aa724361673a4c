// Length-prefixed UTF-16 strings: one allocation holds the 32-bit byte length, the characters and a
// terminating NUL; the handle points at the characters, so it also reads as a plain C string. The
// allocation itself is the shared string library's (olestr.h), so any module may free the string.
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/text.h"
#include "platform/com/olestr.h"

namespace platform::com {

BSTR AllocBstr(std::u16string_view text) {
    if (text.size() > UINT32_MAX) return nullptr;
    return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

BSTR AllocBstr(std::wstring_view text) {
    std::u16string units;
    if (!WideToUtf16(text, units)) {
        // Values that are no character (surrogates, beyond U+10FFFF) become U+FFFD.
        std::wstring clean(text);
        for (wchar_t& w : clean) {
            const auto c = static_cast<char32_t>(w);
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) w = L'\xFFFD';
        }
        WideToUtf16(clean, units);
    }
    return AllocBstr(std::u16string_view(units));
}

BSTR AllocBstrFrom(const char16_t* text) {
    if (!text) return nullptr;
    return AllocBstr(std::u16string_view(text));
}

void FreeBstr(BSTR s) { SysFreeString(s); }

uint32_t BstrLength(const char16_t* s) { return SysStringLen(s); }

std::wstring BstrToWide(const char16_t* s) {
    const std::u16string_view units(s ? s : u"", BstrLength(s));
    std::wstring wide;
    if (Utf16ToWide(units, wide)) return wide;
    // A lone surrogate from the other side becomes U+FFFD instead of emptying the whole text.
    wide.clear();
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            wide += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            wide += (u >= 0xD800 && u <= 0xDFFF) ? L'\xFFFD' : static_cast<wchar_t>(u);
        }
    }
    return wide;
}

}  // namespace platform::com
