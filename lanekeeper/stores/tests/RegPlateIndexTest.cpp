// Hash, difference count, prefix rule, fuzzy and exact search of the plate index.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lanekeeper/stores/RegPlateIndex.h"
#include "lanekeeper/stores/StoreHelpers.h"

namespace lanekeeper {
namespace {

// Checks how plate texts become keys and how they are found again with a tolerated number of
// differences. Some tests call the free functions on plain arrays; the fixture tests go through
// the index object, which takes wide text, stores it as a UTF-8 key and answers 0 with the
// difference and the stored plate, or 4 with difference 0 and no plate. The last two tests form a
// chain: a slow evaluation of every slot vouches for FindBestRegPlateMatch, which then serves as
// the reference for the index itself.
TEST(RegPlateIndex, HashAndLead) {
    // The value is (97 * 16 + 98) * 16 + 99: each byte is added to sixteen times the result so
    // far, so the order of the characters matters.
    EXPECT_EQ(HashPlateText("abc"), 26499u);
    // As 32 bits, -28 is 0xFFFFFFE4. Its top four bits are folded in 24 places lower (0xE4 ^ 0xF0
    // = 0x14) and then cleared, which leaves 0x0FFFFF14. An unsigned reading of the byte would
    // give 228.
    EXPECT_EQ(HashPlateText("\xE4"), 268435220u);  // the byte counts as -28
    EXPECT_EQ(HashPlateText(""), 0u);
    // The first literal is split after \xAC because a hex escape swallows all hex digits that
    // follow it, A1 included. A lead of 3 needs a whole three-byte character; a two-byte character
    // or a cut-off one gives 0.
    struct Case {
        const char* text;
        int lead;
    } cases[] = {{"\xE4\xBA\xAC"
                  "A1",
                  3},
                 {"\xE4\xBA\xAC", 3},
                 {"\xC3\x84", 0},
                 {"\xE4", 0},
                 {"A12", 0},
                 {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(IsMultiByteLead(c.text), c.lead) << c.text;
}

// One changed, added or dropped character costs 1, even at the front as in BC123, and two swapped
// digits cost 2. The count is not limited by the longer text: XYZ789 gives 12, both lengths
// together. Both argument orders must agree.
TEST(RegPlateIndex, CountPlateDiff) {
    struct Case {
        const char* b;
        int diff;
    } cases[] = {{"ABC123", 0}, {"ABC128", 1},  {"ABC1234", 1}, {"BC123", 1},
                 {"ABC132", 2}, {"XYZ789", 12}, {"", 6}};
    for (const Case& c : cases) {
        EXPECT_EQ(CountPlateDiff("ABC123", 6, c.b, int(std::strlen(c.b))), c.diff) << c.b;
        EXPECT_EQ(CountPlateDiff(c.b, int(std::strlen(c.b)), "ABC123", 6), c.diff) << c.b;
    }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own index
// and cannot match an entry left by another.
class PlateIndex : public ::testing::Test {
  protected:
    struct Result {
        int code, diff;
        std::wstring plate;
    };
    Result Search(const std::wstring& plate, int tolerance) {
        // The outputs start with values that no case expects, so a search without a match must
        // overwrite both of them to pass.
        Result r{-1, -7, L"stale"};
        r.code = index_->SearchPlate(plate, tolerance, r.diff, r.plate);
        return r;
    }
    std::unique_ptr<CRegPlateIndex> index_ = std::make_unique<CRegPlateIndex>();
};

// A different region character counts as one difference, although 京 (E4 BA AC) and 沪 (E6 B2 AA)
// differ in all three bytes. That keeps such a plate within tolerance 1.
TEST_F(PlateIndex, SearchTable) {
    index_->SetEntry(5, L"A12345");
    index_->SetEntry(6, L"京B77777");  // a region character in front
    index_->SetEntry(7, L"C55555");
    struct Case {
        const wchar_t* read;
        int tolerance;
        int code, diff;
        const wchar_t* match;
    } cases[] = {
        {L"B12345", 1, 0, 1, L"A12345"},
        {L"B12345", 0, 4, 0, L""},  // exact search only
        {L"A12345", 0, 0, 0, L"A12345"},
        {L"A12345", -1, 4, 0, L""},  // a negative tolerance never matches
        {L"B12345", -1, 4, 0, L""},
        {L"X99999", 2, 4, 0, L""},
        {L"京B77777", 1, 0, 0, L"京B77777"},
        {L"沪B77777", 1, 0, 1, L"京B77777"},  // another region character
        {L"B77777", 1, 0, 1, L"京B77777"},    // none
        {L"京C55555", 1, 0, 0, L"C55555"},    // the entry has none: prefixes are not compared
        {L"", 3, 4, 0, L""},
    };
    for (const Case& c : cases) {
        Result r = Search(c.read, c.tolerance);
        EXPECT_EQ(r.code, c.code) << c.read << " " << c.tolerance;
        EXPECT_EQ(r.diff, c.diff) << c.read << " " << c.tolerance;
        EXPECT_EQ(r.plate, c.match) << c.read << " " << c.tolerance;
    }
}

// Slots 10 and 20 are both one difference away from A12345. The later one wins because an equal
// difference replaces the best match so far.
TEST_F(PlateIndex, TiesGoToTheHighestSlotAndAnExactMatchEndsTheScan) {
    index_->SetEntry(10, L"A12346");
    index_->SetEntry(20, L"A12347");
    Result r = Search(L"A12345", 1);
    EXPECT_EQ(r.plate, L"A12347");
    // Slot 40 lies higher and is within the tolerance, yet slot 30 is reported: later slots are
    // preferred only among equal differences.
    index_->SetEntry(30, L"A12345");
    index_->SetEntry(40, L"A12345X");
    r = Search(L"A12345", 1);
    EXPECT_EQ(r.plate, L"A12345");
    EXPECT_EQ(r.diff, 0);
}

// Valid slots run from 0 to kRegPlateSlots - 1. Setting or clearing outside that range returns 0.
TEST_F(PlateIndex, SlotsOutsideTheTableAndClearing) {
    EXPECT_EQ(index_->SetEntry(-1, L"A1"), 0);
    EXPECT_EQ(index_->SetEntry(kRegPlateSlots, L"A1"), 0);
    EXPECT_EQ(index_->ClearEntry(-1), 0);
    EXPECT_EQ(index_->ClearEntry(kRegPlateSlots), 0);
    EXPECT_EQ(index_->SetEntry(kRegPlateSlots - 1, L"LAST1"), 1);
    EXPECT_EQ(Search(L"LAST1", 0).code, 0);
    EXPECT_EQ(index_->ClearEntry(kRegPlateSlots - 1), 1);
    EXPECT_EQ(Search(L"LAST1", 0).code, 4);
    // The wider tolerance takes the fuzzy path, which must pass over a cleared slot just as the
    // exact search does.
    EXPECT_EQ(Search(L"LAST1", 2).code, 4);
    index_->SetEntry(1, L"Q1");
    index_->SetEntry(2, L"Q2");
    index_->ClearAllEntries();
    EXPECT_EQ(Search(L"Q1", 3).code, 4);
    // A text that cannot be converted leaves the slot as it was.
    index_->SetEntry(3, L"KEEP");
    // 0xD800 is half of a surrogate pair and has no UTF-8 form, so the conversion fails after a
    // valid K. The old entry survives only if nothing is stored before the conversion has
    // succeeded.
    const wchar_t lone[] = {L'K', 0xD800, 0};
    EXPECT_EQ(index_->SetEntry(3, lone), 0);
    EXPECT_EQ(Search(L"KEEP", 0).code, 0);
}

TEST_F(PlateIndex, KeysAreCutAtACharacterBoundary) {
    // 14 three-byte characters: 42 bytes; the key keeps 13 of them (39 bytes) and its terminator.
    std::wstring longPlate(14, L'京');
    EXPECT_EQ(index_->SetEntry(1, longPlate), 1);
    Result r = Search(longPlate, 0);  // the query is cut the same way
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.plate, std::wstring(13, L'京'));
    std::wstring ascii(45, L'Z');
    index_->SetEntry(2, ascii);
    // The plate returned is the stored key, so an overlong plate comes back shortened, and texts
    // that agree in their first 39 bytes share one key.
    EXPECT_EQ(Search(ascii, 0).plate, std::wstring(39, L'Z'));
}

TEST_F(PlateIndex, ShortNonAsciiTextHasNoPrefix) {
    index_->SetEntry(1, L"Ä");  // two bytes: no three-byte prefix is taken
    Result r = Search(L"Ä", 1);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.diff, 0);
    // Ä is C3 84 and Ö is C3 96: the first byte is the same and the second differs, which makes
    // one difference.
    r = Search(L"Ö", 1);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.diff, 1);
}

TEST(RegPlateMatch, InUseFlagNotHashDecidesAboutASlot) {
    // A slot whose hash is 0 is still searched; a slot not in use is never, whatever its key.
    RegPlateKey keys[3] = {};
    uint32_t hashes[3] = {0, 0, 0};
    RegPlateSlotInfo infos[3] = {};
    std::strcpy(keys[0].text, "AB12");
    std::strcpy(keys[1].text, "AB13");
    // Describing the key is what puts slot 1 in use. Slot 0 holds the very text searched for but
    // is never described, so the answer is slot 1 with difference 1.
    DescribeRegPlateKey(keys[1], infos[1]);
    int slot = 9, diff = 9;
    RegPlateKey out{};
    EXPECT_EQ(FindBestRegPlateMatch("AB12", keys, hashes, infos, 3, 1, &slot, &diff, &out), 0);
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(diff, 1);
    EXPECT_STREQ(out.text, "AB13");
    // A missing info array and an empty query are both refused with 2. The slot then reads -1, so
    // the 1 from the earlier call cannot pass for a result.
    EXPECT_EQ(FindBestRegPlateMatch("AB12", keys, hashes, nullptr, 3, 1, &slot, &diff, &out), 2);
    EXPECT_EQ(FindBestRegPlateMatch("", keys, hashes, infos, 3, 1, &slot, &diff, &out), 2);
    EXPECT_EQ(slot, -1);
}

TEST(RegPlateMatch, ScanAgreesWithAFullComparison) {
    // The scan skips slots by a lower bound; compare it with a plain evaluation of every slot.
    const int n = 3000;
    std::unique_ptr<RegPlateKey[]> keys(new RegPlateKey[n]());
    std::unique_ptr<uint32_t[]> hashes(new uint32_t[n]());
    std::unique_ptr<RegPlateSlotInfo[]> infos(new RegPlateSlotInfo[n]());
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same sequence on each
    // run. The result is taken from bits 16 to 30 because the low bits of such a generator repeat
    // after short periods.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    const char alphabet[] = "AB12";
    for (int i = 0; i < n; ++i) {
        // Lengths of 3 to 6 over four letters produce many equal and nearly equal keys, so ties
        // and exact hits are frequent.
        int len = 3 + int(next() % 4);
        // No terminator is written. The arrays are value-initialised, so the byte after the last
        // letter is already 0.
        for (int k = 0; k < len; ++k) keys[i].text[k] = alphabet[next() % 4];
        hashes[i] = HashPlateText(keys[i].text);
        DescribeRegPlateKey(keys[i], infos[i]);
    }
    for (const char* query : {"AB12", "B2A1B", "111", "A2B2A2"}) {
        for (int tolerance : {1, 2, 3}) {
            int expectSlot = -1, best = 10000;
            for (int i = 0; i < n; ++i) {
                int d = CountPlateDiff(query, int(std::strlen(query)), keys[i].text,
                                       int(std::strlen(keys[i].text)));
                // The <= hands ties to the later slot, while the break keeps the first exact
                // match. The scan must reproduce both rules.
                if (d <= best) {
                    best = d;
                    expectSlot = i;
                    if (d == 0) break;
                }
            }
            // The tolerance is applied to the final best only, so this reference takes no shortcut
            // that the scan could share.
            if (best > tolerance) expectSlot = -1;
            int slot = -2, diff = -2;
            FindBestRegPlateMatch(query, keys.get(), hashes.get(), infos.get(), n, tolerance, &slot, &diff,
                                  nullptr);
            EXPECT_EQ(slot, expectSlot) << query << " " << tolerance;
        }
    }
}

TEST(RegPlateMatch, IndexFindsWhatAScanOfEverySlotFinds) {
    // Plates of mixed shapes in scattered slots, some overwritten or cleared, against the plain scan
    // of the same keys: the index's class bits may leave out only slots the scan could never report.
    CRegPlateIndex index;
    std::unique_ptr<RegPlateKey[]> keys(new RegPlateKey[kRegPlateSlots]());
    std::unique_ptr<uint32_t[]> hashes(new uint32_t[kRegPlateSlots]());
    std::unique_ptr<RegPlateSlotInfo[]> infos(new RegPlateSlotInfo[kRegPlateSlots]());
    uint32_t seed = 777;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    const std::wstring alphabet = L"AB12XZ09京沪";
    auto plate = [&] {
        std::wstring text;
        int len = 1 + int(next() % 8);
        for (int k = 0; k < len; ++k) text += alphabet[next() % alphabet.size()];
        return text;
    };
    // Each change goes to the index and to the parallel arrays alike, or the comparison below
    // would be meaningless. A failed ASSERT returns from this lambda only, not from the test.
    auto put = [&](int slot, const std::wstring& text) {
        ASSERT_EQ(index.SetEntry(slot, text), 1);
        ASSERT_TRUE(MakeRegPlateKey(text, keys[slot]));
        hashes[slot] = HashPlateText(keys[slot].text);
        // The info is reset first, so an empty key leaves the slot not in use instead of keeping
        // the state of the plate it replaced.
        infos[slot] = RegPlateSlotInfo{};
        if (keys[slot].text[0] != 0) DescribeRegPlateKey(keys[slot], infos[slot]);
    };
    std::vector<std::wstring> stored;
    for (int i = 0; i < 4000; ++i) {
        // One draw has 15 bits; two are joined into 30 so that the choice is not confined to 32768
        // slots.
        const int slot = int((next() * 32768u + next()) % kRegPlateSlots);
        stored.push_back(plate());
        put(slot, stored.back());
        if (i % 7 == 0) put(slot, plate());  // overwritten
        if (i % 11 == 0) {
            index.ClearEntry(slot);
            keys[slot] = RegPlateKey{};
            hashes[slot] = 0;
            infos[slot] = RegPlateSlotInfo{};
        }
    }
    put(kRegPlateSlots - 1, L"A");  // the last word's last slot
    for (int q = 0; q < 300; ++q) {
        // The stored list also keeps plates that were overwritten or cleared later, so queries
        // taken from it can miss as well as hit.
        std::wstring query = q % 2 ? stored[next() % stored.size()] : plate();
        // Exchanging one character in every third query yields near misses, which exercise the
        // fuzzy search.
        if (q % 3 == 0 && !query.empty()) query[next() % query.size()] = alphabet[next() % alphabet.size()];
        RegPlateKey qk;
        ASSERT_TRUE(MakeRegPlateKey(query, qk));
        for (int tolerance = -1; tolerance <= 4; ++tolerance) {
            int slot = -1, diff = 0;
            FindBestRegPlateMatch(qk.text, keys.get(), hashes.get(), infos.get(), kRegPlateSlots, tolerance,
                                  &slot, &diff, nullptr);
            int gotDiff = -1;
            std::wstring got;
            const int code = index.SearchPlate(query, tolerance, gotDiff, got);
            std::wstring expected;
            if (slot >= 0) {
                ASSERT_TRUE(CProcStringConvert::Utf8ToUnicode(keys[slot].text, expected));
            }
            EXPECT_EQ(code, slot >= 0 ? 0 : 4) << q << " " << tolerance;
            EXPECT_EQ(gotDiff, slot >= 0 ? diff : 0) << q << " " << tolerance;
            EXPECT_EQ(got, expected) << q << " " << tolerance;
        }
    }
}

}  // namespace
}  // namespace lanekeeper
