// Catalogue lookups, the country table, in-place text edits and the item parsers.
#include <gtest/gtest.h>

#include <thread>

#include "readmill/params/country_list.h"
#include "readmill/params/param_catalogue.h"
#include "readmill/params/param_string.h"
#include "readmill/params/text_edit.h"

namespace readmill {
namespace {

// Keys match whole and case-sensitively, so the prefix "Rule" and the lower-case "reliablerate"
// both miss. Several keys may lead to one row: "0-O" and "RuleExtReplaceAll-0O" both give 39.
TEST(Catalogue, KeyLookups) {
    EngineParamCatalogue c;
    struct Case {
        const wchar_t* key;
        int position;  // -1: not found
    } cases[] = {{L"ReliableRate", 52},
                 {L"0-O", 39},
                 {L"RuleExtReplaceAll-0O", 39},
                 {L"RuleExtReplaceAll-1I", 37},
                 {L"Rule", -1},
                 {L"1", 41},
                 {L"6", 46},
                 {L"Country", 15},
                 {L"reliablerate", -1},
                 {L"", -1},
                 {L"MotionDetecIIntervalExpAll", 62}};
    for (const auto& k : cases) {
        int p = -1;
        const bool found = c.FindByKey(k.key, p);
        EXPECT_EQ(found, k.position >= 0) << k.key;
        if (found) {
            EXPECT_EQ(p, k.position) << k.key;
        }
    }
}

// A number is not a row position: 101 is found in row 15 and 34 in row 79. A number without a row
// makes the lookup return false, even when its neighbour exists, as with 100 beside 101.
TEST(Catalogue, NumberLookups) {
    EngineParamCatalogue c;
    for (int number : {0, 10, 100, 102, 300, 303, 400, 500, 515}) {
        int p = -1;
        EXPECT_FALSE(c.FindByNumber(number, p)) << number;
    }
    struct {
        int number, position;
    } found[] = {{101, 15}, {1, 1}, {34, 79}, {35, 80}, {140, 37}, {165, 46}, {123, 47}, {124, 48}};
    for (auto f : found) {
        int p = -1;
        ASSERT_TRUE(c.FindByNumber(f.number, p)) << f.number;
        EXPECT_EQ(p, f.position);
    }
    // The numeric default and the default text are separate values, so neither can be derived from
    // the other: row 48 has 60 and "40", row 15 has 16 and "Global".
    EXPECT_EQ(c.Row(48).defaultValue, 60);
    EXPECT_STREQ(c.Row(48).defaultText, L"40");
    EXPECT_EQ(c.DefaultText(15), L"Global");
    EXPECT_EQ(c.DefaultValue(15), 16);
}

TEST(CountryList, Lookups) {
    CountryList list;
    EXPECT_EQ(list.GetEngineVer(-1), 0u);
    list.SetSlot(0, L"Alpha", L"Alpha land", 5000);
    list.SetSlot(2, L"Gamma", L"Gamma land", 4000);
    // The gap counts too: slots 0 and 2 are filled, slot 1 is not, and the result is 3.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_FALSE(list.IsValid(1));
    EXPECT_EQ(list.GetName(1), L"");
    EXPECT_EQ(list.FindByName(L""), 1);  // the lowest empty slot
    EXPECT_EQ(list.FindByName(L"alpha"), -1);
    EXPECT_EQ(list.FindByName(L"Gamma"), 2);
    EXPECT_EQ(list.FindByDisplayName(L"Alpha land"), 0);
    // Index 3 is just past the filled slots. Like -1 above, it gives 0 instead of failing.
    EXPECT_EQ(list.GetEngineVer(3), 0u);
    EXPECT_EQ(list.GetDisplayName(200), L"");
    EXPECT_FALSE(list.SetSlot(200, L"X", L"X", 1));
}

// The room includes the terminator, so room 5 leaves four characters of "ab" plus "xyz", which is
// "abxy".
TEST(TextEdit, InsertText) {
    struct Case {
        const wchar_t* start;
        size_t room;
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"xyz", 4, L"abcde", L"abc"},  // room 4: three characters of the text, nothing after
        {L"xyz", 1, L"abcde", L""},     // room 1: cut off at the position
        {L"xyz", 10, L"ab", L"abxyz"},  // fits whole
        {L"xyz", 5, L"ab", L"abxy"},    // the tail is cut to the room
    };
    for (const auto& c : cases) {
        wchar_t buf[16] = {};
        wcscpy(buf, c.start);
        // A marker beyond the largest room, 10. The string comparison stops at the terminator and
        // would miss a stray write here.
        buf[12] = L'#';
        InsertText(buf, c.room, c.text);
        EXPECT_STREQ(buf, c.expected) << c.start << " room " << c.room;
        EXPECT_EQ(buf[12], L'#');
    }
}

// The calls share one buffer, so each expected text is the input of the next call, and a refused
// call must leave it as it was.
TEST(TextEdit, RemoveAndGap) {
    wchar_t buf[8] = L"abcdef";
    RemoveTextBefore(buf, 8, 2, 3);  // more than the distance from the start: unchanged
    EXPECT_STREQ(buf, L"abcdef");
    // Removes the two characters in front of position 4, "cd", and moves "ef" down.
    RemoveTextBefore(buf, 8, 4, 2);
    EXPECT_STREQ(buf, L"abef");
    OpenTextGap(buf, 8, 1, 4);  // 4 + 4 characters would not fit 8 with the terminator
    EXPECT_STREQ(buf, L"abef");
    // "bef" moves from index 1 to 4, and 4 + 3 characters plus the terminator fill the 8 exactly.
    // The gap is not blanked, so the old "bef" still shows in it.
    OpenTextGap(buf, 8, 1, 3);
    EXPECT_STREQ(buf, L"abefbef");
}

TEST(ParamString, ItemParsers) {
    // Starts nonzero so that the 0 after the failed parse is known to have been written by it.
    int v = 7;
    EXPECT_FALSE(GetIntItem(L"(Lane:)", L"(Lane:", v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(GetIntItem(L"(Lane: -3)", L"(Lane:", v));
    EXPECT_EQ(v, -3);
    // Sixty-four digits are refused outright, whereas the eleven digits below are accepted and
    // held at INT_MAX.
    EXPECT_FALSE(GetIntItem((L"(Lane:" + std::wstring(64, L'1') + L")").c_str(), L"(Lane:", v));
    EXPECT_TRUE(GetIntItem(L"(Lane:99999999999)", L"(Lane:", v));
    EXPECT_EQ(v, INT_MAX);
    wchar_t out[4];
    // An empty value is a success for text, unlike for numbers.
    EXPECT_TRUE(GetStrItem(L"(104:)", L"(104:", out, 4));
    EXPECT_STREQ(out, L"");
    // Four places hold three characters and the terminator, so "1234" is refused, not shortened.
    // The next text would fit but lacks its closing bracket.
    EXPECT_FALSE(GetStrItem(L"(104:1234)", L"(104:", out, 4));
    EXPECT_FALSE(GetStrItem(L"(104:12", L"(104:", out, 4));
}

TEST(ParamString, TextBufferNeverWaits) {
    ParamTextBuffer buffer;
    uint32_t size = 10;
    wchar_t* text = buffer.Lock(size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, 10u);
    uint32_t again = 5;
    EXPECT_EQ(buffer.Lock(again), nullptr);  // the holder itself
    // Joined before Unlock, so the lock is certainly still held when the other thread tries it.
    std::thread([&] {
        uint32_t other = 5;
        EXPECT_EQ(buffer.Lock(other), nullptr);
    }).join();
    // One Unlock matches the one Lock that succeeded; the two refused attempts need none.
    buffer.Unlock();
    uint32_t smaller = 5;
    ASSERT_NE(buffer.Lock(smaller), nullptr);
    EXPECT_EQ(smaller, 10u);  // keeps the largest size asked for
    buffer.Unlock();
}

}  // namespace
}  // namespace readmill
