// Gate settings of the lanes: per lane whether it has a gate, the recorder output that opens it, the
// message triggers (message id -> output), the default gate schedule for unregistered plates and
// whether the gate's IO module is usable. Kept in the core settings file.
//
// Locks: each group of members has its own lock (lane count, gate table with triggers, default
// schedules, IO status); no operation holds two of them at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lanekeeper/core/LaneGateInfo.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper {

// Gate output status of a lane: usable (or no mapped gate), or its IO module lost.
inline constexpr int kGateOutputUsable = 1;
inline constexpr int kGateOutputLost = 2;

class CGateInfoAccess {
  public:
    CGateInfoAccess();
    ~CGateInfoAccess();
    CGateInfoAccess(const CGateInfoAccess&) = delete;
    CGateInfoAccess& operator=(const CGateInfoAccess&) = delete;

    // Sizes the gate tables for n lanes and reads the gate settings; n <= 0 changes nothing.
    void LoadAllSetting(int n);
    int GetLaneCount();

    void ResetGateMapping();
    void LoadGateMapping();
    void LoadDefaultGateSchedule();
    void SaveLaneGateMapping(int lane);
    void SaveAllGateMapping();
    void SaveLaneDefaultGateSchedule(int lane);
    void SaveAllDefaultGateSchedule();

    // Runs the gate dialog over the tables (parent: the dialog's parent window, may be null); the
    // dialog's result (1 confirmed, the tables then taken back and saved).
    int ShowGateCfgDlg(void* parent);
    // Replaces a lane's gate (and its triggers), then recomputes the output status. A lane outside the
    // table changes nothing.
    void SetLaneGateInfo(int lane, const tagLaneGateInfo& info);
    // 1 when the lane is in the gate table, else 0.
    int GetLaneGateInfo(int lane, tagLaneGateInfo& out);
    // The output of a message trigger; both -1 when nothing is configured.
    void GetLaneMsgTriggerOutput(int lane, int msgId, int& module, int& outputId);

    // The lane's default gate schedule id; false for a lane outside the table.
    bool GetLaneDefaultGateSchedule(int lane, uint8_t& scheduleId);
    // Stores the low byte of the id as the lane's default schedule; false for a lane outside the table.
    bool SetLaneDefaultGateSchedule(int lane, int scheduleId);

    void RefineLaneGateModuleIOLost();
    // Stores the lost IO modules (bit m = module m) and the time of that state, then recomputes the
    // output status of every lane.
    void SetModuleIOLost(uint32_t lostMask, const platform::SystemTime& time);
    // The lane's gate output status (1 usable, 2 lost); 0 for a lane outside the table.
    int GetLaneGateOutputStatus(int lane);

    const std::wstring& CoreIniPath() const { return m_strCoreIniPath; }

  private:
    // Called with the gate lock held.
    void ParseMsgTriggerJson(int lane, const std::string& text);
    void WriteLaneGateMapping(int lane);
    void WriteLaneDefaultGateSchedule(int lane);

    std::wstring m_strExeDir;
    std::wstring m_strCoreIniPath;

    platform::CriticalSection m_csLaneCount;
    int m_nLaneCount = 0;

    // Lane -> message id -> (output module, output id); only lanes with a trigger have an entry.
    using LaneTriggers = std::map<int, std::pair<int, int>>;
    platform::CriticalSection m_csGate;
    std::vector<tagLaneGateInfo> m_GateInfo;
    std::map<int, LaneTriggers> m_MsgTriggers;

    platform::CriticalSection m_csDefaultSchedule;
    std::vector<uint8_t> m_DefaultGateSchedule;

    platform::CriticalSection m_csIOStatus;
    uint32_t m_dwModuleLostMask = 0;
    platform::SystemTime m_tModuleLost{};
    std::vector<int32_t> m_GateOutputStatus;
};

}  // namespace lanekeeper
