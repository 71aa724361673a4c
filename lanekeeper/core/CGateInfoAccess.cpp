// Gate settings of the lanes: the gate table and its message triggers, the default gate schedules and
// the per-lane gate output status, read from and written to the core settings file, and the gate
// dialog that edits them.
#include "lanekeeper/core/CGateInfoAccess.h"

#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "lanekeeper/shell/CGateCfgDlg.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/json_text.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// These limits are applied only when RefineLaneGateModuleIOLost works out the output status.
// Loading and setting a gate keep numbers outside them as they are.
constexpr int kRecorderIOModules = 9;    // modules 0..8
constexpr int kRecorderOutputPins = 16;  // output pins 0..15 of a module

// The loaders and the writers share these names, and lanes count from 0, so the first lane is in
// GateMapping_OfLane_0. A changed name would cut off settings already saved.
std::wstring GateMappingSection(int lane) { return platform::FormatW(L"GateMapping_OfLane_%d", lane); }
std::wstring DefaultGateSection(int lane) { return platform::FormatW(L"DefaultGateInfo_OfLane_%d", lane); }

int ReadSettingInt(const std::filesystem::path& file, const std::wstring& section, const wchar_t* key,
                   const wchar_t* fallback) {
    // Numeric settings are read as text (259 characters at most) and converted like atoi; a value
    // beyond the 32-bit range is held at its end, as every other setting is, so that it can never wrap
    // round to a module or pin in range.
    const std::wstring text = platform::IniReadString(file, section, key, fallback, 259);
    const long long value = platform::ParseLeadingInt(text, 0);
    return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// Only works out the file path. The tables stay empty, and lane lookups fail, until LoadAllSetting
// has given them a size.
CGateInfoAccess::CGateInfoAccess() {
    m_strExeDir = GetExeDirectory();
    m_strCoreIniPath = GetCoreIniPath(m_strExeDir);
}

CGateInfoAccess::~CGateInfoAccess() = default;

// Sizes the tables first, since the loaders take their lane count from the table sizes. Each lock
// is released before the next step, because the loaders take the same locks themselves.
void CGateInfoAccess::LoadAllSetting(int n) {
    if (n <= 0) return;
    {
        Hold hold(m_csLaneCount);
        m_nLaneCount = n;
    }
    {
        Hold hold(m_csGate);
        m_GateInfo.assign(n, tagLaneGateInfo{});
        m_MsgTriggers.clear();
    }
    {
        Hold hold(m_csDefaultSchedule);
        m_DefaultGateSchedule.assign(n, 255);
    }
    {
        Hold hold(m_csIOStatus);
        m_GateOutputStatus.resize(n, kGateOutputUsable);
    }
    LoadGateMapping();
    LoadDefaultGateSchedule();
    // Must follow LoadGateMapping, as the output status is worked out from the loaded modules and
    // pins.
    RefineLaneGateModuleIOLost();
}

int CGateInfoAccess::GetLaneCount() {
    Hold hold(m_csLaneCount);
    return m_nLaneCount;
}

// Sets the gates back to their defaults but keeps the number of lanes. The parsed triggers are not
// touched here; LoadGateMapping replaces them lane by lane.
void CGateInfoAccess::ResetGateMapping() {
    Hold hold(m_csGate);
    for (tagLaneGateInfo& gate : m_GateInfo) gate = tagLaneGateInfo{};
}

void CGateInfoAccess::LoadGateMapping() {
    ResetGateMapping();
    const std::filesystem::path file = platform::NativePath(m_strCoreIniPath);
    // Taken only after ResetGateMapping has returned, since that method takes the same lock. It
    // then covers the whole read, triggers included.
    Hold hold(m_csGate);
    for (int lane = 0; lane < static_cast<int>(m_GateInfo.size()); ++lane) {
        const std::wstring section = GateMappingSection(lane);
        tagLaneGateInfo& gate = m_GateInfo[lane];
        // A lane without a section gets EnGate 0, which counts as having no gate, and 65535 for
        // both module and pin.
        gate.EnGate = ReadSettingInt(file, section, L"EnGate", L"0");
        gate.Sel_Output_Module = ReadSettingInt(file, section, L"Sel_Output_Module", L"65535");
        gate.Sel_Output_Pin = ReadSettingInt(file, section, L"Sel_Output_Pin", L"65535");
        // The trigger text is read whole: the remote gate command stores it without a length limit,
        // and a cut text would no longer parse, losing every trigger of the lane at the next start.
        gate.Msg_Trigger = platform::ToUtf8(platform::IniReadString(file, section, L"Msg_Trigger", L""));
        ParseMsgTriggerJson(lane, gate.Msg_Trigger);
    }
}

void CGateInfoAccess::LoadDefaultGateSchedule() {
    {
        Hold hold(m_csDefaultSchedule);
        std::fill(m_DefaultGateSchedule.begin(), m_DefaultGateSchedule.end(), uint8_t{255});
    }
    const std::filesystem::path file = platform::NativePath(m_strCoreIniPath);
    Hold hold(m_csDefaultSchedule);
    for (int lane = 0; lane < static_cast<int>(m_DefaultGateSchedule.size()); ++lane) {
        const int id = ReadSettingInt(file, DefaultGateSection(lane), L"DefaultOPGateScheduleID", L"255");
        // Only the low byte is kept, as in SetLaneDefaultGateSchedule: 255 stays 255, while 256
        // would become 0.
        m_DefaultGateSchedule[lane] = static_cast<uint8_t>(id & 0xff);
    }
}

// The lane is used as an index without a check, so callers test the range first and hold m_csGate
// until the file is written.
void CGateInfoAccess::WriteLaneGateMapping(int lane) {
    const std::filesystem::path file = platform::NativePath(m_strCoreIniPath);
    const tagLaneGateInfo& gate = m_GateInfo[lane];
    platform::IniBatch batch(file);
    const std::wstring section = GateMappingSection(lane);
    batch.Write(section, L"EnGate", platform::FormatW(L"%d", gate.EnGate));
    batch.Write(section, L"Sel_Output_Module", platform::FormatW(L"%d", gate.Sel_Output_Module));
    batch.Write(section, L"Sel_Output_Pin", platform::FormatW(L"%d", gate.Sel_Output_Pin));
    // A line break would end the entry early and let the rest of the text be read as further keys and
    // sections of the settings file: such a trigger text is not written (the lane keeps its old one).
    const std::wstring trigger = platform::FromUtf8(gate.Msg_Trigger);
    if (trigger.find_first_of(L"\r\n") == std::wstring::npos) {
        batch.Write(section, L"Msg_Trigger", trigger);
    } else {
        LogPrint(L"[CGateInfoAccess] Msg_Trigger of lane %d holds a line break and is not saved", lane);
    }
    // Reached whether or not the trigger text was accepted, so the other three keys are written in
    // both cases.
    batch.Commit();
}

void CGateInfoAccess::SaveLaneGateMapping(int lane) {
    Hold hold(m_csGate);
    if (lane < 0 || lane >= static_cast<int>(m_GateInfo.size())) return;
    WriteLaneGateMapping(lane);
}

// The lock is held over the writing of all lanes, so other users of the gate table wait until the
// file work is done.
void CGateInfoAccess::SaveAllGateMapping() {
    Hold hold(m_csGate);
    for (int lane = 0; lane < static_cast<int>(m_GateInfo.size()); ++lane) WriteLaneGateMapping(lane);
}

// Unlike the gate writers, this one reads m_DefaultGateSchedule, so the lock its callers hold is
// m_csDefaultSchedule. The lane must already be checked.
void CGateInfoAccess::WriteLaneDefaultGateSchedule(int lane) {
    platform::IniWriteString(platform::NativePath(m_strCoreIniPath), DefaultGateSection(lane),
                             L"DefaultOPGateScheduleID",
                             platform::FormatW(L"%d", m_DefaultGateSchedule[lane]).c_str());
}

void CGateInfoAccess::SaveLaneDefaultGateSchedule(int lane) {
    Hold hold(m_csDefaultSchedule);
    if (lane < 0 || lane >= static_cast<int>(m_DefaultGateSchedule.size())) return;
    WriteLaneDefaultGateSchedule(lane);
}

void CGateInfoAccess::SaveAllDefaultGateSchedule() {
    Hold hold(m_csDefaultSchedule);
    for (int lane = 0; lane < static_cast<int>(m_DefaultGateSchedule.size()); ++lane)
        WriteLaneDefaultGateSchedule(lane);
}

// Works on copies: the tables are copied into the dialog, edited there, and taken back only on
// confirmation.
int CGateInfoAccess::ShowGateCfgDlg(void* parent) {
    CGateCfgDlg dlg(static_cast<platform::ui::CWnd*>(parent));
    {
        Hold hold(m_csGate);
        const int lanes = static_cast<int>(m_GateInfo.size());
        if (lanes > 0) dlg.SetLaneCount(lanes);
        dlg.SetGateInfo(m_GateInfo);
    }
    {
        Hold hold(m_csDefaultSchedule);
        // The size test keeps copy_n from reading past the end of the lane table when there are
        // fewer lanes than dialog entries.
        if (m_DefaultGateSchedule.size() >= dlg.m_DefaultSchedules.size())
            std::copy_n(m_DefaultGateSchedule.begin(), dlg.m_DefaultSchedules.size(),
                        dlg.m_DefaultSchedules.begin());
    }
    // No lock is held while the dialog is open, so other threads can go on using the tables
    // however long the user takes.
    const int result = static_cast<int>(dlg.DoModal());
    // With any other result, neither the tables nor the settings file are changed.
    if (result != platform::ui::IDOK) return result;
    {
        Hold hold(m_csGate);
        dlg.GetGateInfo(m_GateInfo);
    }
    {
        Hold hold(m_csDefaultSchedule);
        if (dlg.m_DefaultSchedules.size() >= m_DefaultGateSchedule.size())
            std::copy_n(dlg.m_DefaultSchedules.begin(), m_DefaultGateSchedule.size(),
                        m_DefaultGateSchedule.begin());
    }
    // Both save methods take their own locks, so they are called after the blocks above have
    // released them.
    SaveAllGateMapping();
    SaveAllDefaultGateSchedule();
    return result;
}

// Changes memory only; a caller that wants the gate to survive a restart must also call
// SaveLaneGateMapping.
void CGateInfoAccess::SetLaneGateInfo(int lane, const tagLaneGateInfo& info) {
    {
        Hold hold(m_csGate);
        if (lane < 0 || lane >= static_cast<int>(m_GateInfo.size())) return;
        m_GateInfo[lane] = info;
        // Gate and triggers are replaced under one lock, so GetLaneMsgTriggerOutput cannot see the
        // new gate's table entry paired with old triggers.
        ParseMsgTriggerJson(lane, m_GateInfo[lane].Msg_Trigger);
    }
    // Called outside the block because it takes the gate lock and then the status lock, one after
    // the other.
    RefineLaneGateModuleIOLost();
}

// Reads an object msg_triggers whose member names are message ids. A member named 12 with
// output_module 1 and output_id 3 makes message 12 map to module 1, output 3. The result is
// collected in found and stored only at the end, so a malformed entry leaves the lane with no
// triggers instead of some of them.
void CGateInfoAccess::ParseMsgTriggerJson(int lane, const std::string& text) {
    // Old triggers go first, so empty or unreadable text also clears them.
    m_MsgTriggers.erase(lane);
    if (text.empty()) return;
    Json::Value root;
    if (!platform::ParseJsonText(text, root)) return;
    // Looking up a member by name in an array or a plain value would raise, and this lookup is
    // outside the try block.
    if (!root.isObject()) return;
    const Json::Value& triggers = root["msg_triggers"];
    if (!triggers.isNull() && !triggers.isObject()) return;
    LaneTriggers found;
    try {
        for (const std::string& name : triggers.getMemberNames()) {
            const Json::Value& entry = triggers[name];
            if (!entry.isObject()) return;
            const Json::Value& module = entry["output_module"];
            const Json::Value& output = entry["output_id"];
            // A missing key counts as 0. Text or a number too large for an int makes asInt raise,
            // which ends in the catch below with no triggers stored.
            const int moduleValue = module.isNull() ? 0 : module.asInt();
            const int outputValue = output.isNull() ? 0 : output.asInt();
            if (!module.isNull() && !module.isNumeric()) return;
            if (!output.isNull() && !output.isNumeric()) return;
            const long long msgId = platform::ParseLeadingInt(std::string_view(name), 0);
            // An id beyond the 32-bit range names no message (it must not wrap onto one).
            if (msgId < INT32_MIN || msgId > INT32_MAX) continue;
            // A negative number skips just this entry. It must not be stored, because
            // GetLaneMsgTriggerOutput uses -1 to say that nothing is configured.
            if (moduleValue >= 0 && outputValue >= 0)
                found[static_cast<int>(msgId)] = {moduleValue, outputValue};
        }
    } catch (const Json::Exception&) {
        return;
    }
    // A lane without triggers gets no entry at all.
    if (!found.empty()) m_MsgTriggers[lane] = std::move(found);
}

// When the result is 0, out keeps whatever the caller had in it.
int CGateInfoAccess::GetLaneGateInfo(int lane, tagLaneGateInfo& out) {
    Hold hold(m_csGate);
    if (lane < 0 || lane >= static_cast<int>(m_GateInfo.size())) return 0;
    out = m_GateInfo[lane];
    return 1;
}

void CGateInfoAccess::GetLaneMsgTriggerOutput(int lane, int msgId, int& module, int& outputId) {
    // Set before the lookups, so each early return already reports that nothing is configured.
    module = -1;
    outputId = -1;
    Hold hold(m_csGate);
    auto laneIt = m_MsgTriggers.find(lane);
    if (laneIt == m_MsgTriggers.end()) return;
    auto it = laneIt->second.find(msgId);
    if (it == laneIt->second.end()) return;
    module = it->second.first;
    outputId = it->second.second;
}

bool CGateInfoAccess::GetLaneDefaultGateSchedule(int lane, uint8_t& scheduleId) {
    Hold hold(m_csDefaultSchedule);
    if (lane < 0 || lane >= static_cast<int>(m_DefaultGateSchedule.size())) return false;
    scheduleId = m_DefaultGateSchedule[lane];
    return true;
}

// Changes only the table in memory; SaveLaneDefaultGateSchedule writes it to the file.
bool CGateInfoAccess::SetLaneDefaultGateSchedule(int lane, int scheduleId) {
    Hold hold(m_csDefaultSchedule);
    if (lane < 0 || lane >= static_cast<int>(m_DefaultGateSchedule.size())) return false;
    m_DefaultGateSchedule[lane] = static_cast<uint8_t>(scheduleId & 0xff);
    return true;
}

// Takes three short turns: copy the lost mask, judge each gate under the gate lock, then store the
// results under the status lock. That way the two locks are never held together.
void CGateInfoAccess::RefineLaneGateModuleIOLost() {
    uint32_t mask = 0;
    {
        Hold hold(m_csIOStatus);
        mask = m_dwModuleLostMask;
    }
    std::vector<int32_t> status;
    {
        Hold hold(m_csGate);
        status.reserve(m_GateInfo.size());
        for (const tagLaneGateInfo& gate : m_GateInfo) {
            const int module = gate.Sel_Output_Module;
            const int pin = gate.Sel_Output_Pin;
            // A module or pin that the recorder does not have can never be pulsed.
            const bool noSuchPin = pin != kGateOutputNotMapped && (pin < 0 || pin >= kRecorderOutputPins);
            // A disabled gate or one with no mapped module is never lost. The range tests stand
            // before the shift, since shifting by a negative or too large module number is
            // undefined. With mask 5, bits 0 and 2 are set, so module 2 is lost and module 1 is
            // not; module 9 is lost with any mask.
            const bool lost =
                gate.EnGate != 0 && module != kGateOutputNotMapped &&
                (module >= kRecorderIOModules || module < 0 || (mask & (1u << module)) != 0 || noSuchPin);
            status.push_back(lost ? kGateOutputLost : kGateOutputUsable);
        }
    }
    Hold hold(m_csIOStatus);
    // The gate table may have been resized since its lock was released, so a lane with no computed
    // status is set to usable instead of reading past the end.
    for (size_t lane = 0; lane < m_GateOutputStatus.size(); ++lane)
        m_GateOutputStatus[lane] = lane < status.size() ? status[lane] : kGateOutputUsable;
}

// Mask and time change under one lock so that they belong together. The block must end before the
// recomputation, which takes the same lock again.
void CGateInfoAccess::SetModuleIOLost(uint32_t lostMask, const platform::SystemTime& time) {
    {
        Hold hold(m_csIOStatus);
        m_dwModuleLostMask = lostMask;
        m_tModuleLost = time;
    }
    RefineLaneGateModuleIOLost();
}

int CGateInfoAccess::GetLaneGateOutputStatus(int lane) {
    Hold hold(m_csIOStatus);
    // The 0 differs from both real states, so a caller can tell an unknown lane from a lost
    // output.
    if (lane < 0 || lane >= static_cast<int>(m_GateOutputStatus.size())) return 0;
    return m_GateOutputStatus[lane];
}

}  // namespace lanekeeper
