// Day types, schedules, holidays and special days, and the schedule file's text rules, on a schedule
// file written by the test.
#include <gtest/gtest.h>

#include <cstring>

#include "lanekeeper/stores/ScheduleInfoAccess.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "lanekeeper/stores/tests/StoresFixture.h"
#include "platform/base/ini.h"

namespace lanekeeper {
namespace {

using testing::StoresFixture;

// Checks the way from the schedule file to the decision whether a schedule allows a given minute.
// A date first becomes a day type: 7 for the holiday table, 8 and up for the special-day tables,
// otherwise the weekday counted from Monday as 0. The schedule's byte for that type names a time
// zone, and the zone's bit for the five-minute slot decides. The tests either write file text and
// load it or fill the store's tables directly, then ask for a date built here, whose weekday is
// wrong by default.
platform::SystemTime Date(int y, int m, int d, int h = 12, int mi = 0, int dow = 200) {
    platform::SystemTime t;
    t.wYear = uint16_t(y);
    t.wMonth = uint16_t(m);
    t.wDay = uint16_t(d);
    t.wHour = uint16_t(h);
    t.wMinute = uint16_t(mi);
    t.wDayOfWeek = uint16_t(dow);  // deliberately wrong: the store computes the weekday itself
    return t;
}

// A day table marking one day: byte group g (0 December before, 1..12 months, 13 January after).
std::vector<uint8_t> DayTable(int group, int day) {
    // A cleared bit marks a day, so a table full of 0xFF marks none. A negative group returns
    // exactly that.
    std::vector<uint8_t> t(kDayTableBytes, 0xFF);
    // Each group has four bytes, with day 1 in the top bit. Group 3, day 5 clears 0x08 in byte 12,
    // which becomes 0xF7.
    if (group >= 0) t[4 * group + (day - 1) / 8] &= uint8_t(~(0x80 >> ((day - 1) % 8)));
    return t;
}

class Schedule : public StoresFixture {
  protected:
    void SetUp() override {
        StoresFixture::SetUp();
        std::filesystem::create_directories(Path("LPR"));
    }
    std::filesystem::path File() const { return Path("LPR/LanekeeperSchedule.ini"); }
    void Write(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
        platform::IniWriteString(File(), section, key, value.c_str());
    }
    // The tables and their reference years come from separate loaders, and a day type depends on
    // both, so all of them run before a schedule is checked.
    void LoadAll(CScheduleInfoAccess& s) {
        s.LoadAllTimeZones();
        s.LoadAllTimeSchedules();
        s.LoadHolidayTable();
        s.LoadSpecialDayTables();
        s.LoadHolidayRefYear();
        s.LoadSpecialDayRefYears();
    }
};

// Each check uses a new store, so the path is worked out after the setting has been written.
// LocalSetting = 1 in the second ini file switches to the other schedule file.
TEST_F(Schedule, FileChoice) {
    EXPECT_EQ(CScheduleInfoAccess().GetScheduleFilePath(), Exe() + L"LPR/LanekeeperSchedule.ini");
    platform::IniWriteString(Path("LPR/LanefaceCore.ini"), L"Common", L"LocalSetting", L"1");
    EXPECT_EQ(CScheduleInfoAccess().GetScheduleFilePath(), Exe() + L"LPR/LanefaceCoreSchedule.ini");
}

// Month 13 cannot be computed, so the stored weekday 9 is used: it wraps to 2, which is Tuesday
// when counting from Sunday as 0, and that is day type 1.
TEST_F(Schedule, DayTypes) {
    CScheduleInfoAccess s;
    struct Case {
        platform::SystemTime date;
        int type;
    } cases[] = {
        {Date(2024, 3, 4), 0},             // Monday
        {Date(2024, 3, 9), 5},             // Saturday
        {Date(2024, 3, 10), 6},            // Sunday
        {Date(2024, 2, 29), 3},            // Thursday
        {Date(2024, 13, 1, 12, 0, 9), 1},  // no real date: the stored weekday, bounded
    };
    for (const Case& c : cases) EXPECT_EQ(s.GetDayType(c.date), c.type) << c.date.wDay;

    // Holiday before special days, the lower special-day table first.
    s.m_nHolidayRefYear = 2024;
    auto holiday = DayTable(3, 4);
    std::memcpy(s.m_HolidayTable, holiday.data(), kDayTableBytes);
    // Table 2 marks 5 March, while table 5 marks 4 March, the day that is also the holiday.
    for (int i : {2, 5}) {
        s.m_nSPDayRefYear[i] = 2024;
        auto sp = DayTable(3, i == 2 ? 5 : 4);
        std::memcpy(s.m_SPDayTable[i], sp.data(), kDayTableBytes);
    }
    // Table 6 marks 5 March as well, so it competes with table 2 for the same day.
    auto both = DayTable(3, 5);
    std::memcpy(s.m_SPDayTable[6], both.data(), kDayTableBytes);
    s.m_nSPDayRefYear[6] = 2024;
    // 4 March gives 7 despite table 5. 5 March gives 8 + 2 = 10 from table 2, not 14 from table 6.
    EXPECT_EQ(s.GetDayType(Date(2024, 3, 4)), 7);
    EXPECT_EQ(s.GetDayType(Date(2024, 3, 5)), 10);
}

// With the switch at 0 the year is ignored and only groups 1 to 12 count. With 1 the table covers
// fourteen months around the reference year, so 31 December 2023 against 2024 is looked up in
// group 0, and a mark in group 12 does not apply to it.
TEST_F(Schedule, HolidayTablesAndReferenceYears) {
    struct Case {
        int group, day, refYear, enRefYear;
        platform::SystemTime date;
        int marked;
    } cases[] = {
        {12, 25, 2000, 0, Date(2031, 12, 25), 1},  // switch 0: every year
        {12, 25, 2000, 0, Date(2031, 12, 24), 0},
        {12, 25, 2000, 1, Date(2031, 12, 25), 0},  // switch 1: outside Dec 1999 .. Jan 2001
        {12, 25, 2000, 1, Date(2000, 12, 25), 1},
        {0, 31, 2024, 1, Date(2023, 12, 31), 1},  // byte 3, bit 0x02
        {12, 31, 2024, 1, Date(2023, 12, 31), 0},
        {13, 1, 2024, 1, Date(2025, 1, 1), 1},  // byte 52, bit 0x80
        {1, 1, 2024, 1, Date(2025, 1, 1), 0},
        {13, 1, 2024, 1, Date(2025, 2, 1), 0},
        {1, 1, 2024, 0, Date(2025, 1, 1), 1},
        {-1, 1, 2024, 0, Date(2024, 5, 5), 0},  // no day marked
        {1, 1, 2024, 0, Date(2024, 0, 1), 0},   // no month: nothing is read
        {1, 1, 2024, 1, Date(2024, 1, 0), 0},   // no day
    };
    for (const Case& c : cases) {
        auto table = DayTable(c.group, c.day);
        EXPECT_EQ(CScheduleInfoAccess::IsUserHoliday(table.data(), c.refYear, c.enRefYear, c.date), c.marked)
            << c.group << "/" << c.day << " " << c.refYear << "/" << c.enRefYear << " " << c.date.wYear << "-"
            << c.date.wMonth << "-" << c.date.wDay;
    }
    auto dec = DayTable(0, 31);
    EXPECT_EQ(CScheduleInfoAccess::CheckDay_ByRefYear(dec.data(), 2024, Date(2023, 12, 31)), 1);
    // Day and month match, but December 2022 lies before the fourteen months that a table for 2024
    // covers.
    EXPECT_EQ(CScheduleInfoAccess::CheckDay_ByRefYear(dec.data(), 2024, Date(2022, 12, 31)), 0);
}

TEST_F(Schedule, ValidScheduleAndZones) {
    // 72 hex digits are 36 bytes, or 288 bits, one for every five minutes from midnight with the
    // top bit first. 23:55 is slot (23 * 60 + 55) / 5 = 287, the lowest bit of byte 35.
    std::wstring zone1(72, L'0'), zone2(72, L'0');
    zone1.replace(0, 2, L"80");   // 00:00 .. 00:04
    zone2.replace(70, 2, L"01");  // 23:55 .. 23:59
    Write(L"TimeZoneTable", L"TimeZone_1", zone1);
    Write(L"TimeZoneTable", L"TimeZone_2", zone2);
    Write(L"TimeZoneTable", L"TimeZone_0", std::wstring(72, L'f'));  // never read
    Write(L"TimeScheduleTable", L"TimeSchedule_0", std::wstring(32, L'f'));
    // Two digits stand for each day type. Position 0 is type 0, Monday, and names zone 1; position
    // 12 is byte 6, Sunday, and names zone 2. The remaining types name zone 0, which never allows
    // anything.
    Write(L"TimeScheduleTable", L"TimeSchedule_10",
          std::wstring(32, L'0').replace(0, 2, L"01").replace(12, 2, L"02"));
    // Sixteen digits fill only types 0 to 7, and the special-day types must then read 0. That is
    // why 5 March is refused here but allowed by schedule 12.
    Write(L"TimeScheduleTable", L"TimeSchedule_11", L"ffffffffffffff01");  // older form: day types 0..7
    Write(L"TimeScheduleTable", L"TimeSchedule_12", std::wstring(32, L'f'));
    Write(L"TimeScheduleTable", L"TimeSchedule_13", std::wstring(31, L'f'));  // other length: cleared
    // BytesToHexText takes a pointer and a length, so the table needs a name while it is
    // converted. The lambda, called at once, provides one.
    Write(L"ScheduleHoliday", L"Holiday_Table", [] {
        auto t = DayTable(3, 4);
        return BytesToHexText(t.data(), t.size());
    }());
    Write(L"ScheduleHoliday", L"Holiday_RefYear", L"2024");
    Write(L"ScheduleSPDay_0", L"SPDay_Table", [] {
        auto t = DayTable(3, 5);
        return BytesToHexText(t.data(), t.size());
    }());
    Write(L"ScheduleSPDay_0", L"SPDay_RefYear", L"2024");
    CScheduleInfoAccess s;
    LoadAll(s);

    // Schedule 10 on Monday 11 March at 00:04 goes from type 0 to zone 1 and slot 4 / 5 = 0, whose
    // bit is set. At 00:05 the slot is 1 and its bit is clear.
    struct Case {
        int schedule;
        platform::SystemTime time;
        bool allowed;
    } cases[] = {
        {0, Date(2024, 3, 11, 0, 0), false},    {255, Date(2024, 3, 11, 0, 0), true},
        {10, Date(2024, 3, 11, 0, 0), true},  // Monday -> zone 1
        {10, Date(2024, 3, 11, 0, 4), true},    {10, Date(2024, 3, 11, 0, 5), false},
        {10, Date(2024, 3, 11, 23, 59), false}, {10, Date(2024, 3, 10, 23, 55), true},  // Sunday -> zone 2
        {10, Date(2024, 3, 10, 23, 54), false}, {10, Date(2024, 3, 12, 0, 0), false},   // Tuesday -> zone 0
        {11, Date(2024, 3, 4, 0, 0), true},   // holiday -> byte 7 -> zone 1
        {11, Date(2024, 3, 5, 0, 0), false},  // special day 0 -> type 8 -> zone 0
        {11, Date(2024, 3, 6, 12, 0), true},  // Wednesday -> zone 255
        {12, Date(2024, 3, 5, 12, 0), true},    {13, Date(2024, 3, 6, 12, 0), false},
        {10, Date(2024, 3, 11, 24, 0), false},  // no such hour
        {1, Date(2024, 3, 11, 0, 0), false},    // not in the file: never
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.IsValidSchedule(uint8_t(c.schedule), c.time) != 0, c.allowed)
            << c.schedule << " " << c.time.wDay << " " << c.time.wHour << ":" << c.time.wMinute;
    // Zone 0 and schedule 0 stay zero although the file gives them f digits, and schedule 255 is
    // all 0xFF without an entry in the file. These rows are fixed and do not depend on the file.
    for (uint8_t b : s.m_TimeZoneTable[0]) EXPECT_EQ(b, 0x00);
    for (uint8_t b : s.m_TimeScheduleTable[0]) EXPECT_EQ(b, 0x00);
    for (uint8_t b : s.m_TimeScheduleTable[255]) EXPECT_EQ(b, 0xFF);
}

TEST_F(Schedule, LoaderTextRules) {
    std::wstring zone(72, L'a');
    Write(L"TimeZoneTable", L"TimeZone_3", zone + L"bb");            // cut to 72: read
    Write(L"TimeZoneTable", L"TimeZone_4", std::wstring(71, L'a'));  // cleared
    Write(L"TimeZoneTable", L"TimeZone_300", zone);                  // never read
    std::wstring day(112, L'0');
    Write(L"ScheduleSPDay_1", L"SPDay_Table", day + L"f");     // 113 digits: the first 112
    Write(L"ScheduleSPDay_2", L"SPDay_Table", day.substr(1));  // 111 digits: no day marked
    Write(L"ScheduleSPDay_3", L"SPDay_RefYear", L"2030abc");
    Write(L"ScheduleSPDay_3", L"SPDay_EnRefYear", L"x");
    CScheduleInfoAccess s;
    // The preset value tells a missing key from a bad one: a missing key keeps the table, whereas
    // a text that is too short resets it.
    s.m_SPDayTable[4][0] = 0x12;  // missing key: left as it is
    LoadAll(s);
    // Byte 35 comes from digits 71 and 72, so 0xAA shows that the surplus bb was dropped and not
    // moved into the row.
    EXPECT_EQ(s.m_TimeZoneTable[3][35], 0xAA);
    EXPECT_EQ(s.m_TimeZoneTable[4][0], 0x00);
    // The first 112 digits are all 0, which marks every day. The f behind them has no effect.
    for (uint8_t b : s.m_SPDayTable[1]) EXPECT_EQ(b, 0x00);
    for (uint8_t b : s.m_SPDayTable[2]) EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(s.m_SPDayTable[4][0], 0x12);
    // Leading digits count and the rest is ignored, so 2030abc gives 2030 and x gives 0. A missing
    // key gives the defaults instead: year 2000 and switch 1.
    EXPECT_EQ(s.m_nSPDayRefYear[3], 2030);
    EXPECT_EQ(s.m_bSPDayEnRefYear[3], 0);
    EXPECT_EQ(s.m_nSPDayRefYear[5], 2000);
    EXPECT_EQ(s.m_bSPDayEnRefYear[5], 1);
    EXPECT_EQ(s.m_nHolidayRefYear, 2000);
}

TEST_F(Schedule, SavesAndCopies) {
    CScheduleInfoAccess s;
    s.m_TimeZoneTable[7][0] = 0xF0;
    s.m_TimeScheduleTable[9][15] = 0x07;
    s.SaveSingleTimeZone(7);
    // Zones 0 and 255 are fixed and are not written, so the count of zone keys below must stay at
    // 1.
    s.SaveSingleTimeZone(0);
    s.SaveSingleTimeZone(255);
    s.SaveSingleTimeSchedule(9);
    s.m_nHolidayRefYear = 2025;
    s.m_bHolidayEnRefYear = 0;
    s.SaveHolidayRefYear();
    auto table = DayTable(6, 1);
    // Setting a table also writes it to the file, since no save call follows. Index 8 is past the
    // last table and must change neither the store nor the file.
    s.SetSpecialDayTable(table.data(), 3);
    s.SetSpecialDayTable(table.data(), 8);

    EXPECT_EQ(platform::IniReadString(File(), L"TimeZoneTable", L"TimeZone_7", L""),
              L"f0" + std::wstring(70, L'0'));
    EXPECT_EQ(platform::IniKeyNames(File(), L"TimeZoneTable").size(), 1u);
    EXPECT_EQ(platform::IniReadString(File(), L"TimeScheduleTable", L"TimeSchedule_9", L""),
              std::wstring(30, L'0') + L"07");
    EXPECT_EQ(platform::IniReadString(File(), L"ScheduleHoliday", L"Holiday_RefYear", L""), L"2025");
    EXPECT_EQ(platform::IniReadString(File(), L"ScheduleHoliday", L"Holiday_EnRefYear", L""), L"0");
    EXPECT_EQ(platform::IniReadString(File(), L"ScheduleSPDay_3", L"SPDay_Table", L""),
              BytesToHexText(table.data(), table.size()));
    // The four sections are zones, schedules, holiday and special day 3. A fifth would mean that
    // index 8 had been written.
    EXPECT_EQ(platform::IniSectionNames(File()).size(), 4u);

    uint8_t out[kDayTableBytes];
    // The fill pattern shows that reading table 8 leaves the caller's buffer untouched.
    std::memset(out, 0x33, sizeof(out));
    s.GetSpecialDayTable(out, 8);
    EXPECT_EQ(out[0], 0x33);
    s.GetSpecialDayTable(out, 3);
    EXPECT_EQ(std::memcmp(out, table.data(), kDayTableBytes), 0);

    s.SaveAllTimeZones();
    s.SaveAllTimeSchedules();
    CScheduleInfoAccess reloaded;
    reloaded.LoadAllTimeZones();
    reloaded.LoadAllTimeSchedules();
    // The comparison includes the rows that are never written, so a new store must already hold
    // the same fixed values as a loaded one.
    EXPECT_EQ(std::memcmp(reloaded.m_TimeZoneTable, s.m_TimeZoneTable, sizeof(s.m_TimeZoneTable)), 0);
    EXPECT_EQ(std::memcmp(reloaded.m_TimeScheduleTable, s.m_TimeScheduleTable, sizeof(s.m_TimeScheduleTable)),
              0);
    // Saving everything writes zones 1 to 254 and leaves out the two fixed ones.
    EXPECT_EQ(platform::IniKeyNames(File(), L"TimeZoneTable").size(), 254u);
}

// Each byte covers ten minutes, high nibble first. Second 299 is still in slot 0 and reads the 1
// of 0x12, while 300 reads the 2. Second 86399 falls in slot 287, the low nibble of byte 143.
// 86400 is past the day and gives 0 instead of reading beyond the row.
TEST(ScheduleDayBuffer, NibblePerFiveMinutes) {
    uint8_t row[kScheduleDayBufferBytes] = {};
    row[0] = 0x12;
    row[143] = 0x0F;
    EXPECT_EQ(ScheduleDayBufferMode(row, 0), 1);
    EXPECT_EQ(ScheduleDayBufferMode(row, 299), 1);
    EXPECT_EQ(ScheduleDayBufferMode(row, 300), 2);
    EXPECT_EQ(ScheduleDayBufferMode(row, 86399), 15);
    EXPECT_EQ(ScheduleDayBufferMode(row, 86400), 0);
}

}  // namespace
}  // namespace lanekeeper
