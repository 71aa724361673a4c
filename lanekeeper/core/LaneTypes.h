// The lane rows of the core: what the lane settings files describe (basic work, cameras, card reader,
// overview cameras, PVD regions, recognition-flow parameters) and the relation rows that bind access
// lanes and camera slots to engine lanes, recorder cameras and video sources.
//
// Lane numbering: an access lane is a configured lane 0..15 with four camera slots 0..3 holding
// recorder camera ids (from 1; -1 empty); an engine lane is one recognition process of the
// recognition library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/imaging/bitmap_info.h"

namespace lanekeeper {

inline constexpr int kCoreLaneCount = 16;  // every per-lane table holds 16 lanes
inline constexpr int kLaneCamSlots = 4;    // camera slots of one access lane
// A manager describes up to six cameras of a lane and saves a recognition region for each; the first
// kLaneCamSlots of them read plates.
inline constexpr int kSavedRegionCams = 6;
inline constexpr int kOViewCamCount = 6;         // overview cameras of one lane
inline constexpr int kRelationEngineLanes = 64;  // the relation tables accept up to 64 engine lanes
inline constexpr int kAuthScheduleDayTypes = 16;
inline constexpr int kAuthScheduleEntryBytes = 144;

// The 40-byte bitmap information header of a frame format: the imaging layer's record, the one that
// recorder replies and pictures carry.
using LaneBitmapInfoHeader = platform::imaging::BitmapInfoHeader;

// An OLE date (UTC) with its validity status (0 valid, 1 invalid).
struct LaneTimeStamp {
    double date = 0.0;
    int status = 1;
    // The current UTC time; status 1 when it does not survive the conversion back to the same second.
    static LaneTimeStamp NowUtc();
};

struct tagLane_BasicWorkInfo {
    int EnLane = 0;
    int LaneDirection = 0;
    int FaultTolerantNum = 0;
};

struct tagLaneMapp2CamInfo {
    tagLaneMapp2CamInfo() { Reset(); }
    // The empty row: no cameras, trigger mode 0, the parking stamp at the current time.
    void Reset();

    int BCfg;
    int RecogCam;
    int NotRecord_Unrecognized;
    int Recog_TriggerMode;
    int nCamCount;  // a further camera-id list that no setting fills; copies carry it along
    std::vector<int> CamList;
    int RecogCamArray[kLaneCamSlots];  // recorder camera ids of slots 0..3, -1 empty
    int ParkingId;
    LaneTimeStamp ParkingTime;
    int TextOverlayMask;
    int IsPVD;
    int PVDCamID;
    int RegionID;
};

struct tagLaneCardReaderInfo {
    int ModuleId = -1;
    int CardReaderId = -1;
};

struct tagLaneOViewMapp2CamInfo_2D {
    std::vector<int> CamIDs;  // kOViewCamCount entries once the table is sized, -1 empty
};

// Per recorder camera: the lanes it serves. The core sizes and frees the array with the lane tables.
struct tagCamMapp2LaneInfo {
    int nLaneCnt = 0;
};

struct tagPVDRegionInfo {
    int CamId = -1;
    int RegionId = -1;
    std::wstring Name;
    int LPRCamId = -1;  // the recorder camera, counted from 0, that reads this region's plates
    int EventTypeID = -1;
};

struct tagLane_RecogFlow_GeneralParemeter {
    int Motion_Sensitivity = 5;
    int Motion_DetectionLine_Type = 0;
    std::wstring Motion_DetectionLine_Offset;
    std::wstring Recog_Region;
    int Motion_Detection_Module = -1;
    int Motion_Detection_Pin = -1;
};

struct tagLane_RecogFlow_SwitchParemeter {
    int NotRecord_Unrecognized = 0;
    int Recog_TriggerMode = 0;
};

// One access lane and camera slot, keyed access lane x 1000 + slot.
struct tagFKLaneCamMapp2EngineLaneInfo {
    tagFKLaneCamMapp2EngineLaneInfo() { Reset(); }
    void Reset();

    int EngineLane;  // -1 when the slot is not used
    int FKLane;      // access lane
    int CamID;       // recorder camera id, -1 none
    int LocalCam;    // camera slot 0..3
    tagLane_RecogFlow_GeneralParemeter GeneralParam;
    tagLane_RecogFlow_SwitchParemeter SwitchParam;
    int ParkingId;
    LaneTimeStamp ParkingTime;
    int TextOverlayMask;
    int IsPVD;
    int PVDCamID;
    int RegionID;
    int EventTypeID;
};

struct tagEngineLaneMapp2FKLane {
    int FKLane = -1;
    int CamID = -1;
    int LocalCam = -1;
    int IsPVD = 0;
    int PVDCamID = -1;
    int RegionID = -1;
    int EventTypeID = -1;
};

// The engine-lane table: one row per engine lane 0..63, each present or not. Looked up on every frame
// and result, so it is indexed directly.
class EngineLaneTable {
  public:
    void clear() { std::fill(std::begin(present_), std::end(present_), false); }
    const tagEngineLaneMapp2FKLane* find(int engineLane) const {
        return (engineLane >= 0 && engineLane < kRelationEngineLanes && present_[engineLane])
                   ? &rows_[engineLane]
                   : nullptr;
    }
    // A lane outside 0..63 is not stored.
    void set(int engineLane, const tagEngineLaneMapp2FKLane& row) {
        if (engineLane < 0 || engineLane >= kRelationEngineLanes) return;
        rows_[engineLane] = row;
        present_[engineLane] = true;
    }
    size_t size() const {
        return static_cast<size_t>(std::count(std::begin(present_), std::end(present_), true));
    }

  private:
    tagEngineLaneMapp2FKLane rows_[kRelationEngineLanes];
    bool present_[kRelationEngineLanes] = {};
};

// The engine lanes that read one recorder camera.
struct tagRecogCamMapp2EngineLane {
    tagRecogCamMapp2EngineLane() { std::fill(std::begin(EngineLanes), std::end(EngineLanes), -1); }
    int Count = 0;
    int EngineLanes[kRelationEngineLanes];
    int Capacity = kRelationEngineLanes;
    // An append past the capacity is dropped.
    void Append(int engineLane) {
        if (Count < Capacity) EngineLanes[Count++] = engineLane;
    }
};

// The video source of one engine lane.
struct tagLaneVideoInfo {
    tagLaneVideoInfo() { Reset(); }
    void Reset() { *this = tagLaneVideoInfo(ResetTag{}); }

    int CamUseKind;
    int SetCount;
    int bValidCam;
    int Reserved;
    int DVRCamID;
    int FKLane;
    int IsPVD;
    int PVDCamID;
    int EventTypeID;
    LaneBitmapInfoHeader bih;
    int bHalfImg;

  private:
    struct ResetTag {};
    explicit tagLaneVideoInfo(ResetTag)
        : CamUseKind(100),
          SetCount(0),
          bValidCam(0),
          Reserved(100),
          DVRCamID(-1),
          FKLane(-1),
          IsPVD(0),
          PVDCamID(-1),
          EventTypeID(-1),
          bih{},
          bHalfImg(0) {}
};

}  // namespace lanekeeper
