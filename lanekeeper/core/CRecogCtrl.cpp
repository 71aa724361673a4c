// Recognition control: opening, grouping and closing the engine lanes in the recognition library,
// recognition start and stop, frame hand-over, access-lane triggers, the re-open of a faulty engine
// lane, motion and region settings and the engine parameter texts of the core settings file.
#include "lanekeeper/core/CRecogCtrl.h"

#include <cstdlib>
#include <cwchar>
#include <exception>
#include <set>

#include "lanekeeper/core/LPRFunctions.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/com/olestr.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

constexpr int kEngineParamMaxChars = 4095;  // texts are read into a buffer of 4096 characters
constexpr int kMaxRegionItems = 1000;
constexpr int kTriggerFrames = 5;

// Modes 1 and 2 turn motion triggering on and any other value turns it off. OpenAllLane and
// WorkAroundLand share this test, so a re-opened lane gets the same choice as at first opening.
bool MotionOn(int triggerMode) { return triggerMode == 1 || triggerMode == 2; }

// Any negative key selects the global section; LoadEngineParam uses -1 for it. Key 3 gives
// LaneEngineSetting_3.
std::wstring LaneEngineSection(int laneKey) {
    if (laneKey < 0) return L"GlobalEngineSetting";
    return L"LaneEngineSetting_" + std::to_wstring(laneKey);
}

// One field of a region item as a decimal number; text that is no number reads as 0.
double FieldValue(const std::wstring& field) {
    // strtod stops at the first character that is not part of a number. SplitRegionItem relies on
    // this: the last field still carries the closing bracket, and "0.9)" reads as 0.9.
    const std::string text = platform::ToUtf8(field);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? 0.0 : v;
}

// Splits the characters of an item after its opening bracket into its four fields the way the region
// format reads them: three fields ended by commas and a last one up to the first blank. False for an
// item with fewer fields or a field longer than the format's 31 characters.
bool SplitRegionItem(const std::wstring& body, std::wstring (&fields)[4]) {
    size_t at = 0;
    for (int f = 0; f < 3; ++f) {
        const size_t comma = body.find(L',', at);
        // An empty field (two commas in a row, or a comma straight after the bracket) makes the
        // item malformed; it is not read as 0.
        if (comma == std::wstring::npos || comma == at) return false;
        fields[f] = body.substr(at, comma - at);
        at = comma + 1;
    }
    while (at < body.size() && std::iswspace(body[at])) ++at;
    size_t end = at;
    while (end < body.size() && !std::iswspace(body[end])) ++end;
    if (end == at) return false;
    fields[3] = body.substr(at, end - at);
    // The length limit covers the last field with its closing bracket, so that field has room for
    // one character less than the others.
    for (const auto& field : fields) {
        if (field.size() > static_cast<size_t>(kRegionFieldMaxChars)) return false;
    }
    return true;
}

}  // namespace

// The atomics are stored to one by one because, before C++20, a default-constructed std::atomic
// holds no defined value. The settings path is fixed here and not changed later, which is why it
// can be read without the lock.
CRecogCtrl::CRecogCtrl() {
    for (auto& module : m_naDVRIOPinStatus) {
        for (auto& pin : module) pin.store(0);
    }
    for (auto& mark : m_naLaneTriggerMark) mark.store(0);
    m_strExeDir = GetExeDirectory();
    m_strCoreIniPath = GetCoreIniPath(m_strExeDir);
}

CRecogCtrl::~CRecogCtrl() = default;

// Replaces both tables, so switches and flow parameters set earlier go back to defaults. The lane
// rows are sized separately by OpenAllLane, so methods that use both a table and the rows check
// the index against each.
void CRecogCtrl::SetLaneCount(int n) {
    if (n <= 0) return;
    Hold hold(m_cs);
    m_nLaneCnt = n;
    RcgFlow_SwParam.assign(n, tagLane_RecogFlow_SwitchParemeter{});
    m_caRcgFlowGeneralParam.assign(n, tagLane_RecogFlow_GeneralParemeter{});
}

int CRecogCtrl::GetLaneCount() {
    Hold hold(m_cs);
    return m_nLaneCnt;
}

int CRecogCtrl::IsInitialized() {
    Hold hold(m_cs);
    return m_bInitialized;
}

int CRecogCtrl::IsRecogStarted() {
    Hold hold(m_cs);
    return m_bStartRecog;
}

// Before the first OpenAllLane the result table is empty, so any index is out of range and gives
// 0. CloseAllLane also sets the entries back to 0.
int CRecogCtrl::IsLaneOpened(int engineLane) {
    Hold hold(m_cs);
    if (engineLane < 0 || engineLane >= static_cast<int>(LanRecogOPResult.size())) return 0;
    return LanRecogOPResult[engineLane];
}

// Each value is cleared by its own atomic store without the lock, so another thread may see some
// entries cleared and others not yet.
void CRecogCtrl::ClearIOPinsAndTriggerMarks() {
    for (auto& module : m_naDVRIOPinStatus) {
        for (auto& pin : module) pin.store(0);
    }
    for (auto& mark : m_naLaneTriggerMark) mark.store(0);
}

// The text is converted to UTF-16 first, since wchar_t can be wider than the 16-bit characters of
// the library's string. The string belongs to this method and is freed once the call returns. In
// this class type 0 groups engine lanes under an access lane, 1 triggers an access lane and 3
// carries the PVD binding of an engine lane; CloseAllLane sends types 0 and 3 with a null text.
int CRecogCtrl::SendRecogProcCmd(int type, int laneOrGroup, const std::wstring* text) {
    char16_t* command = nullptr;
    if (text) {
        const std::u16string utf16 = platform::ToUtf16(*text);
        command = SysAllocString(utf16.c_str());
    }
    const int result = LPR().RecogProcCmd(type, laneOrGroup, -1, nullptr, nullptr, command, nullptr, 0);
    if (command) SysFreeString(command);
    return result;
}

// The library reports success as 0, while this method returns 1 for it. The lock is taken just to
// set the flag, so other threads can still use the control during a long initialisation.
int CRecogCtrl::InitReadmill(void* window, uint32_t* status, int32_t* reserved) {
    const int result = LPR().Initialize(window, status, reserved);
    if (result != 0) {
        LogPrint(L"[CRecogCtrl] InitReadmill: [LPRInitialize Fail]");
        LPR().Terminate();
        Hold hold(m_cs);
        m_bInitialized = 0;
        return 0;
    }
    // On success the caller's status is overwritten with 0, whatever the library put there; on
    // failure the library's value is left for the caller.
    if (status) *status = 0;
    {
        Hold hold(m_cs);
        m_bInitialized = 1;
    }
    LogPrint(L"[CRecogCtrl] InitReadmill: [LPRInitialize Success]");
    return 1;
}

void CRecogCtrl::ReleaseReadmill() {
    if (!IsInitialized()) return;
    LPR().Terminate();
    platform::DebugPrintf("\n ===== [CRecogCtrl] [ReleaseReadmill] [after LPRTerminate] ===== \n");
}

// A row's position in the list is its engine lane number, used in every library call here. The
// lock is held to the end, so frames and triggers wait until lanes are opened and grouped.
// SetLaneCount and SetLaneSwitchParam should come first, because the trigger modes are read from
// the switch table here.
void CRecogCtrl::OpenAllLane(const std::vector<tagLaneVideoInfo>& lanes) {
    Hold hold(m_cs);
    if (!m_bInitialized) return;
    platform::DebugPrintf("\n ===== [CRecogCtrl] [OpenAllLane] [Start] ===== \n");
    m_nOpenLaneCnt = 0;
    // Rows and open results are replaced together and have the same length. A row without a valid
    // camera keeps its place with result 0, so the numbering of the lanes after it does not shift.
    m_caLaneRecogVideoInfo.assign(lanes.begin(), lanes.end());
    LanRecogOPResult.assign(lanes.size(), 0);
    for (int i = 0; i < static_cast<int>(lanes.size()); ++i) {
        const tagLaneVideoInfo& row = lanes[i];
        if (!row.bValidCam) continue;
        // Counts rows with a valid camera, not lanes that opened. EngineRecogStart uses the count
        // to decide whether a failed start matters.
        ++m_nOpenLaneCnt;
        const int w = row.bih.width;
        const int h = row.bih.height;
        if (w > 5000 || h > 5000) {
            platform::DebugPrintf("Open all lane : Error Video Size W = %d , H = %d for lane = %d", w, h,
                                  i + 1);
        }
        platform::DebugPrintf(
            "\n ===== [CRecogCtrl] [OpenAllLane] [Info] [LaneID = %d,W=%d,H=%d,bHalfImg=%d] ===== \n", i, w,
            h, row.bHalfImg);
        tagLane_RecogFlow_SwitchParemeter sw;
        // The switch table may be shorter than the lane list; a lane beyond it runs with default
        // switches.
        if (i < static_cast<int>(RcgFlow_SwParam.size())) sw = RcgFlow_SwParam[i];
        const bool motion = MotionOn(sw.Recog_TriggerMode);
        const bool exportAll = sw.NotRecord_Unrecognized == 0;
        // Both calls report success as 0. The trigger mode is set only on a lane that opened, and
        // the lane is marked open only when both succeed.
        bool opened = LPR().OpenLane(i, w, h, static_cast<uint8_t>(row.bHalfImg)) == 0;
        if (opened) opened = LPR().SetTriggerMode(i, motion, exportAll) == 0;
        if (opened) {
            LanRecogOPResult[i] = 1;
            platform::DebugPrintf(
                "\n ===== [CRecogCtrl] [OpenAllLane] [LaneID = %d,W=%d,H=%d,bHalfImg = %d, T Mode = %d, "
                "bExportAllRet = %d] [Open Success]===== \n",
                i, w, h, row.bHalfImg, sw.Recog_TriggerMode, exportAll ? 1 : 0);
        } else {
            platform::DebugPrintf(
                "\n ===== [CRecogCtrl] [OpenAllLane] [LaneID = %d,W=%d,H=%d,bHalfImg=%d] [Open Failed]===== "
                "\n",
                i, w, h, row.bHalfImg);
        }
    }
    // Engine lanes grouped by access lane; PVD-bound lanes learn their region first.
    std::map<int, std::set<int>> groups;
    for (int i = 0; i < static_cast<int>(lanes.size()); ++i) {
        const tagLaneVideoInfo& row = lanes[i];
        if (!row.bValidCam || (row.CamUseKind != 0 && row.CamUseKind != 1)) continue;
        // Grouping depends on the camera and its use kind, not on whether the lane opened. The set
        // keeps members in ascending order, so the command text does not depend on how rows are
        // arranged between access lanes.
        groups[row.FKLane].insert(i);
        if (row.IsPVD != 0) {
            wchar_t text[128];
            // DVRCamID goes out reduced by one: 4 is sent as (LPRCam:3). The command is addressed
            // to the engine lane, unlike the grouping command below, which is addressed to the
            // access lane.
            std::swprintf(text, 128, L"(PVDCam:%d)(LPRCam:%d)(isPVD:%d)(EventId:%d)", row.PVDCamID,
                          row.DVRCamID - 1, row.IsPVD, row.EventTypeID);
            const std::wstring command = text;
            SendRecogProcCmd(3, i, &command);
        }
    }
    for (const auto& [fkLane, members] : groups) {
        if (members.empty()) continue;
        std::wstring list;
        for (int lane : members) list += std::to_wstring(lane) + L",";
        while (!list.empty() && list.back() == L',') list.pop_back();
        // The trailing comma has been trimmed by now. Engine lanes 0 and 2 on access lane 5 give
        // "(Lane:0,2)(PlateNo:1)", sent to 5.
        const std::wstring command = L"(Lane:" + list + L")(PlateNo:1)";
        SendRecogProcCmd(0, fkLane, &command);
    }
    platform::DebugPrintf("\n ===== [CRecogCtrl] [OpenAllLane] [Finish] ===== \n");
}

// Undoes OpenAllLane: groupings and PVD bindings are withdrawn first, then the lanes are closed.
// The open count is zeroed even when the library is not initialised. The lane rows stay, so sizes
// and camera data can still be looked up.
void CRecogCtrl::CloseAllLane() {
    Hold hold(m_cs);
    m_nOpenLaneCnt = 0;
    if (!m_bInitialized) return;
    platform::DebugPrintf("\n ===== [CRecogCtrl] [CloseAllLane] [Start] ===== \n");
    for (int i = 0; i < static_cast<int>(m_caLaneRecogVideoInfo.size()); ++i) {
        // A null text is sent for each row, valid camera or not. An access lane shared by two
        // engine lanes gets its command twice.
        SendRecogProcCmd(0, m_caLaneRecogVideoInfo[i].FKLane, nullptr);
        SendRecogProcCmd(3, i, nullptr);
    }
    for (int j = 0; j < static_cast<int>(LanRecogOPResult.size()); ++j) {
        // Lanes that never opened are passed over, and the mark is cleared after closing, so a
        // second call closes nothing.
        if (!LanRecogOPResult[j]) continue;
        LPR().CloseLane(j);
        LanRecogOPResult[j] = 0;
    }
    platform::DebugPrintf("\n ===== [CRecogCtrl] [CloseAllLane] [Finish] ===== \n");
}

// Holds the lock across the library start, so two threads cannot both find recognition stopped and
// start it twice.
int CRecogCtrl::EngineRecogStart() {
    if (!IsInitialized()) {
        LogPrint(L"[CRecogCtrl] EngineRecogStart: LPRInitialize Failed");
        Hold hold(m_cs);
        m_bStartRecog = 0;
        return 0;
    }
    Hold hold(m_cs);
    if (m_bStartRecog) {
        LogPrint(L"[CRecogCtrl] EngineRecogStart: Already running");
        return 1;
    }
    try {
        LogPrint(L"[CRecogCtrl] EngineRecogStart: Start");
        const int r = LPR().RecogStart(1);
        LogPrint(L"[CRecogCtrl] EngineRecogStart: End (%d), %ls", r, r == 0 ? L"Success" : L"Failed");
        if (r == 0) {
            m_bStartRecog = 1;
            return 1;
        }
        m_bStartRecog = 0;
        // With no valid camera there is nothing to recognise, so a failed start still returns 1.
        // m_bStartRecog stays 0 in that case, so a caller that needs the real state must ask
        // IsRecogStarted.
        if (m_nOpenLaneCnt != 0) {
            LogPrint(L"[CRecogCtrl] EngineRecogStart: Failed to LPRRecogStart (code: %d)", r);
            return 0;
        }
        return 1;
    } catch (const std::exception&) {
        m_bStartRecog = 0;
        LogPrint(L"[CRecogCtrl] EngineRecogStart: Failed to LPRRecogStart (try catch)");
        return 0;
    }
}

// The flag is cleared under the lock and the library is ended after releasing it. SrcVideoInput
// holds the same lock while it hands over a frame, so once the flag is down no hand-over is in
// progress and later frames are dropped. Threads that need the lock do not wait for the library to
// wind down.
void CRecogCtrl::EngineRecogStop() {
    if (!IsInitialized()) return;
    int wasRunning = 0;
    {
        Hold hold(m_cs);
        // Taking the old value and clearing it under one hold lets a single caller run RecogEnd
        // when two threads stop at once.
        wasRunning = m_bStartRecog;
        m_bStartRecog = 0;
    }
    if (wasRunning) {
        platform::DebugPrintf("====[Lanekeeper] [EngineRecogStop] [before LPRRecogEnd] ===== \n");
        LPR().RecogEnd();
    }
    platform::DebugPrintf("====[Lanekeeper] [EngineRecogStop] [Done] ===== \n");
}

// Passes false for all known rows, including those without a valid camera. SetLaneRecogFlag
// changes a single lane.
void CRecogCtrl::ResetAllRecogFlags() {
    Hold hold(m_cs);
    if (!m_bInitialized) return;
    for (int i = 0; i < static_cast<int>(m_caLaneRecogVideoInfo.size()); ++i)
        LPR().SetRecogFlag(i, false, true);
}

void CRecogCtrl::SetLaneRecogFlag(int engineLane, int enable) {
    Hold hold(m_cs);
    if (!m_bInitialized || engineLane < 0 || engineLane >= static_cast<int>(m_caLaneRecogVideoInfo.size()))
        return;
    LPR().SetRecogFlag(engineLane, enable != 0, true);
}

// A frame reaches the library only after passing these checks in turn: recognition camera, known
// engine lane, recognition running, valid camera, matching size. Refused frames are logged and
// dropped. The lock is held through the hand-over, so a lane cannot be closed or re-opened by this
// class while its frame is being passed in.
void CRecogCtrl::SrcVideoInput(const tagVideoSrcInfo& source, const LaneBitmapInfoHeader& header,
                               const uint8_t* pixels, const platform::SystemTime& frameTime) {
    LogPrint(L"\n[Vard][LPR] SrcVideoInput");
    if (source.nCamType != _CamUsageType_RecogCam) {
        LogPrint(
            L"\n[Vard][LPR] SrcVideoInput SrcInfo.nCamType=%d, SrcInfo.nCamType != _CamUsageType_RecogCam",
            source.nCamType);
        return;
    }
    Hold hold(m_cs);
    const int count = static_cast<int>(m_caLaneRecogVideoInfo.size());
    LogPrint(
        L"[Vard][LPR] Pre SrcVideoInput SrcInfo.nRecogID4Lane=%d, m_caLaneRecogVideoInfo.GetCount()-1=%d\n",
        source.nRecogID4Lane, count - 1);
    // Before the first OpenAllLane there are no rows, so count is 0 and any engine lane is refused
    // here.
    if (source.nRecogID4Lane < 0 || source.nRecogID4Lane >= count) {
        LogPrint(
            L"\n[Vard][LPR] SrcVideoInput SrcInfo.nRecogID4Lane=%d, m_caLaneRecogVideoInfo.GetCount()-1=%d\n",
            source.nRecogID4Lane, count - 1);
        return;
    }
    const tagLaneVideoInfo& row = m_caLaneRecogVideoInfo[source.nRecogID4Lane];
    const int bValidCam = row.bValidCam;
    // The size must equal the one the lane was opened with, exactly. A 1920 x 1088 frame for a
    // lane opened at 1920 x 1080 is dropped, not cropped or scaled.
    const int bResolutionMatch = header.width == row.bih.width && header.height == row.bih.height;
    if (!bResolutionMatch) {
        LogPrint(
            L"\n[Vard][LPR] ===== CRecogCtrl::SrcVideoInput Resolution Mismatch [Lane=%d] [Open Lane Image W "
            L"= %d, "
            L"H = %d] [Input Image W = %d, H = %d]===== ",
            source.nLane, row.bih.width, row.bih.height, header.width, header.height);
    }
    LogPrint(L"\n[Vard][LPR] SrcVideoInput m_bStartRecog=%d, bValidCam=%d, bResolutionMatch=%d\n",
             m_bStartRecog, bValidCam, bResolutionMatch);
    if (m_bStartRecog && bValidCam && bResolutionMatch) {
        LogPrint(L"\n[Vard][LPR] SrcVideoInput call LPRVideoInput");
        // The library has its own time type, so the fields are copied one by one. It is a local,
        // and its address is passed just for this call.
        LPRSystemTime time;
        time.wYear = frameTime.wYear;
        time.wMonth = frameTime.wMonth;
        time.wDayOfWeek = frameTime.wDayOfWeek;
        time.wDay = frameTime.wDay;
        time.wHour = frameTime.wHour;
        time.wMinute = frameTime.wMinute;
        time.wSecond = frameTime.wSecond;
        time.wMilliseconds = frameTime.wMilliseconds;
        LPR().VideoInput(source.nRecogID4Lane, header.width, header.height, pixels, &time);
    }
}

// Finds the engine lane and copies its switches under the lock, then sends the command without it,
// so a slow library call does not hold up frames. The command names the access lane; the engine
// lane serves to check that it is open and to pick the switches.
int CRecogCtrl::FKTriggerRecog(int fkLane, int userParam) {
    int engineLane = -1;
    tagLane_RecogFlow_SwitchParemeter sw;
    {
        Hold hold(m_cs);
        if (!m_bStartRecog) {
            platform::DebugPrintf("\n\n\n >>>>> FKTriggerRecog : Not Start Recog !! <<<<< \n\n\n");
            return 0;
        }
        for (int i = 0; i < static_cast<int>(m_caLaneRecogVideoInfo.size()); ++i) {
            // The lowest engine lane with a valid camera stands for the whole access lane: its
            // open state and its switches are the ones looked at. If none matches, engineLane
            // stays -1 and the range check below refuses.
            if (m_caLaneRecogVideoInfo[i].bValidCam && m_caLaneRecogVideoInfo[i].FKLane == fkLane) {
                engineLane = i;
                break;
            }
        }
        const int opCount = static_cast<int>(LanRecogOPResult.size());
        if (engineLane < 0 || engineLane >= opCount) {
            platform::DebugPrintf(
                "\n\n\n >>>>> FKTriggerRecog : LanRecogOPResult InValid FKLane = %d nEngineLane = %d , Total "
                "Engine "
                "Lane Cnt = %d !! <<<<< \n\n\n",
                fkLane, engineLane, opCount);
            return 0;
        }
        if (LanRecogOPResult[engineLane] == 0) {
            platform::DebugPrintf(
                "\n\n\n >>>>> FKTriggerRecog : FKLane = %d, EngineLane = %d , Is Not Open !! <<<<< \n\n\n",
                fkLane, engineLane);
            return 0;
        }
        // The switch table gets its size from SetLaneCount and the open results from OpenAllLane,
        // so an index inside one may lie outside the other.
        if (engineLane >= static_cast<int>(RcgFlow_SwParam.size())) {
            platform::DebugPrintf(
                "\n\n\n >>>>> FKTriggerRecog : RcgFlow_SwParam InValid FKLane = %d, EngineLane = %d , Total "
                "Lane "
                "Cnt = %d !! <<<<< \n\n\n",
                fkLane, engineLane, static_cast<int>(RcgFlow_SwParam.size()));
            return 0;
        }
        sw = RcgFlow_SwParam[engineLane];
    }
    const int exportAll = sw.NotRecord_Unrecognized == 0 ? 1 : 0;
    wchar_t text[128];
    // With all results exported and a userParam of 42 the text is
    // "(RecogFrameNo:5)(ExportAllResults:1)(UserParam:42)".
    std::swprintf(text, 128, L"(RecogFrameNo:%d)(ExportAllResults:%d)(UserParam:%d)", kTriggerFrames,
                  exportAll, userParam);
    const std::wstring command = text;
    const int result = SendRecogProcCmd(1, fkLane, &command);
    LogPrint(L"[Readmill] LPRRecogProcCmd(), strParam = %ls, bResult = %d", text, result);
    // Mode 2 also has motion on, but the mark is set for mode 1 alone. The range check keeps
    // access lanes outside 0 to 63 from writing past the array; they are still triggered, just not
    // marked.
    if (sw.Recog_TriggerMode == 1 && fkLane >= 0 && fkLane < kRecogTriggerMarks)
        m_naLaneTriggerMark[fkLane].store(1);
    platform::DebugPrintf(
        "[CRecogCtrl] FKTriggerRecog: FKLane = %d, EngineIndex = %d, ExportAllResults = %d, Trigger Return = "
        "%d ",
        fkLane, engineLane, exportAll, result);
    return result;
}

// Closes the lane and opens it again with its stored size and switches, then hands the recognition
// flag, engine texts, motion sensitivity and regions over again. The lock is held all the way, so
// SrcVideoInput cannot feed the lane halfway through. The inner calls take the same lock again,
// which works because it is re-entrant.
void CRecogCtrl::WorkAroundLand(int engineLane) {
    LogPrint(L"[CRecogCtrl::WorkAroundLand]");
    Hold hold(m_cs);
    const int closed = LPR().CloseLane(engineLane);
    LogPrint(L"[CRecogCtrl::WorkAroundLand], LPRCloseLane = %d", closed);
    if (engineLane < 0 || engineLane >= static_cast<int>(m_caLaneRecogVideoInfo.size()) ||
        engineLane >= static_cast<int>(RcgFlow_SwParam.size())) {
        return;
    }
    const tagLaneVideoInfo& row = m_caLaneRecogVideoInfo[engineLane];
    const tagLane_RecogFlow_SwitchParemeter& sw = RcgFlow_SwParam[engineLane];
    if (LPR().OpenLane(engineLane, row.bih.width, row.bih.height, static_cast<uint8_t>(row.bHalfImg)) != 0) {
        LogPrint(L"[CRecogCtrl::WorkAroundLand], LPROpenLane false!");
    } else {
        LogPrint(L"[CRecogCtrl::WorkAroundLand], LPROpenLane success");
        if (LPR().SetTriggerMode(engineLane, MotionOn(sw.Recog_TriggerMode),
                                 sw.NotRecord_Unrecognized == 0) == 0) {
            LogPrint(L"[CRecogCtrl::WorkAroundLand], LPRSetTriggerMode success");
        } else {
            LogPrint(L"[CRecogCtrl::WorkAroundLand], LPRSetTriggerMode false");
        }
    }
    LPR().SetRecogFlag(engineLane, true, true);
    WriteEngineParam();
    ResetRcgFlowParam2ZNProc_NonRecogEndPart(engineLane);
}

// Hands the stored sensitivity and then the regions of one lane to the library. It needs a lane
// row with a valid camera, so before OpenAllLane it does nothing; parameters stored earlier are
// handed over by calling it once the lanes are open.
void CRecogCtrl::ResetRcgFlowParam2ZNProc_NonRecogEndPart(int engineLane) {
    Hold hold(m_cs);
    if (engineLane < 0 || engineLane >= static_cast<int>(m_caRcgFlowGeneralParam.size()) ||
        engineLane >= static_cast<int>(m_caLaneRecogVideoInfo.size()) ||
        !m_caLaneRecogVideoInfo[engineLane].bValidCam) {
        return;
    }
    const tagLaneVideoInfo& row = m_caLaneRecogVideoInfo[engineLane];
    if (row.bih.width > 5000 || row.bih.height > 5000) {
        platform::DebugPrintf(
            "ResetRcgFlowParam2ZNProc_NonRecogEndPart : Error Video Size W = %d , H = %d for lane = %d",
            row.bih.width, row.bih.height, engineLane + 1);
    }
    LPR().SetMotionSensitivity(engineLane, m_caRcgFlowGeneralParam[engineLane].Motion_Sensitivity);
    ResetRcgFlowParam2ZNProc_ResetRcgRegion(engineLane);
}

void CRecogCtrl::ResetRcgFlowParam2ZNProc_ResetRcgRegion(int engineLane) {
    Hold hold(m_cs);
    if (engineLane < 0 || engineLane >= static_cast<int>(m_caRcgFlowGeneralParam.size()) ||
        engineLane >= static_cast<int>(m_caLaneRecogVideoInfo.size()) ||
        !m_caLaneRecogVideoInfo[engineLane].bValidCam) {
        return;
    }
    const int w = m_caLaneRecogVideoInfo[engineLane].bih.width;
    const int h = m_caLaneRecogVideoInfo[engineLane].bih.height;
    if (w > 5000 || h > 5000) {
        platform::DebugPrintf(
            "ResetRcgFlowParam2ZNProc_ResetRcgRegion : Error Video Size W = %d , H = %d for lane = %d", w, h,
            engineLane + 1);
    }
    // The loop below only adds rectangles, so the old ones must go first or they would pile up
    // with each change. An empty region text therefore leaves the lane with no rectangles set from
    // here.
    LPR().ResetRecogRect(engineLane);
    LPR().ResetMotionRect(engineLane);
    // ParseRecogRegion eats the text it is given, so it works on a copy; passing the stored member
    // would wipe the lane's setting.
    std::wstring region = m_caRcgFlowGeneralParam[engineLane].Recog_Region;
    RecogRect rect;
    // Each successful parse shortens the text, so the loop ends by itself; the limit caps how many
    // rectangles one text can add. Recognition and motion get the same rectangles.
    for (int n = 0; n < kMaxRegionItems && ParseRecogRegion(w, h, region, rect) == 1; ++n) {
        // The library scales a rectangle in place, so each call gets its own copy.
        LPRRect recog{rect.left, rect.top, rect.right, rect.bottom};
        LPR().AddRecogRect(engineLane, w, h, &recog);
        LPRRect motion{rect.left, rect.top, rect.right, rect.bottom};
        LPR().AddMotionRect(engineLane, w, h, &motion);
    }
}

// Works through the region text one item per call, shortening it each time, so a caller repeats
// the call until it returns 0. Rejected items are passed over inside the loop. rect is written
// only when 1 is returned.
int CRecogCtrl::ParseRecogRegion(int frameWidth, int frameHeight, std::wstring& region, RecogRect& rect) {
    for (;;) {
        if (region.empty()) return 0;
        const size_t b = region.find(L'(');
        if (b == std::wstring::npos) return 0;
        const size_t c = region.find(L')', b);
        // A pair with fewer than three characters between its brackets ends the parse with 0, as
        // does a missing closing bracket.
        if (c == std::wstring::npos || c - b <= 3) return 0;
        const size_t itemLength = c - b + 1;
        const std::wstring item = region.substr(0, itemLength);
        // The extra 1 drops the separator after the item. In "(0,0,0.5,1);(0.5,0,1,1)" the text
        // has 23 characters and the first item 11, so the last 11 remain, which is the second
        // item. For a final item the result is -1, hence the signed type, and the text becomes
        // empty.
        const long rest = static_cast<long>(region.size()) - static_cast<long>(itemLength) - 1;
        region = rest > 0 ? region.substr(region.size() - static_cast<size_t>(rest)) : std::wstring();
        // The text has already been shortened at this point, so going round the loop again cannot
        // meet the same item twice.
        if (item.size() > static_cast<size_t>(kRegionItemMaxChars)) {
            platform::DebugPrintf("[CRecogCtrl] ParseRecogRegion: item of %d characters skipped",
                                  static_cast<int>(item.size()));
            continue;
        }
        std::wstring fields[4];
        if (!SplitRegionItem(item.substr(1), fields)) {
            platform::DebugPrintf("[CRecogCtrl] ParseRecogRegion: malformed item skipped");
            continue;
        }
        // Fields are fractions of the frame, in the order left, top, right, bottom, and the cast
        // cuts off the decimals. On a 1920 x 1080 frame "(0.25,0.5,0.75,1)" gives 480, 540, 1440,
        // 1080. Nothing is clamped, so a field above 1 gives a position beyond the frame.
        rect.left = static_cast<int>(FieldValue(fields[0]) * frameWidth);
        rect.top = static_cast<int>(FieldValue(fields[1]) * frameHeight);
        rect.right = static_cast<int>(FieldValue(fields[2]) * frameWidth);
        rect.bottom = static_cast<int>(FieldValue(fields[3]) * frameHeight);
        return 1;
    }
}

std::wstring CRecogCtrl::GetLaneRecogRegion(int engineLane) {
    Hold hold(m_cs);
    if (engineLane < 0 || engineLane >= static_cast<int>(m_caRcgFlowGeneralParam.size()))
        return std::wstring();
    return m_caRcgFlowGeneralParam[engineLane].Recog_Region;
}

// Stores the text and applies it at once. If the lane has no valid camera row the text is kept,
// but the library is not called.
void CRecogCtrl::SetLaneRecogRegion(int engineLane, const std::wstring& region) {
    Hold hold(m_cs);
    if (engineLane < 0 || engineLane >= static_cast<int>(m_caRcgFlowGeneralParam.size())) return;
    m_caRcgFlowGeneralParam[engineLane].Recog_Region = region;
    ResetRcgFlowParam2ZNProc_ResetRcgRegion(engineLane);
}

// Replaces the whole parameter set, region text included, then applies sensitivity and regions.
// CopyLaneRecogFlowParam does the storing part alone.
void CRecogCtrl::SetLaneRecogFlowParam(int engineLane, const tagLane_RecogFlow_GeneralParemeter& param) {
    Hold hold(m_cs);
    if (engineLane < 0 || engineLane >= static_cast<int>(m_caRcgFlowGeneralParam.size())) return;
    m_caRcgFlowGeneralParam[engineLane] = param;
    ResetRcgFlowParam2ZNProc_NonRecogEndPart(engineLane);
}

bool CRecogCtrl::CopyLaneRecogFlowParam(int engineLane, const tagLane_RecogFlow_GeneralParemeter& param) {
    Hold hold(m_cs);
    if (engineLane < 0 || engineLane >= static_cast<int>(m_caRcgFlowGeneralParam.size())) return false;
    m_caRcgFlowGeneralParam[engineLane] = param;
    return true;
}

bool CRecogCtrl::GetLaneRecogFlowParam(int engineLane, tagLane_RecogFlow_GeneralParemeter& out) {
    Hold hold(m_cs);
    if (engineLane < 0 || engineLane >= static_cast<int>(m_caRcgFlowGeneralParam.size())) return false;
    out = m_caRcgFlowGeneralParam[engineLane];
    return true;
}

// Changes the table only. The trigger mode reaches the library at the next OpenAllLane or
// WorkAroundLand, while FKTriggerRecog reads the new switches at its next trigger.
bool CRecogCtrl::SetLaneSwitchParam(int engineLane, const tagLane_RecogFlow_SwitchParemeter& param) {
    Hold hold(m_cs);
    if (engineLane < 0 || engineLane >= static_cast<int>(RcgFlow_SwParam.size())) return false;
    RcgFlow_SwParam[engineLane] = param;
    return true;
}

// Needs the lane rows for the per-lane texts, so before OpenAllLane it reads just the global one.
// The texts stay in the map until WriteEngineParam sends them.
void CRecogCtrl::LoadEngineParam() {
    Hold hold(m_cs);
    const auto file = platform::NativePath(m_strCoreIniPath);
    auto read = [&](int key) {
        std::wstring text = platform::IniReadString(file, LaneEngineSection(key), L"EngineParam", L"");
        if (text.size() > static_cast<size_t>(kEngineParamMaxChars)) text.resize(kEngineParamMaxChars);
        // A missing or empty entry does not touch the map, so a text loaded or set earlier under
        // that key stays in force.
        if (!text.empty()) m_mapEngineParam[key] = text;
    };
    read(-1);
    for (int i = 0; i < static_cast<int>(m_caLaneRecogVideoInfo.size()); ++i) {
        if (m_caLaneRecogVideoInfo[i].bValidCam) read(i);
    }
}

// Writes the file and leaves the map as it is; UpdateEngineParam changes both.
void CRecogCtrl::SaveEngineParam(int laneKey, const std::wstring& text) {
    platform::IniWriteString(platform::NativePath(m_strCoreIniPath), LaneEngineSection(laneKey),
                             L"EngineParam", text.c_str());
}

// The file is written before the lock is taken, so disk access does not hold up frames. The new
// text reaches the library at the next WriteEngineParam. Unlike LoadEngineParam, this also stores
// an empty text in the map.
int CRecogCtrl::UpdateEngineParam(int laneKey, const std::wstring& text) {
    SaveEngineParam(laneKey, text);
    Hold hold(m_cs);
    m_mapEngineParam[laneKey] = text;
    return 1;
}

void CRecogCtrl::WriteEngineParam() {
    Hold hold(m_cs);
    // The map is ordered by key, so the global text under -1 goes out before the lane texts, which
    // follow in ascending order. The library gets just the text, without the key, and all texts
    // are sent each time, even when a single lane was re-opened.
    for (const auto& [key, text] : m_mapEngineParam) {
        const std::string ansi = platform::ToUtf8(text);
        // Here a non-zero result means success, the reverse of OpenLane and SetTriggerMode. A
        // failed text is logged and the remaining ones are still sent.
        const bool ok = LPR().WriteEngineParam(ansi.c_str()) != 0;
        platform::DebugPrintf("====[RecogCtrl] WriteEngineParam: LaneId = %d -> %s", key,
                              ok ? "Success" : "Failed");
    }
}

}  // namespace lanekeeper
