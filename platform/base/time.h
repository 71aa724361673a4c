// Time records and clocks: the broken-down record used in files and shared blocks (16 bytes), file
// times (100 ns units since 1601-01-01 UTC), OLE automation dates (days since 1899-12-30 as a double),
// conversions between UTC and local time through the system time zone, and a 32-bit millisecond tick
// that wraps about every 49.7 days.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// Broken-down time, laid out as eight little-endian 16-bit fields (16 bytes).
struct SystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;      // 1..12
    uint16_t wDayOfWeek = 0;  // 0 = Sunday .. 6
    uint16_t wDay = 0;        // 1..31
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};
static_assert(sizeof(SystemTime) == 16);
static_assert(offsetof(SystemTime, wDayOfWeek) == 4 && offsetof(SystemTime, wMilliseconds) == 14);

bool operator==(const SystemTime& a, const SystemTime& b);

// 100-nanosecond intervals since 1601-01-01 00:00 UTC.
using FileTime = uint64_t;

// Validity of the calendar fields (day-of-week is not checked); years 1601..30827.
bool IsValidSystemTime(const SystemTime& t);
// 0 = Sunday; computed from the date alone.
int DayOfWeek(int year, int month, int day);
int DaysInMonth(int year, int month);

// Conversions fail (return false, output untouched) for invalid input. Results carry a computed
// day of week.
bool SystemTimeToFileTime(const SystemTime& t, FileTime& out);
bool FileTimeToSystemTime(FileTime ft, SystemTime& out);
// OLE date: whole days since 1899-12-30 plus the fraction of the day; for dates before 1899-12-30
// the fraction counts forward from the negative whole day, as the automation format does. Rounded to
// the millisecond.
bool SystemTimeToOleDate(const SystemTime& t, double& out);
bool OleDateToSystemTime(double date, SystemTime& out);
// Seconds since 1970-01-01 UTC (the record is taken as UTC).
bool SystemTimeToUnix(const SystemTime& utc, int64_t& seconds);
SystemTime UnixToSystemTime(int64_t seconds, uint16_t milliseconds = 0);

// Date and time in the default format of the user's language (the locale's date and time forms, "%x %X",
// from the environment's LC_TIME; the C locale's when none is set or it cannot be loaded).
std::wstring FormatLocaleDateTime(const SystemTime& t);

SystemTime NowUtc();
SystemTime NowLocal();
FileTime NowFileTime();

// Through the system time zone (TZ, /etc/localtime). Local times that do not exist (spring gap) or
// occur twice (autumn) are resolved as the C library's mktime resolves them with tm_isdst = -1.
bool UtcToLocal(const SystemTime& utc, SystemTime& local);
bool LocalToUtc(const SystemTime& local, SystemTime& utc);

struct TimeZoneInfo {
    int32_t bias = 0;          // minutes, UTC = local + bias (standard time)
    int32_t daylightBias = 0;  // minutes added to bias while daylight saving is in force (e.g. -60)
    bool hasDaylight = false;
    bool daylightNow = false;
};
TimeZoneInfo CurrentTimeZone();
// Bias in minutes (UTC = local + bias) in force at a UTC instant.
int32_t BiasAt(int64_t unixSeconds);

// Milliseconds since an arbitrary start, wrapping at 2^32. Differences are taken with unsigned
// arithmetic: TickElapsed(earlier, later) stays right across the wrap.
uint32_t TickCount();
inline uint32_t TickElapsed(uint32_t earlier, uint32_t later) { return later - earlier; }
// Tests move the tick origin so that a wrap can be reached.
void SetTickOffsetForTesting(uint32_t offset);

}  // namespace platform
