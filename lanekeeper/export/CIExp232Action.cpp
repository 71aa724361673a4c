// The serial-port export action (see CIExp232Action.h): settings, line composition and sending.
#include "lanekeeper/export/CIExp232Action.h"

#include "lanekeeper/export/ExportItems.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

// All reads and writes of this class go to this one section, so item names, message keys, port
// keys and general keys share one set of names and must not collide.
constexpr wchar_t kSection[] = L"ExportRS232_Item";
// An id here needs an entry in m_MsgKindKey, filled by InitDefaultSettings. Without one, loading
// and saving its flag return at once and the kind is never exported.
constexpr int kMessageIds[] = {1, 2, 21, 22, 100};
// Upper bound on the fill characters added to one item: a 2-byte text with a set length of 300
// gets 255 of them and ends at 257 bytes.
constexpr int kMaxPad = 255;
// These names are the keys of m_TimePartMap, so each time item has its own set of part switches.
const wchar_t* const kTimeItems[] = {L"RecogEventUTCTime", L"RecogEventLocalTime"};
// The order must match the arrays in Load232ExportTimeEnFromFile and Write232ExportTimeEnToFile,
// which pair name and value by index.
const wchar_t* const kTimeParts[] = {L"Year", L"Mon", L"Day", L"Hour", L"Min", L"Sec", L"ms"};

// One item that can appear on a line. A pad of '0' fills in front, another pad behind. The kinds
// "Time" and "Fit" ignore pad and length, and a length of -1 means that no length is set or read
// from the settings.
struct OfferedItem {
    const wchar_t* name;
    char pad;
    const wchar_t* kind;
    int length;
    const wchar_t* captionKey;
    const wchar_t* caption;
};
// The order of the rows is the order of the items on the line, since InitItemTable copies them one
// by one and ComposeLine walks the copies.
const OfferedItem kOfferedItems[] = {
    {L"RecogPlateID", ' ', L"Plate", 12, L"VYR_IDS_PLATE_NUMBER_ENGINE", L"Recognized Plate"},
    {L"MatchPlateID", ' ', L"Plate", 12, L"VYR_IDS_PLATE_NUMBER", L"License Plate"},
    {L"PlateIDRecogRate", '0', L"Normal", 24, L"VerifyRate", L"Recognition Confidence"},
    {L"MessageID", '0', L"Normal", 2, L"VYR_IDC_MESSAGE_LABEL", L"Messages"},
    {L"LaneID", '0', L"Normal", 1, L"VYR_IDS_LANE", L"Lane"},
    {L"LaneDirection", '0', L"Normal", 1, L"Status", L"Drive Direction"},
    {L"RecogEventUTCTime", '0', L"Time", -1, L"VYR_IDS_SYSTEM_TIME", L"UTC"},
    {L"RecogEventLocalTime", '0', L"Time", -1, L"VYR_IDS_LOCAL_TIME", L"Local Time"},
    {L"RecogFKLocalCamID", '0', L"Normal", 2, L"TXT_IMGDUP_DATANAME_2", L"Lane Camera"},
    {L"UserNameOrPlateNo", ' ', L"Fit", -1, L"IDS_USER_NAME_OR_PLATENO", L"User Name or License Plate"},
    {L"CardNoReg", ' ', L"Fit", -1, L"IDS_CARD_NO_REG", L"Register card number"},
    {L"CardNoRecog", ' ', L"Fit", -1, L"IDS_CARD_NO_RECOG", L"Recognition card number"},
};

// The result is UTF-8, so sizes taken from it count bytes: a character outside ASCII counts for
// two or more when FormatItem pads.
std::string Ansi(std::wstring_view text) { return platform::ToUtf8(text); }

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again and the loop comes to an end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty search text is found at every position, so the loop would not end.
    if (from.empty()) return;
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string Number(int value) { return std::to_string(value); }

}  // namespace

// Built once at the first call and kept for the life of the program, so the returned reference
// stays valid. Loading, saving and the debug print go through this list, which is not limited to
// the items offered for a line.
const std::vector<std::wstring>& CIExp232Action::AllItemNames() {
    static const std::vector<std::wstring> kNames(std::begin(export_items::kItemNames),
                                                  std::end(export_items::kItemNames));
    return kNames;
}

// The language file is loaded before InitItemTable runs, because the captions are looked up there.
// No settings are read here: the export flags come from LoadAll232SettingFromFile.
CIExp232Action::CIExp232Action() {
    m_ExeDir = GetExeDirectory();
    m_SettingsFile = m_ExeDir + L"LPR/Lanekeeper.ini";
    m_Language.Load(m_ExeDir + L"ExportLogV.xml");
    m_ItemFormat.nOutputStyle = 1;
    InitDefaultSettings();
    m_PortSettings = SerialPortSettings{};
    InitItemTable();
    InitTimePartMaps();
}

// The lock is given back at the end of the body, before the members are destroyed, so no other
// thread may still be calling the action by then.
CIExp232Action::~CIExp232Action() {
    std::lock_guard hold(m_csAction);
    ClosePort();
    for (const auto& [name, parts] : m_TimePartMap)
        platform::DebugOutput(
            platform::Format("\n ===== [Exp232Action] [~CIExp232Action] [Free time parts of %s] ===== \n",
                             Ansi(name).c_str()));
}

// The map leads from a message id to the stem of its settings key. "_Export" is added on use, so
// id 1 is kept under "_RecogMsg_RegisterVehicle_Export".
void CIExp232Action::InitDefaultSettings() {
    m_GeneralSettings = Export232GeneralSettings{};
    m_MsgKindKey = {{L"1", L"_RecogMsg_RegisterVehicle"},
                    {L"2", L"_RecogMsg_RegVehicle_SchDeny"},
                    {L"21", L"_RecogMsg_UnregisterVehicle"},
                    {L"22", L"_RecogMsg_UnRegVehicle_SchDeny"},
                    {L"100", L"_RecogMsg_UnRecog"}};
}

// Names, pads, kinds and captions are parallel lists: one index must mean the same item in all of
// them, so they are cleared and filled together.
void CIExp232Action::InitItemTable() {
    m_ItemNames.clear();
    m_ItemPads.clear();
    m_ItemKinds.clear();
    m_ItemCaptions.clear();
    // -2 marks a name that is not offered. FormatItem refuses lengths below -1, and
    // LoadItemSettingFromFile reads no length for a negative one.
    for (const std::wstring& name : AllItemNames()) m_ItemLength[name] = -2;
    // With a length of 0 or more, this name has its length read from the settings although no row
    // of the table offers it.
    m_ItemLength[L"RecogCamID"] = 1;
    for (const OfferedItem& item : kOfferedItems) {
        m_ItemNames.emplace_back(item.name);
        m_ItemPads.push_back(item.pad);
        m_ItemKinds.emplace_back(item.kind);
        m_ItemCaptions.push_back(CLanguage::GetText(&m_Language, item.captionKey, item.caption));
        // Replaces the -2 from above, so this has to come after that loop.
        m_ItemLength[item.name] = item.length;
    }
}

// Without an entry here a time item would come out as zeros only, and its part switches would not
// be loaded.
void CIExp232Action::InitTimePartMaps() {
    for (const wchar_t* item : kTimeItems)
        m_TimePartMap[item] = std::make_unique<tagTimeItemOutput_PartialSel>();
}

// SendAndNotify copies the pointer under the lock and calls it afterwards, so a send in progress
// may still call the previous callback shortly after this returns. With null, failures are not
// reported.
void CIExp232Action::SetCallback(LPRActionCallback callback) {
    std::lock_guard hold(m_csAction);
    m_Callback = callback;
}

void CIExp232Action::SetManagerLinkedQuery(ManagerLinkedQuery query) {
    std::lock_guard hold(m_csAction);
    m_ManagerLinked = std::move(query);
}

void CIExp232Action::SetPortTimeouts(std::chrono::milliseconds writeTotal,
                                     std::chrono::milliseconds closeDrain) {
    // Taking the action's lock keeps the timeouts from changing in the middle of a line that
    // another thread is sending.
    std::lock_guard hold(m_csAction);
    m_ComWrite.SetTimeouts(writeTotal, closeDrain);
}

// ---- the action operations ----

int CIExp232Action::ActionForRegPlateAfterRecog(Recognition_Log& log, tagRegistered_Info_inner /*regInfo*/,
                                                int /*fuzzyMatch*/) {
    // Only registered plates take this path. With the user-name item switched on and a linked
    // manager, the log is marked as exported and 1 is returned without sending anything or calling
    // the callback; otherwise the line goes out as for the other events.
    int userItem = 0;
    ManagerLinkedQuery managerLinked;
    {
        std::lock_guard hold(m_csAction);
        const auto it = m_ItemExport.find(L"UserNameOrPlateNo");
        userItem = it == m_ItemExport.end() ? 0 : it->second;
        // Copied under the lock, so that a concurrent SetManagerLinkedQuery cannot change the
        // function while it is being called below.
        managerLinked = m_ManagerLinked;
    }
    // The manager's query takes the core's lock: asked without the action's lock held.
    if (userItem != 0 && managerLinked && managerLinked()) {
        log.ExportRS232 = 1;
        return 1;
    }
    return SendAndNotify(log);
}

int CIExp232Action::ActionForUnRegPlateAfterRecog(Recognition_Log& log) { return SendAndNotify(log); }

int CIExp232Action::ActionForOtherAfterRecog(Recognition_Log& log) { return SendAndNotify(log); }

// Sends under the lock but calls the callback after releasing it, so the callback may wait for
// another thread that needs the action. The callback runs only on result 0; a message kind that is
// switched off gives 1 and stays silent.
int CIExp232Action::SendAndNotify(const Recognition_Log& log) {
    const Recognition_Log copy(log);
    int port = 0;
    LPRActionCallback callback = nullptr;
    int result = 0;
    {
        std::lock_guard hold(m_csAction);
        result = SendLine(copy);
        // Read under the same hold as the send, so the port reported is the one SendLine used even
        // if the settings change right after.
        port = m_PortSettings.nPort;
        callback = m_Callback;
    }
    if (result == 0 && callback) callback(11, 1, port, 0, 0, 0, 0);
    return result;
}

// The port is opened for one line and closed again. 1 means sent or nothing to send; 0 means
// invalid settings, a failed open or a short write. The lock is held throughout, so other calls on
// the action wait as long as the port takes.
int CIExp232Action::SendLine(const Recognition_Log& log) {
    std::lock_guard hold(m_csAction);
    // Tested before the port settings, so a kind that is switched off never counts as a failure,
    // whatever the port settings hold.
    if (IsMsgKindExported(log.MessageID) == 0) return 1;
    const SerialPortSettings& s = m_PortSettings;
    if (s.Validate() != 0) return 0;
    // Every normal way out below leaves the port closed. This covers a send that an exception cut
    // short after the open.
    if (m_bPortOpen) ClosePort();
    int error = 0;
    if (!m_ComWrite.Open(s.nPort, s.nBaudRate, s.nDataBits, s.nParity, s.nStopBits, s.nFlowCtrl, error)) {
        platform::DebugOutput(platform::Format(
            "\n ===== [Exp232Action] [SendLine] [Open COM%d failed, error = %d] ===== \n", s.nPort, error));
        return 0;
    }
    m_bPortOpen = 1;
    // Composed after the open, so a port that cannot be opened is reported even when the line
    // would have been empty.
    const std::string line = ComposeLine(log);
    int result = 1;
    if (!line.empty()) {
        // The cut keeps whole characters; the NUL always ends the line.
        std::string bytes(platform::Utf8Prefix(line, kMaxLineBytes));
        // The NUL is part of the size checked below: a line of 10 bytes counts as sent only when
        // 11 were taken. It comes on top of kMaxLineBytes.
        bytes.push_back('\0');
        const int written = m_ComWrite.Write(bytes.data(), static_cast<int>(bytes.size()));
        // A partial write is a failure too, although the receiver may already have got the first
        // bytes. Nothing is sent again here.
        if (written != static_cast<int>(bytes.size())) {
            platform::DebugOutput(
                platform::Format("\n ===== [Exp232Action] [SendLine] [COM%d took %d of %d bytes] ===== \n",
                                 s.nPort, written, static_cast<int>(bytes.size())));
            result = 0;
        }
    }
    ClosePort();
    return result;
}

// Closing and clearing the flag belong together, since SendLine trusts the flag to tell whether a
// port is left open.
void CIExp232Action::ClosePort() {
    std::lock_guard hold(m_csAction);
    m_ComWrite.Close();
    m_bPortOpen = 0;
}

// The general switch overrules the flags per kind. An id without a loaded flag, such as 23, gives
// 0 and is not exported.
int CIExp232Action::IsMsgKindExported(int messageId) {
    std::lock_guard hold(m_csAction);
    if (m_GeneralSettings.EnExportRS232 == 0) return 0;
    const auto it = m_MsgKindExport.find(std::to_wstring(messageId));
    return it == m_MsgKindExport.end() ? 0 : it->second;
}

// ---- composing ----

std::string CIExp232Action::ComposeLine(const Recognition_Log& log) {
    // Joins the items in table order, then adds prefix and suffix. With the default "{", "}" and
    // "_" and only MessageID and LaneID switched on, message 2 on lane index 0 gives "{02_1}".
    std::lock_guard hold(m_csAction);
    const Export232GeneralSettings& g = m_GeneralSettings;
    // Separator, prefix and suffix are on only at exactly 1, whereas an item is on at any value
    // other than 0.
    const std::string separator = g.EnSeparation == 1 ? Ansi(g.SeparationContent) : std::string();
    std::string line;
    for (size_t i = 0; i < m_ItemNames.size(); ++i) {
        const std::string text = FormatItem(m_ItemNames[i], log, m_ItemPads[i], m_ItemKinds[i]);
        // An item that is off or has no text is left out with its separator, so two separators
        // never meet because of it.
        if (text.empty()) continue;
        // Only non-empty texts get this far, so an empty line means that this is the first item
        // and needs no separator.
        if (line.empty())
            line = text;
        else
            line += separator + text;
    }
    // Prefix and suffix also go around an empty body: with the default settings a log without any
    // item text becomes "{}", which SendLine does send.
    if (g.EnPrefix == 1) line = Ansi(g.PrefixContent) + line;
    if (g.EnSuffix == 1) line += Ansi(g.SuffixContent);
    return line;
}

std::string CIExp232Action::FormatItem(const std::wstring& item, const Recognition_Log& log, char pad,
                                       const std::wstring& kind) {
    // Empty means that the item is off, not loaded or not offered, and ComposeLine then skips it.
    // Otherwise the kind decides: time digits, text as it is, or text padded to the set length.
    std::lock_guard hold(m_csAction);
    const auto flag = m_ItemExport.find(item);
    if (flag == m_ItemExport.end() || flag->second == 0) return {};
    const auto length = m_ItemLength.find(item);
    if (length == m_ItemLength.end() || length->second < -1) return {};
    // Decided before any padding, so the pad and length of a time item have no effect.
    if (kind == L"Time") {
        const SYSTEMTIME& t = item == L"RecogEventUTCTime" ? log.RecogEventUTCTime : log.RecogEventLocalTime;
        return Ansi(FormatTimeDigits(item, t));
    }
    std::string text = GetItemValue(item, log);
    if (kind == L"Fit") return text;
    // The length is a minimum: longer text is not cut. A plate of 7 bytes with length 12 gets 5
    // blanks behind it, and message 2 with length 2 becomes "02". The size test also keeps the
    // subtraction below from going under zero.
    if (length->second > 0 && text.size() < static_cast<size_t>(length->second)) {
        const size_t count = std::min<size_t>(length->second - text.size(), kMaxPad);
        if (pad == '0')
            text.insert(0, count, pad);
        else
            text.append(count, pad);
    }
    return text;
}

// Writes year to milliseconds without separators: 5 March 2024, 07:08:09.012 gives
// "20240305070809012". A part that is off is written as zeros, so the parts after it are still
// there.
std::wstring CIExp232Action::FormatTimeDigits(const std::wstring& timeItem, const SYSTEMTIME& t) {
    std::lock_guard hold(m_csAction);
    const auto it = m_TimePartMap.find(timeItem);
    // These 15 zeros are also what an entry with all parts off gives.
    if (it == m_TimePartMap.end() || !it->second) return L"000000000000000";
    const tagTimeItemOutput_PartialSel& p = *it->second;
    auto part = [](int on, int value) {
        // Two digits is a minimum, so the year keeps its four. Switched off it takes only two, and
        // the 17 digits become 15.
        return on ? platform::FormatW(L"%02d", value) : std::wstring(L"00");
    };
    std::wstring out = part(p.Year, t.wYear) + part(p.Mon, t.wMonth) + part(p.Day, t.wDay) +
                       part(p.Hour, t.wHour) + part(p.Min, t.wMinute) + part(p.Sec, t.wSecond);
    out += p.ms ? platform::FormatW(L"%03d", t.wMilliseconds) : std::wstring(L"000");
    return out;
}

// Gives the bare value; padding is left to FormatItem. A name not known here gives an empty text,
// which drops the item from the line.
std::string CIExp232Action::GetItemValue(const std::wstring& item, const Recognition_Log& log) {
    std::lock_guard hold(m_csAction);
    const CRecogLogItemFormat& f = m_ItemFormat;
    auto plate = [&](std::wstring_view text) {
        return CRecogLogItemFormat::TextToUtf8(f.FormatPlateText(text));
    };
    if (item == L"RecogPlateID") return plate(RecordText(log.RecogPlateID));
    if (item == L"MatchPlateID") return plate(RecordText(log.MatchPlateID));
    if (item == L"PlateIDRecogRate") {
        const std::wstring_view recognised = RecordText(log.RecogPlateID);
        // Without a recognised plate there are no characters to rate. At the default length of 24,
        // FormatItem turns this "0" into 24 zeros.
        if (recognised.empty()) return "0";
        return CRecogLogItemFormat::FormatRecogRatesUtf8(log.PlateIDRecogRate,
                                                         static_cast<int>(recognised.size()));
    }
    if (item == L"MessageID") return Number(log.MessageID);
    // The record counts lanes from 0 and the line from 1, so lane index 0 is written as "1". The
    // lane camera below is handled alike.
    if (item == L"LaneID") return Number(log.LaneID + 1);
    if (item == L"LaneDirection") return Number(log.LaneDirection);
    if (item == L"RecogFKLocalCamID") return Number(log.RecogFKLocalCamID + 1);
    if (item == L"UserNameOrPlateNo") {
        const std::string user = CRecogLogItemFormat::FormatUserNameUtf8(RecordText(log.UserNameOrPlateNo));
        const std::string plateText = plate(RecordText(log.MatchPlateID));
        std::string out = Ansi(UserNameFmt);
        // Falls back to the plate when the user name is empty. The closing brace is part of the
        // searched text, so "{$user}" does not match inside "{$user_or_plateno}".
        ReplaceAll(out, "{$user_or_plateno}", user.empty() ? plateText : user);
        ReplaceAll(out, "{$user}", user);
        ReplaceAll(out, "{$plateno}", plateText);
        return out;
    }
    if (item == L"CardNoReg") return CRecogLogItemFormat::TextToUtf8(RecordText(log.szCardNoReg));
    if (item == L"CardNoRecog") return CRecogLogItemFormat::TextToUtf8(RecordText(log.szCardNoRecog));
    // Names that are kept in the settings but never offered for a line.
    if (item == L"RecogID") return Number(log.RecogID);
    if (item == L"IdentityID") return Number(log.IdentityID);
    if (item == L"EventID") return Number(log.EventID);
    if (item == L"RecogCamID") return Number(log.RecogCamID);
    if (item == L"TriggerModeID") return Number(log.TriggerModeID);
    if (item == L"OverSpeedStatus") return Number(log.OverSpeedStatus);
    if (item == L"PlateIDZone")
        return Ansi(f.FormatPlateZone(log.PlateIDZone[0], log.PlateIDZone[1], log.PlateIDZone[2],
                                      log.PlateIDZone[3]));
    if (item == L"RecogCBUTCTime") return f.FormatDateTimeUtf8(log.RecogCBUTCTime);
    if (item == L"RecogCBLocalTime") return f.FormatDateTimeUtf8(log.RecogCBLocalTime);
    if (item == L"PreviousRecogUTCTime") return f.FormatDateTimeUtf8(log.PreviousRecogUTCTime);
    if (item == L"PreviousRecogLocalTime") return f.FormatDateTimeUtf8(log.PreviousRecogLocalTime);
    // FormatItem writes the two event times as digits for the kind "Time" and does not come here
    // for them; this form serves other callers.
    if (item == L"RecogEventUTCTime") return f.FormatDateTimeUtf8(log.RecogEventUTCTime);
    if (item == L"RecogEventLocalTime") return f.FormatDateTimeUtf8(log.RecogEventLocalTime);
    if (item == L"StayTime" || item == L"AvgSpeed") return "0";
    if (item == L"RecogPhotoPath") return CRecogLogItemFormat::TextToUtf8(RecordText(log.RecogPhotoPath));
    return {};
}

// Both lists are copied under one hold of the lock, so a name and its caption have the same index.
void CIExp232Action::CopyItemLists(std::vector<std::wstring>& names, std::vector<std::wstring>& captions) {
    std::lock_guard hold(m_csAction);
    names = m_ItemNames;
    captions = m_ItemCaptions;
}

// ---- settings ----

int CIExp232Action::ReadInt(const std::wstring& key, int defaultValue) {
    return ReadIniInt(kSection, key, defaultValue, m_SettingsFile);
}

std::wstring CIExp232Action::ReadText(const std::wstring& key, const std::wstring& defaultValue) {
    return platform::IniReadString(platform::NativePath(m_SettingsFile), kSection, key, defaultValue, 259);
}

void CIExp232Action::WriteInt(const std::wstring& key, int value) {
    platform::IniWriteString(platform::NativePath(m_SettingsFile), kSection, key,
                             platform::FormatW(L"%d", value).c_str());
}

void CIExp232Action::WriteText(const std::wstring& key, const std::wstring& value) {
    platform::IniWriteString(platform::NativePath(m_SettingsFile), kSection, key, value.c_str());
}

// The lock is held over all steps, so a send on another thread sees either the old settings or the
// new ones, never a mix. The steps lock again themselves, which needs a recursive mutex. The print
// comes last to show what was loaded.
void CIExp232Action::LoadAll232SettingFromFile() {
    std::lock_guard hold(m_csAction);
    LoadComPortCfgFormFile();
    LoadGeneral232SettingFromFile();
    LoadAllItemSettingsFromFile();
    for (int id : kMessageIds) LoadMsgExportFromFile(id);
    for (const wchar_t* item : kTimeItems) Load232ExportTimeEnFromFile(item);
    DebugPrintAllSettings();
}

// Load the settings before the first save: item and message flags that were never loaded are
// written as 0, whereas a key missing from the file loads as 1.
void CIExp232Action::SaveAll232SettingToFile() {
    std::lock_guard hold(m_csAction);
    WriteComPortCfgToFile();
    WriteGeneral232SettingToFile();
    WriteAllItemSettingsToFile();
    for (int id : kMessageIds) WriteMsgExportToFile(id);
    for (const wchar_t* item : kTimeItems) Write232ExportTimeEnToFile(item);
}

// The values are taken as read. SendLine validates them before each open, so a bad value in the
// file shows up as a failed send, not here.
void CIExp232Action::LoadComPortCfgFormFile() {
    std::lock_guard hold(m_csAction);
    SerialPortSettings& s = m_PortSettings;
    s.nPort = ReadInt(L"CP_COMPort", 1);
    s.nBaudRate = ReadInt(L"CP_BaudRate", 9600);
    s.nDataBits = ReadInt(L"CP_DataBits", 8);
    s.nParity = ReadInt(L"CP_Parity", SerialPortSettings::kParityNone);
    s.nStopBits = ReadInt(L"CP_StopBits", SerialPortSettings::kStopOne);
    s.nFlowCtrl = ReadInt(L"CP_FlowCtrl", SerialPortSettings::kFlowNone);
    platform::DebugOutput(
        platform::Format("\n ===== [Exp232Action] [LoadComPortCfgFormFile] [COM%d] [Baud = %d, Data = %d, "
                         "Parity = %d, Stop = %d, "
                         "Flow = %d] ===== \n",
                         s.nPort, s.nBaudRate, s.nDataBits, s.nParity, s.nStopBits, s.nFlowCtrl));
}

void CIExp232Action::WriteComPortCfgToFile() {
    std::lock_guard hold(m_csAction);
    const SerialPortSettings& s = m_PortSettings;
    WriteInt(L"CP_COMPort", s.nPort);
    WriteInt(L"CP_BaudRate", s.nBaudRate);
    WriteInt(L"CP_DataBits", s.nDataBits);
    WriteInt(L"CP_Parity", s.nParity);
    WriteInt(L"CP_StopBits", s.nStopBits);
    WriteInt(L"CP_FlowCtrl", s.nFlowCtrl);
}

void CIExp232Action::LoadGeneral232SettingFromFile() {
    std::lock_guard hold(m_csAction);
    Export232GeneralSettings& g = m_GeneralSettings;
    // The general switch is off by default and the rest on, so without settings nothing is sent,
    // and turning on this one key is enough to get framed, separated lines.
    g.EnExportRS232 = ReadInt(L"EnExportRS232", 0);
    g.EnPrefix = ReadInt(L"EnPrefix", 1);
    g.EnSuffix = ReadInt(L"EnSuffix", 1);
    g.EnSeparation = ReadInt(L"EnSeparation", 1);
    g.PrefixContent = ReadText(L"PrefixContent", L"{");
    g.SuffixContent = ReadText(L"SuffixContent", L"}");
    g.SeparationContent = ReadText(L"SeparationContent", L"_");
    platform::DebugOutput(platform::Format(
        "\n ===== [Exp232Action] [LoadGeneral232SettingFromFile] [EnExportRS232 = %d] [Pre = %d, Suff = %d, "
        "Separate = %d] ===== \n",
        g.EnExportRS232, g.EnPrefix, g.EnSuffix, g.EnSeparation));
}

void CIExp232Action::WriteGeneral232SettingToFile() {
    std::lock_guard hold(m_csAction);
    const Export232GeneralSettings& g = m_GeneralSettings;
    WriteInt(L"EnExportRS232", g.EnExportRS232);
    WriteInt(L"EnPrefix", g.EnPrefix);
    WriteInt(L"EnSuffix", g.EnSuffix);
    WriteInt(L"EnSeparation", g.EnSeparation);
    WriteText(L"PrefixContent", g.PrefixContent);
    WriteText(L"SuffixContent", g.SuffixContent);
    WriteText(L"SeparationContent", g.SeparationContent);
}

void CIExp232Action::LoadAllItemSettingsFromFile() {
    std::lock_guard hold(m_csAction);
    for (const std::wstring& item : AllItemNames()) LoadItemSettingFromFile(item);
    UserNameFmt = ReadText(L"UserNameFmt", L"");
    // An empty format would leave the user-name item empty in every line, so the default takes its
    // place and is written back. Loading can therefore change the settings file.
    if (UserNameFmt.empty()) {
        UserNameFmt = L"{$user_or_plateno}";
        WriteText(L"UserNameFmt", UserNameFmt);
    }
}

void CIExp232Action::WriteAllItemSettingsToFile() {
    std::lock_guard hold(m_csAction);
    for (const std::wstring& item : AllItemNames()) WriteItemSettingToFile(item);
    WriteText(L"UserNameFmt", UserNameFmt);
}

void CIExp232Action::LoadItemSettingFromFile(const std::wstring& item) {
    std::lock_guard hold(m_csAction);
    m_ItemExport[item] = ReadInt(item, 1);
    const auto length = m_ItemLength.find(item);
    // The length in memory decides whether the file is asked: items marked -1 or -2 keep their
    // mark, whatever the file holds for them.
    if (length != m_ItemLength.end() && length->second >= 0)
        length->second = ReadInt(item + L"_Length", length->second);
}

void CIExp232Action::WriteItemSettingToFile(const std::wstring& item) {
    std::lock_guard hold(m_csAction);
    const auto flag = m_ItemExport.find(item);
    const auto length = m_ItemLength.find(item);
    WriteInt(item, flag == m_ItemExport.end() ? 0 : flag->second);
    // The marks are written as well, for example CardNoReg_Length as -1. Loading does not read
    // them back, so they do no more than show in the file.
    WriteInt(item + L"_Length", length == m_ItemLength.end() ? 0 : length->second);
}

void CIExp232Action::LoadMsgExportFromFile(int messageId) {
    std::lock_guard hold(m_csAction);
    const std::wstring id = std::to_wstring(messageId);
    const auto key = m_MsgKindKey.find(id);
    // An id without a settings key gets no flag, which IsMsgKindExported takes as not exported.
    if (key == m_MsgKindKey.end()) return;
    m_MsgKindExport[id] = ReadInt(key->second + L"_Export", 1);
}

void CIExp232Action::WriteMsgExportToFile(int messageId) {
    std::lock_guard hold(m_csAction);
    const std::wstring id = std::to_wstring(messageId);
    const auto key = m_MsgKindKey.find(id);
    if (key == m_MsgKindKey.end()) return;
    const auto flag = m_MsgKindExport.find(id);
    WriteInt(key->second + L"_Export", flag == m_MsgKindExport.end() ? 0 : flag->second);
}

void CIExp232Action::Load232ExportTimeEnFromFile(const std::wstring& timeItem) {
    std::lock_guard hold(m_csAction);
    const auto it = m_TimePartMap.find(timeItem);
    if (it == m_TimePartMap.end() || !it->second) return;
    tagTimeItemOutput_PartialSel& p = *it->second;
    // Same order as kTimeParts: index 3 is the hour, read from "RecogEventLocalTime_Hour" for the
    // local time. A missing key switches the part on.
    int32_t* parts[] = {&p.Year, &p.Mon, &p.Day, &p.Hour, &p.Min, &p.Sec, &p.ms};
    for (size_t i = 0; i < std::size(parts); ++i) *parts[i] = ReadInt(timeItem + L"_" + kTimeParts[i], 1);
}

void CIExp232Action::Write232ExportTimeEnToFile(const std::wstring& timeItem) {
    std::lock_guard hold(m_csAction);
    const auto it = m_TimePartMap.find(timeItem);
    const tagTimeItemOutput_PartialSel* p = it == m_TimePartMap.end() ? nullptr : it->second.get();
    // Without an entry all parts are written as 1, the same value that loading assumes for a
    // missing key.
    const int32_t values[] = {p ? p->Year : 1, p ? p->Mon : 1, p ? p->Day : 1, p ? p->Hour : 1,
                              p ? p->Min : 1,  p ? p->Sec : 1, p ? p->ms : 1};
    for (size_t i = 0; i < std::size(values); ++i) WriteInt(timeItem + L"_" + kTimeParts[i], values[i]);
}

// Goes through all item names, offered or not, and all message kinds. "[Lookup Failed]" marks a
// name or id without an entry, as opposed to one whose value is 0.
void CIExp232Action::DebugPrintAllSettings() {
    std::lock_guard hold(m_csAction);
    for (const std::wstring& item : AllItemNames()) {
        const auto flag = m_ItemExport.find(item);
        const auto length = m_ItemLength.find(item);
        const std::string flagText = flag == m_ItemExport.end() ? "[Lookup Failed]" : Number(flag->second);
        const std::string lengthText =
            length == m_ItemLength.end() ? "[Lookup Failed]" : Number(length->second);
        platform::DebugOutput(platform::Format(
            "\n ===== [Exp232Action] [DebugPrintAllSettings] [%s = %s] [Length = %s] ===== \n",
            Ansi(item).c_str(), flagText.c_str(), lengthText.c_str()));
    }
    for (int id : kMessageIds) {
        const auto flag = m_MsgKindExport.find(std::to_wstring(id));
        const std::string flagText = flag == m_MsgKindExport.end() ? "[Lookup Failed]" : Number(flag->second);
        platform::DebugOutput(
            platform::Format("\n ===== [Exp232Action] [DebugPrintAllSettings] [Msg %d Export = %s] ===== \n",
                             id, flagText.c_str()));
    }
}

}  // namespace lanekeeper
