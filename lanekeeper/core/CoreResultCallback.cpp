// The entry of every recognition result into the core: the library's result callback, the check that
// the lane may deliver now, the repeat rules of IO-triggered recognition and the hand-over into the
// callback list.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// Upper limit for characters copied into szPlate. The array is zeroed before the copy, which is
// what terminates the text.
constexpr int kMaxPlateChars = 39;

platform::SystemTime FromLpr(const LPRSystemTime& t) {
    platform::SystemTime s{};
    s.wYear = t.wYear;
    s.wMonth = t.wMonth;
    s.wDayOfWeek = t.wDayOfWeek;
    s.wDay = t.wDay;
    s.wHour = t.wHour;
    s.wMinute = t.wMinute;
    s.wSecond = t.wSecond;
    s.wMilliseconds = t.wMilliseconds;
    return s;
}

// Counts UTF-16 units up to the terminator; null counts as empty, which lets Utf8Of take a null
// text.
size_t TextLength(const char16_t* text) {
    size_t n = 0;
    if (text)
        while (text[n] != 0) ++n;
    return n;
}

std::string Utf8Of(const wchar_t* text) {
    std::string out;
    platform::WideToUtf8(text, out);
    return out;
}

std::string Utf8Of(const char16_t* text) {
    std::wstring wide;
    for (size_t i = 0, n = TextLength(text); i < n; ++i) wide.push_back(static_cast<wchar_t>(text[i]));
    return Utf8Of(wide.c_str());
}

// False for null. The view is built without a length, so the text must be zero-terminated; the
// same holds for TextEquals.
bool Contains(const char16_t* text, std::u16string_view what) {
    return text && std::u16string_view(text).find(what) != std::u16string_view::npos;
}

bool TextEquals(const char16_t* text, std::u16string_view what) {
    return text && std::u16string_view(text) == what;
}

}  // namespace

// Entry point for the recognition library. It logs each call, filters out engine messages and
// lanes that may not deliver now, then turns the raw arguments into a record. The FK lane and
// camera stay -1 here; ProcRecogEvevtCallback fills them in from the engine lane.
void OnLPRRecogEvevt_Callback(int32_t lane, const char16_t* text, const uint8_t* picture, int32_t width,
                              int32_t height, void* /*reserved*/, int32_t /*reserved2*/, int32_t plateHeight,
                              uint8_t flag1, const LPRSystemTime* frameTime, const LPRRect* plateBox,
                              const int32_t* charValues, int32_t textLength, uint8_t flag2, int32_t userParam,
                              int32_t resultValue) {
    // Without a frame time the event time is all zeros, and the result still goes on.
    const platform::SystemTime eventUtc = frameTime ? FromLpr(*frameTime) : platform::SystemTime{};
    char timeText[64];
    std::snprintf(timeText, sizeof timeText, "%04d-%02d-%02d %02d:%02d:%02d", eventUtc.wYear, eventUtc.wMonth,
                  eventUtc.wDay, eventUtc.wHour, eventUtc.wMinute, eventUtc.wSecond);
    LogPrint(
        L"[OnLPRRecogEvevt_Callback] EngineIndex: %d, Plate: (%s), EventTime: %s.%03d, PlateIDCnt: %d, "
        L"nCBRecognitionID: %d",
        lane, Utf8Of(text).c_str(), timeText, eventUtc.wMilliseconds, textLength, userParam);

    // With no core available the call ends after the log line.
    VCoreProcRef core;
    if (!core) return;
    // An engine error arrives as a special plate text. It is handled before CheckCallbackLane,
    // which could otherwise reject it or use up the lane's trigger mark. The lane configuration
    // lock is held while the recognition control works on the lane.
    if (TextEquals(text, u"!!!HandleError!!!")) {
        Hold hold(core->m_csLaneCfg);
        if (core->m_pRecogCtrl) core->m_pRecogCtrl->WorkAroundLand(lane);
        return;
    }
    if (!core->CheckCallbackLane(lane)) return;
    const platform::SystemTime nowLocal = platform::ClockNowLocal();
    const platform::SystemTime nowUtc = platform::ClockNowUtc();
    platform::SystemTime eventLocal{};
    platform::UtcToLocal(eventUtc, eventLocal);
    // These two texts are messages, not plates, and must not become records.
    if (TextEquals(text, u"SMCLOSE") || TextEquals(text, u"SMRESUME")) return;

    E_RecogCallback_Data record;
    InitRecogCBData(&record);
    record.nLaneID = -1;
    record.nEngineLane = lane;
    record.nCamIndex = -1;
    record.nEventType = 0;
    record.stEventUTCTime = eventUtc;
    record.stEventLocalTime = eventLocal;
    record.stCBUTCTime = nowUtc;
    record.stCBLocalTime = nowLocal;
    record.nCBFlag1 = flag1;
    record.nCBFlag2 = flag2;
    record.nImageWidth = width;
    record.nImageHeight = height;
    record.nPlateHeight = plateHeight;
    record.nCBRecognitionID = userParam;
    record.nRecogResult = resultValue;
    // The plate box is stored in thousandths of the picture, independent of resolution: left = 480
    // in a width of 1920 gives 480 * 1000 / 1920 = 250. A zero width or height would divide by
    // zero, so the zone is then left at zeros.
    if (width != 0 && height != 0 && plateBox) {
        record.PlateZone[0] = plateBox->left * 1000 / width;
        record.PlateZone[1] = plateBox->top * 1000 / height;
        record.PlateZone[2] = plateBox->right * 1000 / width;
        record.PlateZone[3] = plateBox->bottom * 1000 / height;
    } else {
        std::fill(std::begin(record.PlateZone), std::end(record.PlateZone), 0);
    }

    std::fill(std::begin(record.szPlate), std::end(record.szPlate), L'\0');
    std::fill(std::begin(record.nCharRate), std::end(record.nCharRate), 0);
    record.nPlateLen = 0;
    if (text && textLength > 0) {
        // The smallest of the reported length, the array limit and the real text length wins: a
        // reported 50 with 45 units present copies 39. charValues must hold at least that many
        // entries.
        const int n = std::min({textLength, kMaxPlateChars, static_cast<int>(TextLength(text))});
        for (int i = 0; i < n; ++i) record.szPlate[i] = static_cast<wchar_t>(text[i]);
        record.nPlateLen = n;
        if (charValues) std::copy(charValues, charValues + n, record.nCharRate);
    }
    // An empty text, or one with three asterisks in a row, counts as unrecognized and replaces
    // what was copied above: "AB***" becomes "******" with length 6 and zero rates.
    // ProcRecogEvevtCallback relies on these asterisks to tell an unread plate from a guest plate.
    if (!text || text[0] == 0 || Contains(text, u"***")) {
        std::fill(std::begin(record.szPlate), std::end(record.szPlate), L'\0');
        std::wcscpy(record.szPlate, L"******");
        record.nPlateLen = 6;
        std::fill(std::begin(record.nCharRate), std::end(record.nCharRate), 0);
    }
    const int64_t bytes = static_cast<int64_t>(width) * height * 2;
    // A product that is zero, negative or beyond INT32_MAX gives size 0; the record is passed on
    // all the same.
    const int pictureSize = bytes > 0 && bytes <= INT32_MAX ? static_cast<int>(bytes) : 0;
    core->ProcRecogEvevtCallback(record, picture, pictureSize);
}

// Returns 1 if the engine lane may deliver a result now. Only a lane in trigger mode 1 with a
// valid motion detection pin can be refused; a lane without a mapping or flow parameters is let
// through. The call can clear the lane's trigger mark, so it should be made once per result.
int CVCoreProc::CheckCallbackLane(int engineLane) {
    tagFKLaneCamMapp2EngineLaneInfo row;
    if (!GetFKLaneCamInfoByEngineLane(engineLane, row)) return 1;
    tagLane_RecogFlow_GeneralParemeter flow;
    if (!m_pRecogCtrl || !m_pRecogCtrl->GetLaneRecogFlowParam(engineLane, flow)) return 1;
    const int module = flow.Motion_Detection_Module;
    const int pin = flow.Motion_Detection_Pin;
    // The ranges also guard the index into m_naDVRIOPinStatus below.
    if (module >= 0 && module <= 8 && pin >= 0 && pin <= 15 && row.SwitchParam.Recog_TriggerMode == 1) {
        const bool pinOn = m_pRecogCtrl->m_naDVRIOPinStatus[module][pin].load() != 0;
        // exchange(0) reads and clears the mark in one step, so one mark admits one result: with
        // the pin off, the first result passes and the next is refused. The mark is consumed even
        // when the pin is on.
        const bool marked = row.FKLane >= 0 && row.FKLane < kRecogTriggerMarks &&
                            m_pRecogCtrl->m_naLaneTriggerMark[row.FKLane].exchange(0) != 0;
        return pinOn || marked ? 1 : 0;
    }
    return 1;
}

// Decides what happens to a result: queue it at once, queue it and stop the lane's repeat run, or
// keep it in m_IORecogCBBuf, from which ThFunc2_InputIOProc takes it when the run times out.
void CVCoreProc::ProcRecogEvevtCallback(const E_RecogCallback_Data& given, const uint8_t* picture,
                                        int pictureSize) {
    // Works on a copy because the lane and camera are filled in below while the given record is
    // const.
    E_RecogCallback_Data record;
    CopyRecogCBData(&record, &given);
    // A card read on a lane without an engine lane already names its lane.
    const bool namedLane = record.nEventType == 1 && record.nEngineLane < 0 && record.nLaneID >= 0;
    if (!namedLane) {
        tagFKLaneCamMapp2EngineLaneInfo row;
        if (!GetFKLaneCamInfoByEngineLane(record.nEngineLane, row)) {
            row.FKLane = -1;
            row.LocalCam = -1;
        }
        record.nLaneID = row.FKLane;
        record.nCamIndex = row.LocalCam;
    }
    const int lane = record.nLaneID;
    const int guestStop = m_IORecogCtrlManager.GetGuestPlateStopRepeatRecog(lane);

    // Results that are not from a repeat run, such as id 300, skip the repeat rules. Repeat
    // results (400 and 500) skip them only if the no-filter setting and the guest stop are both
    // on.
    if ((m_IORecogCtrlManager.IORepeatRecogNoFilterLog() != 0 && guestStop != 0) ||
        (record.nCBRecognitionID != 400 && record.nCBRecognitionID != 500)) {
        const auto& cb = record.stCBLocalTime;
        const auto& ev = record.stEventLocalTime;
        LogPrint(L"\n[DEBUG][Vard][LPR] ProcRecogEvevtCallback stCBLocalTime: %d/%d/%d %02d:%02d:%02d %d",
                 cb.wYear, cb.wMonth, cb.wDay, cb.wHour, cb.wMinute, cb.wSecond, cb.wMilliseconds);
        LogPrint(L"\n[DEBUG][Vard][LPR] ProcRecogEvevtCallback stEventLocalTime: %d/%d/%d %02d:%02d:%02d %d",
                 ev.wYear, ev.wMonth, ev.wDay, ev.wHour, ev.wMinute, ev.wSecond, ev.wMilliseconds);
        PushCBDataToBuf(record, picture, pictureSize);
        return;
    }

    const std::string plate = Utf8Of(record.szPlate);
    platform::DebugPrintf(
        "====[Lanekeeper] [ProcRecogEvevtCallback] Cur Plate for Repeat Recog : Plate : [%s] - Lane [%d] \n",
        plate.c_str(), lane);
    // A registered plate ends the run whatever the guest setting. It is tested before the guest
    // rule, which would also match it and stop the lane with a different status.
    if (m_RegInfoAccess.IsRegPlateExist(record.szPlate)) {
        platform::DebugPrintf(
            "====[Lanekeeper] [ProcRecogEvevtCallback] Find Register Plate for Repeat Recog : Plate : [%s]  "
            "- Lane "
            "[%d] \n",
            plate.c_str(), lane);
        m_IORecogCtrlManager.StopLaneRecog(lane, _LaneRecogStatus_StopRepeatRecog_);
        PushCBDataToBuf(record, picture, pictureSize);
        m_IORecogCtrlManager.InvalidAllPineTurnOnTime(lane);
        return;
    }
    // With the guest stop on, any plate that was really read ends the run; one containing "***"
    // does not, so the lane goes on trying.
    if (guestStop != 0 && std::wstring_view(record.szPlate).find(L"***") == std::wstring_view::npos) {
        platform::DebugPrintf(
            "====[Lanekeeper] [ProcRecogEvevtCallback] Find Guset Plate for Stoping Repeat Recog : Plate : "
            "[%s]  - "
            "Lane [%d] \n",
            plate.c_str(), lane);
        m_IORecogCtrlManager.StopLaneRecog(lane, _LaneRecogStatus_StopSingleRecog_);
        PushCBDataToBuf(record, picture, pictureSize);
        return;
    }
    int timedOut = 0;
    const int status = m_IORecogCtrlManager.CheckRepeatRecogTimeOut(lane, timedOut);
    // What is left is an unregistered or unread plate during a repeat run. It is buffered only
    // while the run is active and within its time; otherwise it is dropped. The last argument is 1
    // for the first shot (400) and 0 for later ones (500).
    if (!timedOut && status != _LaneRecogStatus_NoAction_) {
        m_IORecogCBBuf.ReplaceDataToBuf(lane, record, picture, pictureSize,
                                        record.nCBRecognitionID == 400 ? 1 : 0);
    }
}

// Tries the callback list up to five times and sleeps 10 ms after each failure, so the calling
// thread can be held for 50 ms or more. Returns 0 on success, otherwise the code of the last
// attempt, which is 2 when there is no list.
int CVCoreProc::PushCBDataToBuf(const E_RecogCallback_Data& record, const uint8_t* picture, int pictureSize) {
    int result = 2;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A fresh copy per attempt, so that nothing a failed push did to its argument carries over
        // into the next one.
        E_RecogCallback_Data copy;
        CopyRecogCBData(&copy, &record);
        result = m_pRecogCBDataList ? m_pRecogCBDataList->PushCBDataToList(copy, picture, pictureSize) : 2;
        if (result == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result;
}

}  // namespace lanekeeper
