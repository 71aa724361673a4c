// IO-triggered recognition: the lanes' input-pin mappings and trigger settings, the run-time trigger
// state, and the decision that a lane's inputs start or stop a recognition. A decision goes to the owner
// through its one slot, LaneIORecogStatusChange.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lanekeeper/core/LaneIOTypes.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper {

// Lane recognition statuses and the actions of a decision.
enum EM_LaneRecogStatus_ {
    _LaneRecogStatus_ErrorLaneParameter_ = 0,
    _LaneRecogStatus_NoAction_ = 1,
    _LaneRecogStatus_StartRepeatRecog_ = 2,
    _LaneRecogStatus_StartSingleRecog_ = 3,
    _LaneRecogStatus_StopRepeatRecog_ = 4,
    _LaneRecogStatus_StopSingleRecog_ = 5,
};

// Lane trigger states after an input change.
enum LaneTriggerState {
    kTriggerOutOfRange = 0,
    kTriggerNoEnabledPin = 1,
    kTriggerPinNotEnabled = 2,
    kTriggerNotTriggered = 3,
    kTriggerTriggered = 4,
    kTriggerReleased = 5,
};

inline constexpr int _MaxCnt_LaneInputIO_ = 4;
inline constexpr int kIOLookupLanes = 32;
inline constexpr int kIOModules = 9;
inline constexpr int kIOModulePins = 16;

// The slot the IO manager calls with a decision (lane, action, trigger delay in ms).
class CIORecogCtrlManagerSlot {
  public:
    virtual ~CIORecogCtrlManagerSlot() = default;
    virtual void LaneIORecogStatusChange(int lane, int recogStatus, int delayMs) = 0;
};

struct tagLaneInputIOStatus {
    int32_t bTurnOn = 0;
    int32_t bValidTurnOnTime = 0;
    int32_t nStatus = 0;
    uint32_t dwTurnOnTick = 0;
    int64_t llTurnOnCount = 0;
};

struct tagLaneInIOTriggerStatus_2D {
    int32_t nEnableCnt = 0;
    int32_t naIOCheckOrder[_MaxCnt_LaneInputIO_] = {0, 0, 0, 0};
    int32_t nTriggerStatus = kTriggerNotTriggered;
    std::array<tagLaneInputIOStatus, _MaxCnt_LaneInputIO_> Pins{};
};

class CIORecogCtrlManager {
  public:
    CIORecogCtrlManager();
    ~CIORecogCtrlManager();
    CIORecogCtrlManager(const CIORecogCtrlManager&) = delete;
    CIORecogCtrlManager& operator=(const CIORecogCtrlManager&) = delete;

    void SetCallbackTarget(CIORecogCtrlManagerSlot* target);
    // Sizes the per-lane tables for n lanes and reads the input-IO settings; n <= 0 changes nothing.
    void LoadAllSetting(int n);
    void SaveAllSetting();
    int GetLaneCount();

    void ResetRecogStatus(int lane);
    void ResetRecogStatus();
    void SetLaneInIOMapping(int lane, const LaneIOMapp2DVRIO& mapping);
    void SetLaneInIOTrigger(int lane, const tagLaneInIOTriggerInfo& trigger);
    void RebuildLaneIOCheckOrder(int lane);
    void RebuildAllIOCheckOrder();
    void RebuildDVRIOLookup();
    void RefineLaneModuleIOLost();
    // A recorder input pin changed (module, pin, status): decides for every lane mapped to it.
    void ProcInputIOStatusChange(int moduleId, int pinId, int pinStatus);
    void InputIOStatusChange(int moduleId, int pinId, int pinStatus) {
        ProcInputIOStatusChange(moduleId, pinId, pinStatus);
    }
    // Stores the lost IO modules (bit mask) and the time of that state, then recomputes the lanes.
    void SetModuleIOLost(uint32_t lostMask, const platform::SystemTime& time);
    // 1 all mapped modules present, 2 a mapped module lost; 0 past the table.
    int GetLaneIOLost(int lane);
    void SetGuestPlateStopRepeatRecog(int lane, int flag);
    int GetGuestPlateStopRepeatRecog(int lane);
    // The lane's recognition status; timedOut tells whether a repeat recognition just ran out.
    int CheckRepeatRecogTimeOut(int lane, int& timedOut);
    // Ends the lane's repeat recognition (reason 1 to 5).
    void StopLaneRecog(int lane, int reason);
    void InvalidAllPineTurnOnTime(int lane);
    // Puts a finished lane back to idle (status 1, trigger state 3).
    void FinishLaneRecog(int lane);
    int GetLaneRecogStatus(int lane);
    int GetLaneTriggerState(int lane);
    // Runs the input-IO trigger dialog; its result (1 confirmed).
    int ShowInIOTriggerCfgDlg(void* parent);

    int IORepeatRecogNoFilterLog() const { return m_nIORepeatRecogNoFilterLog; }
    int IORepeatRecogInterval() const { return m_nIORepeatRecogInterval; }
    const std::wstring& SettingsPath() const { return m_strCoreIniPath; }

  private:
    int IsLaneInputMapped(int lane, int localPin, int moduleId, int pinId);
    int GetLaneTriggerStatus(int state, int lane, int localPin);
    int CheckRecogBySingleIO(int lane, int localPin, int state, int repeat);
    int CheckRecogByMulti_NonOrderIO(int lane, int localPin, int state, int repeat);
    int CheckRecogByMulti_OrderIO(int lane, int localPin, int state, int repeat);
    void PrepareTriggerRecog_ByInputIOStatusChange(int lane, int state, int triggerState);
    void LoadInIOMappingSettingFromFile();
    void LoadInIOTriggerSettingFromFile();
    void LoadRefPlateSettingFromFile();
    void SaveInIOMappingSetting();
    void SaveInIOMappingSetting(int lane);
    void SaveInIOTriggerSetting();
    void SaveInIOTriggerSetting(int lane);
    void SaveRefPlateSetting();
    void SaveRefPlateSetting(int lane);
    void RebuildLaneIOCheckOrderLocked(int lane);
    void WriteOrderError(int position, int pin);

    std::wstring m_strExeDir;
    std::wstring m_strCoreIniPath;
    int m_nIORepeatRecogNoFilterLog = 0;
    int m_nIORepeatRecogInterval = 2000;
    CIORecogCtrlManagerSlot* m_pTarget = nullptr;

    // First lock: mappings, trigger settings and states, statuses, repeat starts, lookup, lane count.
    platform::CriticalSection m_cs;
    int m_nLaneCount = 0;
    std::vector<LaneIOMapp2DVRIO> m_IOMapping;
    std::vector<tagLaneInIOTriggerInfo> m_TriggerInfo;
    std::vector<tagLaneInIOTriggerStatus_2D> m_caLaneInIOTriggerStatus;
    std::vector<int> m_LaneRecogStatus;
    std::vector<uint32_t> m_RepeatStartTick;
    int32_t m_DVRIOLookup[kIOLookupLanes][_MaxCnt_LaneInputIO_][kIOModules][kIOModulePins] = {};
    // Second lock: the guest-plate stop flags.
    platform::CriticalSection m_csGuest;
    std::vector<int> m_GuestPlateStop;
    // Third lock: the module-lost bits and time and the lane IO-lost table.
    platform::CriticalSection m_csLost;
    uint32_t m_dwModuleLostMask = 0;
    platform::SystemTime m_tModuleLost{};
    std::vector<int> m_LaneIOLost;
};

}  // namespace lanekeeper
