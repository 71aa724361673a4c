// The schedule commands: time zones, time schedules, the holiday and special-day tables, the lanes'
// authentication schedules and default gate schedules. Tables travel as hexadecimal text; the fixed
// zones and schedules 0 (never) and 255 (always) keep their meaning whatever a command sends.
#include <cstring>
#include <filesystem>
#include <string>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/remote/RemoteCoreCommands.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreErrorFile.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"

namespace lanekeeper::remote {

namespace {

using ScheduleHold = platform::ScopedLock<platform::CriticalSection>;

// Hexadecimal text spends two characters on each byte, so the expected text lengths are twice the
// byte sizes.
constexpr size_t kSingleZoneTextLength = kTimeZoneBytes * 2;
constexpr size_t kSingleScheduleTextLength = kTimeScheduleBytes * 2;
constexpr size_t kDayTableTextLength = kDayTableBytes * 2;
constexpr size_t kAuthScheduleBytes = kAuthScheduleDayTypes * kAuthScheduleEntryBytes;
// The authentication table has a 17th lane slot that is accepted and changes nothing.
constexpr int kAuthScheduleLastLane = kCoreLaneCount;

// True for 0, for 255 and for every number outside the table, so a caller that returns on true
// goes on only with 1 to 254. That keeps the fixed rows out of reach of the single-row commands
// and also bounds the id before it is used as a row index: 0, 255 and -3 are refused, 1 and 254
// pass.
bool FixedId(int id) { return id < 1 || id > 254; }

// Sets the fixed tables 0 (all 0) and 255 (all 0xFF) of a zone or schedule table.
template <size_t N>
void ForceFixedRows(uint8_t (&table)[256][N]) {
    // Works on the shared table in place, so the caller must hold the store's lock. It has to run
    // after the command's rows are copied in, since that copy overwrites both fixed rows.
    std::memset(table[0], 0, N);
    std::memset(table[255], 0xFF, N);
}

}  // namespace

// Tells the two full-table commands whether to go on. A mismatch leaves one entry in the command's
// error file and one trace line, and the false result makes the caller return before it has
// touched the stored table.
bool RemoteCoreCommands::CheckFullTableLength(const std::wstring& text, size_t expected,
                                              const wchar_t* traceFile, const wchar_t* section,
                                              const wchar_t* keyPrefix, const wchar_t* commandName,
                                              const wchar_t* tableName) {
    // Only the exact length passes; a longer text is refused just as a shorter one is, rather than
    // being cut to fit.
    if (text.size() == expected) return true;
    const std::wstring file = GetExeDirectory() + L"LPR/Event/" + traceFile;
    // The time is part of the key, so reports written at different times get keys of their own.
    const std::wstring key = std::wstring(keyPrefix) + L" " + ErrorFileTimeKey();
    wchar_t value[256];
    swprintf(value, 256, L"[%ls] [ %ls ] [Parset Length = %d => !=%d]", commandName, tableName,
             static_cast<int>(text.size()), static_cast<int>(expected));
    const std::filesystem::path path = platform::NativePath(file);
    // Makes the folder first, so the write does not depend on an earlier run having created it.
    platform::CreateFolders(path.parent_path());
    platform::IniWriteString(path, section, key, value);
    DebugPrint(L"\n ***** ===== [%ls] [ %ls ] [Parset Length = %d ,!=%d] ===== \n", commandName, tableName,
               static_cast<int>(text.size()), static_cast<int>(expected));
    return false;
}

// Replaces the whole zone table in one go: check the length, decode into a local copy, swap it in
// under the lock, then save. A text of the wrong length ends the command with the old table still
// in force.
void RemoteCoreCommands::MCallZnserver_CfgAllTimeZone(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_TimeZone") return;
    // Clears the previous report before anything can fail, so a file found after the command comes
    // from this run. This happens even when the core cannot be acquired afterwards.
    DeleteErrorFile(GetExeDirectory() + L"LPR/Event/UpdateAllTimeZoneErr.ini");
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const uint32_t start = platform::ClockTick();
    DebugPrint(L"\n >>>>> Config AllTimeZone <<<<< \n");
    DebugPrint(L"\n >>>>>> [Cfg AllTimeZone] [Start Time = %ls] <<<<< \n", ErrorFileTimeKey().c_str());
    const std::wstring text = FieldText(L"_IPCField_TimeZoneValue");
    if (!CheckFullTableLength(text, kAllTimeZonesTextLength, L"UpdateAllTimeZoneErr.ini",
                              L"Update All TimeZone", L"Timezone", L"MCallZnserver_CfgAllTimeZone",
                              L"Time Zone Table"))
        return;
    // Decoding goes into a local table so that the lock is needed only for the copy, not for the
    // parsing. The zeros stay in the last row, which the loop leaves out.
    uint8_t zones[kTimeZoneCount][kTimeZoneBytes] = {};
    const size_t rowText = kTimeZoneBytes * 2;
    // Row id starts at character id * rowText, so row 2 begins after two full rows of text. The
    // loop stops one short of the last row because ForceFixedRows sets that one anyway; row 0 is
    // decoded but overwritten as well. The length check above must come first, as substr throws
    // when its start lies beyond the end of the text.
    for (int id = 0; id < kTimeZoneCount - 1; ++id)
        HexTextToBytes(std::wstring_view(text).substr(id * rowText, rowText), zones[id], kTimeZoneBytes);
    CScheduleInfoAccess& store = core->m_ScheduleInfoAccess;
    {
        // The copy and the fixed rows share one hold, so other code that takes this lock never
        // sees the command's own values in rows 0 and 255.
        ScheduleHold hold(store);
        std::memcpy(store.m_TimeZoneTable, zones, sizeof zones);
        ForceFixedRows(store.m_TimeZoneTable);
    }
    // Runs after the block has ended, so this method no longer holds the lock while the table is
    // saved.
    store.SaveAllTimeZones();
    DebugPrint(L"\n >>>>>> [Cfg AllTimeZone] [End Time = %ls] [%d ms] <<<<< \n", ErrorFileTimeKey().c_str(),
               static_cast<int>(platform::ClockTick() - start));
}

// Takes the same course as the zone command, with its own error file, field and table: length
// check, local decoding, copy and fixed rows under one hold, then the save.
void RemoteCoreCommands::MCallZnserver_CfgAllTimeSchedule(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_TimeSchedule") return;
    DeleteErrorFile(GetExeDirectory() + L"LPR/Event/UpdateAllTimeScheduleErr.ini");
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const uint32_t start = platform::ClockTick();
    DebugPrint(L"\n >>>>> Config AllTimeSchedule <<<<< \n");
    DebugPrint(L"\n >>>>>> [Cfg AllTimeSchedule] [Start Time = %ls] <<<<< \n", ErrorFileTimeKey().c_str());
    const std::wstring text = FieldText(L"_IPCField_ScheduleValue");
    if (!CheckFullTableLength(text, kAllTimeSchedulesTextLength, L"UpdateAllTimeScheduleErr.ini",
                              L"Update All Time Schedule", L"Schedule", L"MCallZnserver_CfgAllTimeSchedule",
                              L"Schedule Table"))
        return;
    uint8_t schedules[kTimeScheduleCount][kTimeScheduleBytes] = {};
    const size_t rowText = kTimeScheduleBytes * 2;
    // The last row is left out here too, and stays zero until ForceFixedRows fills it with 0xFF in
    // the store.
    for (int id = 0; id < kTimeScheduleCount - 1; ++id)
        HexTextToBytes(std::wstring_view(text).substr(id * rowText, rowText), schedules[id],
                       kTimeScheduleBytes);
    CScheduleInfoAccess& store = core->m_ScheduleInfoAccess;
    {
        ScheduleHold hold(store);
        std::memcpy(store.m_TimeScheduleTable, schedules, sizeof schedules);
        ForceFixedRows(store.m_TimeScheduleTable);
    }
    store.SaveAllTimeSchedules();
    DebugPrint(L"\n >>>>>> [Cfg AllTimeSchedule] [End Time = %ls] [%d ms] <<<<< \n",
               ErrorFileTimeKey().c_str(), static_cast<int>(platform::ClockTick() - start));
}

// Replaces one zone row and saves that row alone. Fixed ids are turned away before the text is
// even read, which is why no ForceFixedRows call is needed after the copy.
void RemoteCoreCommands::MCallZnserver_CfgSingleTimeZone(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_SingleTimeZone") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const uint32_t start = platform::ClockTick();
    const int id = FieldInt(L"_IPCField_TimeZoneID");
    if (FixedId(id)) return;
    const std::wstring text = FieldText(L"_IPCField_TimeZoneValue");
    if (text.size() != kSingleZoneTextLength)
        DebugPrint(
            L"\n ***** ===== [MCallZnserver_CfgSingleTimeZone] [ TimeZoneID = %d ] [Parset Length = %d "
            L",!=%d] ===== \n",
            id, static_cast<int>(text.size()), static_cast<int>(kSingleZoneTextLength));
    uint8_t zone[kTimeZoneBytes];
    HexTextToBytes(text, zone, kTimeZoneBytes);
    CScheduleInfoAccess& store = core->m_ScheduleInfoAccess;
    {
        ScheduleHold hold(store);
        std::memcpy(store.m_TimeZoneTable[id], zone, kTimeZoneBytes);
    }
    store.SaveSingleTimeZone(id);
    // Unsigned subtraction gives the right span even when the tick counter wraps in between: from
    // 0xFFFFFFF0 to 0x10 is 32.
    const uint32_t spent = platform::ClockTick() - start;
    // Zone 1 restarts the running total, so a sender that goes through the ids from 1 upwards gets
    // the time of the whole run in the trace. If zone 1 takes 5 ticks and zone 2 takes 7, the
    // second trace shows a total of 12. A run that starts at another id adds to the earlier total.
    if (id == 1) m_dwSingleZoneTotalTick = 0;
    m_dwSingleZoneTotalTick += spent;
    DebugPrint(L"\n >>>>> Config TimeZone nTimeZoneID = %d , [cur tick = %d] , [total tick = %d] <<<<< \n",
               id, static_cast<int>(spent), static_cast<int>(m_dwSingleZoneTotalTick));
}

// The schedule counterpart of the single-zone command, with a running total of its own that
// restarts at schedule 1.
void RemoteCoreCommands::MCallZnserver_CfgSingleTimeSchedule(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_SingleTimeSchedule") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const uint32_t start = platform::ClockTick();
    const int id = FieldInt(L"_IPCField_ScheduleID");
    if (FixedId(id)) return;
    const std::wstring text = FieldText(L"_IPCField_ScheduleValue");
    if (text.size() != kSingleScheduleTextLength)
        DebugPrint(
            L"\n ***** ===== [MCallZnserver_CfgSingleTimeSchedule] [ nTimeScheduleID = %d ] [Parset Length = "
            L"%d ,!=%d] ===== \n",
            id, static_cast<int>(text.size()), static_cast<int>(kSingleScheduleTextLength));
    uint8_t schedule[kTimeScheduleBytes];
    HexTextToBytes(text, schedule, kTimeScheduleBytes);
    CScheduleInfoAccess& store = core->m_ScheduleInfoAccess;
    {
        ScheduleHold hold(store);
        std::memcpy(store.m_TimeScheduleTable[id], schedule, kTimeScheduleBytes);
    }
    store.SaveSingleTimeSchedule(id);
    const uint32_t spent = platform::ClockTick() - start;
    if (id == 1) m_dwSingleScheduleTotalTick = 0;
    m_dwSingleScheduleTotalTick += spent;
    DebugPrint(
        L"\n >>>>> Config TimeSchedule nTimeScheduleID = %d , [cur tick = %d] , [total tick = %d] <<<<< \n",
        id, static_cast<int>(spent), static_cast<int>(m_dwSingleScheduleTotalTick));
}

// Stores the holiday table and its reference year as two steps, each changed under the lock and
// saved after it is released.
void RemoteCoreCommands::MCallZnserver_CfgScheduleHoliady(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_Holiday") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const uint32_t start = platform::ClockTick();
    LogPrint(L"\n >>>>> Config Holiday <<<<< \n");
    const std::wstring text = FieldText(L"_IPCField_HolidayValue");
    if (text.size() != kDayTableTextLength)
        DebugPrint(L"\n ***** ===== [MCallZnserver_CfgScheduleHoliady] [Parset Length = %d ,!=%d] ===== \n",
                   static_cast<int>(text.size()), static_cast<int>(kDayTableTextLength));
    const int year = FieldInt(L"_IPCField_HolidayYear");
    uint8_t table[kDayTableBytes];
    HexTextToBytes(text, table, kDayTableBytes);
    CScheduleInfoAccess& store = core->m_ScheduleInfoAccess;
    {
        ScheduleHold hold(store);
        std::memcpy(store.m_HolidayTable, table, kDayTableBytes);
    }
    store.SaveHolidayTable();
    {
        ScheduleHold hold(store);
        store.m_nHolidayRefYear = year;
        // Year 0 means no reference year: it clears the flag, while any other value, such as 2024,
        // sets it to 1.
        store.m_bHolidayEnRefYear = year != 0 ? 1 : 0;
    }
    store.SaveHolidayRefYear();
    DebugPrint(L"\n >>>>> Config Holiday  [cur tick = %d] <<<<< \n",
               static_cast<int>(platform::ClockTick() - start));
}

void RemoteCoreCommands::MCallZnserver_CfgScheduleSpecialDay(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_SpecialDay") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const uint32_t start = platform::ClockTick();
    LogPrint(L"\n >>>>> Config Special day <<<<< \n");
    CScheduleInfoAccess& store = core->m_ScheduleInfoAccess;
    // Each table has its own pair of fields, told apart by the number at the end of the name:
    // table 0 reads _IPCField_SpecialDayValue0 and _IPCField_SpecialDayYear0. Every table is
    // stored with its year before the next one is read.
    for (int n = 0; n < kSpecialDayTables; ++n) {
        const std::wstring text = FieldText(L"_IPCField_SpecialDayValue" + std::to_wstring(n));
        if (text.size() != kDayTableTextLength)
            LogPrint(L"\n ***** ===== [MCallZnserver_CfgScheduleHoliady] [Parset Length = %d ,!=%d] ===== \n",
                     static_cast<int>(text.size()), static_cast<int>(kDayTableTextLength));
        const int year = FieldInt(L"_IPCField_SpecialDayYear" + std::to_wstring(n));
        uint8_t table[kDayTableBytes];
        // Fetches the table before decoding over it, so the buffer is not built from the text
        // alone.
        store.GetSpecialDayTable(table, n);
        HexTextToBytes(text, table, kDayTableBytes);
        store.SetSpecialDayTable(table, n);
        {
            ScheduleHold hold(store);
            store.m_nSPDayRefYear[n] = year;
            store.m_bSPDayEnRefYear[n] = year != 0 ? 1 : 0;
        }
        store.SaveSpecialDayRefYear(n);
    }
    LogPrint(L"\n >>>>> Config Holiday  [cur tick = %d] <<<<< \n",
             static_cast<int>(platform::ClockTick() - start));
}

// Unlike the other commands here, this one does not look at the event name and acts on whatever
// event it is called for.
void RemoteCoreCommands::MCallZnserver_ConfigAuthSchedule(const std::wstring&, int) {
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const uint32_t start = platform::ClockTick();
    LogPrint(L"\n >>>>> Config Authentication Schedule <<<<< \n");
    uint8_t rows[kAuthScheduleDayTypes][kAuthScheduleEntryBytes] = {};
    // The rows lie one after another in memory, so a single call fills all day types: day type d
    // takes the bytes from d * kAuthScheduleEntryBytes on.
    HexTextToBytes(FieldText(L"_IPCField_AuthScheduleValue"), &rows[0][0], kAuthScheduleBytes);
    const int lane = FieldInt(L"_IPCField_LaneID");
    LogPrint(L"\n >>>>> Config  Authentication Schedule [LaneID = %d] [From Remote] <<<<< \n", lane);
    // The upper bound is inclusive, so a lane equal to kCoreLaneCount gets past this check.
    if (lane < 0 || lane > kAuthScheduleLastLane) {
        LogPrint(L"\n >>>>> Config  Authentication Schedule [nLaneID is not valid] <<<<< \n");
        return;
    }
    // Keeps that extra slot away from the table: with 16 lanes, 0 to 15 are stored and saved,
    // while 16 only reaches the closing trace.
    if (lane < kCoreLaneCount) {
        {
            // This table belongs to the core and not to the schedule store, hence the lane
            // configuration lock instead of the store's.
            ScheduleHold hold(core->m_csLaneCfg);
            std::memcpy(core->m_AuthSchedule[lane], rows, sizeof rows);
        }
        core->SaveLaneAuthSchedule(lane);
    }
    LogPrint(L"\n >>>>> Config Authentication  [spend tick = %d] <<<<< \n",
             static_cast<int>(platform::ClockTick() - start));
}

// Hands the lane and schedule id to the gate information. Only negative lanes are refused here;
// the schedule id is passed on unchecked, so 0 and 255 can be sent as defaults.
void RemoteCoreCommands::MCallZnserver_ConfigDefaultSchedule(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_DefaultSchedule") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int lane = FieldInt(L"_IPCField_LaneID");
    DebugPrint(L"\n >>>>> Config  DafaultOpGateInfo [LaneID = %d] [From Remote] <<<<< \n", lane);
    if (lane < 0) {
        DebugPrint(L"\n >>>>> Config  DafaultOpGateInfo [nLaneID<0] <<<<< \n");
        return;
    }
    const int scheduleId = FieldInt(L"_IPCField_DafaultSchID");
    if (!core->m_pGateAction) return;
    // The save depends on the result of the set, so a lane whose change was not taken is not
    // written.
    if (core->m_pGateAction->m_GateInfo.SetLaneDefaultGateSchedule(lane, scheduleId))
        core->m_pGateAction->m_GateInfo.SaveLaneDefaultGateSchedule(lane);
}

}  // namespace lanekeeper::remote
