// A recognition record as one event of the remote-server control: the 28 fields of the live and the
// stored record events, staged in their fixed order and sent to one client, which acknowledges it.
#include <cwchar>
#include <string>

#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/RecogLogItemFormat.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/text.h"

namespace lanekeeper::remote {

// Works on a copy with the milliseconds cleared, because the events carry them in a field of their
// own: 12:30:15.678 gives the date of 12:30:15 here and 678 in _IPCField_MilliSec. A time that
// does not convert gives 0.0.
double RecordOleDate(const SYSTEMTIME& t) {
    SYSTEMTIME seconds = t;
    seconds.wMilliseconds = 0;
    double date = 0;
    return platform::SystemTimeToOleDate(seconds, date) ? date : 0.0;
}

namespace {

// 1 when the record's own pair of times lies in the zone's daylight-saving period. A zone without
// daylight-saving dates always gives 0.
int RecordInDst(const Recognition_Log& log) {
    const platform::TimeZoneInfo tz = platform::CurrentTimeZone();
    if (!tz.hasDaylight) return 0;
    return IsInDaylightSaving(log.RecogEventUTCTime, log.RecogEventLocalTime, tz, 1);
}

}  // namespace

// Stages the fields on the shared control and sends nothing. FireRecogLog adds the acknowledgement
// field and sends, so no other event may be staged on the control in between.
void RemoteClientSide::AssingnRecogLogToZnSvrOcx(const Recognition_Log& log) {
    LogPrint(L"[CVCoreProc] AssingnRecogLogToZnSvrOcx being");
    CZnServer& ocx = m_ZnSvrIPC;
    ocx.SetFieldInt(L"_IPCField_LogID", log.RecogID);
    ocx.SetFieldString(L"_IPCField_PlateNo_Recognition", std::wstring(RecordText(log.RecogPlateID)));
    ocx.SetFieldString(L"_IPCField_PlateNo_Register", std::wstring(RecordText(log.MatchPlateID)));
    // Width and height of the plate, from the corners stored as left, top, right, bottom. A zone
    // of 100, 200, 340, 260 gives 00240-00060.
    ocx.SetFieldString(L"PlateIDZone",
                       platform::FormatW(L"%05d-%05d", log.PlateIDZone[2] - log.PlateIDZone[0],
                                         log.PlateIDZone[3] - log.PlateIDZone[1]));
    ocx.SetFieldInt(L"_IPCField_PlatePosLeft", log.PlateIDZone[0]);
    ocx.SetFieldInt(L"_IPCField_PlatePosTop", log.PlateIDZone[1]);
    ocx.SetFieldInt(L"_IPCField_PlatePosRight", log.PlateIDZone[2]);
    ocx.SetFieldInt(L"_IPCField_PlatePosBottom", log.PlateIDZone[3]);

    // One rate belongs to each character of the recognized plate, so its length limits both the
    // joined text and the numbered fields. Seven characters give _IPCField_RecogRate_Char0 to
    // Char6; an empty plate gives the text 0 and no numbered field.
    const int chars = static_cast<int>(RecordText(log.RecogPlateID).size());
    ocx.SetFieldString(
        L"PlateIDRecogRate",
        chars == 0 ? std::wstring(L"0") : CRecogLogItemFormat::FormatRecogRates(log.PlateIDRecogRate, chars));
    for (int i = 0; i < chars; ++i)
        ocx.SetFieldInt(platform::FormatW(L"_IPCField_RecogRate_Char%d", i), log.PlateIDRecogRate[i]);

    // A recognition result other than 0 takes the place of the message id: result 0 with message 5
    // sends 5, result 3 with message 5 sends 3.
    ocx.SetFieldInt(L"_IPCField_MsgID", log.nRecogResult != 0 ? log.nRecogResult : log.MessageID);
    ocx.SetFieldInt(L"_IPCField_LaneID", log.LaneID);
    // Back to the peer's numbering, which starts at 0 where the core's starts at 1, so camera 1 is
    // sent as 0. This reverses the step made when the camera configuration arrives.
    ocx.SetFieldInt(L"_IPCField_CamID", log.RecogCamID - 1);
    ocx.SetFieldDate(L"_IPCField_UTCTime", RecordOleDate(log.RecogEventUTCTime));
    ocx.SetFieldInt(L"_IPCField_MilliSec", log.RecogEventUTCTime.wMilliseconds % 1000);
    ocx.SetFieldDate(L"_IPCField_LocalTime", RecordOleDate(log.RecogEventLocalTime));
    ocx.SetFieldInt(L"_IPCField_InDst", RecordInDst(log));

    ocx.SetFieldInt(L"_IPCField_RecogLocalCamNo", log.RecogFKLocalCamID);
    ocx.SetFieldString(L"_IPCField_PlateNo_Old", std::wstring(RecordText(log.PlateIDOld)));
    ocx.SetFieldString(L"_IPCField_Operator", std::wstring(RecordText(log.Operator)));
    ocx.SetFieldString(L"_IPCField_CardNo", std::wstring(RecordText(log.szCardNoReg)));
    ocx.SetFieldString(L"_IPCField_CardNoIntCode", std::wstring(RecordText(log.szCardNoInt)));
    ocx.SetFieldInt(L"_IPCField_CardCode", log.nCardCode);
    ocx.SetFieldString(L"_IPCField_CardNoIntCode_Recog", std::wstring(RecordText(log.szCardNoIntRecog)));
    ocx.SetFieldInt(L"_IPCField_CardCode_Recog", log.nCardCodeRecog);
    ocx.SetFieldInt(L"_IPCField_ExportRS232", log.ExportRS232);
    ocx.SetFieldString(L"_IPCField_Version", log.VersionText());

    LogPrint(L"[CVCoreProc][AssingnRecogLogToZnSvrOcx] end, dump card and lpr info");
    LogPrint(L"[AssingnRecogLogToZnSvrOcx] S_Recognition_Log.nCardCodeRecog = %d", log.nCardCodeRecog);
    // The temporary string lives until the end of the whole call, so the pointer from c_str()
    // stays valid while LogPrint reads it. Keeping that pointer in a variable for a later
    // statement would leave it dangling.
    LogPrint(L"[AssingnRecogLogToZnSvrOcx] S_Recognition_Log.szCardNoIntRecog = %ls",
             std::wstring(RecordText(log.szCardNoIntRecog)).c_str());
    LogPrint(L"[AssingnRecogLogToZnSvrOcx] S_Recognition_Log.nCardCode = %d", log.nCardCode);
    LogPrint(L"[AssingnRecogLogToZnSvrOcx] S_Recognition_Log.szCardNoInt = %ls",
             std::wstring(RecordText(log.szCardNoInt)).c_str());
    LogPrint(L"[AssingnRecogLogToZnSvrOcx] recog plate = %ls",
             std::wstring(RecordText(log.RecogPlateID)).c_str());
    LogPrint(L"[AssingnRecogLogToZnSvrOcx] reg plate = %ls",
             std::wstring(RecordText(log.MatchPlateID)).c_str());
}

// Common path of the live and the stored event: copy the record, stage its fields, ask for an
// acknowledgement, send. The two events have the same fields and differ in name, so a field added
// to the staging method reaches both.
int RemoteClientSide::FireRecogLog(const wchar_t* eventName, int clientId, const Recognition_Log& log) {
    const Recognition_Log copy(log);
    AssingnRecogLogToZnSvrOcx(copy);
    // The control is shared with events that set this field to 0, so it is set explicitly before
    // the send.
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_NeedAck", 1);
    m_ZnSvrIPC.SendEvent(eventName, clientId);
    return 0;
}

int RemoteClientSide::FireLiveRecogLog(int clientId, const Recognition_Log& log) {
    return FireRecogLog(L"_IPCEventName_LiveRecogLog", clientId, log);
}

// Serves more than the stored buffer: live records beyond the age limit and the records requested
// by SDK clients go out under this name too.
int RemoteClientSide::FireBackupRecogLog(int clientId, const Recognition_Log& log) {
    return FireRecogLog(L"_IPCEventName_BackupRecogLog", clientId, log);
}

}  // namespace lanekeeper::remote
