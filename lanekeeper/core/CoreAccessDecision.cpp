// The access decision of every finished record: its class against the registered vehicles (exactly,
// then within the lane's tolerance), the actions run on it, the lane's authentication mode on the
// clock, the parking-lane test and the hand-over of a parking decision to the access-control manager.
#include <cstring>

#include "lanekeeper/core/VCoreProc.h"
#include "platform/base/clock.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// Shared by the exact and the tolerant match, so both leave the same card data in the record.
void CopyCardFields(Recognition_Log& log, const tagRegistered_Info_inner& reg) {
    SetRecordText(log.szCardNoInt, reg.CardNoIntCode);
    SetRecordText(log.szCardNoReg, reg.CardNo);
    log.nCardCode = reg.CardCode;
}

// A card-reader event keeps only the registered plate.
void ClearPlateOfCardEvent(Recognition_Log& log) {
    if (log.EventID == 1) std::memset(log.RecogPlateID, 0, sizeof(log.RecogPlateID));
}

}  // namespace

// Gives 0 for an unknown lane or day type. The lane lock is held throughout because it covers
// m_AuthSchedule, and the schedule lock is taken inside it; other code needing both must keep that
// order.
int CVCoreProc::GetLaneAuthMode(int lane) {
    Hold hold(m_csLaneCfg);
    if (lane < 0 || lane >= kCoreLaneCount) return 0;
    const platform::SystemTime now = platform::ClockNowLocal();
    int dayType = 0;
    {
        platform::ScopedLock<CScheduleInfoAccess> schedules(m_ScheduleInfoAccess);
        dayType = m_ScheduleInfoAccess.GetDayType(now);
    }
    if (dayType < 0 || dayType >= kAuthScheduleDayTypes) return 0;
    // Second of the local day: 08:30:15 gives 28800 + 1800 + 15 = 30615.
    const int second = now.wHour * 3600 + now.wMinute * 60 + now.wSecond;
    return ScheduleDayBufferMode(m_AuthSchedule[lane][dayType], second);
}

// The parking id is kept per engine lane, so the record's lane and camera are translated first. A
// lane without a row, or with an id of 0 or less, counts as no parking lane.
int CVCoreProc::HasLaneParkingId(const Recognition_Log& log) {
    const int engineLane = GetEngineLaneByFKLaneCam(log.LaneID, log.RecogFKLocalCamID);
    tagFKLaneCamMapp2EngineLaneInfo row;
    if (!GetFKLaneCamInfoByEngineLane(engineLane, row)) return 0;
    return row.ParkingId > 0 ? 1 : 0;
}

// Returns 0 for an unusable plate, 1 for unregistered, 2 for an exact match and 3 for a match
// within tolerance. It works on a copy, so the caller's record changes in one step at the end.
int CVCoreProc::ClassifyRecogLog(Recognition_Log& log) {
    Recognition_Log work(log);
    int cls = 1;
    // Must come before ClearPlateOfCardEvent, which may wipe the recognised plate; the match field
    // then still holds the text.
    std::memcpy(work.MatchPlateID, work.RecogPlateID, sizeof(work.MatchPlateID));
    const std::wstring plate(RecordText(work.RecogPlateID));
    tagRegistered_Info_inner reg;
    // An empty plate or one with an asterisk is never looked up, not even with tolerance.
    if (plate.empty() || plate.find(L'*') != std::wstring::npos) {
        work.IdentityID = 2;
        work.MessageID = 100;
        cls = 0;
    } else if (m_RegInfoAccess.GetRegPlateInfo(plate, reg)) {
        CopyCardFields(work, reg);
        ClearPlateOfCardEvent(work);
        work.IdentityID = 0;
        cls = 2;
    } else {
        const int tolerance = GetLaneFaultTolerantNum(work.LaneID);
        int diff = 0;
        std::wstring matched;
        // A tolerance of 0 skips the search. The plate found is looked up again for its card data,
        // and if that fails the record counts as unregistered.
        if (tolerance > 0 && m_RegInfoAccess.PlateIndex().SearchPlate(plate, tolerance, diff, matched) == 0 &&
            m_RegInfoAccess.GetRegPlateInfo(matched, reg)) {
            // If AB1234 was read and AB1284 is registered, the match field becomes AB1284, the key
            // by which DoActionsForLog finds the vehicle again.
            SetRecordText(work.MatchPlateID, matched);
            CopyCardFields(work, reg);
            ClearPlateOfCardEvent(work);
            work.IdentityID = 0;
            cls = 3;
        } else {
            ClearPlateOfCardEvent(work);
            work.IdentityID = 1;
            cls = 1;
        }
    }
    log.CopyFrom(&work);
    return cls;
}

int CVCoreProc::DoActionsForLog(Recognition_Log& log) {
    const int cls = ClassifyRecogLog(log);
    if (cls == 0) {
        ActionsForOther(log);
    } else if (cls == 1) {
        ActionsForUnRegPlate(log);
    } else {
        // The vehicle may have been removed since the classification: then no action runs.
        tagRegistered_Info_inner reg;
        if (m_RegInfoAccess.GetRegPlateInfo(RecordText(log.MatchPlateID), reg))
            ActionsForRegPlate(log, reg, cls == 3 ? 1 : 0);
    }
    // The class is returned even when the vehicle was gone and no action ran.
    return cls;
}

// The actions run in array order on the same record, so a change made by one is seen by the next.
void CVCoreProc::ActionsForRegPlate(Recognition_Log& log, const tagRegistered_Info_inner& regInfo,
                                    int fuzzyMatch) {
    for (ILPRAction* action : m_ActionArray)
        if (action) action->ActionForRegPlateAfterRecog(log, regInfo, fuzzyMatch);
}

void CVCoreProc::ActionsForUnRegPlate(Recognition_Log& log) {
    for (ILPRAction* action : m_ActionArray)
        if (action) action->ActionForUnRegPlateAfterRecog(log);
}

void CVCoreProc::ActionsForOther(Recognition_Log& log) {
    for (ILPRAction* action : m_ActionArray)
        if (action) action->ActionForOtherAfterRecog(log);
}

// Returns 1 only when the request was sent. Any MessageID outside the list returns 0 and leaves
// the record untouched.
int CVCoreProc::RequestOpenGateToDoorward(Recognition_Log& log, const uint8_t* picture) {
    switch (log.MessageID) {
        case 1:
        case 2:
        case 3:
        case 21:
        case 22:
        case 100:
            break;
        default:
            return 0;
    }
    if (m_pRemote->IsLMConnected() && m_ParkingLogCtrl.SendRequestToDoorward(log, picture, GetMainDlg()))
        return 1;
    // Set both when the manager is not connected and when sending fails. Since 60 is not in the
    // list above, a repeated call with this record returns 0 without sending.
    log.MessageID = 60;
    return 0;
}

}  // namespace lanekeeper
