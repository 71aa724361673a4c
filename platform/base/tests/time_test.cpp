// Time records: calendar validity, file times, OLE dates (including the backwards-counting days before
// 1899-12-30), UTC/local conversion across both daylight-saving changes of 2024, and the tick wrap.
#include "platform/base/time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/base/locks.h"

namespace platform {
namespace {

// Fields are taken without a range check, so the tests can also build invalid records. The weekday
// is worked out from the date, which saves each caller from giving it.
SystemTime Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SystemTime t;
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(s);
    t.wMilliseconds = static_cast<uint16_t>(ms);
    t.wDayOfWeek = static_cast<uint16_t>(DayOfWeek(y, mo, d));
    return t;
}

// Used for failure messages. The weekday is printed too, so a record that is wrong only there can
// be told apart.
std::string Text(const SystemTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d (%d)", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return buf;
}

TEST(Time, CalendarRules) {
    // Weekdays count from Sunday as 0, so the Monday on which file times begin gives 1.
    EXPECT_EQ(DayOfWeek(1601, 1, 1), 1);
    EXPECT_EQ(DayOfWeek(2024, 3, 31), 0);
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    // A century year is a leap year only if 400 divides it: 1900 is not, 2000 is.
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_TRUE(IsValidSystemTime(Make(2024, 2, 29, 23, 59, 59, 999)));
    // Each record breaks a single rule, so a missing check shows up by itself. 1600-12-31 is the
    // day before the first date a file time can hold.
    const SystemTime invalid[] = {Make(2023, 2, 29),
                                  Make(2024, 13, 1),
                                  Make(2024, 4, 31),
                                  Make(1600, 12, 31),
                                  Make(2024, 1, 1, 24),
                                  Make(2024, 1, 1, 0, 60),
                                  Make(2024, 1, 1, 0, 0, 0, 1000)};
    for (const SystemTime& t : invalid) {
        EXPECT_FALSE(IsValidSystemTime(t)) << Text(t);
        // The 7 is a marker: a failed conversion must leave its output as it was.
        FileTime ft = 7;
        EXPECT_FALSE(SystemTimeToFileTime(t, ft));
        EXPECT_EQ(ft, 7u);
    }
}

TEST(Time, FileTimeRoundTrip) {
    // File times count steps of 100 ns from 1601-01-01. The 134774 days up to 1970 at 864000000000
    // steps each give 116444736000000000.
    const struct {
        SystemTime t;
        FileTime ft;
    } cases[] = {{Make(1601, 1, 1), 0},
                 {Make(1970, 1, 1), 116444736000000000ull},
                 {Make(2024, 2, 29, 23, 59, 59, 999), 133537247999990000ull},
                 {Make(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ull}};
    for (const auto& c : cases) {
        FileTime ft = 0;
        ASSERT_TRUE(SystemTimeToFileTime(c.t, ft)) << Text(c.t);
        EXPECT_EQ(ft, c.ft) << Text(c.t);
        SystemTime back;
        // A millisecond is 10000 steps, so 9999 is the most that can be added without reaching the
        // next one.
        ASSERT_TRUE(FileTimeToSystemTime(ft + 9999, back));  // below a millisecond is dropped
        EXPECT_EQ(back, c.t) << Text(back);
    }
    SystemTime out;
    EXPECT_FALSE(FileTimeToSystemTime(UINT64_MAX, out));
}

TEST(Time, UnixSeconds) {
    int64_t s = 0;
    // Half a second before 1970 becomes -1, not 0: seconds round towards the past. The way back
    // adds the 500 ms forwards from second -1.
    ASSERT_TRUE(SystemTimeToUnix(Make(1969, 12, 31, 23, 59, 59, 500), s));
    EXPECT_EQ(s, -1);
    EXPECT_EQ(UnixToSystemTime(-1, 500), Make(1969, 12, 31, 23, 59, 59, 500));
    EXPECT_EQ(UnixToSystemTime(1711846800), Make(2024, 3, 31, 1));
}

TEST(Time, OleDates) {
    // Before the epoch the whole part counts days backwards while the time of day is still added
    // in size: 18:00 two days earlier is day -2 with 0.75, written -2.75.
    const struct {
        SystemTime t;
        double date;
    } cases[] = {{Make(1899, 12, 30), 0.0},
                 {Make(1899, 12, 31), 1.0},
                 {Make(1899, 12, 30, 6), 0.25},
                 {Make(1899, 12, 29, 6), -1.25},
                 {Make(1899, 12, 28, 18), -2.75},
                 {Make(1900, 1, 1), 2.0},
                 {Make(2024, 3, 31, 12), 45382.5},
                 {Make(100, 1, 1), -657434.0},
                 {Make(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399.0 / 86400.0}};
    for (const auto& c : cases) {
        double date = 0;
        ASSERT_TRUE(SystemTimeToOleDate(c.t, date)) << Text(c.t);
        EXPECT_DOUBLE_EQ(date, c.date) << Text(c.t);
        SystemTime back;
        ASSERT_TRUE(OleDateToSystemTime(c.date, back)) << c.date;
        EXPECT_EQ(back, c.t) << Text(back);
    }
    // The fraction counts forwards from the whole day on both sides of the epoch.
    SystemTime t;
    // Day 0 has two spellings: -0.25 and 0.25 both mean 06:00 on 1899-12-30. The table above shows
    // that the conversion to a date gives 0.25.
    ASSERT_TRUE(OleDateToSystemTime(-0.25, t));
    EXPECT_EQ(t, Make(1899, 12, 30, 6));
    // Milliseconds survive the round trip; a fraction a hair below midnight rounds into the next day.
    for (const SystemTime& ms : {Make(2024, 10, 27, 2, 30, 0, 123), Make(1850, 6, 1, 23, 59, 59, 999)}) {
        double date = 0;
        ASSERT_TRUE(SystemTimeToOleDate(ms, date));
        ASSERT_TRUE(OleDateToSystemTime(date, t));
        EXPECT_EQ(t, ms) << Text(t);
    }
    // 1e-12 of a day is about 86 ns, far less than half a millisecond, so the time rounds to
    // midnight and the carry must reach the date.
    ASSERT_TRUE(OleDateToSystemTime(1.0 - 1e-12, t));
    EXPECT_EQ(t, Make(1899, 12, 31));
    // 2958466 is the first day of year 10000 and -657435 the day before 0100-01-01, each one day
    // outside the range. NaN compares false with any bound, so range checks have to be written
    // with it in mind.
    for (double bad : {double(NAN), double(INFINITY), 2958466.0, -657435.0, 1e300}) {
        SystemTime untouched = Make(2000, 1, 1);
        EXPECT_FALSE(OleDateToSystemTime(bad, untouched)) << bad;
        EXPECT_EQ(untouched, Make(2000, 1, 1));
    }
    double date = 0;
    // Year 10000 is fine for a file time but past the end of OLE dates.
    EXPECT_FALSE(SystemTimeToOleDate(Make(10000, 1, 1), date));
}

// Local time in Berlin: CET (UTC+1) and CEST (UTC+2) from 2024-03-31 01:00 UTC to 2024-10-27 01:00 UTC.
class BerlinTime : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        // The old value is copied before setenv runs, since that call may invalidate the pointer.
        if (old) oldTz_ = old;
        setenv("TZ", "Europe/Berlin", 1);
        // The C library keeps the zone rules it has loaded; tzset makes it read TZ again. Without
        // it the conversions could go on using the former zone.
        tzset();
    }
    // This also runs after a failed ASSERT, so the zone does not leak into later tests. A TZ that
    // was unset is removed again, because an empty TZ is a setting of its own.
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(BerlinTime, UtcAndLocalAcrossBothChanges) {
    // `once` is false for local times that happen twice; those may go back to either instant.
    const struct {
        // In spring one millisecond moves local time from 01:59:59.999 to 03:00. In autumn 00:30
        // UTC at +2 and 01:30 UTC at +1 both read 02:30.
        SystemTime utc, local;
        bool once;
    } cases[] = {
        {Make(2024, 1, 15, 11, 0, 0, 5), Make(2024, 1, 15, 12, 0, 0, 5), true},
        {Make(2024, 3, 31, 0, 59, 59, 999), Make(2024, 3, 31, 1, 59, 59, 999), true},
        {Make(2024, 3, 31, 1), Make(2024, 3, 31, 3), true},
        {Make(2024, 7, 1, 10), Make(2024, 7, 1, 12), true},
        {Make(2024, 10, 26, 23, 30), Make(2024, 10, 27, 1, 30), true},
        {Make(2024, 10, 27, 0, 30), Make(2024, 10, 27, 2, 30), false},
        {Make(2024, 10, 27, 1, 30), Make(2024, 10, 27, 2, 30), false},
        {Make(2024, 10, 27, 2, 0), Make(2024, 10, 27, 3, 0), true},
        {Make(2024, 12, 31, 23, 30), Make(2025, 1, 1, 0, 30), true},
    };
    for (const auto& c : cases) {
        SystemTime local, utc;
        ASSERT_TRUE(UtcToLocal(c.utc, local));
        EXPECT_EQ(local, c.local) << Text(c.utc) << " -> " << Text(local);
        ASSERT_TRUE(LocalToUtc(c.local, utc));
        if (c.once) {
            EXPECT_EQ(utc, c.utc) << Text(c.local) << " -> " << Text(utc);
        } else {
            // Local time alone cannot tell the two passes through 02:30 apart, so either instant
            // is accepted.
            EXPECT_TRUE(utc == Make(2024, 10, 27, 0, 30) || utc == Make(2024, 10, 27, 1, 30)) << Text(utc);
        }
        // The same instants as OLE dates come back unchanged.
        double date = 0;
        SystemTime back;
        ASSERT_TRUE(SystemTimeToOleDate(local, date));
        ASSERT_TRUE(OleDateToSystemTime(date, back));
        EXPECT_EQ(back, local);
    }
    SystemTime utc;
    // 02:30 on 2024-03-31 does not exist; it still converts to an instant next to the gap.
    ASSERT_TRUE(LocalToUtc(Make(2024, 3, 31, 2, 30), utc));
    // Reading 02:30 with the winter offset gives 01:30 UTC, with the summer offset 00:30 UTC.
    EXPECT_TRUE(utc == Make(2024, 3, 31, 0, 30) || utc == Make(2024, 3, 31, 1, 30)) << Text(utc);

    // The bias is in minutes and is what must be added to local time to get UTC, hence negative
    // east of Greenwich. It changes exactly at the second of the switch.
    EXPECT_EQ(BiasAt(1711846799), -60);   // 2024-03-31 00:59:59 UTC
    EXPECT_EQ(BiasAt(1711846800), -120);  // 2024-03-31 01:00:00 UTC
    const TimeZoneInfo zone = CurrentTimeZone();
    // The zone's bias is the winter value whatever the season of the test run; the daylight bias
    // comes on top: -60 and -60 make the -120 above.
    EXPECT_EQ(zone.bias, -60);
    EXPECT_EQ(zone.daylightBias, -60);
    EXPECT_TRUE(zone.hasDaylight);
}

TEST(Time, TickDifferencesSurviveTheWrap) {
    // The offset is shared by the whole program. It is cleared first so that raw holds the
    // unshifted count from which the next offset is worked out.
    SetTickOffsetForTesting(0);
    const uint32_t raw = TickCount();
    SetTickOffsetForTesting(UINT32_MAX - raw - 20);  // about 20 ms before the wrap
    const uint32_t before = TickCount();
    Sleep(60);
    const uint32_t after = TickCount();
    // Put back before the checks, so that later code in this process sees ordinary ticks again.
    SetTickOffsetForTesting(0);
    EXPECT_GT(before, UINT32_MAX - 1000);
    // A later reading that is smaller proves that the counter really wrapped during the sleep.
    EXPECT_LT(after, before);
    // Unsigned subtraction carries across the wrap: from UINT32_MAX - 20, 60 ms later the counter
    // shows 39, and 39 minus the start is 60 modulo 2^32. The upper bound is wide so that a busy
    // machine does not fail the test.
    EXPECT_GE(TickElapsed(before, after), 60u);
    EXPECT_LT(TickElapsed(before, after), 60000u);
}

}  // namespace
}  // namespace platform
