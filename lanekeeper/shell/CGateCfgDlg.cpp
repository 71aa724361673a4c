// The gate configuration dialog ("Gate CFG"). Its texts are fixed English texts.
#include "lanekeeper/shell/CGateCfgDlg.h"

#include "lanekeeper/shell/RecorderIOChoices.h"
#include "platform/base/text.h"

namespace lanekeeper {

// The template is a function-local static, built on the first call, so the reference handed to the
// CDialog constructor stays valid after the return.
const ui::DialogTemplate& GateCfgDialogTemplate() {
    using K = ui::WindowKind;
    constexpr uint32_t kList = ui::WS_VISIBLE | ui::WS_BORDER | ui::WS_TABSTOP | ui::LVS_REPORT |
                               ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS;
    constexpr uint32_t kButton = ui::WS_VISIBLE | ui::WS_TABSTOP;
    static const ui::DialogTemplate tmpl{
        kGateCfgDialogId,
        L"Gate CFG",
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE,
        {0, 0, 270, 180},
        {
            {K::ListView, kGateModuleListId, L"", kList, {12, 15, 103, 149}},
            {K::ListView, kGatePinListId, L"", kList, {103, 15, 181, 149}},
            {K::ListView, kGateScheduleListId, L"", kList, {181, 15, 245, 149}},
            {K::Button, ui::IDOK, L"OK", kButton | ui::BS_DEFPUSHBUTTON, {78, 159, 128, 173}},
            {K::Button, ui::IDCANCEL, L"Cancel", kButton, {137, 159, 187, 173}},
        }};
    return tmpl;
}

// Only OK gets a handler of its own. The tables are written from the lists there and nowhere else
// in this class, so edits in the lists leave them unchanged until OK is pressed.
CGateCfgDlg::CGateCfgDlg(ui::CWnd* parent) : CDialog(GateCfgDialogTemplate(), parent) {
    OnClicked(ui::IDOK, [this] { OnBnClickedOk(); });
}

// Call this before SetGateInfo and before filling m_DefaultSchedules, because both tables are
// reset to zeroed rows. A count of 0 or less gives empty tables, and the loops over lanes then do
// nothing.
void CGateCfgDlg::SetLaneCount(int n) {
    m_nLaneCount = n;
    m_GateInfo.assign(n > 0 ? n : 0, tagLaneGateInfo{});
    m_DefaultSchedules.assign(n > 0 ? n : 0, 0);
}

// Surplus rows are ignored: with 4 lanes and a table of 8, the first 4 are copied. A shorter table
// changes nothing.
void CGateCfgDlg::SetGateInfo(const std::vector<tagLaneGateInfo>& table) {
    if (m_nLaneCount <= 0 || table.size() < static_cast<size_t>(m_nLaneCount)) return;
    std::copy_n(table.begin(), m_nLaneCount, m_GateInfo.begin());
}

// The caller's table sets how many rows are copied, so it must be sized beforehand: an empty one
// stays empty, and one of 2 rows gets the first 2 lanes.
void CGateCfgDlg::GetGateInfo(std::vector<tagLaneGateInfo>& table) const {
    if (table.size() > m_GateInfo.size()) return;
    std::copy_n(m_GateInfo.begin(), table.size(), table.begin());
}

void CGateCfgDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::DDX_Control(pDX, kGateModuleListId, m_ModuleList);
    ui::DDX_Control(pDX, kGatePinListId, m_PinList);
    ui::DDX_Control(pDX, kGateScheduleListId, m_ScheduleList);
}

bool CGateCfgDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    BuildGateLists();
    return true;
}

void CGateCfgDlg::BuildGateLists() {
    // The check boxes go on the module list alone; they carry EnGate for the lane.
    m_ModuleList.SetExtendedStyle(m_ModuleList.GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT |
                                  ui::LVS_EX_CHECKBOXES);
    m_ModuleList.InsertDataColumn(0, kDataEditNone, L"Gate", 70, L"");
    m_ModuleList.InsertDataColumn(1, kDataEditChoice, L"DVR Module", 80, L"");
    m_PinList.SetExtendedStyle(m_PinList.GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT);
    m_PinList.InsertDataColumn(0, kDataEditNone, L"Gate", 50, L"");
    m_PinList.InsertDataColumn(1, kDataEditChoice, L"DVR Pin", 80, L"");
    m_ScheduleList.SetExtendedStyle(m_ScheduleList.GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT);
    m_ScheduleList.InsertDataColumn(0, kDataEditChoice, L"Default Schedule", 105, L"");
    // Without lanes the lists still get their columns, but no rows.
    if (m_nLaneCount <= 0) return;

    // These two lists are kept as members because OnBnClickedOk needs the same choices to turn the
    // cell texts back into values. The schedule choices can stay local, since their texts are
    // parsed as numbers.
    m_ModuleChoices = ModuleChoiceTexts();
    m_PinChoices = PinChoiceTexts();
    std::vector<std::wstring> schedules;
    AppendNumberChoices(schedules, 1, 32, 1);
    schedules.push_back(L"256");
    const std::wstring modules = JoinChoices(m_ModuleChoices), pins = JoinChoices(m_PinChoices),
                       scheduleChoices = JoinChoices(schedules);

    m_ModuleList.DeleteAllDataRows();
    m_PinList.DeleteAllDataRows();
    m_ScheduleList.DeleteAllDataRows();
    for (int i = 0; i < m_nLaneCount; ++i) {
        const tagLaneGateInfo& gate = m_GateInfo[i];
        const std::wstring lane = platform::FormatW(L"Lane %d", i + 1);
        // InsertDataRow wants one choices text per cell and returns -1 when the numbers differ, so
        // the lane column, which has no editor, gets an empty one.
        const std::vector<std::wstring> moduleChoices{L"", modules}, pinChoices{L"", pins},
            scheduleRow{scheduleChoices};
        const std::vector<std::wstring> moduleRow{lane, MappingText(gate.Sel_Output_Module, L"Module ")};
        const std::vector<std::wstring> pinRow{lane, MappingText(gate.Sel_Output_Pin, L"Pin ")};
        const int row = m_ModuleList.InsertDataRow(i, moduleRow, &moduleChoices);
        m_ModuleList.SetCheck(row, gate.EnGate != 0);
        m_PinList.InsertDataRow(i, pinRow, &pinChoices);
        // The stored byte counts from 0 and the text from 1. The sum is done in int, so byte 255
        // shows as "256" and does not wrap to 0.
        m_ScheduleList.InsertDataRow(i, {std::to_wstring(m_DefaultSchedules[i] + 1)}, &scheduleRow);
    }
}

void CGateCfgDlg::OnBnClickedOk() {
    // Row i stands for lane i in all three lists, as BuildGateLists inserted them, so rows must
    // not be reordered or removed in between.
    for (int i = 0; i < m_nLaneCount; ++i) {
        tagLaneGateInfo& gate = m_GateInfo[i];
        gate.EnGate = m_ModuleList.GetCheck(i) ? 1 : 0;
        gate.Sel_Output_Module = MappingValue(m_ModuleList.GetItemText(i, 1), m_ModuleChoices);
        gate.Sel_Output_Pin = MappingValue(m_PinList.GetItemText(i, 1), m_PinChoices);
        // "256" is schedule byte 255, "1" is 0.
        m_DefaultSchedules[i] =
            static_cast<uint8_t>(platform::ParseLeadingInt(m_ScheduleList.GetItemText(i, 0), 0) - 1);
    }
    EndDialog(ui::IDOK);
}

}  // namespace lanekeeper
