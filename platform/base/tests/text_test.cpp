// Conversions between wide text, UTF-8, UTF-16 and Latin-1, bounded copies, case rules and the
// private-profile integer rule.
#include "platform/base/text.h"

#include <gtest/gtest.h>

#include <climits>

namespace platform {
namespace {

TEST(Text, RoundTripsKeepEveryCharacter) {
    // The samples reach every UTF-8 length from one to four bytes. The last one sits on the first
    // boundary: 0x7F takes one byte, 0x80 takes two.
    const std::wstring cases[] = {
        L"", L"plate AB-123", L"Äöü ß", L"€ 20", L"\U0001F600 car \U00010348", L"\x7F\x80"};
    for (const std::wstring& wide : cases) {
        std::string utf8;
        std::u16string utf16, viaUtf8;
        std::wstring back;
        ASSERT_TRUE(WideToUtf8(wide, utf8));
        ASSERT_TRUE(Utf8ToWide(utf8, back));
        EXPECT_EQ(back, wide);
        ASSERT_TRUE(WideToUtf16(wide, utf16));
        ASSERT_TRUE(Utf16ToWide(utf16, back));
        EXPECT_EQ(back, wide);
        // The direct route from UTF-8 to UTF-16 must give the same units as the route through wide
        // text.
        ASSERT_TRUE(Utf8ToUtf16(utf8, viaUtf8));
        EXPECT_EQ(viaUtf8, utf16);
        std::string again;
        ASSERT_TRUE(Utf16ToUtf8(utf16, again));
        EXPECT_EQ(again, utf8);
        // Characters above U+FFFF count as two units: the sample with " car " has 7 characters but
        // 9 units.
        EXPECT_EQ(Utf16Length(wide), utf16.size());
    }
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
    EXPECT_EQ(ToUtf16(L"\U0001F600"), std::u16string(u"\xD83D\xDE00"));
    EXPECT_EQ(ToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Text, InvalidInputFailsWithEmptyOutput) {
    // In order: a lead byte without its follower, a stray continuation byte, "/" spelled in two
    // and in three bytes, the surrogate U+D800, the value 0x110000, a byte UTF-8 never uses, and a
    // four-byte character cut short after good text.
    const std::string badUtf8[] = {"\xC3",         "a\x80z",           "\xC0\xAF", "\xE0\x80\xAF",
                                   "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",     "ok\xF0\x9F\x98"};
    for (const std::string& bad : badUtf8) {
        // The outputs start out filled, so an empty result proves that a failed call clears them
        // and leaves neither old text nor a converted beginning.
        std::wstring wide = L"stale";
        std::u16string utf16 = u"stale";
        EXPECT_FALSE(Utf8ToWide(bad, wide)) << bad;
        EXPECT_TRUE(wide.empty());
        EXPECT_FALSE(Utf8ToUtf16(bad, utf16)) << bad;
        EXPECT_TRUE(utf16.empty());
    }
    // Wide characters hold whole code points here, so a surrogate is invalid even by itself, and
    // 0x110000 is one past the last code point.
    const std::wstring badWide[] = {std::wstring(1, wchar_t(0xD800)), std::wstring(L"a") + wchar_t(0x110000)};
    for (const std::wstring& bad : badWide) {
        std::string utf8 = "stale";
        std::u16string utf16 = u"stale";
        EXPECT_FALSE(WideToUtf8(bad, utf8));
        EXPECT_TRUE(utf8.empty());
        EXPECT_FALSE(WideToUtf16(bad, utf16));
        EXPECT_TRUE(utf16.empty());
    }
    // A high surrogate at the end, a low one with no high before it, and a high one followed by a
    // plain letter. The letters x and z are not hex digits, so they end the escapes.
    const std::u16string badUtf16[] = {u"\xD800", u"\xDC00x", u"a\xD83Dz"};
    for (const std::u16string& bad : badUtf16) {
        std::wstring wide = L"stale";
        std::string utf8 = "stale";
        EXPECT_FALSE(Utf16ToWide(bad, wide));
        EXPECT_TRUE(wide.empty());
        EXPECT_FALSE(Utf16ToUtf8(bad, utf8));
        EXPECT_TRUE(utf8.empty());
    }
    // This form has no success flag; bad input and empty input both give empty text.
    EXPECT_EQ(FromUtf8("\xC3"), L"");
}

TEST(Text, Latin1TakesOnlyItsOwnCharacters) {
    std::string latin1 = "stale";
    EXPECT_TRUE(WideToLatin1(L"Ä\xFF", latin1));
    EXPECT_EQ(latin1, "\xC4\xFF");
    std::wstring wide;
    Latin1ToWide(latin1, wide);
    EXPECT_EQ(wide, L"Ä\xFF");
    // The euro sign is U+20AC, above the Latin-1 limit of 0xFF. The whole text is refused,
    // although "price " alone would convert.
    EXPECT_FALSE(WideToLatin1(L"price €", latin1));
    EXPECT_TRUE(latin1.empty());
}

TEST(Text, FixedBuffersRefuseWhatDoesNotFit) {
    char buf[4] = "xyz";
    EXPECT_FALSE(WideToUtf8Buffer(L"äbc", buf, sizeof buf));  // 4 bytes plus the terminator
    // A refused text leaves an empty string, not a shortened one and not the old "xyz".
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(WideToUtf8Buffer(L"äb", buf, sizeof buf));
    EXPECT_STREQ(buf,
                 "\xC3\xA4"
                 "b");
    char16_t units[3] = u"xy";
    // Sizes count units, not bytes: "a", a surrogate pair and the terminator need 4, one more than
    // there is. The pair alone with its terminator fills the 3 exactly.
    EXPECT_FALSE(WideToUtf16Buffer(L"a\U0001F600", units, 3));
    EXPECT_EQ(units[0], u'\0');
    EXPECT_TRUE(WideToUtf16Buffer(L"\U0001F600", units, 3));
    EXPECT_EQ(std::u16string(units), u"\xD83D\xDE00");

    wchar_t wide[4];
    // Unlike the conversions above, this copy shortens the text. The result counts the characters
    // copied without the terminator: 4 places give 3.
    EXPECT_EQ(CopyBounded(wide, 4, L"abcdef"), 3u);
    EXPECT_STREQ(wide, L"abc");
    char narrow[8];
    EXPECT_EQ(CopyBounded(narrow, sizeof narrow, "ab"), 2u);
    EXPECT_STREQ(narrow, "ab");
    // With size 0 there is no room even for a terminator, and the count is 0.
    EXPECT_EQ(CopyBounded(narrow, 0, "ab"), 0u);
}

TEST(Text, Utf8PrefixEndsOnACharacterBoundary) {
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape before it. Limits 2 and 3 fall inside the euro sign and step back to 1 byte.
    const std::string text =
        "a\xE2\x82\xAC"
        "b";  // "a€b": 1 + 3 + 1 bytes
    const struct {
        size_t max;
        std::string_view expected;
    } cases[] = {{0, ""}, {1, "a"}, {2, "a"}, {3, "a"}, {4, "a\xE2\x82\xAC"}, {5, text}, {99, text}};
    for (const auto& c : cases) EXPECT_EQ(Utf8Prefix(text, c.max), c.expected) << c.max;
}

TEST(Text, FixedFieldStopsAtTerminatorOrEnd) {
    // A full field has no terminator, so the given length is what ends the read.
    const char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(FixedFieldText(full, 4), "abcd");
    EXPECT_EQ(FixedFieldText("ab\0cd", 5), "ab");
    const char16_t units[3] = {u'x', u'\0', u'y'};
    EXPECT_EQ(FixedFieldText(units, 3), u"x");
}

TEST(Text, CaseRules) {
    const struct {
        std::wstring_view a, b;
        bool equal;
    } cases[] = {
        {L"Lane", L"LANE", true}, {L"Ärger", L"äRGER", true}, {L"αβγ", L"ΑΒΓ", true}, {L"жук", L"ЖУК", true},
        {L"a", L"b", false},      {L"lane", L"lanes", false}, {L"[x]", L"[X]", true}, {L"", L"", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << ToUtf8(c.a);
        // The UTF-8 form has to compare characters, not bytes: Ä is C3 84 and ä is C3 A4.
        EXPECT_EQ(EqualsNoCase(ToUtf8(c.a), ToUtf8(c.b)), c.equal) << ToUtf8(c.a);
    }
    EXPECT_EQ(ToUpper(L"abz-äж"), L"ABZ-ÄЖ");
    EXPECT_EQ(ToLower(L"ABZ-ÄЖ"), L"abz-äж");
}

TEST(Text, FormatGrowsPastItsFirstBuffer) {
    const std::string longText(1000, 'x');
    EXPECT_EQ(Format("%s-%d", longText.c_str(), 7), longText + "-7");
    const std::wstring longWide(1000, L'ж');
    EXPECT_EQ(FormatW(L"%ls-%d", longWide.c_str(), 7), longWide + L"-7");
    EXPECT_EQ(FormatW(L"%d", 42), L"42");
    // Narrow text in wide formats and wide text in narrow formats go through UTF-8.
    EXPECT_EQ(Format("%ls|%.1f", L"\u00e4\u20ac", 2.5), "\xC3\xA4\xE2\x82\xAC|2.5");
    EXPECT_EQ(FormatW(L"%s|%.1f", "\xC3\xA4\xE2\x82\xAC", 2.5), L"\u00e4\u20ac|2.5");
}

// Blanks and tabs are skipped, then one sign and the digits are read up to the first other
// character. Without a digit directly after the sign the fallback, here -1, comes back. "0x10"
// stops at the x and gives 0; values too large stop at the limits of long long.
TEST(Text, LeadingIntegerRule) {
    const struct {
        std::string_view text;
        long long expected;
    } cases[] = {{"42", 42},
                 {"-42abc", -42},
                 {"+7", 7},
                 {" \t 13", 13},
                 {"abc", -1},
                 {"", -1},
                 {"-", -1},
                 {"+ 5", -1},
                 {"0x10", 0},
                 {"3.9", 3},
                 {"99999999999999999999", LLONG_MAX},
                 {"-99999999999999999999", LLONG_MIN}};
    for (const auto& c : cases) {
        EXPECT_EQ(ParseLeadingInt(c.text, -1), c.expected) << c.text;
        EXPECT_EQ(ParseLeadingInt(FromUtf8(c.text), -1), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace platform
