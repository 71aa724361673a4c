// The lane settings files: the core settings file's lane sections (basic work, cameras, card reader,
// recognition flow, authorization schedules, picture backup, keep days), the overview cameras of
// LPR/Lanekeeper.ini and the PVD regions of ZnPVDMappingLPRCam.ini. Loading reads every value as text
// into fixed buffers (so overlong values are cut) and never writes; missing keys give the defaults.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// Moves lane settings between three ini files and the core's tables, the lane number being both
// the table index and part of the section name. LoadAllLaneSetting runs the lane loaders, then the
// registration, schedule and export ones; LoadBKLogInfo is not among them. The camera, card reader
// and basic tables must be sized before a load, because the loops cover just the rows present. A
// saver without value arguments writes what the table holds, so the row is changed first; the
// others take their values from the caller. Each lane loader locks for itself, so a reload is not
// atomic.
constexpr size_t kTextChars = 260;
constexpr size_t kRegionChars = 1300;
// Two hex digits for each of the 144 schedule bytes (kAuthScheduleEntryBytes) plus the terminator:
// 2 x 144 + 1 = 289.
constexpr size_t kScheduleChars = 289;
constexpr wchar_t kRegionSectionPrefix[] = L"RelatedLPRCamInfo ";

// The numbers n of the "RelatedLPRCamInfo n" sections that the PVD file holds, in ascending order.
std::vector<int> PresentRegionSections(const std::wstring& file) {
    const std::wstring_view prefix = kRegionSectionPrefix;
    std::vector<int> present;
    for (const std::wstring& name : platform::IniSectionNames(platform::NativePath(file))) {
        // At least one and at most ten digits may follow the prefix. Ten are enough for INT32_MAX
        // and still fit the 64-bit parse below.
        if (name.size() <= prefix.size() || name.size() > prefix.size() + 10) continue;
        if (!platform::EqualsNoCase(std::wstring_view(name).substr(0, prefix.size()), prefix)) continue;
        const std::wstring digits = name.substr(prefix.size());
        if (digits.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        const long long n = platform::ParseLeadingInt(std::wstring_view(digits), -1);
        // Only the section that the reader asks for by number ("%d", no leading zeros) counts.
        if (n < 0 || n >= INT32_MAX || std::to_wstring(n) != digits) continue;
        present.push_back(static_cast<int>(n));
    }
    std::sort(present.begin(), present.end());
    // A number listed twice must count once, because the caller compares the number of entries
    // with Total.
    present.erase(std::unique(present.begin(), present.end()), present.end());
    return present;
}

std::wstring Section(const wchar_t* prefix, int lane, const wchar_t* suffix = L"") {
    return prefix + std::to_wstring(lane) + suffix;
}

// Keys of local camera 0 have no suffix; those of cameras 1..3 end in "_<camera>".
std::wstring CamKey(const wchar_t* key, int cam) {
    return cam == 0 ? std::wstring(key) : std::wstring(key) + L"_" + std::to_wstring(cam);
}

std::wstring ReadText(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                      size_t bufChars) {
    std::wstring buf(bufChars, L'\0');
    size_t n = platform::IniReadString(platform::NativePath(file), section, key, L"", buf.data(), bufChars);
    buf.resize(n);
    return buf;
}

void WriteInt(const std::wstring& file, const std::wstring& section, const std::wstring& key, int value) {
    platform::IniWriteString(platform::NativePath(file), section, key, std::to_wstring(value).c_str());
}

void WriteText(const std::wstring& file, const std::wstring& section, const std::wstring& key,
               const std::wstring& value) {
    platform::IniWriteString(platform::NativePath(file), section, key, value.c_str());
}

}  // namespace

void CVCoreProc::LoadAllLaneSetting() {
    LoadLaneBasicWorkInfo();
    LoadLaneSrcInfo();
    LoadRelatedLPRCamInfo();
    LoadLaneOViewCam();
    LoadLaneCardReaderInfo();
    LoadLaneRecogFlowParam();
    LoadLaneAuthSchedule();
    m_RegInfoAccess.LoadRegInfoFromBinaryFile();
    m_ScheduleInfoAccess.LoadAllTimeZones();
    m_ScheduleInfoAccess.LoadAllTimeSchedules();
    m_ScheduleInfoAccess.LoadHolidayTable();
    m_ScheduleInfoAccess.LoadSpecialDayTables();
    m_ScheduleInfoAccess.LoadHolidayRefYear();
    m_ScheduleInfoAccess.LoadSpecialDayRefYears();
    ReloadExportSettings();
}

void CVCoreProc::LoadLaneBasicWorkInfo() {
    Hold hold(m_csBasicInfo);
    for (int i = 0; i < static_cast<int>(m_LaneBasicInfo.size()); ++i) {
        const std::wstring sec = Section(L"LocalLaneBasicWorkInfo_", i);
        tagLane_BasicWorkInfo& row = m_LaneBasicInfo[i];
        row.EnLane = ReadIniInt(sec, L"EnLane", 0, m_strCoreIniPath);
        row.LaneDirection = ReadIniInt(sec, L"LaneDirection", 0, m_strCoreIniPath);
        row.FaultTolerantNum = ReadIniInt(sec, L"FaultTolerantNum", 0, m_strCoreIniPath);
    }
}

// Writes the row as it stands in the table. A lane outside the table is ignored, and the check
// sits inside the lock because the size belongs to the guarded table too.
void CVCoreProc::SaveLaneBasicWorkInfo(int lane) {
    Hold hold(m_csBasicInfo);
    if (lane < 0 || lane >= static_cast<int>(m_LaneBasicInfo.size())) return;
    const std::wstring sec = Section(L"LocalLaneBasicWorkInfo_", lane);
    const tagLane_BasicWorkInfo& row = m_LaneBasicInfo[lane];
    WriteInt(m_strCoreIniPath, sec, L"EnLane", row.EnLane);
    WriteInt(m_strCoreIniPath, sec, L"LaneDirection", row.LaneDirection);
    WriteInt(m_strCoreIniPath, sec, L"FaultTolerantNum", row.FaultTolerantNum);
}

// Refreshes just the configured fields of existing rows; nCamCount, CamList and ParkingTime keep
// their values, so a reload does not renew the parking stamp.
void CVCoreProc::LoadLaneSrcInfo() {
    Hold hold(m_csLaneCfg);
    for (int i = 0; i < static_cast<int>(m_LaneCamInfo.size()); ++i) {
        const std::wstring sec = Section(L"LocalLaneSrcInfo_", i);
        const std::wstring& f = m_strCoreIniPath;
        tagLaneMapp2CamInfo& row = m_LaneCamInfo[i];
        row.BCfg = ReadIniInt(sec, L"BCfg", 0, f);
        row.RecogCam = ReadIniInt(sec, L"RecogCam", -1, f);
        // Slot 0 has no key of its own: the unsuffixed RecogCam value fills both the single field
        // and the first array entry.
        row.RecogCamArray[0] = row.RecogCam;
        row.NotRecord_Unrecognized = ReadIniInt(sec, L"NotRecord_Unrecognized", 0, f);
        // A missing key gives trigger mode 1, unlike the 0 that Reset puts into an empty row.
        row.Recog_TriggerMode = ReadIniInt(sec, L"Recog_TriggerMode", 1, f);
        row.ParkingId = ReadIniInt(sec, L"ParkingId", 0, f);
        row.TextOverlayMask = ReadIniInt(sec, L"TextOverlayMask", 0, f);
        row.IsPVD = ReadIniInt(sec, L"IsPVD", 0, f) != 0 ? 1 : 0;
        row.PVDCamID = ReadIniInt(sec, L"PVDCamID", -1, f);
        row.RegionID = ReadIniInt(sec, L"RegionID", -1, f);
        for (int s = 1; s < kLaneCamSlots; ++s)
            row.RecogCamArray[s] = ReadIniInt(sec, CamKey(L"RecogCam", s), -1, f);
    }
}

// Writes each value to the file and then to the table under one lock, so no other holder of
// m_csLaneCfg meets a half-saved lane. The given nCamCount, CamList and ParkingTime are not taken
// over.
void CVCoreProc::SaveLaneSrcInfo(int lane, const tagLaneMapp2CamInfo& given) {
    Hold hold(m_csLaneCfg);
    if (lane < 0 || lane >= static_cast<int>(m_LaneCamInfo.size())) return;
    const std::wstring sec = Section(L"LocalLaneSrcInfo_", lane);
    const std::wstring& f = m_strCoreIniPath;
    tagLaneMapp2CamInfo& row = m_LaneCamInfo[lane];
    WriteInt(f, sec, L"BCfg", given.BCfg);
    row.BCfg = given.BCfg;
    // The camera of slot 0 comes from the array; given.RecogCam is not read.
    WriteInt(f, sec, L"RecogCam", given.RecogCamArray[0]);
    row.RecogCamArray[0] = given.RecogCamArray[0];
    WriteInt(f, sec, L"NotRecord_Unrecognized", given.NotRecord_Unrecognized);
    row.NotRecord_Unrecognized = given.NotRecord_Unrecognized;
    WriteInt(f, sec, L"Recog_TriggerMode", given.Recog_TriggerMode);
    row.Recog_TriggerMode = given.Recog_TriggerMode;
    WriteInt(f, sec, L"ParkingId", given.ParkingId);
    row.ParkingId = given.ParkingId;
    WriteInt(f, sec, L"TextOverlayMask", given.TextOverlayMask);
    row.TextOverlayMask = given.TextOverlayMask;
    WriteInt(f, sec, L"IsPVD", given.IsPVD);
    row.IsPVD = given.IsPVD;
    WriteInt(f, sec, L"PVDCamID", given.PVDCamID);
    row.PVDCamID = given.PVDCamID;
    WriteInt(f, sec, L"RegionID", given.RegionID);
    row.RegionID = given.RegionID;
    for (int s = 1; s < kLaneCamSlots; ++s) {
        WriteInt(f, sec, CamKey(L"RecogCam", s), given.RecogCamArray[s]);
        row.RecogCamArray[s] = given.RecogCamArray[s];
    }
}

// Counterpart of SaveLaneSrcInfo for a row that was already changed in place: it writes the same
// keys from m_LaneCamInfo and leaves the table alone.
void CVCoreProc::SaveLaneSrcInfoFromTable(int lane) {
    Hold hold(m_csLaneCfg);
    if (lane < 0 || lane >= static_cast<int>(m_LaneCamInfo.size())) return;
    const std::wstring sec = Section(L"LocalLaneSrcInfo_", lane);
    const std::wstring& f = m_strCoreIniPath;
    const tagLaneMapp2CamInfo& row = m_LaneCamInfo[lane];
    WriteInt(f, sec, L"BCfg", row.BCfg);
    WriteInt(f, sec, L"RecogCam", row.RecogCamArray[0]);
    WriteInt(f, sec, L"NotRecord_Unrecognized", row.NotRecord_Unrecognized);
    WriteInt(f, sec, L"Recog_TriggerMode", row.Recog_TriggerMode);
    WriteInt(f, sec, L"ParkingId", row.ParkingId);
    WriteInt(f, sec, L"TextOverlayMask", row.TextOverlayMask);
    WriteInt(f, sec, L"IsPVD", row.IsPVD);
    WriteInt(f, sec, L"PVDCamID", row.PVDCamID);
    WriteInt(f, sec, L"RegionID", row.RegionID);
    for (int s = 1; s < kLaneCamSlots; ++s) WriteInt(f, sec, CamKey(L"RecogCam", s), row.RecogCamArray[s]);
}

// Rebuilds m_PVDRegionKeys, one key per section read and in section order. A missing, zero or
// negative Total reads no section and leaves the list empty.
void CVCoreProc::LoadRelatedLPRCamInfo() {
    Hold hold(m_csLaneCfg);
    const std::wstring& f = m_strPVDMappingPath;
    const int total = ReadIniInt(L"RegionTotal", L"Total", 0, f);
    // The sections to read, in order: 0 .. Total-1 when the file holds as many sections.
    std::vector<int> sections;
    if (total > 0) {
        std::vector<int> present = PresentRegionSections(f);
        // With Total = 5 and sections 0, 1 and 7 in the file, 3 is less than 5, so 7 is cut and 0
        // and 1 are read. With Total = 3 the numbers 0, 1 and 2 are read, and the absent section 2
        // yields defaults.
        if (static_cast<size_t>(total) > present.size()) {
            // A count beyond the sections that exist is damaged: only the sections the file holds (below
            // the count) are read, so that neither a huge count nor a stray section number costs more.
            const size_t held = present.size();
            // lower_bound needs the ascending order that PresentRegionSections returns; it finds
            // the first number not below total.
            present.erase(std::lower_bound(present.begin(), present.end(), total), present.end());
            LogPrint(
                L"[CVCoreProc] LoadRelatedLPRCamInfo: [RegionTotal] Total = %d, but the file holds %d "
                L"regions; %d are read",
                total, static_cast<int>(held), static_cast<int>(present.size()));
            sections = std::move(present);
        } else {
            for (int i = 0; i < total; ++i) sections.push_back(i);
        }
    }
    m_PVDRegionKeys.assign(sections.size(), -1);
    for (size_t i = 0; i < sections.size(); ++i) {
        const std::wstring sec = kRegionSectionPrefix + std::to_wstring(sections[i]);
        tagPVDRegionInfo region;
        region.CamId = ReadIniInt(sec, L"CamId", -1, f);
        region.RegionId = ReadIniInt(sec, L"RegionId", -1, f);
        region.Name = ReadText(f, sec, L"Name", kTextChars);
        region.LPRCamId = ReadIniInt(sec, L"LPRCamId", -1, f);
        region.EventTypeID = ReadIniInt(sec, L"EventTypeID", -1, f);
        // CamId 2 with RegionId 5 gives 2005, and keys stay distinct as long as region ids are
        // below 1000. If either id is missing or negative the key is -1; such regions share one
        // entry, where the last one read remains.
        const int key =
            (region.CamId >= 0 && region.RegionId >= 0) ? region.CamId * 1000 + region.RegionId : -1;
        m_PVDRegions[key] = std::move(region);
        m_PVDRegionKeys[i] = key;
    }
}

// The length of CamIDs decides how many SrcOViewCam_ keys are read; a lane whose list is empty
// reads none.
void CVCoreProc::LoadLaneOViewCam() {
    Hold hold(m_csLaneCfg);
    for (int i = 0; i < static_cast<int>(m_LaneOViewCams.size()); ++i) {
        const std::wstring sec = Section(L"Lane_", i);
        std::vector<int>& cams = m_LaneOViewCams[i].CamIDs;
        for (int k = 0; k < static_cast<int>(cams.size()); ++k) {
            cams[k] = ReadIniInt(sec, L"SrcOViewCam_" + std::to_wstring(k), -1, m_strLanekeeperIniPath);
        }
    }
}

void CVCoreProc::SaveLaneOViewCam(int lane) {
    Hold hold(m_csLaneCfg);
    // Written before the lane check, so the camera count reaches the file even when the lane is
    // out of range.
    WriteInt(m_strLanekeeperIniPath, L"General", L"OViewMaxCamCount", kOViewCamCount);
    if (lane < 0 || lane >= static_cast<int>(m_LaneOViewCams.size())) return;
    const std::wstring sec = Section(L"Lane_", lane);
    const std::vector<int>& cams = m_LaneOViewCams[lane].CamIDs;
    for (int k = 0; k < static_cast<int>(cams.size()); ++k) {
        WriteInt(m_strLanekeeperIniPath, sec, L"SrcOViewCam_" + std::to_wstring(k), cams[k]);
    }
}

void CVCoreProc::LoadLaneCardReaderInfo() {
    Hold hold(m_csLaneCfg);
    for (int i = 0; i < static_cast<int>(m_LaneCardReader.size()); ++i) {
        const std::wstring sec = Section(L"Lane_", i, L"_CardReader_Info");
        m_LaneCardReader[i].ModuleId = ReadIniInt(sec, L"ModuleId", -1, m_strCoreIniPath);
        m_LaneCardReader[i].CardReaderId = ReadIniInt(sec, L"CardReaderId", -1, m_strCoreIniPath);
    }
}

void CVCoreProc::SaveLaneCardReaderInfo(int lane) {
    Hold hold(m_csLaneCfg);
    if (lane < 0 || lane >= static_cast<int>(m_LaneCardReader.size())) return;
    const std::wstring sec = Section(L"Lane_", lane, L"_CardReader_Info");
    WriteInt(m_strCoreIniPath, sec, L"ModuleId", m_LaneCardReader[lane].ModuleId);
    WriteInt(m_strCoreIniPath, sec, L"CardReaderId", m_LaneCardReader[lane].CardReaderId);
}

// Builds the slot table anew, four rows for each lane of m_LaneCamInfo. The new rows carry just
// their key and flow parameters: EngineLane and CamID stay at -1 from Reset, and bindings held by
// the old rows are gone after the clear.
void CVCoreProc::LoadLaneRecogFlowParam() {
    Hold hold(m_csLaneCfg);
    const std::wstring& f = m_strCoreIniPath;
    m_FKLaneCamMapp2EngineLane.clear();
    for (int i = 0; i < static_cast<int>(m_LaneCamInfo.size()); ++i) {
        const std::wstring sec = Section(L"Recog_Flow_Param_OfLane_", i);
        // These three keys exist once per lane and are copied into the rows of its four camera
        // slots.
        const int sensitivity = ReadIniInt(sec, L"Motion_Sensitivity", 5, f);
        const int module = ReadIniInt(sec, L"Motion_Detection_Module", -1, f);
        const int pin = ReadIniInt(sec, L"Motion_Detection_Pin", -1, f);
        for (int c = 0; c < kLaneCamSlots; ++c) {
            tagFKLaneCamMapp2EngineLaneInfo row;
            row.FKLane = i;
            row.LocalCam = c;
            row.GeneralParam.Motion_Sensitivity = sensitivity;
            row.GeneralParam.Motion_Detection_Module = module;
            row.GeneralParam.Motion_Detection_Pin = pin;
            row.GeneralParam.Motion_DetectionLine_Type =
                ReadIniInt(sec, CamKey(L"Motion_DetectionLine_Type", c), 0, f);
            row.GeneralParam.Motion_DetectionLine_Offset =
                ReadText(f, sec, CamKey(L"Motion_DetectionLine_Offset", c), kTextChars);
            // A region text may be much longer than the line offset, hence the larger buffer: up
            // to 1299 characters are kept, against 259.
            row.GeneralParam.Recog_Region = ReadText(f, sec, CamKey(L"Recog_Region", c), kRegionChars);
            // Lane 2, slot 3 is stored under 2003; with slots 0..3 no two lanes can meet.
            m_FKLaneCamMapp2EngineLane[i * 1000 + c] = std::move(row);
        }
    }
}

// Changes the file alone; m_FKLaneCamMapp2EngineLane shows the new region after the next
// LoadLaneRecogFlowParam. Cameras 4 and 5 are accepted and saved under Recog_Region_4 and
// Recog_Region_5, although the loader reads slots 0..3.
void CVCoreProc::SaveLaneRecogRegion(int lane, int localCam, const std::wstring& region) {
    Hold hold(m_csLaneCfg);
    if (lane < 0 || localCam < 0 || localCam >= kSavedRegionCams) return;
    WriteText(m_strCoreIniPath, Section(L"Recog_Flow_Param_OfLane_", lane), CamKey(L"Recog_Region", localCam),
              region);
}

void CVCoreProc::SaveLaneMotionParam(int lane, int localCam, int sensitivity, int lineType,
                                     const std::wstring& lineOffset, int module, int pin) {
    Hold hold(m_csLaneCfg);
    if (lane < 0 || localCam < 0 || localCam >= kLaneCamSlots) return;
    const std::wstring sec = Section(L"Recog_Flow_Param_OfLane_", lane);
    const std::wstring& f = m_strCoreIniPath;
    // Sensitivity, module and pin have no camera suffix: saving them for one camera sets them for
    // the whole lane.
    WriteInt(f, sec, L"Motion_Sensitivity", sensitivity);
    WriteInt(f, sec, L"Motion_Detection_Module", module);
    WriteInt(f, sec, L"Motion_Detection_Pin", pin);
    WriteInt(f, sec, CamKey(L"Motion_DetectionLine_Type", localCam), lineType);
    WriteText(f, sec, CamKey(L"Motion_DetectionLine_Offset", localCam), lineOffset);
}

// A day type whose text has the wrong length is passed over and keeps the bytes it had in memory,
// so a reload does not clear a schedule whose key was removed.
void CVCoreProc::LoadLaneAuthSchedule() {
    Hold hold(m_csLaneCfg);
    for (int lane = 0; lane < kCoreLaneCount; ++lane) {
        const std::wstring sec = Section(L"Lane_", lane);
        for (int day = 0; day < kAuthScheduleDayTypes; ++day) {
            const std::wstring key = L"Entry_AuthSchedule_" + std::to_wstring(day);
            std::wstring buf(kScheduleChars, L'\0');
            size_t n = platform::IniReadString(platform::NativePath(m_strCoreIniPath), sec, key, L"0",
                                               buf.data(), kScheduleChars);
            // A full entry is exactly 288 characters. The default "0" has length 1 and fails here,
            // as does a shortened entry; a longer one is cut to 288 by the buffer and passes.
            if (n != kScheduleChars - 1) continue;
            buf.resize(n);
            HexTextToScheduleBytes(buf, m_AuthSchedule[lane][day]);
        }
    }
}

void CVCoreProc::SaveLaneAuthSchedule(int lane) {
    Hold hold(m_csLaneCfg);
    if (lane < 0 || lane >= kCoreLaneCount) return;
    const std::wstring sec = Section(L"Lane_", lane);
    for (int day = 0; day < kAuthScheduleDayTypes; ++day) {
        WriteText(m_strCoreIniPath, sec, L"Entry_AuthSchedule_" + std::to_wstring(day),
                  ScheduleBytesToHexText(m_AuthSchedule[lane][day]));
    }
}

void CVCoreProc::LoadBKLogInfo() {
    Hold hold(m_csBKLog);
    m_Enable_UserBKImage = ReadIniInt(L"BKLogInfo", L"Enable_UserBKImage", 0, m_strCoreIniPath);
    std::wstring buf(kTextChars, L'\0');
    // Appended without a separator, so m_strExeDir has to end in one.
    const std::wstring fallback = m_strExeDir + L"LPR/RecogImg";
    size_t n = platform::IniReadString(platform::NativePath(m_strCoreIniPath), L"BKLogInfo", L"BKImageFolder",
                                       fallback, buf.data(), kTextChars);
    buf.resize(n);
    m_BKImageFolder = buf;
    CreateFullPath(m_BKImageFolder);
}

// Stores the two members as they are, so they are changed before the call. The folder is created
// here too, since it may differ from the one loaded.
void CVCoreProc::SaveBKLogInfo() {
    Hold hold(m_csBKLog);
    WriteInt(m_strCoreIniPath, L"BKLogInfo", L"Enable_UserBKImage", m_Enable_UserBKImage);
    WriteText(m_strCoreIniPath, L"BKLogInfo", L"BKImageFolder", m_BKImageFolder);
    CreateFullPath(m_BKImageFolder);
}

// Takes no lock of its own and needs m_pBKRecogLog to be set. The file keeps the value for later
// runs, while the log object gets it for the current one.
void CVCoreProc::SetKeepDays(int days) {
    WriteInt(m_strCoreIniPath, L"General", L"KeepDays", days);
    m_pBKRecogLog->SetKeepDays(days);
}

}  // namespace lanekeeper
