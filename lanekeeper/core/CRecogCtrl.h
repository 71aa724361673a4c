// Recognition control: every call of the core into the recognition library. It opens the engine lanes
// with their trigger modes, groups them by access lane, starts and stops recognition, hands frames
// over, triggers access lanes, re-opens a faulty engine lane, and keeps the per-engine-lane switches,
// motion and region settings and engine parameter texts.
//
// One re-entrant lock guards the control's flags, counts, maps and arrays. The IO pin states and the
// trigger marks are single values read and written without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lanekeeper/core/LaneTypes.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper {

// A recognition rectangle in frame pixels.
struct RecogRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Camera usage of a video source: a recognition camera.
inline constexpr int _CamUsageType_RecogCam = 0;

// What the frame router says about a frame's source.
struct tagVideoSrcInfo {
    int nCamType = _CamUsageType_RecogCam;
    int nLane = -1;          // the lane shown in log lines
    int nRecogID4Lane = -1;  // the engine lane
    int nReserved = -1;
};

// A sink of video frames.
class IVideoSrcProc {
  public:
    virtual ~IVideoSrcProc() = default;
    virtual void SrcVideoInput(const tagVideoSrcInfo& /*source*/, const LaneBitmapInfoHeader& /*header*/,
                               const uint8_t* /*pixels*/, const platform::SystemTime& /*frameTime*/) {}
};

inline constexpr int kRecogIOModules = 9;
inline constexpr int kRecogIOPins = 16;
inline constexpr int kRecogTriggerMarks = 64;
inline constexpr int kRegionItemMaxChars = 255;  // a longer region item is skipped
inline constexpr int kRegionFieldMaxChars = 31;  // a longer field makes its item malformed

class CRecogCtrl : public IVideoSrcProc {
  public:
    CRecogCtrl();
    ~CRecogCtrl() override;
    CRecogCtrl(const CRecogCtrl&) = delete;
    CRecogCtrl& operator=(const CRecogCtrl&) = delete;

    // Sizes the switch and flow-parameter tables to n default entries; n <= 0 changes nothing.
    void SetLaneCount(int n);
    int GetLaneCount();

    // Initialises the recognition library with the dialog's window; 1 success, 0 failure.
    int InitReadmill(void* window, uint32_t* status, int32_t* reserved);
    void ReleaseReadmill();
    void OpenAllLane(const std::vector<tagLaneVideoInfo>& lanes);
    void CloseAllLane();
    // 1 running (or nothing to run), 0 failure.
    int EngineRecogStart();
    void EngineRecogStop();
    void ResetAllRecogFlags();
    void SetLaneRecogFlag(int engineLane, int enable);
    void SrcVideoInput(const tagVideoSrcInfo& source, const LaneBitmapInfoHeader& header,
                       const uint8_t* pixels, const platform::SystemTime& frameTime) override;
    // 1 triggered, 0 refused.
    int FKTriggerRecog(int fkLane, int userParam);
    void WorkAroundLand(int engineLane);
    void ResetRcgFlowParam2ZNProc_NonRecogEndPart(int engineLane);
    void ResetRcgFlowParam2ZNProc_ResetRcgRegion(int engineLane);
    // Takes the next well-formed item off the region text (malformed and over-long items are dropped
    // on the way); 1 one rectangle taken, 0 none left.
    int ParseRecogRegion(int frameWidth, int frameHeight, std::wstring& region, RecogRect& rect);
    std::wstring GetLaneRecogRegion(int engineLane);
    void SetLaneRecogRegion(int engineLane, const std::wstring& region);
    void SetLaneRecogFlowParam(int engineLane, const tagLane_RecogFlow_GeneralParemeter& param);
    // Stores an engine lane's flow parameters without handing them to the library (the lane
    // reconfiguration does that once the lanes are open again); false outside the table.
    bool CopyLaneRecogFlowParam(int engineLane, const tagLane_RecogFlow_GeneralParemeter& param);
    // A copy of an engine lane's flow parameters, taken under the lock; false outside the table.
    bool GetLaneRecogFlowParam(int engineLane, tagLane_RecogFlow_GeneralParemeter& out);
    // The switches of an engine lane (copied in by the lane reconfiguration); false outside the table.
    bool SetLaneSwitchParam(int engineLane, const tagLane_RecogFlow_SwitchParemeter& param);
    void LoadEngineParam();
    void SaveEngineParam(int laneKey, const std::wstring& text);
    int UpdateEngineParam(int laneKey, const std::wstring& text);
    void WriteEngineParam();

    int IsInitialized();
    int IsRecogStarted();
    // Whether the engine lane was opened by the last OpenAllLane.
    int IsLaneOpened(int engineLane);
    const std::wstring& CoreIniPath() const { return m_strCoreIniPath; }

    // Clears the IO pin states and the trigger marks (the recorder restarted).
    void ClearIOPinsAndTriggerMarks();

    std::atomic<int32_t> m_naDVRIOPinStatus[kRecogIOModules][kRecogIOPins];
    std::atomic<int32_t> m_naLaneTriggerMark[kRecogTriggerMarks];

  private:
    // Sends a command text to the library as a counted wide string (null text: a null string).
    static int SendRecogProcCmd(int type, int laneOrGroup, const std::wstring* text);

    std::wstring m_strExeDir;
    std::wstring m_strCoreIniPath;

    platform::CriticalSection m_cs;
    int m_bInitialized = 0;
    int m_bStartRecog = 0;
    int m_nOpenLaneCnt = 0;
    int m_nLaneCnt = 0;
    std::map<int, std::wstring> m_mapEngineParam;
    std::vector<tagLane_RecogFlow_SwitchParemeter> RcgFlow_SwParam;
    std::vector<tagLane_RecogFlow_GeneralParemeter> m_caRcgFlowGeneralParam;
    std::vector<tagLaneVideoInfo> m_caLaneRecogVideoInfo;
    std::vector<int32_t> LanRecogOPResult;
};

}  // namespace lanekeeper
