// IO-triggered recognition manager. Each table is touched only under its own lock, no two locks are
// held together, and the notification target is called with no lock held.
#include "lanekeeper/core/CIORecogCtrlManager.h"

#include <cwchar>
#include <filesystem>

#include "lanekeeper/core/EventErrorFile.h"
#include "lanekeeper/shell/CLaneInputIOTriggerCfgDlg.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/text.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// Indexed by the action value, so the order here must follow the _LaneRecogStatus_ values 0 to 5.
// A new status needs an entry here and a wider range test in
// PrepareTriggerRecog_ByInputIOStatusChange.
const char* const kActionNames[] = {
    "_LaneRecogStatus_ErrorLaneParameter_", "_LaneRecogStatus_NoAction_",
    "_LaneRecogStatus_StartRepeatRecog_",   "_LaneRecogStatus_StartSingleRecog_",
    "_LaneRecogStatus_StopRepeatRecog_",    "_LaneRecogStatus_StopSingleRecog_",
};

// The format must take exactly one int, and the result with its terminator must fit in 64 wide
// characters. For lane 3 the first section below becomes Lane_3_InputIO_Info.
std::wstring Key(const wchar_t* format, int value) {
    wchar_t text[64];
    std::swprintf(text, 64, format, value);
    return text;
}

std::wstring InfoSection(int lane) { return Key(L"Lane_%d_InputIO_Info", lane); }
std::wstring TriggerSection(int lane) { return Key(L"Lane_%d_InputIO_TriggerInfo", lane); }
std::wstring RefPlateSection(int lane) { return Key(L"Lane_%d_RefPlateInfo", lane); }

int64_t HighResNow() { return static_cast<int64_t>(platform::CurrentClock().HighResCount()); }

}  // namespace

// Only the paths and two global settings are set up here. The lane tables get their size in
// LoadAllSetting, which has to run before lanes can be used.
CIORecogCtrlManager::CIORecogCtrlManager() {
    m_strExeDir = GetExeDirectory();
    m_strCoreIniPath = GetCoreIniPath(m_strExeDir);
    const std::wstring config = m_strExeDir + L"LPR/LPRConfig.ini";
    m_nIORepeatRecogNoFilterLog = ReadIniInt(L"General", L"IORepeatRecogNoFilterLog", 0, config);
    m_nIORepeatRecogInterval = ReadIniInt(L"General", L"IORepeatRecogInterval", 2000, config);
}

CIORecogCtrlManager::~CIORecogCtrlManager() = default;

// PrepareTriggerRecog_ByInputIOStatusChange copies this pointer under the same lock and makes its
// call after releasing it.
void CIORecogCtrlManager::SetCallbackTarget(CIORecogCtrlManagerSlot* target) {
    Hold hold(m_cs);
    m_pTarget = target;
}

int CIORecogCtrlManager::GetLaneCount() {
    Hold hold(m_cs);
    return m_nLaneCount;
}

// The order matters: the tables are sized, then filled from the ini file, and the check order, the
// lookup and the lost states come last because they are derived from the mapping just read. A
// count of zero or less leaves everything as it was.
void CIORecogCtrlManager::LoadAllSetting(int n) {
    if (n <= 0) return;
    {
        Hold hold(m_cs);
        // The count and these tables change together under one lock. Other methods rely on their
        // equal size: PrepareTriggerRecog_ByInputIOStatusChange tests the lane against
        // m_LaneRecogStatus alone and then indexes m_TriggerInfo and m_RepeatStartTick with it.
        m_nLaneCount = n;
        m_IOMapping.assign(n, LaneIOMapp2DVRIO{});
        m_TriggerInfo.assign(n, tagLaneInIOTriggerInfo{});
        m_caLaneInIOTriggerStatus.assign(n, tagLaneInIOTriggerStatus_2D{});
        m_LaneRecogStatus.assign(n, _LaneRecogStatus_NoAction_);
        m_RepeatStartTick.assign(n, 0);
    }
    {
        Hold hold(m_csGuest);
        m_GuestPlateStop.assign(n, 0);
    }
    {
        Hold hold(m_csLost);
        // In this table 1 means that no mapped module is lost and 2 that at least one is;
        // GetLaneIOLost keeps 0 for an unknown lane.
        m_LaneIOLost.assign(n, 1);
    }
    ResetRecogStatus();
    {
        Hold hold(m_cs);
        // The load methods take no lock themselves, so the caller must hold the one that guards
        // the table being filled.
        LoadInIOMappingSettingFromFile();
        LoadInIOTriggerSettingFromFile();
    }
    {
        Hold hold(m_csGuest);
        LoadRefPlateSettingFromFile();
    }
    RebuildAllIOCheckOrder();
    RebuildDVRIOLookup();
    RefineLaneModuleIOLost();
}

// All lanes go back to idle first, and the target gets no stop call for a repeat recognition that
// was running. The derived tables are rebuilt at the end because the mapping in memory may have
// changed since they were made.
void CIORecogCtrlManager::SaveAllSetting() {
    ResetRecogStatus();
    {
        Hold hold(m_cs);
        SaveInIOMappingSetting();
        SaveInIOTriggerSetting();
    }
    {
        Hold hold(m_csGuest);
        SaveRefPlateSetting();
    }
    RebuildAllIOCheckOrder();
    RebuildDVRIOLookup();
    RefineLaneModuleIOLost();
}

void CIORecogCtrlManager::LoadInIOMappingSettingFromFile() {
    for (int lane = 0; lane < static_cast<int>(m_IOMapping.size()); ++lane) {
        LaneIOMapp2DVRIO& row = m_IOMapping[lane];
        // The flag marks a mapping given through SetLaneInIOMapping, which sets it to 1; one read
        // from the file starts at 0.
        row.bSet = 0;
        const std::wstring section = InfoSection(lane);
        for (int pin = 0; pin < _MaxCnt_LaneInputIO_; ++pin) {
            row.Enable[pin] = ReadIniInt(section, Key(L"LocalPin_%d_IsEnable", pin), 0, m_strCoreIniPath);
            // A missing key gives kInputPinNotMapped, which RefineLaneModuleIOLost skips, so an
            // unconfigured pin does not make its lane count as lost.
            row.Module[pin] = ReadIniInt(section, Key(L"LocalPin_%d_Mapping_DVRModule_", pin),
                                         kInputPinNotMapped, m_strCoreIniPath);
            row.Pin[pin] = ReadIniInt(section, Key(L"LocalPin_%d_Mapping_DVRPin_", pin), kInputPinNotMapped,
                                      m_strCoreIniPath);
            platform::DebugPrintf(
                "\n ===== [LoadInIOMappingSettingFromFile] [LaneID = %d] [PinID = %d] [En = %d] <->[DVR "
                "Module ID = "
                "%d] [DVR Pin ID = %d]===== \n",
                lane, pin, row.Enable[pin], row.Module[pin], row.Pin[pin]);
        }
    }
}

// Without keys in the file a lane gets single recognition, an ordered check, 10 seconds for both
// the repeat time-out and the group window, and no delay. The caller holds m_cs.
void CIORecogCtrlManager::LoadInIOTriggerSettingFromFile() {
    for (int lane = 0; lane < static_cast<int>(m_TriggerInfo.size()); ++lane) {
        tagLaneInIOTriggerInfo& info = m_TriggerInfo[lane];
        const std::wstring section = TriggerSection(lane);
        info.EnableRepeatRecog = ReadIniInt(section, L"EnableRepeatRecog", 0, m_strCoreIniPath);
        info.TimeOut_ms = ReadIniInt(section, L"TimeOut_ms", 10000, m_strCoreIniPath);
        info.Check_IO_Order = ReadIniInt(section, L"Check_IO_Order", 1, m_strCoreIniPath);
        info.IOGroupCheckTime_ms = ReadIniInt(section, L"IOGroupCheckTime_ms", 10000, m_strCoreIniPath);
        info.DelayTriggerRecog_ms = ReadIniInt(section, L"DelayTriggerRecog_ms", 0, m_strCoreIniPath);
    }
}

void CIORecogCtrlManager::LoadRefPlateSettingFromFile() {
    for (int lane = 0; lane < static_cast<int>(m_GuestPlateStop.size()); ++lane) {
        m_GuestPlateStop[lane] =
            ReadIniInt(RefPlateSection(lane), L"GuestPlate_StopRepeatRecog", 0, m_strCoreIniPath);
    }
}

void CIORecogCtrlManager::SaveInIOMappingSetting() {
    for (int lane = 0; lane < static_cast<int>(m_IOMapping.size()); ++lane) SaveInIOMappingSetting(lane);
}

// The caller holds m_cs. An unknown lane is ignored without an error, and bSet is not written to
// the file.
void CIORecogCtrlManager::SaveInIOMappingSetting(int lane) {
    if (lane < 0 || lane >= static_cast<int>(m_IOMapping.size())) return;
    const LaneIOMapp2DVRIO& row = m_IOMapping[lane];
    const std::wstring section = InfoSection(lane);
    for (int pin = 0; pin < _MaxCnt_LaneInputIO_; ++pin) {
        platform::IniWriteInt(m_strCoreIniPath, section, Key(L"LocalPin_%d_IsEnable", pin), row.Enable[pin]);
        platform::IniWriteInt(m_strCoreIniPath, section, Key(L"LocalPin_%d_Mapping_DVRModule_", pin),
                              row.Module[pin]);
        platform::IniWriteInt(m_strCoreIniPath, section, Key(L"LocalPin_%d_Mapping_DVRPin_", pin),
                              row.Pin[pin]);
    }
}

void CIORecogCtrlManager::SaveInIOTriggerSetting() {
    for (int lane = 0; lane < static_cast<int>(m_TriggerInfo.size()); ++lane) SaveInIOTriggerSetting(lane);
}

void CIORecogCtrlManager::SaveInIOTriggerSetting(int lane) {
    if (lane < 0 || lane >= static_cast<int>(m_TriggerInfo.size())) return;
    const tagLaneInIOTriggerInfo& info = m_TriggerInfo[lane];
    const std::wstring section = TriggerSection(lane);
    platform::IniWriteInt(m_strCoreIniPath, section, L"EnableRepeatRecog", info.EnableRepeatRecog);
    platform::IniWriteInt(m_strCoreIniPath, section, L"TimeOut_ms", info.TimeOut_ms);
    platform::IniWriteInt(m_strCoreIniPath, section, L"Check_IO_Order", info.Check_IO_Order);
    platform::IniWriteInt(m_strCoreIniPath, section, L"IOGroupCheckTime_ms", info.IOGroupCheckTime_ms);
    platform::IniWriteInt(m_strCoreIniPath, section, L"DelayTriggerRecog_ms", info.DelayTriggerRecog_ms);
}

void CIORecogCtrlManager::SaveRefPlateSetting() {
    for (int lane = 0; lane < static_cast<int>(m_GuestPlateStop.size()); ++lane) SaveRefPlateSetting(lane);
}

void CIORecogCtrlManager::SaveRefPlateSetting(int lane) {
    if (lane < 0 || lane >= static_cast<int>(m_GuestPlateStop.size())) return;
    platform::IniWriteInt(m_strCoreIniPath, RefPlateSection(lane), L"GuestPlate_StopRepeatRecog",
                          m_GuestPlateStop[lane]);
}

// Only the recognition status and the repeat start are cleared. The trigger state and the pins'
// turn-on times stay, so a reset does not forget which inputs are on.
void CIORecogCtrlManager::ResetRecogStatus(int lane) {
    platform::DebugPrintf("\n +++++ [CIORecogCtrlManager] [ResetRecogStatus] [nLane = %d] +++++ \n", lane);
    Hold hold(m_cs);
    if (lane < 0 || lane >= static_cast<int>(m_LaneRecogStatus.size())) return;
    m_LaneRecogStatus[lane] = _LaneRecogStatus_NoAction_;
    m_RepeatStartTick[lane] = 0;
}

// Assigning with the current size overwrites each entry and keeps the lane count.
void CIORecogCtrlManager::ResetRecogStatus() {
    platform::DebugOutput("\n +++++ [CIORecogCtrlManager] [ResetRecogStatus]  +++++ \n");
    Hold hold(m_cs);
    m_LaneRecogStatus.assign(m_LaneRecogStatus.size(), _LaneRecogStatus_NoAction_);
    m_RepeatStartTick.assign(m_RepeatStartTick.size(), 0);
}

void CIORecogCtrlManager::SetLaneInIOMapping(int lane, const LaneIOMapp2DVRIO& mapping) {
    {
        Hold hold(m_cs);
        if (lane < 0 || lane >= static_cast<int>(m_IOMapping.size())) return;
        m_IOMapping[lane] = mapping;
        m_IOMapping[lane].bSet = 1;
        SaveInIOMappingSetting(lane);
        // ResetRecogStatus takes m_cs again on the same thread, so that lock must stay re-entrant.
        ResetRecogStatus(lane);
    }
    // This runs after the block has released m_cs, because it takes m_csLost and m_cs in turn.
    RefineLaneModuleIOLost();
}

void CIORecogCtrlManager::SetLaneInIOTrigger(int lane, const tagLaneInIOTriggerInfo& trigger) {
    Hold hold(m_cs);
    if (lane < 0 || lane >= static_cast<int>(m_TriggerInfo.size())) return;
    m_TriggerInfo[lane] = trigger;
    SaveInIOTriggerSetting(lane);
    ResetRecogStatus(lane);
}

// The caller holds m_cs. Enabled pins are packed in ascending order: with pins 0 and 2 enabled,
// naIOCheckOrder starts 0, 2 and nEnableCnt is 2. Entries past the count keep old values, so loops
// must stop at nEnableCnt. This ascending order is also the order in which
// CheckRecogByMulti_OrderIO expects the inputs to turn on.
void CIORecogCtrlManager::RebuildLaneIOCheckOrderLocked(int lane) {
    if (lane < 0 || lane >= static_cast<int>(m_caLaneInIOTriggerStatus.size()) ||
        lane >= static_cast<int>(m_IOMapping.size()))
        return;
    tagLaneInIOTriggerStatus_2D& status = m_caLaneInIOTriggerStatus[lane];
    status.nTriggerStatus = kTriggerNotTriggered;
    status.nEnableCnt = 0;
    for (int pin = 0; pin < _MaxCnt_LaneInputIO_; ++pin) {
        if (m_IOMapping[lane].Enable[pin] != 0) status.naIOCheckOrder[status.nEnableCnt++] = pin;
    }
}

void CIORecogCtrlManager::RebuildLaneIOCheckOrder(int lane) {
    Hold hold(m_cs);
    RebuildLaneIOCheckOrderLocked(lane);
}

void CIORecogCtrlManager::RebuildAllIOCheckOrder() {
    Hold hold(m_cs);
    for (int lane = 0; lane < static_cast<int>(m_caLaneInIOTriggerStatus.size()); ++lane)
        RebuildLaneIOCheckOrderLocked(lane);
}

// Turns the mapping into a table of flags that IsLaneInputMapped can read directly. Enable is not
// consulted, so a mapped but disabled pin is still found and is turned away later by the trigger
// checks.
void CIORecogCtrlManager::RebuildDVRIOLookup() {
    Hold hold(m_cs);
    // The whole table is cleared first, or flags of an earlier mapping would go on routing inputs
    // to their old lanes.
    for (auto& lane : m_DVRIOLookup)
        for (auto& local : lane)
            for (auto& module : local)
                for (auto& entry : module) entry = 0;
    // Lanes from kIOLookupLanes upward get no entries, so recorder inputs do not trigger them.
    for (int lane = 0; lane < kIOLookupLanes && lane < static_cast<int>(m_IOMapping.size()); ++lane) {
        for (int local = 0; local < _MaxCnt_LaneInputIO_; ++local) {
            const int module = m_IOMapping[lane].Module[local];
            const int pin = m_IOMapping[lane].Pin[local];
            if (module >= 0 && module < kIOModules && pin >= 0 && pin < kIOModulePins)
                m_DVRIOLookup[lane][local][module][pin] = 1;
        }
    }
}

// Works in three steps so that the two locks are held one after the other: copy the mask under
// m_csLost, judge the lanes under m_cs, store the results under m_csLost.
void CIORecogCtrlManager::RefineLaneModuleIOLost() {
    uint32_t mask = 0;
    {
        Hold hold(m_csLost);
        mask = m_dwModuleLostMask;
    }
    std::string list;
    for (int m = 0; m < kIOModules; ++m) {
        char item[32];
        // The number printed is the masked bit, not 0 or 1: a lost module 2 shows as [2 - 4].
        std::snprintf(item, sizeof item, "[%d - %u]", m, mask & (1u << m));
        list += item;
    }
    platform::DebugPrintf("\n == CIORecogCtrlManager::RefineLaneModuleIOLost  %s == \n", list.c_str());
    std::vector<int> values;
    {
        Hold hold(m_cs);
        for (const LaneIOMapp2DVRIO& row : m_IOMapping) {
            bool lost = false;
            for (int local = 0; local < _MaxCnt_LaneInputIO_; ++local) {
                const int module = row.Module[local];
                if (module == kInputPinNotMapped) continue;
                // The range test stands before the shift, so a module number outside the table is
                // not used as a shift count; it counts as lost. With mask 4, a lane mapped to
                // modules 0 and 2 gets the value 2, and one mapped to module 0 alone gets 1.
                if (module < 0 || module >= kIOModules || (mask & (1u << module)) != 0) lost = true;
            }
            values.push_back(lost ? 2 : 1);
        }
    }
    Hold hold(m_csLost);
    // The lane tables can be resized between the locked steps, so a lane without a computed value
    // falls back to 1.
    for (size_t lane = 0; lane < m_LaneIOLost.size(); ++lane)
        m_LaneIOLost[lane] = lane < values.size() ? values[lane] : 1;
}

// The mask and its time are stored together, and the lock is released before the lanes are judged,
// since that step takes it again.
void CIORecogCtrlManager::SetModuleIOLost(uint32_t lostMask, const platform::SystemTime& time) {
    {
        Hold hold(m_csLost);
        m_dwModuleLostMask = lostMask;
        m_tModuleLost = time;
    }
    RefineLaneModuleIOLost();
}

int CIORecogCtrlManager::GetLaneIOLost(int lane) {
    Hold hold(m_csLost);
    if (lane < 0 || lane >= static_cast<int>(m_LaneIOLost.size())) return 0;
    return m_LaneIOLost[lane];
}

// Returns 1 only for a mapped input; anything out of range gives 0. The fixed bounds need no lock,
// but the lane count can change and is read under m_cs.
int CIORecogCtrlManager::IsLaneInputMapped(int lane, int localPin, int moduleId, int pinId) {
    if (moduleId < 0 || moduleId >= kIOModules || pinId < 0 || pinId >= kIOModulePins) return 0;
    if (lane < 0 || lane >= kIOLookupLanes || localPin < 0 || localPin >= _MaxCnt_LaneInputIO_) return 0;
    Hold hold(m_cs);
    if (lane >= m_nLaneCount) return 0;
    return m_DVRIOLookup[lane][localPin][moduleId][pinId];
}

void CIORecogCtrlManager::ProcInputIOStatusChange(int moduleId, int pinId, int pinStatus) {
    // The search does not stop at the first match, because one recorder input may be mapped to
    // several lanes or to several local pins of a lane. Each match is evaluated and acted on
    // before the next.
    for (int lane = 0; lane < kIOLookupLanes; ++lane) {
        for (int local = 0; local < _MaxCnt_LaneInputIO_; ++local) {
            if (!IsLaneInputMapped(lane, local, moduleId, pinId)) continue;
            const int triggerState = GetLaneTriggerStatus(pinStatus, lane, local);
            PrepareTriggerRecog_ByInputIOStatusChange(lane, pinStatus, triggerState);
        }
    }
}

// Despite the name this is not a plain query: the checks it calls store pin times and the lane's
// trigger state, so it should run once per input change. The number of enabled pins picks the
// check: none gives kTriggerNoEnabledPin, one the single check, two or more the ordered or
// unordered group check. The Check methods rely on the lock and the range tests made here.
int CIORecogCtrlManager::GetLaneTriggerStatus(int state, int lane, int localPin) {
    Hold hold(m_cs);
    if (lane < 0 || lane >= m_nLaneCount || lane >= kIOLookupLanes || localPin < 0 ||
        localPin >= _MaxCnt_LaneInputIO_ || lane >= static_cast<int>(m_caLaneInIOTriggerStatus.size()))
        return kTriggerOutOfRange;
    const int enabled = m_caLaneInIOTriggerStatus[lane].nEnableCnt;
    const int repeat = m_TriggerInfo[lane].EnableRepeatRecog;
    if (enabled <= 0) return kTriggerNoEnabledPin;
    if (enabled == 1) return CheckRecogBySingleIO(lane, localPin, state, repeat);
    if (m_TriggerInfo[lane].Check_IO_Order != 0)
        return CheckRecogByMulti_OrderIO(lane, localPin, state, repeat);
    return CheckRecogByMulti_NonOrderIO(lane, localPin, state, repeat);
}

int CIORecogCtrlManager::CheckRecogBySingleIO(int lane, int localPin, int state, int repeat) {
    if (m_IOMapping[lane].Enable[localPin] == 0) return kTriggerPinNotEnabled;
    tagLaneInIOTriggerStatus_2D& status = m_caLaneInIOTriggerStatus[lane];
    if (state != 0) {
        status.nTriggerStatus = kTriggerTriggered;
        return kTriggerTriggered;
    }
    // With single recognition the pin going off ends the trigger. With repeat on, the stored state
    // is returned instead, so the pin going off does not count as a release.
    if (repeat == 0) {
        status.nTriggerStatus = kTriggerNotTriggered;
        return kTriggerNotTriggered;
    }
    return status.nTriggerStatus;
}

// Tells whether all enabled pins turned on within IOGroupCheckTime_ms. With a window of 10000 and
// pins 0 and 1 enabled, pin 0 on at tick 1000 and pin 1 on at 8000 give ages 7000 and 0, and the
// group triggers; with pin 1 on at 12000, pin 0 is 11000 old and it does not.
int CIORecogCtrlManager::CheckRecogByMulti_NonOrderIO(int lane, int localPin, int state, int repeat) {
    if (m_IOMapping[lane].Enable[localPin] == 0) return kTriggerPinNotEnabled;
    tagLaneInIOTriggerStatus_2D& status = m_caLaneInIOTriggerStatus[lane];
    const uint32_t now = platform::ClockTick();
    tagLaneInputIOStatus& pin = status.Pins[localPin];
    pin.nStatus = state != 0 ? 1 : 0;
    // Turning off changes nStatus alone. The turn-on time stays, so a short pulse on one pin still
    // counts while another pin is on and the window has not passed.
    if (state != 0) {
        pin.dwTurnOnTick = now;
        pin.llTurnOnCount = HighResNow();
        pin.bTurnOn = 1;
        pin.bValidTurnOnTime = 1;
    }
    // With repeat on, a triggered group stays triggered even after its pins go off, because the
    // release count below is not reached.
    if (status.nTriggerStatus == kTriggerTriggered && repeat != 0) return kTriggerTriggered;

    int off = 0;
    for (int i = 0; i < status.nEnableCnt; ++i) {
        if (status.Pins[status.naIOCheckOrder[i] & 3].nStatus == 0) ++off;
    }
    // All enabled pins are off, so the group is released; this result is what makes the caller
    // return the lane to idle.
    if (off >= status.nEnableCnt) {
        status.nTriggerStatus = kTriggerReleased;
        return kTriggerReleased;
    }
    const uint32_t window = static_cast<uint32_t>(m_TriggerInfo[lane].IOGroupCheckTime_ms);
    int useful = 0;
    for (int i = 0; i < status.nEnableCnt; ++i) {
        const tagLaneInputIOStatus& p = status.Pins[status.naIOCheckOrder[i] & 3];
        // "Not later than now" in wrapping tick arithmetic: the pin's age is below half the range.
        const uint32_t age = platform::TickElapsed(p.dwTurnOnTick, now);
        // The first pin that does not qualify ends the count, since the group needs all of them. A
        // time made invalid by InvalidAllPineTurnOnTime fails here, so turn-ons already used for a
        // single recognition do not start another.
        if (p.bTurnOn != 1 || p.bValidTurnOnTime != 1 || age > 0x7fffffffu || age > window) break;
        ++useful;
    }
    platform::DebugPrintf(
        "====[Lanekeeper] [CheckRecogByMulti_NonOrderIO] [TriggerLane = %d] nUseful_IOCnt = %d ,nGroup_IOCnt "
        "= %d \n",
        lane, useful, status.nEnableCnt);
    if (useful >= status.nEnableCnt) {
        status.nTriggerStatus = kTriggerTriggered;
        return kTriggerTriggered;
    }
    // The stored trigger state is left as it is for a partly complete group.
    return kTriggerNotTriggered;
}

// Runs the unordered check first, which also records the pin change, and then requires the turn-on
// times to follow naIOCheckOrder.
int CIORecogCtrlManager::CheckRecogByMulti_OrderIO(int lane, int localPin, int state, int repeat) {
    const int result = CheckRecogByMulti_NonOrderIO(lane, localPin, state, repeat);
    if (result != kTriggerTriggered) return result;
    tagLaneInIOTriggerStatus_2D& status = m_caLaneInIOTriggerStatus[lane];
    // Once a repeat recognition runs, the order is not judged again. A new signal on the first pin
    // would give it a later time than the second and would otherwise make the check fail.
    if (status.nTriggerStatus == kTriggerTriggered && repeat != 0 &&
        m_LaneRecogStatus[lane] == _LaneRecogStatus_StartRepeatRecog_)
        return kTriggerTriggered;

    bool passed = true;
    int compared = 0;
    for (int i = 0; i < status.nEnableCnt; ++i) {
        const int pin = status.naIOCheckOrder[i];
        if (pin < 0 || pin >= _MaxCnt_LaneInputIO_) {
            WriteOrderError(i, pin);
            passed = false;
            break;
        }
        // The first pin has no predecessor; its index is still validated above.
        if (i == 0) continue;
        const tagLaneInputIOStatus& cur = status.Pins[pin];
        const tagLaneInputIOStatus& prev = status.Pins[status.naIOCheckOrder[i - 1]];
        ++compared;
        const uint32_t curLow = static_cast<uint32_t>(cur.llTurnOnCount);
        const uint32_t prevLow = static_cast<uint32_t>(prev.llTurnOnCount);
        // The tick decides, and the low half of the high-resolution count settles equal ticks. For
        // pins 0 and 2, ticks 5000 and 5200 pass and 5200 and 5000 fail; with 5000 on both, counts
        // 70 and 90 pass. Full equality counts as in order.
        if (cur.dwTurnOnTick < prev.dwTurnOnTick ||
            (cur.dwTurnOnTick == prev.dwTurnOnTick && curLow < prevLow)) {
            passed = false;
            break;
        }
    }
    if (passed && compared > 0) {
        platform::DebugPrintf(
            "\n\n >>>>> [Multi IO Trigger] [TriggerLane = %d] [Check Order Success !! ] <<<<< \n\n", lane);
        return kTriggerTriggered;
    }
    // The unordered check has just stored kTriggerTriggered. It must be taken back, or with repeat
    // on the next pin change would return early there as triggered without testing the window.
    status.nTriggerStatus = kTriggerNotTriggered;
    platform::DebugPrintf(
        "\n\n >>>>> [Multi IO Trigger] [TriggerLane = %d] [Check Order Failed !! ] <<<<< \n\n", lane);
    return kTriggerNotTriggered;
}

void CIORecogCtrlManager::WriteOrderError(int position, int pin) {
    // Keys count from 1, so an error at position 0 is written under 1.
    WriteEventErrorFile(m_strExeDir, "CheckRecogByMulti_OrderIO.ini", Key(L"%d", position + 1),
                        platform::FormatW(L"[m_caLaneInIOTriggerStatus[nTriggerLane].naIOCheckOrder[i]>="
                                          L"_MaxCnt_LaneInputIO_] [%d order pin = input %d][Array Idx Error !!]",
                                          position, pin));
}

// Decides under the lock what a trigger state means for the lane, then tells the target after the
// lock is released. A trigger on an idle lane starts a single or a repeat recognition, a release
// returns the lane to idle, and other trigger states change nothing.
void CIORecogCtrlManager::PrepareTriggerRecog_ByInputIOStatusChange(int lane, int state, int triggerState) {
    // An action of -1 means there is nothing to report and leads to the early return below.
    int status = 0, next = 0, action = -1, delay = 0;
    CIORecogCtrlManagerSlot* target = nullptr;
    {
        Hold hold(m_cs);
        if (lane < 0 || lane >= static_cast<int>(m_LaneRecogStatus.size())) return;
        status = m_LaneRecogStatus[lane];
        next = status;
        const tagLaneInIOTriggerInfo& info = m_TriggerInfo[lane];
        if (triggerState == kTriggerTriggered) {
            if (status == _LaneRecogStatus_NoAction_ && info.EnableRepeatRecog == 0) {
                // The status stays idle for a single recognition, so the lane needs no stop before
                // its next trigger.
                action = _LaneRecogStatus_StartSingleRecog_;
            } else if (status == _LaneRecogStatus_NoAction_) {
                action = _LaneRecogStatus_StartRepeatRecog_;
                next = _LaneRecogStatus_StartRepeatRecog_;
                // The start lies in the future by the delay: at tick 50000 with a delay of 500 it
                // is 50500, and the time-out counts from there. The sum may wrap, which the
                // elapsed-time test in CheckRepeatRecogTimeOut allows for.
                m_RepeatStartTick[lane] =
                    platform::ClockTick() + static_cast<uint32_t>(info.DelayTriggerRecog_ms);
            } else if (m_nIORepeatRecogNoFilterLog != 0 && status == _LaneRecogStatus_StartRepeatRecog_ &&
                       state != 0) {
                // A further on-signal during a repeat recognition moves the start forward and so
                // prolongs the run. The action stays -1, so the target is not called again.
                m_RepeatStartTick[lane] =
                    platform::ClockTick() + static_cast<uint32_t>(info.DelayTriggerRecog_ms);
            }
        } else if (triggerState == kTriggerReleased) {
            next = _LaneRecogStatus_NoAction_;
            if (status == _LaneRecogStatus_StartRepeatRecog_) {
                action = _LaneRecogStatus_StopRepeatRecog_;
                m_RepeatStartTick[lane] = 0;
            } else {
                // A release without a running repeat is still reported, so the target also gets a
                // call with the idle action.
                action = _LaneRecogStatus_NoAction_;
            }
        }
        if (action < 0) return;
        platform::DebugPrintf(
            "====[Lanekeeper] [IORecogCtrlManager::PrepareTriggerRecog_ByInputIOStatusChange] [Lane = %d] "
            "[Lane "
            "TriggerStatus = %d] [RecogStatus = %d -> %d, next: %d] ===== \n",
            lane, triggerState, status, next, action);
        m_LaneRecogStatus[lane] = next;
        // The delay and the target are copied while the lock is held, because info refers into a
        // table that may change once it is released.
        delay = info.DelayTriggerRecog_ms;
        target = m_pTarget;
    }
    if (action >= 0 && action <= 5) {
        platform::DebugPrintf(
            "\n ===== PrepareTriggerRecog_ByInputIOStatusChange [Lane = %d] emNextRecogAction = %s ===== \n",
            lane, kActionNames[action]);
    } else {
        platform::DebugPrintf(
            "\n ===== PrepareTriggerRecog_ByInputIOStatusChange [Lane = %d] emNextRecogAction = nuknow ===== "
            "\n",
            lane);
    }
    if (target) target->LaneIORecogStatusChange(lane, action, delay);
    // A group must turn on afresh before it can start another single recognition. Lanes with one
    // enabled pin are not affected, as their check does not read these times.
    if (action == _LaneRecogStatus_StartSingleRecog_) InvalidAllPineTurnOnTime(lane);
}

void CIORecogCtrlManager::InvalidAllPineTurnOnTime(int lane) {
    Hold hold(m_cs);
    if (lane < 0 || lane >= static_cast<int>(m_caLaneInIOTriggerStatus.size())) return;
    platform::DebugPrintf("\n [CIORecogCtrlManager] [InvalidAllPineTurnOnTime] [Lane = %d] \n", lane);
    // Only the validity flag is cleared; the next on-signal of a pin sets it again together with a
    // new time.
    for (auto& pin : m_caLaneInIOTriggerStatus[lane].Pins) pin.bValidTurnOnTime = 0;
}

// Meant to be called repeatedly, as the time-out is noticed only here. The call that ends the
// recognition sets timedOut to 1; later calls return idle with 0 until a new start. The target is
// not told, so the caller has to act on timedOut.
int CIORecogCtrlManager::CheckRepeatRecogTimeOut(int lane, int& timedOut) {
    timedOut = 0;
    Hold hold(m_cs);
    if (lane < 0 || lane >= static_cast<int>(m_LaneRecogStatus.size())) return 0;
    const int status = m_LaneRecogStatus[lane];
    if (status != _LaneRecogStatus_StartRepeatRecog_) return status;
    if (lane >= static_cast<int>(m_TriggerInfo.size())) return 0;
    const uint32_t now = platform::ClockTick();
    const uint32_t start = m_RepeatStartTick[lane];
    // Before the start (the trigger delay still running) the lane counts as idle.
    if (platform::TickElapsed(start, now) > 0x7fffffffu) return _LaneRecogStatus_NoAction_;
    // With a start of 50500 and a TimeOut_ms of 10000, tick 60500 still counts as running and
    // 60501 ends it.
    if (platform::TickElapsed(start, now) > static_cast<uint32_t>(m_TriggerInfo[lane].TimeOut_ms)) {
        m_LaneRecogStatus[lane] = _LaneRecogStatus_NoAction_;
        m_RepeatStartTick[lane] = 0;
        timedOut = 1;
        return _LaneRecogStatus_NoAction_;
    }
    return _LaneRecogStatus_StartRepeatRecog_;
}

// Ends the lane's recognition without calling the target. The reason is only checked to be 1 to 5
// and has no other effect.
void CIORecogCtrlManager::StopLaneRecog(int lane, int reason) {
    Hold hold(m_cs);
    if (lane < 0 || lane >= static_cast<int>(m_LaneRecogStatus.size()) || reason < 1 || reason > 5) return;
    // The start tick can stay as it is, because it is read only while a repeat runs and is set
    // anew at each start.
    m_LaneRecogStatus[lane] = _LaneRecogStatus_NoAction_;
    // Without this the stored trigger would survive the stop, and with repeat on the next pin
    // change would return it as still valid.
    if (lane < static_cast<int>(m_caLaneInIOTriggerStatus.size()))
        m_caLaneInIOTriggerStatus[lane].nTriggerStatus = kTriggerNotTriggered;
}

void CIORecogCtrlManager::FinishLaneRecog(int lane) {
    StopLaneRecog(lane, _LaneRecogStatus_StopRepeatRecog_);
}

// An unknown lane gives 0, the value that the name table lists as the lane parameter error.
int CIORecogCtrlManager::GetLaneRecogStatus(int lane) {
    Hold hold(m_cs);
    if (lane < 0 || lane >= static_cast<int>(m_LaneRecogStatus.size())) return 0;
    return m_LaneRecogStatus[lane];
}

int CIORecogCtrlManager::GetLaneTriggerState(int lane) {
    Hold hold(m_cs);
    if (lane < 0 || lane >= static_cast<int>(m_caLaneInIOTriggerStatus.size())) return 0;
    return m_caLaneInIOTriggerStatus[lane].nTriggerStatus;
}

// The flag is stored and written to the ini file under the same lock, so the file and the table
// agree for this lane.
void CIORecogCtrlManager::SetGuestPlateStopRepeatRecog(int lane, int flag) {
    Hold hold(m_csGuest);
    if (lane < 0 || lane >= static_cast<int>(m_GuestPlateStop.size())) return;
    m_GuestPlateStop[lane] = flag;
    SaveRefPlateSetting(lane);
}

int CIORecogCtrlManager::GetGuestPlateStopRepeatRecog(int lane) {
    Hold hold(m_csGuest);
    if (lane < 0 || lane >= static_cast<int>(m_GuestPlateStop.size())) return 0;
    return m_GuestPlateStop[lane];
}

// The dialog edits copies of the tables, so cancelling leaves the manager and the ini file
// unchanged.
int CIORecogCtrlManager::ShowInIOTriggerCfgDlg(void* parent) {
    CLaneInputIOTriggerCfgDlg dlg(static_cast<platform::ui::CWnd*>(parent));
    int lanes = 0;
    {
        Hold hold(m_cs);
        lanes = m_nLaneCount;
    }
    dlg.SetLaneCount(lanes);
    {
        Hold hold(m_cs);
        dlg.SetIOMapping(m_IOMapping);
        dlg.SetTriggerInfo(m_TriggerInfo);
    }
    {
        Hold hold(m_csGuest);
        dlg.m_GuestPlateStopRepeatRecog = m_GuestPlateStop;
    }
    // No lock is held while the dialog is open; input changes go on being processed with the old
    // settings until OK.
    const int result = static_cast<int>(dlg.DoModal());
    if (result == platform::ui::IDOK) {
        {
            Hold hold(m_cs);
            dlg.GetIOMapping(m_IOMapping);
            // Both sizes bound the copy, so lanes that the dialog does not hold keep their
            // settings.
            for (size_t lane = 0; lane < m_TriggerInfo.size() && lane < dlg.m_TriggerInfo.size(); ++lane)
                m_TriggerInfo[lane] = dlg.m_TriggerInfo[lane];
        }
        {
            Hold hold(m_csGuest);
            for (size_t lane = 0;
                 lane < m_GuestPlateStop.size() && lane < dlg.m_GuestPlateStopRepeatRecog.size(); ++lane)
                m_GuestPlateStop[lane] = dlg.m_GuestPlateStopRepeatRecog[lane];
        }
        // Called after both blocks have released their locks, because it takes each of them
        // itself. It also returns all lanes to idle, so confirming the dialog ends running repeat
        // recognitions.
        SaveAllSetting();
    }
    return result;
}

}  // namespace lanekeeper
