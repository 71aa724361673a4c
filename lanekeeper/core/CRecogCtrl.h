// Recognition control: opens the engine lanes in the recognition library, hands frames over, starts
// and stops recognition, triggers, and keeps the per-engine-lane flags, regions and flow parameters.
#pragma once

#include <cstdint>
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

class CRecogCtrl {
  public:
    CRecogCtrl();
    ~CRecogCtrl();
    CRecogCtrl(const CRecogCtrl&) = delete;
    CRecogCtrl& operator=(const CRecogCtrl&) = delete;

    // Sizes the per-engine-lane tables; n <= 0 changes nothing.
    void SetLaneCount(int n);
    int GetLaneCount();

    // Initialises the recognition library with the dialog's window; 1 success, 0 failure.
    int InitReadmill(void* window, int* status, int* reserved);
    void ReleaseReadmill();
    void OpenAllLane(const std::vector<tagLaneVideoInfo>& lanes);
    void CloseAllLane();
    // 1 running (or nothing to run), 0 failure.
    int EngineRecogStart();
    void EngineRecogStop();
    void ResetAllRecogFlags();
    void SetLaneRecogFlag(int engineLane, int enable);
    void SrcVideoInput(const tagLaneVideoInfo& source, const LaneBitmapInfoHeader& header,
                       const uint8_t* pixels, const platform::SystemTime& frameTime);
    // 1 triggered, 0 refused.
    int FKTriggerRecog(int fkLane, int userParam);
    void WorkAroundLand(int engineLane);
    void ResetRcgFlowParam2ZNProc_NonRecogEndPart(int engineLane);
    void ResetRcgFlowParam2ZNProc_ResetRcgRegion(int engineLane);
    // Takes the next rectangle off the region text; 1 one item taken, 0 none left.
    int ParseRecogRegion(int frameWidth, int frameHeight, std::wstring& region, RecogRect& rect);
    std::wstring GetLaneRecogRegion(int engineLane);
    void SetLaneRecogRegion(int engineLane, const std::wstring& region);
    void SetLaneRecogFlowParam(int engineLane, const tagLane_RecogFlow_GeneralParemeter& param);
    void LoadEngineParam();
    void SaveEngineParam(int laneKey, const std::wstring& text);
    int UpdateEngineParam(int laneKey, const std::wstring& text);
    void WriteEngineParam();

  private:
    platform::CriticalSection m_cs;
    int m_nLaneCount = 0;
};

}  // namespace lanekeeper
