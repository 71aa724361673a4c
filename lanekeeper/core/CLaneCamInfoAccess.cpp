// The two pending lane buffers of the core: lane-camera rows and lane input-IO rows.
#include "lanekeeper/core/CLaneCamInfoAccess.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// Every setting of a lane camera row except the parking stamp.
void CopyCamSettings(const tagLaneMapp2CamInfo& from, tagLaneMapp2CamInfo& to) {
    // SetRow and GetRow both copy through here, so a setting added to the row type needs a line
    // here or it is lost both ways. BCfg is left to the two callers.
    to.NotRecord_Unrecognized = from.NotRecord_Unrecognized;
    to.Recog_TriggerMode = from.Recog_TriggerMode;
    to.ParkingId = from.ParkingId;
    to.RecogCam = from.RecogCam;
    to.TextOverlayMask = from.TextOverlayMask;
    to.IsPVD = from.IsPVD;
    to.PVDCamID = from.PVDCamID;
    to.RegionID = from.RegionID;
    for (int s = 0; s < kLaneCamSlots; ++s) to.RecogCamArray[s] = from.RecogCamArray[s];
    to.nCamCount = from.nCamCount;
    to.CamList = from.CamList;
}

}  // namespace

CLaneCamInfoAccess::CLaneCamInfoAccess() = default;
CLaneCamInfoAccess::~CLaneCamInfoAccess() { Clear(); }

void CLaneCamInfoAccess::Clear() {
    Hold hold(*this);
    for (auto& row : m_Rows) {
        row.CamList.clear();
        row.nCamCount = 0;
    }
    m_Rows.clear();
}

void CLaneCamInfoAccess::SetLaneCount(int n) {
    Hold hold(*this);
    m_nLaneCount = n;
    // Replaces all rows, so pending ones are dropped. A negative n gives no rows, while
    // m_nLaneCount keeps the number as passed.
    m_Rows.assign(n > 0 ? n : 0, tagLaneMapp2CamInfo{});
}

void CLaneCamInfoAccess::SetRow(int lane, const tagLaneMapp2CamInfo& row) {
    Hold hold(*this);
    if (lane < 0 || lane >= static_cast<int>(m_Rows.size())) return;
    tagLaneMapp2CamInfo& mine = m_Rows[lane];
    // Set whatever the source row's own BCfg says; a lane outside the array has already been
    // ignored above.
    mine.BCfg = 1;
    CopyCamSettings(row, mine);
}

int CLaneCamInfoAccess::GetRow(int lane, tagLaneMapp2CamInfo& out) {
    // The caller must not leave the lock again afterwards, and a loop over lanes has to enter it
    // before each call. On 0 `out` is untouched.
    if (lane < 0 || lane >= static_cast<int>(m_Rows.size())) {
        Leave();
        return 0;
    }
    const tagLaneMapp2CamInfo& mine = m_Rows[lane];
    // Reading does not clear the mark: the row stays at BCfg 1 until the buffer is reset.
    out.BCfg = mine.BCfg;
    CopyCamSettings(mine, out);
    Leave();
    return 1;
}

CLaneInIOTriggerAccess::CLaneInIOTriggerAccess() = default;
CLaneInIOTriggerAccess::~CLaneInIOTriggerAccess() { Clear(); }

void CLaneInIOTriggerAccess::Clear() {
    Hold hold(*this);
    m_IOMapping.clear();
    m_TriggerInfo.clear();
}

void CLaneInIOTriggerAccess::SetLaneCount(int n) {
    Hold hold(*this);
    m_nLaneCount = n;
    // Both arrays get the same length, so one lane index fits either.
    m_IOMapping.assign(n > 0 ? n : 0, LaneIOMapp2DVRIO{});
    m_TriggerInfo.assign(n > 0 ? n : 0, tagLaneInIOTriggerInfo{});
}

int CLaneInIOTriggerAccess::GetRow(int lane, LaneIOMapp2DVRIO& out) {
    if (lane < 0 || lane >= static_cast<int>(m_IOMapping.size())) {
        Leave();
        return 0;
    }
    out = m_IOMapping[lane];
    Leave();
    return 1;
}

}  // namespace lanekeeper
