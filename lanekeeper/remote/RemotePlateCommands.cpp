// The commands that act on the running system: the registered-vehicle list, lane operations, output
// toggles, recognition triggers, the backup log's keep time, the manager's answers to gate-open
// requests and the serial lines it sends back.
#include <algorithm>
#include <charconv>
#include <string>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/export/CIExp232Action.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/remote/RemoteCoreCommands.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/RegInfoAccess.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"

namespace lanekeeper::remote {

namespace {

// Lowest link version of the manager for which the times in a gate answer are read.
constexpr int32_t kLinkVersionGateTimes = 5000;
constexpr int kMinCardCode = 26;
constexpr int kMaxCardCode = 64;
constexpr uint16_t kMaxMilliseconds = 999;
constexpr int kOpPulseGate = 1;
constexpr int kOpCorrectOrTrigger = 3;
constexpr int kOpLog42 = 4;
constexpr int kOpLog44 = 5;
constexpr int kOpMsgTrigger1001 = 7;
constexpr int kOpMsgTrigger1002 = 8;
constexpr int kSerialFailureEvent = 11;

// UTF-16 units of a text, as the record fields count them.
size_t Utf16Units(std::wstring_view text) {
    size_t units = 0;
    // A character above 0xFFFF takes a surrogate pair in UTF-16, so a text of one letter and one
    // emoji counts as 3 units, although it has 2 elements where wchar_t is 32 bits wide.
    for (wchar_t c : text) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return units;
}

// True when the text fits a record field of `units` elements (with its terminator).
bool FitsField(std::wstring_view text, size_t units) { return Utf16Units(text) < units; }

// A numbered field name, e.g. "_IPCField_Plate12_No". Digits are written by hand: the library's
// wide conversion formats through swprintf, which an add of many plates pays for several times a
// plate.
std::wstring Numbered(const wchar_t* head, int i, const wchar_t* tail = L"") {
    // The longest int, -2147483648, takes 11 characters, so to_chars cannot run out of room and
    // its error code need not be looked at.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, i).ptr;
    std::wstring name(head);
    name.append(digits, end);
    name.append(tail);
    return name;
}

uint16_t CappedMilliseconds(int32_t value) {
    // The cast comes before the cap, so a negative value ends at the top: -1 becomes 65535 and
    // then 999.
    return std::min<uint16_t>(static_cast<uint16_t>(value), kMaxMilliseconds);
}

// Schedule ids of lanes 0..15: two hexadecimal digits per lane, lane 0 first.
void ReadScheduleIds(std::wstring_view text, int32_t (&ids)[kMaxLanes]) {
    // A text of "0A1F" sets lane 0 to 10 and lane 1 to 31. Lanes beyond the text keep what they
    // had, and an odd last digit is ignored.
    const size_t lanes = std::min<size_t>(text.size() / 2, kMaxLanes);
    for (size_t j = 0; j < lanes; ++j) {
        uint8_t value = 0;
        HexTextToBytes(text.substr(2 * j, 2), &value, 1);
        ids[j] = value;
    }
}

}  // namespace

// Reads the plates one by one from numbered fields and adds each to the registered list. A refused
// plate is skipped by itself and the others still go in.
void RemoteCoreCommands::MCallZnserver_AddPlate(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_AddPlate") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    // The list holds at most this many plates: a larger count only names fields that are not there.
    const int count = std::min(FieldInt(L"_IPCField_Plate_Count"), CRegInfoAccess::kMaxRegPlates);
    if (count <= 0) return;
    // Taken once, so all plates of one command carry the same time of receipt.
    const platform::SystemTime utcNow = platform::ClockNowUtc();
    const platform::SystemTime localNow = platform::ClockNowLocal();
    tagRegistered_Info_inner record;
    for (int i = 0; i < count; ++i) {
        const std::wstring plate = FieldText(Numbered(L"_IPCField_Plate", i, L"_No"));
        // A plate that does not fit its field is refused: cut, it could match another vehicle.
        if (plate.empty() || plate.find(L'*') != std::wstring::npos || !FitsField(plate, kPlateTextUnits))
            continue;
        // The record is reused for every plate. Without the reset, a plate without a card or with
        // an unreadable date would inherit those of the plate before it.
        record.Reset();
        record.ValidReg = 1;
        record.StatusEnRegPlate = FieldInt(Numbered(L"_IPCField_Status", i));
        record.RegPlateID = plate;
        ReadScheduleIds(FieldText(Numbered(L"_IPCField_Plate", i, L"_SchID")), record.ScheduleID_OPGate);
        record.EnDeactivationTime = FieldInt(Numbered(L"_IPCField_IsDeactivation", i));
        platform::SystemTime t;
        // A date that does not convert leaves the reset value in place, and the plate is added all
        // the same.
        if (platform::OleDateToSystemTime(FieldDate(Numbered(L"_IPCField_Activation", i)), t))
            record.ActivationTime = t;
        if (platform::OleDateToSystemTime(FieldDate(Numbered(L"_IPCField_Deactivation", i)), t))
            record.DeactivationTime = t;
        const std::wstring cardIntCode = FieldText(Numbered(L"_IPCField_CardNoIntCode", i));
        const int cardCode = FieldInt(Numbered(L"_IPCField_CardCode", i));
        // Card code, internal code and number are taken together or not at all. A code of 25 or 65
        // drops the card, but the plate is still registered without it.
        if (!cardIntCode.empty() && cardCode >= kMinCardCode && cardCode <= kMaxCardCode &&
            FitsField(cardIntCode, kCardTextUnits)) {
            const std::wstring cardNo = FieldText(Numbered(L"_IPCField_CardNo", i));
            // A card number that does not fit drops the card, as an invalid code does.
            if (FitsField(cardNo, kCardTextUnits)) {
                record.CardNoIntCode = cardIntCode;
                record.CardCode = cardCode;
                record.CardNo = cardNo;
            }
        }
        record.RegDataUTCRxTime = utcNow;
        record.RegDataLocalRxTime = localNow;
        core->m_RegInfoAccess.AddRegPlate(record);
    }
}

void RemoteCoreCommands::MCallZnserver_RemovePlate(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_RemovePlate") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    // A zero or negative count needs no test of its own, as the loop then does not run.
    const int count = std::min(FieldInt(L"_IPCField_Plate_Count"), CRegInfoAccess::kMaxRegPlates);
    for (int i = 0; i < count; ++i)
        core->m_RegInfoAccess.RemoveRegPlate(FieldText(Numbered(L"_IPCField_Plate", i, L"_No")));
}

void RemoteCoreCommands::MCallZnserver_ClearAllPlate(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_ClearAllPlate") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (core) core->m_RegInfoAccess.ClearAllRegPlate();
}

void RemoteCoreCommands::MCallZnserver_GetPlateCount(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_GetPlateCount") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int count = core->m_RegInfoAccess.GetRegPlateCount();
    // The handler sends nothing itself: the count goes to the main dialog as a message.
    core->PostToMainDlg(kMsgRegPlateCount, static_cast<uintptr_t>(count), 0);
}

// One command carries several operations, told apart by the code. Plate, old plate and operator
// are read for every code, though only some of them use these.
void RemoteCoreCommands::MCallZnserver_LaneOperation(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_Lane_Operation") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int lane = FieldInt(L"_IPCField_LaneID");
    const int code = FieldInt(L"_IPCField_OpCode");
    std::wstring oper = FieldText(L"_IPCField_Operator");
    const std::wstring plate = FieldText(L"_IPCField_PlateNo_Register");
    const std::wstring oldPlate = FieldText(L"_IPCField_PlateNo_Old");
    // The operator's name is cut to its record field.
    wchar_t operField[kOperatorUnits];
    SetRecordText(operField, oper);
    oper = RecordText(operField);
    switch (code) {
        case kOpPulseGate:
            if (core->m_pGateAction) core->m_pGateAction->PulseLaneGate(lane);
            break;
        case kOpCorrectOrTrigger:
            // The plate decides between two meanings of the same code: with one, the lane's record
            // is set to it; without one, a recognition is triggered on the lane.
            if (!plate.empty())
                core->SetLaneOperationRecord(lane, plate, oldPlate, oper);
            else if (core->m_pRecogCtrl)
                core->m_pRecogCtrl->FKTriggerRecog(lane, kRemoteTriggerUserParam);
            break;
        // This code and the next only write an entry to the lane's log; neither the gate nor a
        // trigger is pulsed.
        case kOpLog42:
            core->PushLaneOperationLog(lane, plate, 42, oper);
            break;
        case kOpLog44:
            core->PushLaneOperationLog(lane, plate, 44, oper);
            break;
        case kOpMsgTrigger1001:
            if (core->m_pGateAction) core->m_pGateAction->PulseLaneMsgTrigger(lane, 1001);
            break;
        case kOpMsgTrigger1002:
            if (core->m_pGateAction) core->m_pGateAction->PulseLaneMsgTrigger(lane, 1002);
            break;
        // An unknown code is ignored without an answer.
        default:
            break;
    }
}

void RemoteCoreCommands::MCallZnserver_ToggleOuputIO(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_ToggleOuputIO") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int module = FieldInt(L"_IPCField_ModID");
    const int pin = FieldInt(L"_IPCField_PinID");
    // This field's name lacks the prefix that the other two have. It has to match the sender's
    // spelling, so it cannot be brought into line on this side alone.
    const int mode = FieldInt(L"ToggleMode");
    if (core->m_pLPRIPC) core->m_pLPRIPC->ToggleOutputPin(module, pin, static_cast<uint16_t>(mode));
}

void RemoteCoreCommands::MCallZnserver_TriggerRecog(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_TriggerRecog") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int lane = FieldInt(L"_IPCField_LaneID");
    // Triggers with the same user parameter as a lane operation of code 3 without a plate. Without
    // a recognition control the command is dropped.
    if (core->m_pRecogCtrl) core->m_pRecogCtrl->FKTriggerRecog(lane, kRemoteTriggerUserParam);
}

void RemoteCoreCommands::MCallZnserver_KeepDay(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_KeepDay") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (core) core->SetKeepDays(FieldInt(L"_IPCField_KeepDay"));
}

// Hands the manager's answer to the parking log control together with the lane, serial and message
// id that the manager sent back.
void RemoteCoreCommands::MCallZnserver_Response_RequestOpenGate(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_Response_RequestOpenGate") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int lane = FieldInt(L"_IPCField_LaneID");
    const int serial = FieldInt(L"_IPCField_LogID");
    const int msgId = FieldInt(L"_IPCField_MsgID");
    const int openGate = FieldInt(L"_IPCField_OpenGate");
    LogPrint(L"call CVCoreProc::MCallZnserver_Response_RequestOpenGate, msg id = %d", msgId);
    const std::wstring plate = FieldText(L"_IPCField_PlateNo_Register");
    platform::SystemTime utc{};
    // Year 1900 with every other part at 0 stands for no time given. Both times start like this
    // and stay so for a link version below 5000.
    utc.wYear = 1900;
    platform::SystemTime local = utc;
    if (LinkVersion() >= kLinkVersionGateTimes) {
        const double utcDate = FieldDate(L"_IPCField_UTCTime");
        const double localDate = FieldDate(L"_IPCField_LocalTime");
        const uint16_t ms = CappedMilliseconds(FieldInt(L"_IPCField_MilliSec"));
        platform::OleDateToSystemTime(utcDate, utc);
        platform::OleDateToSystemTime(localDate, local);
        // Set after the conversions, which write the time structures. Both times share the one
        // millisecond field.
        utc.wMilliseconds = ms;
        local.wMilliseconds = ms;
    }
    core->m_ParkingLogCtrl.SetResponse(lane, serial, msgId, plate, openGate, utc, local);
}

// Builds a recognition record from the command's fields alone, without looking up a stored one,
// and passes it to the serial export.
void RemoteCoreCommands::MCallZnserver_ExportRS232(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_ExportRS232") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    Recognition_Log record;
    const std::wstring recognised = FieldText(L"_IPCField_PlateNo_Recognition");
    SetRecordText(record.RecogPlateID, recognised);
    SetRecordText(record.MatchPlateID, FieldText(L"_IPCField_PlateNo_Register"));
    // Measured on the stored text and not on the received one, so a plate cut to its field also
    // sets how many rates are read.
    const size_t rates = RecordText(record.RecogPlateID).size();
    // Reads one rate more than the plate has characters: a plate of 7 takes the fields 0 to 7. The
    // second limit stops a plate that fills its field at kPlateTextUnits rates.
    for (size_t i = 0; i <= rates && i < static_cast<size_t>(kPlateTextUnits); ++i)
        record.PlateIDRecogRate[i] = FieldInt(Numbered(L"_IPCField_RecogRate_Char", static_cast<int>(i)));
    record.MessageID = FieldInt(L"_IPCField_MsgID");
    record.LaneID = FieldInt(L"_IPCField_LaneID");
    record.LaneDirection = FieldInt(L"_IPCField_Direction");
    record.RecogFKLocalCamID = FieldInt(L"_IPCField_RecogLocalCamNo");
    platform::OleDateToSystemTime(FieldDate(L"_IPCField_UTCTime"), record.RecogEventUTCTime);
    platform::OleDateToSystemTime(FieldDate(L"_IPCField_LocalTime"), record.RecogEventLocalTime);
    const uint16_t ms = CappedMilliseconds(FieldInt(L"_IPCField_MilliSec"));
    // As in the gate answer, the milliseconds follow the conversions so that these cannot
    // overwrite them.
    record.RecogEventUTCTime.wMilliseconds = ms;
    record.RecogEventLocalTime.wMilliseconds = ms;
    SetRecordText(record.UserNameOrPlateNo, FieldText(L"_IPCField_UserName"));
    SetRecordText(record.szCardNoReg, FieldText(L"_IPCField_CardNo_Register"));
    SetRecordText(record.szCardNoRecog, FieldText(L"_IPCField_CardNo_Recognition"));
    record.ValidLog = 1;
    // The cast gives null both when there is no export action and when it is of another kind. The
    // finished record is then dropped.
    auto* serial = dynamic_cast<CIExp232Action*>(core->m_pExp232Action.get());
    if (serial) serial->SendAndNotify(record);
}

}  // namespace lanekeeper::remote
