// BSTR layout: the byte length just before the characters, a terminating NUL, and lossless round trips.
#include "platform/com/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace platform::com {
namespace {

// Reads the raw bytes in front of the characters, so the prefix is checked independently of
// BstrLength.
uint32_t PrefixOf(const char16_t* s) {
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(s) - 4, 4);
    return bytes;
}

TEST(Bstr, LayoutAndRoundTrip) {
    // The last text has a character outside the 16-bit range: its three wide characters become
    // four UTF-16 units, and the prefix must be 8.
    for (const std::wstring& text :
         {std::wstring(), std::wstring(L"AB-123"), std::wstring(L"Ä \U0001F600")}) {
        Bstr s(text);
        ASSERT_NE(s.Get(), nullptr);
        // Counts up to the NUL, so a missing terminator would show as a wrong length.
        const uint32_t units = static_cast<uint32_t>(std::u16string_view(s.Get()).size());
        EXPECT_EQ(BstrLength(s.Get()), units);
        EXPECT_EQ(PrefixOf(s.Get()), units * 2);
        EXPECT_EQ(s.Wide(), text);
    }
    Bstr pair(std::wstring_view(L"\U0001F600"));
    EXPECT_EQ(BstrLength(pair.Get()), 2u);
}

TEST(Bstr, EmbeddedNulCountsAndNullIsEmpty) {
    // The explicit length is needed, because the view would otherwise end at the embedded NUL.
    const std::u16string_view withNul(u"a\0b", 3);
    BSTR s = AllocBstr(withNul);
    EXPECT_EQ(BstrLength(s), 3u);
    EXPECT_EQ(s[3], u'\0');
    EXPECT_EQ(BstrToWide(s), std::wstring(L"a\0b", 3));
    FreeBstr(s);

    // Null text gives a null string, unlike empty text, which the first test shows to be a real
    // allocation.
    EXPECT_EQ(AllocBstrFrom(nullptr), nullptr);
    EXPECT_EQ(BstrLength(nullptr), 0u);
    EXPECT_EQ(BstrToWide(nullptr), L"");
    FreeBstr(nullptr);
    BSTR copy = AllocBstrFrom(u"plate");
    EXPECT_EQ(BstrLength(copy), 5u);
    FreeBstr(copy);
}

TEST(Bstr, OwnerMovesAndReleases) {
    Bstr a(std::wstring_view(L"x"));
    Bstr b(std::move(a));
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(b.Wide(), L"x");
    // Ownership passes to `raw`, so the test has to free it.
    BSTR raw = b.Release();
    EXPECT_EQ(b.Get(), nullptr);
    EXPECT_EQ(BstrLength(raw), 1u);
    FreeBstr(raw);
}

}  // namespace
}  // namespace platform::com
