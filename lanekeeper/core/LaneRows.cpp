// Reset values of the lane rows that carry a time stamp.
#include "lanekeeper/core/LaneTypes.h"
#include "platform/base/time.h"

namespace lanekeeper {

// Gives the lane rows their empty state, which their constructors apply too. Both resets stamp the
// parking time through NowUtc, which marks a stamp valid only when the OLE date converts back to
// the same second.
LaneTimeStamp LaneTimeStamp::NowUtc() {
    LaneTimeStamp stamp;
    const platform::SystemTime now = platform::NowUtc();
    platform::SystemTime back{};
    // Milliseconds are left out of the comparison, so a difference below one second still counts
    // as valid.
    if (platform::SystemTimeToOleDate(now, stamp.date) && platform::OleDateToSystemTime(stamp.date, back) &&
        back.wYear == now.wYear && back.wMonth == now.wMonth && back.wDay == now.wDay &&
        back.wHour == now.wHour && back.wMinute == now.wMinute && back.wSecond == now.wSecond) {
        stamp.status = 0;
    } else {
        stamp.status = 1;
    }
    return stamp;
}

void tagLaneMapp2CamInfo::Reset() {
    BCfg = 0;
    RecogCam = -1;
    NotRecord_Unrecognized = 0;
    Recog_TriggerMode = 0;
    nCamCount = 0;
    CamList.clear();
    for (int& cam : RecogCamArray) cam = -1;
    ParkingId = 0;
    ParkingTime = LaneTimeStamp::NowUtc();
    TextOverlayMask = 0;
    IsPVD = 0;
    PVDCamID = -1;
    RegionID = -1;
}

void tagFKLaneCamMapp2EngineLaneInfo::Reset() {
    EngineLane = -1;
    FKLane = -1;
    CamID = -1;
    LocalCam = -1;
    // A fresh object brings back the parameter defaults, such as Motion_Sensitivity 5.
    GeneralParam = tagLane_RecogFlow_GeneralParemeter{};
    SwitchParam = tagLane_RecogFlow_SwitchParemeter{};
    ParkingId = 0;
    ParkingTime = LaneTimeStamp::NowUtc();
    TextOverlayMask = 0;
    IsPVD = 0;
    PVDCamID = -1;
    RegionID = -1;
    EventTypeID = -1;
}

}  // namespace lanekeeper
