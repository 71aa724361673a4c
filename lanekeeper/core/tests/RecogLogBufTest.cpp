// The recognition log ring: growth by 100 slots in ring order, the count across the wrap, the 40,000
// limit, dropping by id and the time window of the oldest record.
#include <gtest/gtest.h>

#include <memory>

#include "lanekeeper/core/CRecogLogBufManager.h"

namespace lanekeeper::testing {
namespace {

// Records differ only in id and second, all within the first minute after 12:00 on 1 May 2024, so
// time cases can be written as plain seconds.
Recognition_Log RingRecord(int id, uint16_t second = 0) {
    Recognition_Log log;
    log.RecogID = id;
    log.RecogEventUTCTime = platform::SystemTime{2024, 5, 3, 1, 12, 0, second, 0};
    return log;
}

// The failed assertion leaves only this helper, not the calling test; the id printed with it tells
// which push was refused.
void PushIds(CRecogLogBufManager& ring, int first, int count) {
    for (int id = first; id < first + count; ++id) ASSERT_EQ(ring.PushLog(RingRecord(id)), 0) << id;
}

// Pops until the ring reports something other than 0, oldest record first, and leaves the ring
// empty.
std::vector<int> PopAll(CRecogLogBufManager& ring) {
    std::vector<int> ids;
    Recognition_Log out;
    while (ring.PopLog(out) == 0) ids.push_back(out.RecogID);
    return ids;
}

// Both ends are included, unlike PushIds, which takes a count: 30 to 130 is 101 ids.
std::vector<int> IdRange(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

TEST(RecogLogBufTest, GrowsByOneHundredKeepingRingOrder) {
    CRecogLogBufManager ring;
    EXPECT_EQ(ring.GetCount(), 0);
    // A wrapped ring: 100 pushed, 30 popped, 20 more pushed, so the head is before the tail.
    PushIds(ring, 0, 100);
    Recognition_Log out;
    for (int i = 0; i < 30; ++i) ASSERT_EQ(ring.PopLog(out), 0);
    // 70 records are left after the pops. These 20 go into the slots freed at the front, which
    // makes 90 without any growth.
    PushIds(ring, 100, 20);
    EXPECT_EQ(ring.GetCount(), 90);
    EXPECT_EQ(ring.GetCapacity(), 100);
    // Fill it, then one more push grows it to 200 with every record in order.
    PushIds(ring, 120, 10);
    EXPECT_EQ(ring.GetCount(), 100);
    // The ring is full and wrapped at this point. Growth that copied the slots as they lie would
    // put ids 100 to 129 ahead of 30, which the popped order would show.
    PushIds(ring, 130, 1);
    EXPECT_EQ(ring.GetCapacity(), 200);
    EXPECT_EQ(ring.GetCount(), 101);
    EXPECT_EQ(PopAll(ring), IdRange(30, 130));

    // The id 777 occurs nowhere in the ring, so any write to the out record would be noticed.
    Recognition_Log untouched = RingRecord(777);
    EXPECT_EQ(ring.PopLog(untouched), 2);
    EXPECT_EQ(untouched.RecogID, 777) << "an empty ring leaves the out record as it was";
}

TEST(RecogLogBufTest, FullAtFortyThousandDropsTheNewest) {
    auto ring = std::make_unique<CRecogLogBufManager>();
    PushIds(*ring, 0, CRecogLogBufManager::kMaxCapacity);
    EXPECT_EQ(ring->GetCapacity(), 40000);
    // The result 1 means refused. Front 0 and back 39999 below show that no older record was given
    // up for the new one.
    EXPECT_EQ(ring->PushLog(RingRecord(99999)), 1);
    EXPECT_EQ(ring->GetCount(), 40000);
    const std::vector<int> ids = PopAll(*ring);
    ASSERT_EQ(ids.size(), 40000u);
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 39999);
}

TEST(RecogLogBufTest, DiscardBeforeAndClear) {
    CRecogLogBufManager ring;
    PushIds(ring, 498, 4);
    // Of 498 to 501, the two below 500 go; the given id itself stays.
    ring.DiscardBefore(500);
    EXPECT_EQ(PopAll(ring), (std::vector<int>{500, 501}));

    // 150 records force one growth step from 100 to 200 slots, which makes the capacity check
    // after Clear meaningful.
    PushIds(ring, 1, 150);
    ring.Clear();
    EXPECT_EQ(ring.GetCount(), 0);
    EXPECT_EQ(ring.GetCapacity(), 200) << "the capacity stays";
    PushIds(ring, 7, 1);
    EXPECT_EQ(PopAll(ring), (std::vector<int>{7}));
}

TEST(RecogLogBufTest, TimeWindowOfTheOldestRecord) {
    auto at = [](uint16_t second) { return platform::SystemTime{2024, 5, 3, 1, 12, 0, second, 0}; };
    // Month 13 and day 40 exist in no calendar, so this cannot be converted to a time.
    const platform::SystemTime invalid{2024, 13, 0, 40, 0, 0, 0, 0};
    // Result 0 covers both a dropped record and one that could not be judged; countAfter tells
    // them apart. Result 1 leaves the record in the ring despite the method's name. In the second
    // case the end lies before the start, which is harmless because endFlag is 0.
    struct Case {
        const char* what;
        uint16_t record;
        platform::SystemTime start, end;
        int endFlag;
        int result;
        int countAfter;
    } cases[] = {
        {"inside, with end", 20, at(10), at(30), 1, 1, 1},
        {"inside, no end", 20, at(10), at(5), 0, 1, 1},
        {"before the start: dropped", 5, at(10), at(30), 1, 0, 0},
        {"after the end: dropped", 40, at(10), at(30), 1, 0, 0},
        {"after the end, no end flag: kept", 40, at(10), at(30), 0, 1, 1},
        {"start after end: kept", 20, at(30), at(10), 1, 0, 1},
        {"start not a time: kept", 20, invalid, at(30), 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new ring for each case, since some cases drop the record.
        CRecogLogBufManager ring;
        ASSERT_EQ(ring.PushLog(RingRecord(1, c.record)), 0);
        EXPECT_EQ(ring.PopLogByTime(c.start, c.end, c.endFlag), c.result);
        EXPECT_EQ(ring.GetCount(), c.countAfter);
    }
    CRecogLogBufManager empty;
    EXPECT_EQ(empty.PopLogByTime(at(1), at(2), 1), 0);
}

}  // namespace
}  // namespace lanekeeper::testing
