// The callback list and the per-lane best-record buffer of repeat recognition: what is queued, kept,
// replaced, dropped and refused, and that pictures travel with their records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lanekeeper/core/CRecogCBDataList.h"
#include "lanekeeper/core/IORecogCBBufManager.h"

namespace lanekeeper::testing {
namespace {

// The number of rates gives the plate length, so an empty list makes a record without characters.
// The tag travels in nEngineLane and lets a test tell which record came back.
E_RecogCallback_Data Record(int width, int height, std::vector<int> rates = {}, int tag = 0) {
    E_RecogCallback_Data record;
    InitRecogCBData(&record);
    record.nImageWidth = width;
    record.nImageHeight = height;
    // The best-record buffer refuses a record whose flag is 0 with code 5, so the helper sets it
    // and the refusal test clears it.
    record.nCBFlag1 = 1;
    record.nEngineLane = tag;
    record.nPlateLen = static_cast<int>(rates.size());
    for (size_t i = 0; i < rates.size(); ++i) {
        record.szPlate[i] = L'A';
        record.nCharRate[i] = rates[i];
    }
    return record;
}

std::vector<uint8_t> Picture(int width, int height, uint8_t fill) {
    // Two bytes for a pixel: 4 by 2 gives 16 bytes and 8 by 4 gives 64. The cast comes first so
    // that the product is computed in size_t and not in int.
    return std::vector<uint8_t>(static_cast<size_t>(width) * height * 2, fill);
}

TEST(CallbackList, QueuesCopiesOldestFirst) {
    CRecogCBDataList list;
    auto first = Picture(4, 2, 0x11);
    auto second = Picture(8, 4, 0x22);
    ASSERT_EQ(list.PushCBDataToList(Record(4, 2, {}, 1), first.data(), static_cast<int>(first.size())), 0);
    ASSERT_EQ(list.PushCBDataToList(Record(8, 4, {}, 2), second.data(), static_cast<int>(second.size())), 0);
    first.assign(first.size(), 0);  // the caller's block may be reused at once
    // This is the size of the largest picture, not the sum: 16 and 64 bytes are queued and the
    // answer is 64. A buffer of that size can take either of them.
    EXPECT_EQ(list.GetMaxCBYuvImageSize(), 64);

    E_RecogCallback_Data out;
    std::vector<uint8_t> buffer(64, 0);
    ASSERT_EQ(list.PopCBDataFromList(out, 64, buffer.data()), 0);
    EXPECT_EQ(out.nEngineLane, 1);
    EXPECT_EQ(buffer[0], 0x11);
    // Index 15 is the last byte of the first picture, so both ends of the copy are checked.
    EXPECT_EQ(buffer[15], 0x11);

    EXPECT_EQ(list.PopCBDataFromList(out, 10, buffer.data()), 1) << "too small: copied out, kept";
    EXPECT_EQ(out.nEngineLane, 2);
    EXPECT_EQ(list.GetQueuedCount(), 1);
    ASSERT_EQ(list.PopCBDataFromList(out, 64, buffer.data()), 0);
    EXPECT_EQ(buffer[63], 0x22);
    // The codes differ: 2 means the list is empty, while 1 above means that a record is waiting
    // but the buffer is too small.
    EXPECT_EQ(list.PopCBDataFromList(out, 64, buffer.data()), 2);
}

// The cases share code 3. A 4 by 4 picture needs 32 bytes, so a block of 31 is refused rather than
// read past its end.
TEST(CallbackList, RefusesResultsWithoutPicture) {
    CRecogCBDataList list;
    auto picture = Picture(4, 4, 1);
    struct Case {
        const char* what;
        int width, height;
        bool withPicture;
        int size;
    } cases[] = {
        {"no picture", 4, 4, false, 32},
        {"width 0", 0, 4, true, 32},
        {"negative height", 4, -4, true, 32},
        {"block shorter than the record says", 4, 4, true, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(list.PushCBDataToList(Record(c.width, c.height), c.withPicture ? picture.data() : nullptr,
                                        c.size),
                  3);
    }
    // A refused push must leave nothing behind, neither a record nor a picture.
    EXPECT_EQ(list.GetQueuedCount(), 0);
}

TEST(CallbackList, FullListDropsTheTenOldestBeforeAPush) {
    CRecogCBDataList list;
    auto picture = Picture(2, 2, 7);
    // The 202 pushes cause one drop of ten, which leaves 192. A push into a full list still
    // succeeds and returns 0; it is the oldest records that are lost.
    for (int i = 0; i < 202; ++i) {
        ASSERT_EQ(
            list.PushCBDataToList(Record(2, 2, {}, i), picture.data(), static_cast<int>(picture.size())), 0);
    }
    EXPECT_EQ(list.GetQueuedCount(), 192);
    E_RecogCallback_Data out;
    uint8_t buffer[8];
    ASSERT_EQ(list.PopCBDataFromList(out, 8, buffer), 0);
    EXPECT_EQ(out.nEngineLane, 10) << "records 0..9 were dropped with their pictures";
}

// The steps run in order on one lane, and each builds on the record the previous one left. With
// the first mark set the new record replaces the old whatever its rate, so 10 replaces 95; without
// it the rate has to be strictly higher.
TEST(RepeatBestRecord, KeepsTheBestRateOfARepeat) {
    IORecogCBBufManager buf;
    buf.SetLaneCount(2);
    auto picture = Picture(4, 4, 3);
    const int size = static_cast<int>(picture.size());
    struct Step {
        const char* what;
        int rate;
        int tag;
        int first;
        int keptTag;  // tag held afterwards
    } steps[] = {
        {"first trigger fills", 80, 1, 1, 1},
        {"better replaces", 90, 2, 0, 2},
        {"worse is ignored", 85, 3, 0, 2},
        {"equal keeps the first", 90, 4, 0, 2},
        {"a new repeat's first replaces", 10, 5, 1, 5},
        {"then 95 replaces 10", 95, 6, 0, 6},
        {"first trigger replaces 95", 10, 7, 1, 7},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // The result is 0 even when a worse record is ignored, so it does not tell whether the
        // record was kept. Both characters get the same rate, which makes the plate's rate plain.
        ASSERT_EQ(
            buf.ReplaceDataToBuf(1, Record(4, 4, {s.rate, s.rate}, s.tag), picture.data(), size, s.first), 0);
        E_RecogCallback_Data out;
        std::vector<uint8_t> taken(size);
        // Peek by a too-small take: the record is copied out and stays.
        ASSERT_EQ(buf.GetDataFromBuf(1, out, 1, taken.data()), 1);
        EXPECT_EQ(out.nEngineLane, s.keptTag);
    }
    // Sizes are in bytes: 4 times 4 times 2 is 32.
    EXPECT_EQ(buf.GetMaxYUVImageBufSize(), size);
    E_RecogCallback_Data out;
    std::vector<uint8_t> taken(size, 0);
    ASSERT_EQ(buf.GetDataFromBuf(1, out, size, taken.data()), 0);
    EXPECT_EQ(taken[size - 1], 3);
    EXPECT_EQ(buf.GetDataFromBuf(1, out, size, taken.data()), 2) << "taking empties the lane";
    // -1 marks an empty lane and differs from 0, which is a rate a kept record can have.
    EXPECT_EQ(buf.GetLaneRecogRate(1), -1);
}

TEST(RepeatBestRecord, RefusalsCarryTheirCodes) {
    IORecogCBBufManager buf;
    buf.SetLaneCount(2);
    auto picture = Picture(4, 4, 3);
    const int size = static_cast<int>(picture.size());
    auto noFlag = Record(4, 4, {90});
    noFlag.nCBFlag1 = 0;
    // The block handed over with this record holds just 32 bytes, so the refusal has to come
    // before a copy by the record's own dimensions.
    auto huge = Record(5000, 2001, {90});  // 20,010,000 bytes
    struct Case {
        const char* what;
        int lane;
        E_RecogCallback_Data record;
        const uint8_t* picture;
        int result;
    } cases[] = {
        {"bad lane", 2, Record(4, 4, {90}), picture.data(), 4},
        {"negative lane", -1, Record(4, 4, {90}), picture.data(), 4},
        {"no picture", 0, Record(4, 4, {90}), nullptr, 5},
        {"flag 1 unset", 0, noFlag, picture.data(), 5},
        {"above 20,000,000 bytes", 0, huge, picture.data(), 3},
        {"no characters", 0, Record(4, 4, {}), picture.data(), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first mark is set, so a refusal here cannot come from comparing rates.
        EXPECT_EQ(buf.ReplaceDataToBuf(c.lane, c.record, c.picture, size, 1), c.result);
    }
    // Three of the cases use lane 0 with a bad record, and it is still empty after them.
    EXPECT_EQ(buf.GetLaneRecogRate(0), -1);
    E_RecogCallback_Data out;
    uint8_t byte = 0;
    // Taking from a lane outside the count gives the same code 4 as storing into one.
    EXPECT_EQ(buf.GetDataFromBuf(5, out, 1, &byte), 4);

    // Six asterisks read with all values 0: rate 0 fills an empty lane, replaces only as a first trigger.
    ASSERT_EQ(buf.ReplaceDataToBuf(0, Record(4, 4, {0, 0, 0, 0, 0, 0}, 1), picture.data(), size, 0), 0);
    // The lane now counts as filled although the rate is 0. Code that looks for an empty lane has
    // to compare with -1.
    EXPECT_EQ(buf.GetLaneRecogRate(0), 0);
}

}  // namespace
}  // namespace lanekeeper::testing
