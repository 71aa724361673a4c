// Reading and editing parameter strings against the fixture's countries and defaults files.
#include "readmill/params/param_string.h"

#include <gtest/gtest.h>

#include "readmill/params/tests/fixture.h"

namespace readmill::testing {
namespace {

class ParamStringTest : public LibraryFixture {};

TEST_F(ParamStringTest, ReadCases) {
    Start();
    const std::wstring long259 = L"[L_(001:" + std::wstring(259, L'a') + L")]";
    const std::wstring long260 = L"[L_(001:" + std::wstring(260, L'a') + L")]";
    struct Case {
        int number;
        int country;
        std::wstring text;
        bool ok;
        std::wstring expected;
    } cases[] = {
        // lane 1's head is tried before lane 2's, whatever their order in the text
        {104, 1, L"[0_(101:0)(104:7)][2_(101:1)(104:12)][1_(101:1)(104:9)]", true, L"9"},
        // the first matching block lacks the item: the country's defaults file answers
        {104, 1, L"[1_(101:1)(103:4)][2_(101:1)(104:6)]", true, L"7"},
        // a lane block that never closes holds nothing, like an unclosed global block
        {104, 1, L"[1_(101:1)(104:9)", true, L"7"},
        {2, 0, L"[L_(002:250)", true, L"999"},
        {101, 0, L"", true, L"16"},
        {160, 0, L"", true, L""},
        {101, -1, L"", false, L""},            // the default country 16 is not listed
        {1, 0, L"[L_(001:250", true, L"999"},  // no ")": absent
        {1, 0, long259, true, std::wstring(259, L'a')},
        {1, 0, long260, true, L"999"},
        {303, 0, L"", false, L""},  // not in the number map
    };
    for (const auto& c : cases) {
        wchar_t value[kParamValueChars] = L"unchanged";
        EXPECT_EQ(GetParamValue(c.number, value, c.text.c_str(), c.country), c.ok)
            << c.number << " " << c.text;
        if (c.ok) {
            EXPECT_EQ(std::wstring(value), c.expected) << c.number << " " << c.text;
        }
    }
}

TEST_F(ParamStringTest, EditCases) {
    Start();
    wchar_t out[2048];
    int country = 1;
    ASSERT_TRUE(SetParamValue(-1, country, 2, out, 2048, L"300", L"[L_(101:1)(002:999)(011:1)]"));
    EXPECT_STREQ(out, L"[L_(101:1)(002:300)(011:1)]");
    ASSERT_TRUE(SetParamValue(2, country, 104, out, 2048, L"12", L"[2_(101:1)(104:7)(105:3)]"));
    EXPECT_STREQ(out, L"[2_(101:1)(104:12)(105:3)]");
    ASSERT_TRUE(SetParamValue(2, country, 104, out, 2048, L"", L"[2_(101:1)(104:7)(105:3)]"));
    EXPECT_STREQ(out, L"[2_(101:1)(104:)(105:3)]");
    ASSERT_TRUE(SetParamValue(2, country, 104, out, 2048, nullptr, L"[2_(101:1)(104:7)]"));
    EXPECT_STREQ(out, L"[2_(101:1)(104:7)]");

    // A missing item with no value takes the value stored in Readmill.ini, or the catalogue default.
    ASSERT_TRUE(SetParamValue(-1, country, 12, out, 2048, nullptr, L"[L_(101:1)]"));
    EXPECT_STREQ(out, L"[L_(101:1)(012:0)]");

    // A missing lane block is appended from the defaults file (keys it lacks take the catalogue's
    // defaults, which are those of the current country), then set.
    ASSERT_TRUE(SetParamValue(2, country, 104, out, 2048, L"5", L"[L_(101:1)]"));
    const std::wstring edited(out);
    EXPECT_EQ(edited.find(L"[L_(101:1)][2_(101:1)(103:12)(104:5)(105:4)"), 0u) << edited;
    EXPECT_NE(edited.find(L"(143:0)(160:)(161:)"), std::wstring::npos) << edited;
    EXPECT_EQ(edited.back(), L']');

    EXPECT_FALSE(SetParamValue(-1, country, 2, out, 2048, L"1", L"[2_(101:1)]"));  // no global block
    EXPECT_FALSE(SetParamValue(-1, country, 104, out, 2048, L"1", L"[L_]"));  // lane number, global block
    EXPECT_FALSE(SetParamValue(16, country, 104, out, 2048, L"1", L""));
    // A value that would close its item or block and add items of its own is refused.
    for (const wchar_t* value : {L"5)(104:1", L"5]", L"[1_(101:1)", L"(", L"7)"}) {
        wcscpy(out, L"untouched");
        EXPECT_FALSE(SetParamValue(2, country, 105, out, 2048, value, L"[2_(101:1)(104:7)(105:3)]")) << value;
        EXPECT_STREQ(out, L"untouched");
    }
    int unknown = 7;
    EXPECT_FALSE(SetParamValue(0, unknown, 104, out, 2048, L"1", L""));
}

TEST_F(ParamStringTest, EditThatDoesNotFitFails) {
    Start();
    int country = 0;
    wchar_t out[64];
    wcscpy(out, L"untouched");
    // A fresh lane block is several hundred characters: it must not be cut into a small buffer.
    EXPECT_FALSE(SetParamValue(3, country, 104, out, 64, L"5", L"[L_(101:0)]"));
    EXPECT_STREQ(out, L"untouched");
    // An inserted item needs room for itself and the terminator.
    const wchar_t* source = L"[L_(101:0)]";
    EXPECT_FALSE(SetParamValue(-1, country, 2, out, wcslen(source) + 5, L"300", source));
    EXPECT_TRUE(SetParamValue(-1, country, 2, out, wcslen(source) + 10, L"300", source));
    EXPECT_STREQ(out, L"[L_(101:0)(002:300)]");
    // Items longer than 63 characters are refused.
    const std::wstring value(60, L'x');
    wchar_t big[512];
    EXPECT_FALSE(SetParamValue(-1, country, 2, big, 512, value.c_str(), source));
}

}  // namespace
}  // namespace readmill::testing
