// Calendar arithmetic for the broken-down record, file times and OLE dates is done on a proleptic
// Gregorian day count, so it needs no time_t range; only the local/UTC conversions go through the C
// library's time-zone code.
#include "platform/base/time.h"

#include <locale.h>
#include <wchar.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cwchar>
#include <iterator>
#include <mutex>

namespace platform {
namespace {

// Turns calendar records into a day count plus milliseconds and back, with 1970-01-01 as the
// common zero for file times, OLE dates and Unix seconds. Records are checked before they are
// converted, while the way back builds a record first and then tests its year. Functions that
// return bool write their output as the last step, so a failure leaves it unchanged. Local-time
// functions prepare the zone data before asking the C library for an offset.
constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1601-01-01 and from 1899-12-30 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;
constexpr int64_t kDays1899To1970 = 25569;
// The OLE automation format covers 0100-01-01 .. 9999-12-31.
constexpr double kOleMin = -657434.0;
constexpr double kOleMax = 2958466.0;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, which puts the leap day at the very end: January and February
    // belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down to their
    // 400-year block.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 gives the days before that month. January is
    // month 10, so 1532 / 5 = 306 days precede it.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year block has 146097 days, and 719468 moves the zero to 1970-01-01: that date gives 4
    // * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, using the same March-based years and 400-year blocks.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year within the block. Day 135080
    // becomes 134991, which is year 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

int DayOfWeekFromDays(int64_t days) {
    // 1970-01-01 was a Thursday.
    int64_t w = (days + 4) % 7;
    // The remainder is negative for days before the epoch: day -5 gives -1, which becomes 6,
    // Saturday, with Sunday as 0.
    if (w < 0) w += 7;
    return static_cast<int>(w);
}

// wDayOfWeek is not checked, since the conversions derive the weekday from the date. A leap
// second, 60, is refused.
bool FieldsValid(const SystemTime& t, int minYear, int maxYear) {
    return t.wYear >= minYear && t.wYear <= maxYear && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

// Milliseconds since 1970-01-01 of a record taken as UTC.
int64_t UnixMs(const SystemTime& t) {
    return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * kMsPerDay +
           ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * int64_t{1000} + t.wMilliseconds;
}

SystemTime FromUnixMs(int64_t ms) {
    int64_t days = ms / kMsPerDay;
    int64_t rest = ms % kMsPerDay;
    // Rounds toward the earlier day so the time of day is never negative: -1 ms becomes day -1
    // with 86399999 ms, the last millisecond of 1969.
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    int64_t y;
    int m, d;
    CivilFromDays(days, y, m, d);
    SystemTime t;
    // wYear has 16 bits, so callers must keep the time in a range whose year fits.
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(m);
    t.wDay = static_cast<uint16_t>(d);
    t.wDayOfWeek = static_cast<uint16_t>(DayOfWeekFromDays(days));
    t.wHour = static_cast<uint16_t>(rest / 3600000);
    t.wMinute = static_cast<uint16_t>(rest / 60000 % 60);
    t.wSecond = static_cast<uint16_t>(rest / 1000 % 60);
    t.wMilliseconds = static_cast<uint16_t>(rest % 1000);
    return t;
}

bool YearInRange(int64_t y, int minYear, int maxYear) { return y >= minYear && y <= maxYear; }

// POSIX does not require localtime_r to load the zone settings, so tzset has to run before it;
// call_once makes that happen a single time across threads.
void InitZone() {
    static std::once_flag once;
    std::call_once(once, [] { tzset(); });
}

std::atomic<uint32_t> g_tickOffset{0};

}  // namespace

// The weekday counts as well, so a record whose wDayOfWeek was never filled in can differ from a
// converted one for the same moment.
bool operator==(const SystemTime& a, const SystemTime& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond &&
           a.wMilliseconds == b.wMilliseconds;
}

bool IsValidSystemTime(const SystemTime& t) { return FieldsValid(t, 1601, 30827); }

int DayOfWeek(int year, int month, int day) { return DayOfWeekFromDays(DaysFromCivil(year, month, day)); }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool SystemTimeToFileTime(const SystemTime& t, FileTime& out) {
    if (!IsValidSystemTime(t)) return false;
    // File times count 100 ns steps from 1601, 10000 to the millisecond. Validation guarantees a
    // year of at least 1601, so the sum is not negative before the cast.
    out = static_cast<FileTime>(UnixMs(t) + kDays1601To1970 * kMsPerDay) * 10000;
    return true;
}

// Steps below a millisecond are dropped, so converting back may give a slightly smaller file time.
bool FileTimeToSystemTime(FileTime ft, SystemTime& out) {
    // Every 64-bit file time lands within year 60100, so the day count cannot overflow; beyond
    // 30827 the record's range ends.
    const SystemTime t = FromUnixMs(static_cast<int64_t>(ft / 10000) - kDays1601To1970 * kMsPerDay);
    if (!YearInRange(t.wYear, 1601, 30827)) return false;
    out = t;
    return true;
}

bool SystemTimeToOleDate(const SystemTime& t, double& out) {
    if (!FieldsValid(t, 100, 9999)) return false;
    const int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) + kDays1899To1970;
    const int64_t msOfDay = ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * int64_t{1000} + t.wMilliseconds;
    const double fraction = static_cast<double>(msOfDay) / kMsPerDay;
    // Before the epoch the whole part counts backwards and the fraction still counts forwards.
    out = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return true;
}

bool OleDateToSystemTime(double date, SystemTime& out) {
    // The lower limit reaches almost a day below kOleMin because fractions count forwards there:
    // -657434.75 is still 0100-01-01, at 18:00.
    if (!std::isfinite(date) || date <= kOleMin - 1.0 || date >= kOleMax) return false;
    const double whole = std::trunc(date);
    // The sign belongs to the whole part alone: -1.25 is day -1 at a quarter of the day,
    // 1899-12-29 06:00.
    const double fraction = std::fabs(date - whole);
    int64_t days = static_cast<int64_t>(whole);
    int64_t ms = std::llround(fraction * kMsPerDay);
    // Rounding can yield a full 24 hours, which is carried into the next day. At the very end of
    // 9999 that carry reaches year 10000, and the check below refuses it.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++days;
    }
    const SystemTime t = FromUnixMs((days - kDays1899To1970) * kMsPerDay + ms);
    if (!YearInRange(t.wYear, 100, 9999)) return false;
    out = t;
    return true;
}

bool SystemTimeToUnix(const SystemTime& utc, int64_t& seconds) {
    if (!IsValidSystemTime(utc)) return false;
    const int64_t ms = UnixMs(utc);
    // Removing the milliseconds first makes the division exact before 1970 too: for 23:59:59.500
    // on 1969-12-31, -500 becomes -1000 and gives -1, where -500 / 1000 would give 0.
    seconds = (ms - utc.wMilliseconds) / 1000;
    return true;
}

SystemTime UnixToSystemTime(int64_t seconds, uint16_t milliseconds) {
    return FromUnixMs(seconds * 1000 + milliseconds % 1000);
}

SystemTime NowUtc() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FromUnixMs(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

std::wstring FormatLocaleDateTime(const SystemTime& t) {
    // Loaded once: the environment's time locale does not change while the process runs.
    static const locale_t userLocale = [] {
        // An empty name selects the locale from the environment; "C" takes over when that locale
        // is not installed.
        locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        return loc ? loc : ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }();
    struct tm fields {};
    fields.tm_year = t.wYear - 1900;
    fields.tm_mon = t.wMonth - 1;
    fields.tm_mday = t.wDay;
    fields.tm_hour = t.wHour;
    fields.tm_min = t.wMinute;
    fields.tm_sec = t.wSecond;
    // Computed from the date, so the caller's wDayOfWeek need not be set.
    fields.tm_wday = DayOfWeek(t.wYear, t.wMonth, t.wDay);
    fields.tm_isdst = -1;
    wchar_t text[128];
    // Returns 0 when the text does not fit, which makes the result an empty string.
    const size_t n = userLocale ? ::wcsftime_l(text, std::size(text), L"%x %X", &fields, userLocale)
                                : std::wcsftime(text, std::size(text), L"%x %X", &fields);
    return std::wstring(text, n);
}

// Falls back to UTC when the local time cannot be determined.
SystemTime NowLocal() {
    SystemTime local;
    const SystemTime utc = NowUtc();
    if (!UtcToLocal(utc, local)) return utc;
    return local;
}

FileTime NowFileTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<FileTime>(ts.tv_sec + kDays1601To1970 * kSecondsPerDay) * 10000000 +
           static_cast<FileTime>(ts.tv_nsec / 100);
}

bool UtcToLocal(const SystemTime& utc, SystemTime& local) {
    int64_t seconds;
    if (!SystemTimeToUnix(utc, seconds)) return false;
    InitZone();
    const time_t tt = static_cast<time_t>(seconds);
    tm parts{};
    if (!localtime_r(&tt, &parts)) return false;
    // Shifting the seconds by the zone's offset and breaking them down as if they were UTC gives
    // the local wall clock.
    const int64_t localSeconds = seconds + parts.tm_gmtoff;
    SystemTime t = UnixToSystemTime(localSeconds, utc.wMilliseconds);
    if (!IsValidSystemTime(t)) return false;
    local = t;
    return true;
}

bool LocalToUtc(const SystemTime& local, SystemTime& utc) {
    if (!IsValidSystemTime(local)) return false;
    InitZone();
    tm parts{};
    parts.tm_year = local.wYear - 1900;
    parts.tm_mon = local.wMonth - 1;
    parts.tm_mday = local.wDay;
    parts.tm_hour = local.wHour;
    parts.tm_min = local.wMinute;
    parts.tm_sec = local.wSecond;
    // Leaves it to the library to decide whether daylight time applies on that date.
    parts.tm_isdst = -1;
    // mktime may return -1 for a real time, one second before the epoch, so errno has to tell that
    // apart from a failure.
    errno = 0;
    const time_t tt = mktime(&parts);
    if (tt == static_cast<time_t>(-1) && errno != 0) return false;
    SystemTime t = UnixToSystemTime(static_cast<int64_t>(tt), local.wMilliseconds);
    if (!IsValidSystemTime(t)) return false;
    utc = t;
    return true;
}

TimeZoneInfo CurrentTimeZone() {
    InitZone();
    const time_t now = time(nullptr);
    tm parts{};
    localtime_r(&now, &parts);
    // The zone's offsets in the middle of winter and of summer of this year; the smaller one is
    // standard time on either hemisphere.
    const int year = parts.tm_year + 1900;
    long offsets[2];
    for (int i = 0; i < 2; ++i) {
        // Midnight UTC on 1 January and 1 July.
        const time_t probe = static_cast<time_t>((DaysFromCivil(year, i == 0 ? 1 : 7, 1)) * kSecondsPerDay);
        tm p{};
        localtime_r(&probe, &p);
        offsets[i] = p.tm_gmtoff;
    }
    const long standard = std::min(offsets[0], offsets[1]);
    const long daylight = std::max(offsets[0], offsets[1]);
    TimeZoneInfo info;
    // The bias is what must be added to local time to get UTC, in minutes. One hour east gives
    // -60, and a further hour in summer gives a daylightBias of -60.
    info.bias = static_cast<int32_t>(-standard / 60);
    info.hasDaylight = standard != daylight;
    info.daylightBias = info.hasDaylight ? static_cast<int32_t>(-(daylight - standard) / 60) : 0;
    info.daylightNow = info.hasDaylight && parts.tm_gmtoff != standard;
    return info;
}

int32_t BiasAt(int64_t unixSeconds) {
    InitZone();
    const time_t tt = static_cast<time_t>(unixSeconds);
    tm parts{};
    if (!localtime_r(&tt, &parts)) return 0;
    return static_cast<int32_t>(-parts.tm_gmtoff / 60);
}

// Wraps after 2^32 ms, about 49.7 days, so elapsed time should be taken as an unsigned difference,
// which stays right across one wrap.
uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    return static_cast<uint32_t>(ms) + g_tickOffset.load(std::memory_order_relaxed);
}

void SetTickOffsetForTesting(uint32_t offset) { g_tickOffset.store(offset, std::memory_order_relaxed); }

}  // namespace platform
