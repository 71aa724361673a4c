// The records that the result thread makes for operators' lane operations and for plate events of the
// CGI camera program. A lane operation waits for the next frame of its lane before it is decided; a
// CGI plate event is decided at once and is not post-processed (no id, picture or backup entry).
#include <cstring>

#include "lanekeeper/core/VCoreProc.h"

namespace lanekeeper {

namespace {

constexpr size_t kLaneOperationPlateMax = 38;

}  // namespace

void CVCoreProc::PushLaneOperationLog(int fkLane, const std::wstring& plate, int msgId,
                                      const std::wstring& oper) {
    if (plate.size() > kLaneOperationPlateMax) return;
    Recognition_Log log;
    log.LogVersion = kLogVersionCurrent;
    log.ExtValid = 1;
    log.LaneID = fkLane;
    log.MessageID = msgId;
    SetRecordText(log.RecogPlateID, plate);
    SetRecordText(log.MatchPlateID, plate);
    SetRecordText(log.Operator, oper);
    m_ParkingLogCtrl.AddLog(log);
}

void CVCoreProc::SetLaneOperationRecord(int fkLane, const std::wstring& plate, const std::wstring& oldPlate,
                                        const std::wstring& oper) {
    const int engineLane = GetEngineLaneByFKLaneCam(fkLane, 0);
    if (engineLane < 0 || plate.size() > kLaneOperationPlateMax) return;
    E_RecogCallback_Data record;
    InitRecogCBData(&record);
    record.nLaneID = fkLane;
    record.nEngineLane = engineLane;
    record.nCamIndex = 0;
    SetRecordText(record.szPlate, plate);
    SetRecordText(record.szPlateOld, oldPlate);
    SetRecordText(record.szOperator, oper);
    m_FKLPRLogCtrl.SetLaneRecord(record);
}

int CVCoreProc::ProcCgiPlateEvent(int fkLane, const std::wstring& plate, const platform::SystemTime& local,
                                  const platform::SystemTime& utc, int& msgId) {
    if (plate.empty() || !IsLaneEnabled(fkLane)) return 0;
    E_RecogCallback_Data record;
    InitRecogCBData(&record);
    record.nLaneID = -1;
    record.nCamIndex = -1;
    SetRecordText(record.szPlate, plate);
    record.nPlateLen = static_cast<int32_t>(RecordText(record.szPlate).size());
    record.stEventUTCTime = utc;
    record.stCBUTCTime = utc;
    record.stEventLocalTime = local;
    record.stCBLocalTime = local;
    record.nEventType = 0;
    Recognition_Log log;
    CBDataToRecognitionLog(record, log);
    log.LaneID = fkLane;
    DoActionsForLog(log);
    msgId = log.MessageID;
    return 1;
}

}  // namespace lanekeeper
