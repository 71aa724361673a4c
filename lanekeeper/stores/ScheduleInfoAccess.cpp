// Time zones, time schedules, holidays and special days, loaded from and saved to the schedule file.
// Every question is a table lookup: no allocation and no file access.
#include "lanekeeper/stores/ScheduleInfoAccess.h"

#include <cstring>
#include <mutex>

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

// Builds numbered section and key names: base "TimeZone" with 12 gives "TimeZone_12". The loads
// and the saves both use it, so a change here would orphan the entries already in the file.
std::wstring Name(const wchar_t* base, int n) { return platform::FormatW(L"%ls_%d", base, n); }

// A coarse check that lets 30 February pass. It is enough to keep the month group and the byte
// index within DayMarked in range; GetDayType checks the real month length itself.
bool ValidMonthDay(int month, int day) { return month >= 1 && month <= 12 && day >= 1 && day <= 31; }

// A cleared bit marks day d in the four bytes of a month group.
int DayMarked(const uint8_t* group, int day) {
    // The highest bit of each byte is its earliest day: day 10 is byte 1, mask 0x40.
    return (group[(day - 1) / 8] & (0x80 >> ((day - 1) % 8))) == 0 ? 1 : 0;
}

}  // namespace

// Reads one 4-bit mode from a row that packs a day's 288 five-minute steps two to a byte, so `row`
// must hold 144 bytes. A null row or a second outside 0..86399 gives 0, which a caller cannot tell
// from a stored mode 0.
int ScheduleDayBufferMode(const uint8_t* row, int secondOfDay) {
    if (!row || secondOfDay < 0 || secondOfDay >= 86400) return 0;
    int k = secondOfDay / 300;
    uint8_t b = row[k / 2];
    // The even step sits in the high half. Second 3900 (01:05) is step 13, so it is read from the
    // low half of byte 6.
    return (k % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

// Chooses the schedule file and sets neutral tables, but reads no schedules; until the Load
// methods run, only the fixed ids 0 and 255 can permit anything.
CScheduleInfoAccess::CScheduleInfoAccess() {
    m_strExeDirectory = GetExeDirectory();
    int local = ReadIniInt(L"Common", L"LocalSetting", 0, m_strExeDirectory + L"LPR/LanefaceCore.ini");
    m_strScheduleFile =
        m_strExeDirectory + (local != 0 ? L"LPR/LanefaceCoreSchedule.ini" : L"LPR/LanekeeperSchedule.ini");
    for (int i = 0; i < kSpecialDayTables; ++i) {
        m_nSPDayRefYear[i] = 2000;
        m_bSPDayEnRefYear[i] = 1;
    }
    std::memset(m_TimeZoneTable, 0, sizeof(m_TimeZoneTable));
    std::memset(m_TimeScheduleTable, 0, sizeof(m_TimeScheduleTable));
    // Must follow the clearing above, which also zeroes row 255.
    ForceFixedTimeZones();
    ForceFixedTimeSchedules();
    // Day tables mark a day by a cleared bit, so "no day marked" is all ones, not zeros.
    std::memset(m_HolidayTable, 0xFF, sizeof(m_HolidayTable));
    std::memset(m_SPDayTable, 0xFF, sizeof(m_SPDayTable));
}

std::wstring CScheduleInfoAccess::ReadText(const std::wstring& section, const std::wstring& key,
                                           const wchar_t* fallback, size_t maxChars) const {
    return platform::IniReadString(platform::NativePath(m_strScheduleFile), section, key, fallback, maxChars);
}

void CScheduleInfoAccess::WriteText(const std::wstring& section, const std::wstring& key,
                                    const std::wstring& value) const {
    platform::IniWriteString(platform::NativePath(m_strScheduleFile), section, key, value.c_str());
}

// Zone 0 permits no time and zone 255 permits all times. Neither is loaded or saved, and
// IsValidSchedule answers for both without reading these rows.
void CScheduleInfoAccess::ForceFixedTimeZones() {
    std::memset(m_TimeZoneTable[0], 0x00, kTimeZoneBytes);
    std::memset(m_TimeZoneTable[255], 0xFF, kTimeZoneBytes);
}

// The same rule for schedules: row 0 points every day type at zone 0, row 255 at zone 255.
void CScheduleInfoAccess::ForceFixedTimeSchedules() {
    std::memset(m_TimeScheduleTable[0], 0x00, kTimeScheduleBytes);
    std::memset(m_TimeScheduleTable[255], 0xFF, kTimeScheduleBytes);
}

void CScheduleInfoAccess::LoadAllTimeZones() {
    std::lock_guard<CriticalSection> guard(*this);
    for (int id = 1; id <= 254; ++id) {
        std::wstring text = ReadText(L"TimeZoneTable", Name(L"TimeZone", id), L"0", kTimeZoneBytes * 2);
        // Two hex digits per byte, so any other length is rejected as a whole and the zone becomes
        // one that permits nothing. Unlike a day table, a missing entry also clears what was in
        // memory.
        if (text != L"0" && text.size() == kTimeZoneBytes * 2)
            HexTextToBytes(text, m_TimeZoneTable[id], kTimeZoneBytes);
        else
            std::memset(m_TimeZoneTable[id], 0, kTimeZoneBytes);
    }
    ForceFixedTimeZones();
}

void CScheduleInfoAccess::LoadAllTimeSchedules() {
    std::lock_guard<CriticalSection> guard(*this);
    for (int id = 1; id <= 254; ++id) {
        std::wstring text =
            ReadText(L"TimeScheduleTable", Name(L"TimeSchedule", id), L"0", kTimeScheduleBytes * 2);
        // Cleared before the text is looked at, so a missing or wrongly sized entry permits
        // nothing, and the older half-length form leaves the later day types at zone 0.
        std::memset(m_TimeScheduleTable[id], 0, kTimeScheduleBytes);
        if (text == L"0") continue;
        if (text.size() == kTimeScheduleBytes * 2)
            HexTextToBytes(text, m_TimeScheduleTable[id], kTimeScheduleBytes);
        else if (text.size() == kTimeScheduleBytes)  // the older form: day types 0..7 only
            HexTextToBytes(text, m_TimeScheduleTable[id], kTimeScheduleBytes / 2);
    }
    ForceFixedTimeSchedules();
}

// Takes no lock itself; both callers hold it. A text of the wrong length unmarks all days, while a
// missing one keeps the current table.
void CScheduleInfoAccess::LoadDayTable(const std::wstring& section, const wchar_t* key, uint8_t* table) {
    std::wstring text = ReadText(section, key, L"0", kDayTableBytes * 2);
    if (text == L"0") return;  // missing: the table stays as it is
    if (text.size() == kDayTableBytes * 2)
        HexTextToBytes(text, table, kDayTableBytes);
    else
        std::memset(table, 0xFF, kDayTableBytes);
}

void CScheduleInfoAccess::LoadHolidayTable() {
    std::lock_guard<CriticalSection> guard(*this);
    LoadDayTable(L"ScheduleHoliday", L"Holiday_Table", m_HolidayTable);
}

void CScheduleInfoAccess::LoadSpecialDayTables() {
    std::lock_guard<CriticalSection> guard(*this);
    for (int i = 0; i < kSpecialDayTables; ++i)
        LoadDayTable(Name(L"ScheduleSPDay", i), L"SPDay_Table", m_SPDayTable[i]);
}

// Missing keys give year 2000 with the reference year enabled, the same defaults as for the
// special days.
void CScheduleInfoAccess::LoadHolidayRefYear() {
    std::lock_guard<CriticalSection> guard(*this);
    m_nHolidayRefYear =
        int(platform::ParseLeadingInt(ReadText(L"ScheduleHoliday", L"Holiday_RefYear", L"2000", 259), 0));
    m_bHolidayEnRefYear =
        int(platform::ParseLeadingInt(ReadText(L"ScheduleHoliday", L"Holiday_EnRefYear", L"1", 259), 0));
}

void CScheduleInfoAccess::LoadSpecialDayRefYears() {
    std::lock_guard<CriticalSection> guard(*this);
    for (int i = 0; i < kSpecialDayTables; ++i) {
        std::wstring section = Name(L"ScheduleSPDay", i);
        m_nSPDayRefYear[i] =
            int(platform::ParseLeadingInt(ReadText(section, L"SPDay_RefYear", L"2000", 259), 0));
        m_bSPDayEnRefYear[i] =
            int(platform::ParseLeadingInt(ReadText(section, L"SPDay_EnRefYear", L"1", 259), 0));
    }
}

// Ids 0 and 255 are fixed and therefore ignored. The text is made under the lock and written after
// its release, so other users of the lock do not wait for the file.
void CScheduleInfoAccess::SaveSingleTimeZone(int id) {
    if (id < 1 || id > 254) return;
    std::wstring text;
    {
        std::lock_guard<CriticalSection> guard(*this);
        text = BytesToHexText(m_TimeZoneTable[id], kTimeZoneBytes);
    }
    WriteText(L"TimeZoneTable", Name(L"TimeZone", id), text);
}

// Holds the lock through the commit, so the saved zones all come from one state of the table.
void CScheduleInfoAccess::SaveAllTimeZones() {
    std::lock_guard<CriticalSection> guard(*this);
    platform::IniBatch batch(platform::NativePath(m_strScheduleFile));
    for (int id = 1; id <= 254; ++id)
        batch.Write(L"TimeZoneTable", Name(L"TimeZone", id),
                    BytesToHexText(m_TimeZoneTable[id], kTimeZoneBytes));
    batch.Commit();
}

void CScheduleInfoAccess::SaveSingleTimeSchedule(int id) {
    if (id < 1 || id > 254) return;
    std::wstring text;
    {
        std::lock_guard<CriticalSection> guard(*this);
        text = BytesToHexText(m_TimeScheduleTable[id], kTimeScheduleBytes);
    }
    WriteText(L"TimeScheduleTable", Name(L"TimeSchedule", id), text);
}

void CScheduleInfoAccess::SaveAllTimeSchedules() {
    std::lock_guard<CriticalSection> guard(*this);
    platform::IniBatch batch(platform::NativePath(m_strScheduleFile));
    for (int id = 1; id <= 254; ++id)
        batch.Write(L"TimeScheduleTable", Name(L"TimeSchedule", id),
                    BytesToHexText(m_TimeScheduleTable[id], kTimeScheduleBytes));
    batch.Commit();
}

void CScheduleInfoAccess::SaveHolidayTable() {
    std::wstring text;
    {
        std::lock_guard<CriticalSection> guard(*this);
        text = BytesToHexText(m_HolidayTable, kDayTableBytes);
    }
    WriteText(L"ScheduleHoliday", L"Holiday_Table", text);
}

void CScheduleInfoAccess::SaveSpecialDayTable(int index) {
    if (index < 0 || index >= kSpecialDayTables) return;
    std::wstring text;
    {
        std::lock_guard<CriticalSection> guard(*this);
        text = BytesToHexText(m_SPDayTable[index], kDayTableBytes);
    }
    WriteText(Name(L"ScheduleSPDay", index), L"SPDay_Table", text);
}

void CScheduleInfoAccess::SaveHolidayRefYear() {
    std::lock_guard<CriticalSection> guard(*this);
    platform::IniBatch batch(platform::NativePath(m_strScheduleFile));
    batch.Write(L"ScheduleHoliday", L"Holiday_RefYear", platform::FormatW(L"%d", m_nHolidayRefYear));
    batch.Write(L"ScheduleHoliday", L"Holiday_EnRefYear", platform::FormatW(L"%d", m_bHolidayEnRefYear));
    batch.Commit();
}

// Saves the year and its enable flag in one batch, because IsUserHoliday needs both to interpret
// the table.
void CScheduleInfoAccess::SaveSpecialDayRefYear(int index) {
    if (index < 0 || index >= kSpecialDayTables) return;
    std::lock_guard<CriticalSection> guard(*this);
    std::wstring section = Name(L"ScheduleSPDay", index);
    platform::IniBatch batch(platform::NativePath(m_strScheduleFile));
    batch.Write(section, L"SPDay_RefYear", platform::FormatW(L"%d", m_nSPDayRefYear[index]));
    batch.Write(section, L"SPDay_EnRefYear", platform::FormatW(L"%d", m_bSPDayEnRefYear[index]));
    batch.Commit();
}

// Copies the table in and then saves it. The lock is released in between because
// SaveSpecialDayTable takes it again. A bad index changes nothing, as the save checks it too.
void CScheduleInfoAccess::SetSpecialDayTable(const uint8_t* table, int index) {
    if (!table) return;
    {
        std::lock_guard<CriticalSection> guard(*this);
        if (index >= 0 && index < kSpecialDayTables) std::memcpy(m_SPDayTable[index], table, kDayTableBytes);
    }
    SaveSpecialDayTable(index);
}

// `table` must have room for kDayTableBytes; on a bad index it is left untouched.
void CScheduleInfoAccess::GetSpecialDayTable(uint8_t* table, int index) {
    if (!table || index < 0 || index >= kSpecialDayTables) return;
    std::lock_guard<CriticalSection> guard(*this);
    std::memcpy(table, m_SPDayTable[index], kDayTableBytes);
}

// The order is the precedence: a holiday wins over a special day, a lower special table over a
// higher one, and the weekday counts only when no table marks the date.
int CScheduleInfoAccess::GetDayType(const platform::SystemTime& date) const {
    if (IsUserHoliday(m_HolidayTable, m_nHolidayRefYear, m_bHolidayEnRefYear, date)) return kDayTypeHoliday;
    for (int i = 0; i < kSpecialDayTables; ++i)
        if (IsUserHoliday(m_SPDayTable[i], m_nSPDayRefYear[i], m_bSPDayEnRefYear[i], date))
            return kDayTypeSpecialFirst + i;
    // The weekday comes from the date itself: the record's day-of-week member is often not set.
    int dow;
    // The month is checked first, so DaysInMonth sees only 1..12. A date that does not exist, such
    // as 31 April, falls back to the record's own weekday, reduced to 0..6.
    if (ValidMonthDay(date.wMonth, date.wDay) && date.wDay <= platform::DaysInMonth(date.wYear, date.wMonth))
        dow = platform::DayOfWeek(date.wYear, date.wMonth, date.wDay);
    else
        dow = date.wDayOfWeek % 7;
    // Turns Sunday-first numbering into Monday-first: Monday 1 becomes 0, Sunday 0 becomes 6.
    return dow == 0 ? 6 : dow - 1;
}

// Resolves schedule and day type to a zone, then tests the bit of the five-minute step. Any
// nonzero result means permitted; it is the raw bit, not always 1.
int CScheduleInfoAccess::IsValidSchedule(uint8_t scheduleId, const platform::SystemTime& time) const {
    if (scheduleId == 0) return 0;
    if (scheduleId == 255) return 1;
    uint8_t zone = m_TimeScheduleTable[scheduleId][GetDayType(time)];
    if (zone == 0) return 0;
    if (zone == 255) return 1;
    // Keeps the byte index below 36. Fixed ids have already been answered, so an impossible time
    // matters only for zones 1..254.
    if (time.wHour > 23 || time.wMinute > 59) return 0;
    int m = time.wHour * 60 + time.wMinute;
    // Each byte covers 40 minutes, earliest step in the highest bit: 08:35 is minute 515, byte 12,
    // mask 0x01. Here a set bit permits, the reverse of the day tables.
    return m_TimeZoneTable[zone][m / 40] & (1 << (7 - (m / 5) % 8));
}

// With the reference year off, the table repeats yearly and only groups 1..12 are used: 25
// December is byte 51, mask 0x80.
int CScheduleInfoAccess::IsUserHoliday(const uint8_t* table, int refYear, int enRefYear,
                                       const platform::SystemTime& date) {
    if (enRefYear != 0) return CheckDay_ByRefYear(table, refYear, date);
    if (!ValidMonthDay(date.wMonth, date.wDay)) return 0;
    return DayMarked(table + 4 * date.wMonth, date.wDay);
}

// The table spans 14 months in four-byte groups: December before the reference year, its twelve
// months, and the January after it.
int CScheduleInfoAccess::CheckDay_ByRefYear(const uint8_t* table, int refYear,
                                            const platform::SystemTime& date) {
    int y = date.wYear, m = date.wMonth, d = date.wDay;
    if (!ValidMonthDay(m, d)) return 0;
    long long ym = (long long)y * 100 + m, r = refYear;
    // For 2024 this admits 202312 up to, but not including, 202502. The 64-bit arithmetic keeps an
    // extreme year from the file from overflowing, and the early return keeps the refYear - 1 and
    // + 1 below in range.
    if (ym < r * 100 - 88 || ym >= r * 100 + 102) return 0;
    if (y == refYear) return DayMarked(table + 4 * m, d);
    if (y == refYear - 1 && m == 12) return DayMarked(table, d);
    // Offset 52 is group 13, the following January.
    if (y == refYear + 1 && m == 1) return DayMarked(table + 52, d);
    return 0;
}

}  // namespace lanekeeper
