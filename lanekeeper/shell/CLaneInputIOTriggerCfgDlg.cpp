// The lane input IO trigger dialog ("IO Trigger Cfg"). Its texts are fixed English texts. Times are
// shown as the lists offer them: the repeat time-out in whole seconds, the others in milliseconds.
#include "lanekeeper/shell/CLaneInputIOTriggerCfgDlg.h"

#include "lanekeeper/shell/RecorderIOChoices.h"
#include "platform/base/text.h"

namespace lanekeeper {

namespace {
// Edits the input mapping and trigger settings of each lane in five report lists. The opener sets
// the lane count first and then hands in its tables, since setting the count empties whatever was
// stored. When the window is initialised the lists are filled from these tables, and OK reads the
// lists back into the same tables before the dialog ends. The module and pin lists hold one row
// per lane and input, the other three one row per lane, and filling and reading must keep to the
// same row order.
constexpr int kLocalInputs = 4;
}

const ui::DialogTemplate& IOTriggerCfgDialogTemplate() {
    using K = ui::WindowKind;
    constexpr uint32_t kList = ui::WS_VISIBLE | ui::WS_BORDER | ui::WS_TABSTOP | ui::LVS_REPORT |
                               ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS;
    constexpr uint32_t kButton = ui::WS_VISIBLE | ui::WS_TABSTOP;
    static const ui::DialogTemplate tmpl{
        kIOTriggerCfgDialogId,
        L"IO Trigger Cfg",
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE,
        {0, 0, 485, 262},
        {
            {K::ListView, kInputModuleListId, L"", kList, {7, 7, 164, 128}},
            {K::ListView, kInputPinListId, L"", kList, {166, 7, 323, 128}},
            {K::ListView, kRepeatRecogListId, L"", kList, {7, 134, 122, 238}},
            {K::ListView, kCheckIOOrderListId, L"", kList, {124, 134, 274, 238}},
            {K::ListView, kGuestPlateListId, L"", kList, {276, 134, 478, 238}},
            {K::Button, ui::IDOK, L"OK", kButton | ui::BS_DEFPUSHBUTTON, {373, 241, 423, 255}},
            {K::Button, ui::IDCANCEL, L"Cancel", kButton, {428, 241, 478, 255}},
        }};
    return tmpl;
}

CLaneInputIOTriggerCfgDlg::CLaneInputIOTriggerCfgDlg(ui::CWnd* parent)
    : CDialog(IOTriggerCfgDialogTemplate(), parent) {
    OnClicked(ui::IDOK, [this] { OnBnClickedOk(); });
}

void CLaneInputIOTriggerCfgDlg::SetLaneCount(int n) {
    m_nLaneCount = n;
    // A negative count gives empty tables, while m_nLaneCount keeps the value as passed; the other
    // methods treat anything up to 0 as no lanes.
    const size_t rows = n > 0 ? n : 0;
    m_IOMapping.assign(rows, LaneIOMapp2DVRIO{});
    m_TriggerInfo.assign(rows, tagLaneInIOTriggerInfo{});
    m_GuestPlateStopRepeatRecog.assign(rows, 0);
}

void CLaneInputIOTriggerCfgDlg::SetIOMapping(const std::vector<LaneIOMapp2DVRIO>& table) {
    // The sign is tested before the cast, as a negative count would turn into a huge size_t. On a
    // mismatch the stored table stays as it was.
    if (m_nLaneCount <= 0 || table.size() != static_cast<size_t>(m_nLaneCount)) return;
    m_IOMapping = table;
}

void CLaneInputIOTriggerCfgDlg::GetIOMapping(std::vector<LaneIOMapp2DVRIO>& table) const {
    // The caller must size its table beforehand; it is never resized here, and with another size
    // it is left untouched.
    if (table.size() != static_cast<size_t>(m_nLaneCount)) return;
    std::copy(m_IOMapping.begin(), m_IOMapping.end(), table.begin());
}

void CLaneInputIOTriggerCfgDlg::SetTriggerInfo(const std::vector<tagLaneInIOTriggerInfo>& table) {
    if (m_nLaneCount <= 0 || table.size() != static_cast<size_t>(m_nLaneCount)) return;
    m_TriggerInfo = table;
    // The mark goes on the dialog's own copy, so the opener sees it when it reads m_TriggerInfo
    // back, not in the table it passed.
    for (auto& row : m_TriggerInfo) row.Reserved = 1;
}

void CLaneInputIOTriggerCfgDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::DDX_Control(pDX, kInputModuleListId, m_ModuleList);
    ui::DDX_Control(pDX, kInputPinListId, m_PinList);
    ui::DDX_Control(pDX, kRepeatRecogListId, m_RepeatRecogList);
    ui::DDX_Control(pDX, kCheckIOOrderListId, m_CheckOrderList);
    ui::DDX_Control(pDX, kGuestPlateListId, m_GuestPlateList);
}

bool CLaneInputIOTriggerCfgDlg::OnInitDialog() {
    // The base call comes first because the list members must be attached to their windows before
    // BuildTriggerLists uses them.
    CDialog::OnInitDialog();
    BuildTriggerLists();
    return true;
}

void CLaneInputIOTriggerCfgDlg::BuildTriggerLists() {
    struct ListLayout {
        CDataListCtrl& list;
        bool checkBoxes;
        const wchar_t* first;
        int firstWidth;
        const wchar_t* second;
        int secondWidth;
    };
    const ListLayout layouts[] = {
        {m_ModuleList, true, L"Lane_Input", 120, L"DVR Module", 110},
        {m_PinList, false, L"Lane_Input", 120, L"DVR Pin", 110},
        {m_RepeatRecogList, true, L"Repeat Recog", 92, L"TimeOut(s)", 74},
        {m_CheckOrderList, true, L"Check IO Order", 100, L"IO Group Time(ms)", 120},
        {m_GuestPlateList, true, L"Guest Plate_Stop Repeat Recog", 180, L"Delay Trigger(ms)", 120},
    };
    for (const ListLayout& l : layouts) {
        l.list.SetExtendedStyle(l.list.GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT |
                                (l.checkBoxes ? ui::LVS_EX_CHECKBOXES : 0));
        l.list.InsertDataColumn(0, kDataEditNone, l.first, l.firstWidth, L"");
        l.list.InsertDataColumn(1, kDataEditChoice, l.second, l.secondWidth, L"");
    }
    // Without lanes the lists show only their column headers.
    if (m_nLaneCount <= 0) return;

    // Module and pin choices are kept as members because OnBnClickedOk needs the same lists to
    // turn the shown text back into a value. The time choices stay local, as their text is parsed
    // as a number.
    m_ModuleChoices = ModuleChoiceTexts();
    m_PinChoices = PinChoiceTexts();
    std::vector<std::wstring> seconds, milliseconds;
    AppendNumberChoices(seconds, 0, 10, 1);
    AppendNumberChoices(seconds, 20, 210, 10);
    AppendNumberChoices(milliseconds, 0, 30000, 1000);
    // One entry per column: the empty one belongs to the fixed name column, the joined one to the
    // choice column.
    const std::vector<std::wstring> moduleChoices{L"", JoinChoices(m_ModuleChoices)},
        pinChoices{L"", JoinChoices(m_PinChoices)}, secondChoices{L"", JoinChoices(seconds)},
        msChoices{L"", JoinChoices(milliseconds)};

    for (const ListLayout& l : layouts) l.list.DeleteAllDataRows();
    for (int i = 0; i < m_nLaneCount; ++i) {
        const LaneIOMapp2DVRIO& mapping = m_IOMapping[i];
        for (int j = 0; j < kLocalInputs; ++j) {
            // Rows run through all inputs of a lane before the next lane: i = 2, j = 1 gives row
            // 9, named "Lane 3 - Input 2".
            const int row = kLocalInputs * i + j;
            const std::wstring name = platform::FormatW(L"Lane %d - Input %d", i + 1, j + 1);
            const int inserted = m_ModuleList.InsertDataRow(
                row, {name, MappingText(mapping.Module[j], L"Module ")}, &moduleChoices);
            m_ModuleList.SetCheck(inserted, mapping.Enable[j] != 0);
            m_PinList.InsertDataRow(row, {name, MappingText(mapping.Pin[j], L"Pin ")}, &pinChoices);
        }
        const tagLaneInIOTriggerInfo& trigger = m_TriggerInfo[i];
        const std::wstring lane = platform::FormatW(L"Lane %d", i + 1);
        // Stored milliseconds appear as seconds, so 5000 is shown as 5, and OK multiplies by 1000
        // again. The two lists below show milliseconds unscaled.
        m_RepeatRecogList.InsertDataRow(i, {lane, std::to_wstring(trigger.TimeOut_ms / 1000)},
                                        &secondChoices);
        m_RepeatRecogList.SetCheck(i, trigger.EnableRepeatRecog != 0);
        m_CheckOrderList.InsertDataRow(i, {lane, std::to_wstring(trigger.IOGroupCheckTime_ms)}, &msChoices);
        m_CheckOrderList.SetCheck(i, trigger.Check_IO_Order != 0);
        m_GuestPlateList.InsertDataRow(i, {lane, std::to_wstring(trigger.DelayTriggerRecog_ms)}, &msChoices);
        m_GuestPlateList.SetCheck(i, m_GuestPlateStopRepeatRecog[i] != 0);
    }
}

void CLaneInputIOTriggerCfgDlg::OnBnClickedOk() {
    const auto value = [](const CDataListCtrl& list, int row) {
        return static_cast<int32_t>(platform::ParseLeadingInt(list.GetItemText(row, 1), 0));
    };
    // Runs on across lanes without a reset, which gives the same number as kLocalInputs * i + j
    // when the rows were inserted.
    int r = 0;
    for (int i = 0; i < m_nLaneCount; ++i) {
        LaneIOMapp2DVRIO& mapping = m_IOMapping[i];
        for (int j = 0; j < kLocalInputs; ++j, ++r) {
            mapping.Enable[j] = m_ModuleList.GetCheck(r) ? 1 : 0;
            mapping.Module[j] = MappingValue(m_ModuleList.GetItemText(r, 1), m_ModuleChoices);
            mapping.Pin[j] = MappingValue(m_PinList.GetItemText(r, 1), m_PinChoices);
        }
        tagLaneInIOTriggerInfo& trigger = m_TriggerInfo[i];
        trigger.EnableRepeatRecog = m_RepeatRecogList.GetCheck(i) ? 1 : 0;
        trigger.TimeOut_ms = value(m_RepeatRecogList, i) * 1000;
        trigger.Check_IO_Order = m_CheckOrderList.GetCheck(i) ? 1 : 0;
        trigger.IOGroupCheckTime_ms = value(m_CheckOrderList, i);
        m_GuestPlateStopRepeatRecog[i] = m_GuestPlateList.GetCheck(i) ? 1 : 0;
        trigger.DelayTriggerRecog_ms = value(m_GuestPlateList, i);
    }
    // Comes last, so that an opener that gets IDOK finds the tables complete.
    EndDialog(ui::IDOK);
}

}  // namespace lanekeeper
