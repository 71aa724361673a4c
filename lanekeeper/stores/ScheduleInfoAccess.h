// The schedule store: 256 time zones (a bit per 5-minute step of a day), 256 time schedules (a time
// zone per day type), the holiday table and eight special-day tables with their reference years, all
// kept in one INI file. It answers which day type a date has and whether a schedule allows a time.
//
// The store is its own lock (recursive). Load, save and copy operations take it themselves; the
// questions (GetDayType, IsValidSchedule, IsUserHoliday, CheckDay_ByRefYear) do not and are called
// with it held. Writers that replace tables directly hold it while they do, then call the matching
// save. The store takes no other lock while holding its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper {

inline constexpr int kTimeZoneCount = 256;
inline constexpr size_t kTimeZoneBytes = 36;  // 288 five-minute steps
inline constexpr int kTimeScheduleCount = 256;
inline constexpr size_t kTimeScheduleBytes = 16;  // a time-zone id per day type 0..15
inline constexpr size_t kDayTableBytes = 56;      // December before, twelve months, January after
inline constexpr int kSpecialDayTables = 8;

// Day types: 0 Monday .. 6 Sunday, 7 holiday, 8..15 special-day tables 0..7.
inline constexpr int kDayTypeHoliday = 7;
inline constexpr int kDayTypeSpecialFirst = 8;
inline constexpr int kDayTypeCount = 16;

// A lane's authentication-mode row for one day type: 144 bytes, one 4-bit mode per 5-minute step k
// (k = second of the day / 300) in byte k / 2, the high nibble for an even k. Stored as 288 hex digits.
inline constexpr size_t kScheduleDayBufferBytes = 144;
int ScheduleDayBufferMode(const uint8_t* row, int secondOfDay);

class CScheduleInfoAccess : public platform::CriticalSection {
  public:
    // Chooses the schedule file: LPR/LanefaceCoreSchedule.ini when LPR/LanefaceCore.ini [Common]
    // LocalSetting is not 0, else LPR/LanekeeperSchedule.ini (both under the executable folder).
    CScheduleInfoAccess();

    void Lock() { Enter(); }
    void Unlock() { Leave(); }

    void LoadAllTimeZones();
    void LoadAllTimeSchedules();
    void LoadHolidayTable();
    void LoadSpecialDayTables();
    void LoadHolidayRefYear();
    void LoadSpecialDayRefYears();

    void SaveSingleTimeZone(int id);
    void SaveAllTimeZones();
    void SaveSingleTimeSchedule(int id);
    void SaveAllTimeSchedules();
    void SaveHolidayTable();
    void SaveSpecialDayTable(int index);
    void SaveHolidayRefYear();
    void SaveSpecialDayRefYear(int index);

    void SetSpecialDayTable(const uint8_t* table, int index);
    void GetSpecialDayTable(uint8_t* table, int index);

    // Zone 0 never allows, zone 255 always; schedule 0 maps to zone 0, 255 to zone 255.
    void ForceFixedTimeZones();
    void ForceFixedTimeSchedules();

    int GetDayType(const platform::SystemTime& date) const;
    int IsValidSchedule(uint8_t scheduleId, const platform::SystemTime& time) const;
    static int IsUserHoliday(const uint8_t* table, int refYear, int enRefYear,
                             const platform::SystemTime& date);
    static int CheckDay_ByRefYear(const uint8_t* table, int refYear, const platform::SystemTime& date);

    const std::wstring& GetScheduleFilePath() const { return m_strScheduleFile; }

    std::wstring m_strExeDirectory;
    std::wstring m_strScheduleFile;
    int32_t m_nHolidayRefYear = 2000;
    int32_t m_bHolidayEnRefYear = 1;
    int32_t m_nSPDayRefYear[kSpecialDayTables];
    int32_t m_bSPDayEnRefYear[kSpecialDayTables];
    uint8_t m_TimeZoneTable[kTimeZoneCount][kTimeZoneBytes];
    uint8_t m_TimeScheduleTable[kTimeScheduleCount][kTimeScheduleBytes];
    uint8_t m_HolidayTable[kDayTableBytes];
    uint8_t m_SPDayTable[kSpecialDayTables][kDayTableBytes];

  private:
    std::wstring ReadText(const std::wstring& section, const std::wstring& key, const wchar_t* fallback,
                          size_t maxChars) const;
    void WriteText(const std::wstring& section, const std::wstring& key, const std::wstring& value) const;
    void LoadDayTable(const std::wstring& section, const wchar_t* key, uint8_t* table);
};

}  // namespace lanekeeper
