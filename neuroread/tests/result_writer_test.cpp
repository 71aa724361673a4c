// Writing engine results into the block: ranking, filters, texts, picture and time, and the names and
// contents of saved results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "neuroread/OcrResultWriter.h"
#include "neuroread/OcrSaving.h"
#include "neuroread/OcrSlotWorker.h"
#include "neuroread/OcrWorkerProcess.h"
#include "platform/base/sandbox.h"

using namespace neuroread;

namespace {

// A zero-filled block (a block this large is given zero pages that appear only when touched).
struct ScratchBlock {
    // The allocation can fail and leave block null, which the constructor doesn't report, so each
    // test that uses a block asserts on it first.
    ScratchBlock() : block(static_cast<OcrShareBlock*>(std::calloc(1, sizeof(OcrShareBlock)))) {}
    ~ScratchBlock() { std::free(block); }
    // A copy would free the same block a second time in its destructor.
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    OcrShareBlock* block;
};

// Both quads are given clockwise: upper-left, upper-right, lower-right, lower-left. The second one
// is skewed, its top edge running from y 22 to y 23, so its two upper corners can be told apart by
// y alone.
Quillon::LicensePlate Plate(int width, int height, std::vector<Quillon::LicensePlateID> bottom,
                            std::vector<Quillon::LicensePlateID> top = {}) {
    Quillon::LicenseQuad box(10, 20, 10 + width, 20, 10 + width, 20 + height, 10, 20 + height);
    Quillon::LicenseQuad id(12, 22, 8 + width, 23, 9 + width, 18 + height, 11, 17 + height);
    return Quillon::LicensePlate(box, 0.9f, id, 0.8f, top, bottom, nullptr, 0, 0, 3,
                                 Quillon::LicensePlateQuality(0.7f));
}

}  // namespace

TEST(ResultWriter, RanksLargestAreaFirstByTheExchangeProcedure) {
    // The answer lists the original positions in rank order, and the areas themselves are sorted
    // in place. Here 9 stood at position 2, 5 at 0, 3 at 1 and 1 at 3, which gives {2, 0, 1, 3}.
    std::vector<int32_t> areas = {5, 3, 9, 1};
    EXPECT_EQ(RankByArea(areas), (std::vector<int>{2, 0, 1, 3}));
    EXPECT_EQ(areas, (std::vector<int32_t>{9, 5, 3, 1}));
    std::vector<int32_t> none;
    EXPECT_TRUE(RankByArea(none).empty());
}

TEST(ResultWriter, KeepsOnlyConfidentUnambiguousPlates) {
    struct Case {
        // A plate without a reading is dropped even when the minimum is 0.
        std::vector<Quillon::LicensePlateID> bottom;
        // The first reading's score has to be above this minimum: 0.7 against 0.7 is dropped,
        // 0.7001 is kept. The plate's own scores, 0.9 and 0.8 in every row, don't decide it.
        float minScore;
        // With this switch on, the plate with two readings is dropped although its first scores
        // 0.9. With it off, the same plate is kept.
        bool multi;
        bool kept;
    } cases[] = {
        {{{"1234", 0.7f}}, 0.7f, false, false},
        {{{"1234", 0.7001f}}, 0.7f, false, true},
        {{{"1234", 0.9f}, {"1284", 0.5f}}, 0.5f, true, false},
        {{{"1234", 0.9f}, {"1284", 0.5f}}, 0.5f, false, true},
        {{}, 0.0f, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeepPlate(Plate(10, 10, c.bottom), c.minScore, c.multi), c.kept)
            << c.bottom.size() << " readings, min " << c.minScore;
    }
}

TEST(ResultWriter, TwoLinePlateTextsAreJoinedAndCutOnACharacterBoundary) {
    // The top line comes first and is joined to the bottom line without a separator.
    EXPECT_EQ(PlateTextOf(Plate(10, 10, {{"1234", 0.9f}}, {{"AB", 0.9f}})), "AB1234");
    EXPECT_EQ(PlateTextOf(Plate(10, 10, {{"1234", 0.9f}})), "1234");

    std::string ascii(130, 'A');
    // A text field in the block has 128 bytes, so a cut at 127 leaves room for the terminating
    // zero.
    EXPECT_EQ(CutUtf8(ascii, 127).size(), 127u);
    // 126 bytes then a two-byte letter: the letter does not fit whole and is left out.
    std::string two = std::string(126, 'A') + "\xC3\xA9";
    EXPECT_EQ(CutUtf8(two, 127), std::string(126, 'A'));
    // 125 bytes then a three-byte character.
    std::string three = std::string(125, 'A') + "\xE4\xB8\xAD" + "B";
    // 125 + 3 is 128, one byte too many, so the cut goes back to 125. The "B" behind the character
    // is not pulled forward to fill the gap.
    EXPECT_EQ(CutUtf8(three, 127), std::string(125, 'A'));
    std::string fits = std::string(124, 'A') + "\xE4\xB8\xAD";
    // 124 + 3 is exactly 127, so nothing is cut.
    EXPECT_EQ(CutUtf8(fits, 127), fits);
}

TEST(ResultWriter, WritesRankedPlatesAndKeepsOlderEntriesBeyondTheCount) {
    ScratchBlock s;
    ASSERT_NE(s.block, nullptr);
    OcrShareBlock& b = *s.block;
    Quillon::LicensePlateRecogResult r;
    r.width = 4;
    r.height = 2;
    r.channels = 3;
    // 4 x 2 pixels of 3 bytes make 24 bytes, each holding its own position, so a swapped or
    // shifted byte shows.
    for (int i = 0; i < 24; ++i) r.data.push_back(uint8_t(i));
    r.timestamp = 0;
    // Areas 50, 200 (filtered: score too low), 20.
    r.plates.push_back(Plate(10, 5, {{"MID", 0.9f}}));
    r.plates.push_back(Plate(20, 10, {{"BIG", 0.4f}}));
    r.plates.push_back(Plate(4, 5, {{"SMALL", 0.9f}}, {{"UP", 0.9f}}));
    // Each returned entry ties an output position to the plate's index in the result and to its
    // rank among all plates.
    std::vector<KeptPlate> kept = WriteResult(b, 7, r, 0.5f, false);
    ASSERT_EQ(b.OutputCount[7], 2);
    EXPECT_STREQ(b.PlateText[7][0], "MID");
    EXPECT_STREQ(b.PlateText[7][1], "UPSMALL");
    // Ranks are given before the filter: BIG with area 200 takes rank 0 and is then dropped, so
    // the first plate written has rank 1.
    EXPECT_EQ(kept[0].rank, 1);
    EXPECT_EQ(kept[1].index, 2);
    EXPECT_EQ(b.PlateKind[7][1], 4);
    EXPECT_FLOAT_EQ(b.PlateScore[7][0], 0.9f);
    EXPECT_FLOAT_EQ(b.PlateIDScore[7][0], 0.8f);
    EXPECT_FLOAT_EQ(b.PlateQuality[7][0], 0.7f);
    // Block corner order: upper-left, lower-right, upper-right, lower-left.
    const OcrQuadRecord& q = b.PlateBox[7][0];
    EXPECT_EQ((std::vector<int>{q.upperLeftX, q.upperLeftY, q.lowerRightX, q.lowerRightY, q.upperRightX,
                                q.upperRightY, q.lowerLeftX, q.lowerLeftY}),
              (std::vector<int>{10, 20, 20, 25, 20, 20, 10, 25}));
    // The upper-left corner has y 22, so a mix-up of the two upper corners would show here.
    EXPECT_EQ(b.PlateIDBox[7][0].upperRightY, 23);
    // Picture back in blue-green-red, sized by the result.
    EXPECT_EQ(b.ResultSize[7], 24);
    // The engine's first pixel is 0, 1, 2, and the block gets it as 2, 1, 0.
    EXPECT_EQ(b.ResultImage[7][0], 2);
    EXPECT_EQ(b.ResultImage[7][2], 0);
    EXPECT_EQ(b.SlotEcho[7], 7);
    // Other slots untouched.
    EXPECT_EQ(b.OutputCount[6], 0);
    EXPECT_EQ(b.PlateText[8][0][0], 0);

    std::string saved = FormatSavedPlates(b, 7, kept);
    // The saved text numbers plates by rank, not by output position, so it starts at 1 here.
    EXPECT_NE(saved.find("i:1, name :MID \r\n oLicensePlateIDBox : upper_left(12,22)"), std::string::npos);
    EXPECT_NE(saved.find("i:2, name :UPSMALL \r\n"), std::string::npos);
    EXPECT_NE(saved.find("oLicensePlateBox : upper_left(10,20) lower_right(14,25)"), std::string::npos);

    // A later result with one plate: entry 1 keeps the older values.
    r.plates.erase(r.plates.begin() + 1, r.plates.end());
    WriteResult(b, 7, r, 0.5f, false);
    EXPECT_EQ(b.OutputCount[7], 1);
    // Entries from OutputCount onwards are leftovers, so a reader has to stop at the count.
    EXPECT_STREQ(b.PlateText[7][1], "UPSMALL");
}

TEST(ResultWriter, PictureCopyIsBoundedByTheResultAndTheSlot) {
    ScratchBlock s;
    ASSERT_NE(s.block, nullptr);
    Quillon::LicensePlateRecogResult r;
    r.channels = 3;
    // Claims more pixels than it carries: only what it carries is copied.
    r.width = 100;
    r.height = 100;
    // 100 x 100 x 3 would be 30,000 bytes, but the data has 300.
    r.data.assign(300, 9);
    WriteResult(*s.block, 0, r, 0.5f, false);
    EXPECT_EQ(s.block->ResultSize[0], 300);
    // Larger than a frame of the slot: cut at the slot, slot 1's picture untouched.
    r.width = 1920;
    r.height = 1200;
    // This is 6,912,000 bytes, more than the 6,220,800 that a 1920 x 1080 picture takes.
    r.data.assign(size_t(1920) * 1200 * 3, 5);
    WriteResult(*s.block, 0, r, 0.5f, false);
    EXPECT_EQ(size_t(s.block->ResultSize[0]), kFrameBytes);
    // The slots' pictures lie back to back, so a copy past the end of slot 0 would land here.
    EXPECT_EQ(s.block->ResultImage[1][0], 0);
}

TEST(ResultWriter, TimesConvertBothWaysAndUnknownStaysUnknown) {
    platform::SystemTime t{};
    t.wYear = 2024;
    t.wMonth = 5;
    t.wDay = 1;
    t.wHour = 8;
    t.wMinute = 3;
    t.wSecond = 9;
    t.wMilliseconds = 45;
    uint64_t ms = LocalToTimestamp(t);
    ASSERT_NE(ms, 0u);
    EXPECT_EQ(ms % 1000, 45u);
    platform::SystemTime back = TimestampToLocal(ms);
    // The weekday went in as 0 and is worked out from the date on the way back, so it is set
    // before comparing.
    t.wDayOfWeek = 3;  // a Wednesday
    EXPECT_EQ(back, t);

    platform::SystemTime bad = t;
    bad.wMonth = 13;
    EXPECT_EQ(LocalToTimestamp(bad), 0u);
    // A zeroed time has month 0, which is no valid date. Zero stands for "unknown" in both
    // directions.
    EXPECT_EQ(LocalToTimestamp(platform::SystemTime{}), 0u);
    EXPECT_EQ(TimestampToLocal(0), platform::SystemTime{});
}

TEST(ResultWriter, SaveFoldersAreBlankPaddedDatesWithASlotFolder) {
    std::filesystem::path root = platform::RuntimePath("save");
    std::filesystem::create_directories(root);
    platform::SystemTime t{};
    t.wYear = 2024;
    t.wMonth = 5;
    t.wDay = 1;
    t.wHour = 8;
    t.wMinute = 3;
    t.wSecond = 9;
    t.wMilliseconds = 45;
    EXPECT_EQ(SlotSaveFolder(root, t, 3), root / "2024 5 1" / "3");
    // Unlike the blank-padded date folder, the file stem is zero-padded: hour, minute and second
    // with two digits, milliseconds with three.
    EXPECT_EQ(TimeStem(t), "080309045");
    // The save folder itself is never created.
    EXPECT_TRUE(SlotSaveFolder(root / "missing", t, 3).empty());
    EXPECT_FALSE(std::filesystem::exists(root / "missing"));
    EXPECT_TRUE(SlotSaveFolder({}, t, 3).empty());

    std::vector<uint8_t> bgr(16 * 8 * 3, 128);
    EXPECT_TRUE(WriteBgrJpeg(root / "x.jpg", bgr.data(), 16, 8));
    std::ifstream jpg(root / "x.jpg", std::ios::binary);
    unsigned char soi[2] = {};
    jpg.read(reinterpret_cast<char*>(soi), 2);
    // FF D8 is the marker that opens a JPEG file.
    EXPECT_EQ(soi[0], 0xFF);
    EXPECT_EQ(soi[1], 0xD8);
}

TEST(WorkerProcessParts, SettingsFileSitsInTheFolderAboveTheWorker) {
    EXPECT_EQ(ClientSettingsPath("/opt/host/VyrLPR_DL"), std::filesystem::path("/opt/host/Readmill.ini"));
    // A trailing slash must not count as a folder level of its own, or the file would be looked
    // for inside the worker's folder.
    EXPECT_EQ(ClientSettingsPath("/opt/host/VyrLPR_DL/"), std::filesystem::path("/opt/host/Readmill.ini"));
    EXPECT_EQ(ClientSettingsPath("/"), std::filesystem::path("/Readmill.ini"));
}

TEST(WorkerProcessParts, StallLimitsAreExclusive) {
    EXPECT_FALSE(IsStalled(1000, 11'000, kDetectStallMs));
    EXPECT_TRUE(IsStalled(1000, 11'001, kDetectStallMs));
    // A start tick of 0 gives no stall, although 50,000 ms would be far over the limit.
    EXPECT_FALSE(IsStalled(0, 50'000, kDetectStallMs));
    // In unsigned arithmetic 0 - 5000 would be a huge gap, so a current tick before the start has
    // to be caught first.
    EXPECT_FALSE(IsStalled(5000, 0, kDetectStallMs));
    EXPECT_FALSE(IsStalled(5000, 4000, kDetectStallMs));  // the tick wrapped
    EXPECT_TRUE(IsStalled(1000, 21'001, kRecogStallMs));
}

TEST(WorkerProcessParts, OperatingSystemCheckWantsTheCrossProcessWaits) {
    EXPECT_FALSE(OperatingSystemSupported(5, 15));
    EXPECT_TRUE(OperatingSystemSupported(5, 16));
    // The major number decides first: 6.1 passes although its minor number is below 16, and 4.19
    // fails although 19 is above it.
    EXPECT_TRUE(OperatingSystemSupported(6, 1));
    EXPECT_FALSE(OperatingSystemSupported(4, 19));
}
