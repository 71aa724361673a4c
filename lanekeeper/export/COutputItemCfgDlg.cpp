// The output item dialog (see COutputItemCfgDlg.h).
#include "lanekeeper/export/COutputItemCfgDlg.h"

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/time.h"

namespace lanekeeper {

namespace ui = platform::ui;
using export_dialogs::Box;

namespace {
// Shows the inherited file-export settings in list and combo boxes, and on OK copies the controls
// back into those settings and writes them out. OnInitDialog fetches captions, loads settings and
// binds controls before FillLists, which needs all three. Row i of the item list stands for
// m_ItemTable[i] and entry i of the time combo for kTimeOutputModes[i], both when filling and when
// reading back, so their order must not change in between. The settings are copied to and from the
// controls under m_csSettings.
constexpr const wchar_t* kEventTimeItems[] = {L"RecogEventUTCTime", L"RecogEventLocalTime"};
}

const ui::DialogTemplate& OutputItemDialogTemplate() {
    using K = ui::WindowKind;
    using namespace ui::template_styles;
    constexpr uint32_t kDropList = kShown | ui::CBS_DROPDOWNLIST | ui::WS_VSCROLL;
    // Built on the first call and kept for the life of the process, so the reference given to the
    // CDialog base stays valid.
    static const ui::DialogTemplate tmpl{
        kOutputItemDialogId,
        L"Output Item Setting",
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE,
        Box(0, 0, 406, 294),
        {
            {K::Button, ui::IDOK, L"OK", kShown | ui::BS_DEFPUSHBUTTON, Box(289, 273, 50, 14)},
            {K::Button, ui::IDCANCEL, L"Cancel", kShown, Box(349, 273, 50, 14)},
            {K::Button, kOutputItemItemsGroupId, L"SelRecogItem", ui::WS_VISIBLE | ui::BS_GROUPBOX,
             Box(7, 3, 188, 259)},
            {K::Button, kOutputItemSelectAllId, L"Select All", kShown | ui::BS_AUTOCHECKBOX,
             Box(16, 17, 163, 10)},
            {K::ListView, kOutputItemListId, L"", kList, Box(16, 34, 160, 217)},
            {K::Button, kOutputItemTimeGroupId, L"Normal Time Format", ui::WS_VISIBLE | ui::BS_GROUPBOX,
             Box(197, 4, 202, 125)},
            {K::ComboBox, kOutputItemTimeModeId, L"", kDropList, Box(205, 19, 173, 61)},
            {K::ListView, kOutputItemTimePartsId, L"", kList, Box(206, 39, 172, 80)},
            {K::Button, kOutputItemZoneGroupId, L"Plate Zone Format", ui::WS_VISIBLE | ui::BS_GROUPBOX,
             Box(198, 133, 201, 40)},
            {K::ComboBox, kOutputItemZoneModeId, L"", kDropList, Box(205, 150, 173, 67)},
        }};
    return tmpl;
}

// Inverse of kTimeOutputModes, with two additions: DateMode 1 shares the entries of DateMode 3,
// and pairs outside the table fall back to entry 0. For (2, 1) the row is 2 and the column 1,
// giving entry 5, whose pair is {2, 1} again. The numbers in kEntries are positions in
// kTimeOutputModes, so both tables must change together.
int TimeOutputModeEntry(int32_t dateMode, int32_t timeMode) {
    // Rows: DateMode 0, 1 or 3, 2; columns: TimeMode 0, 1, 3. DateMode 4 and any other select entry 0.
    static const int kEntries[3][3] = {{0, 3, 4}, {2, 7, 8}, {1, 5, 6}};
    int row = -1;
    if (dateMode == 0)
        row = 0;
    else if (dateMode == 1 || dateMode == 3)
        row = 1;
    else if (dateMode == 2)
        row = 2;
    // TimeMode 3 takes column 2, because TimeMode 2 has no column: it gives -1 and so entry 0. The
    // test for negative values has to come before the array is indexed.
    const int column = timeMode == 0 ? 0 : timeMode == 1 ? 1 : timeMode == 3 ? 2 : -1;
    return row < 0 || column < 0 ? 0 : kEntries[row][column];
}

COutputItemCfgDlg::COutputItemCfgDlg(ui::CWnd* parent) : CDialog(OutputItemDialogTemplate(), parent) {
    m_Lang.Load(GetExeDirectory() + L"ExportLogV.xml");
    OnClicked(ui::IDOK, [this] { OnBnClickedOk(); });
    OnClicked(kOutputItemSelectAllId, [this] { OnBnClickedSelectAll(); });
    // A list view reports selection and focus changes with this code too, so the handler works out
    // the box from the rows as they stand instead of reading the message.
    OnNotifyCode(kOutputItemListId, ui::LVN_ITEMCHANGED, [this](ui::NMHDR*) {
        UpdateSelectAllCheck();
        return ui::LRESULT{0};
    });
    OnCommandId(kOutputItemTimeModeId, ui::CBN_SELCHANGE, [this] { OnCbnSelchangeTimeMode(); });
}

COutputItemCfgDlg::~COutputItemCfgDlg() = default;

// Only binds the control objects to their windows. The values travel separately, in FillLists and
// ControlsToSettings.
void COutputItemCfgDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::DDX_Control(pDX, kOutputItemListId, m_ItemList);
    ui::DDX_Control(pDX, kOutputItemTimePartsId, m_TimePartList);
    ui::DDX_Control(pDX, kOutputItemSelectAllId, m_chkSelectAll);
    ui::DDX_Control(pDX, kOutputItemTimeModeId, m_cbTimeMode);
    ui::DDX_Control(pDX, kOutputItemZoneModeId, m_cbPlateZone);
}

bool COutputItemCfgDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetTimeFormatTexts();
    SetDialogTexts();
    LoadAll_ExpFileSettingFromFile();
    UpdateData(false);
    FillLists();
    UpdateSelectAllCheck();
    // Has to follow FillLists, because visibility depends on the combo selection made there.
    ShowTimePartList();
    return true;
}

void COutputItemCfgDlg::SetTimeFormatTexts() {
    m_TimePartCaptions = export_dialogs::TimePartTexts(&m_Lang);
    m_PlateZoneCaptions = export_dialogs::PlateZoneTexts(&m_Lang);
}

void COutputItemCfgDlg::SetDialogTexts() {
    export_dialogs::SetDialogTexts(
        *this, &m_Lang, L"ExportItemSetting", L"Select Export Item",
        {
            {ui::IDOK, L"OK", L"OK"},
            {ui::IDCANCEL, L"Cancel", L"Cancel"},
            {kOutputItemItemsGroupId, L"OutputRecogItemSelect", L"Recognition Item Output Select"},
            {kOutputItemSelectAllId, L"SelectAll", L"Select All"},
            {kOutputItemTimeGroupId, L"EventTimeOutputMode", L"Recognition Time Output Mode"},
            {kOutputItemZoneGroupId, L"PlateRegionOutputMode", L"PlateRegionOutputMode"},
        });
}

void COutputItemCfgDlg::FillLists() {
    const std::wstring heading = CLanguage::GetText(&m_Lang, L"OutputItem", L"Output Item");
    const uint32_t listStyle = ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_CHECKBOXES;

    m_ItemList.SetExtendedStyle(m_ItemList.GetExtendedStyle() | listStyle);
    m_ItemList.InsertDataColumn(0, kDataEditNone, heading, 223, L"");
    m_ItemList.DeleteAllDataRows();
    {
        std::lock_guard hold(m_csSettings);
        // Inserting and checking rows can raise LVN_ITEMCHANGED while the list is half filled. The
        // Select All state is therefore final only after the UpdateSelectAllCheck call that
        // OnInitDialog makes later.
        for (size_t i = 0; i < m_ItemTable.size(); ++i) {
            const int row = m_ItemList.InsertDataRow(static_cast<int>(i), {m_ItemTable[i].caption});
            m_ItemList.SetCheck(row, GetItemEnable(m_ItemTable[i].name) != 0);
        }
    }

    m_TimePartList.SetExtendedStyle(m_TimePartList.GetExtendedStyle() | listStyle);
    m_TimePartList.InsertDataColumn(0, kDataEditNone, heading, 180, L"");
    {
        // The rows show the parts stored for RecogEventLocalTime on behalf of both event-time
        // items. Parts that differ for RecogEventUTCTime are not shown and are replaced on OK.
        std::lock_guard hold(m_csSettings);
        export_dialogs::FillTimePartRows(m_TimePartList, m_TimePartCaptions, m_TimePartMap,
                                         L"RecogEventLocalTime");
    }

    // Each entry shows the current local time, to the second, in the entry's format.
    SYSTEMTIME now = platform::NowLocal();
    now.wMilliseconds = 0;
    CRecogLogItemFormat format;
    format.nOutputStyle = 1;
    // The samples use default part flags, not the stored ones, so the text of entry 0 does not
    // follow the boxes checked in the part list.
    format.SetPartialSel(tagTimeItemOutput_PartialSel{});
    m_cbTimeMode.ResetContent();
    // The combo has no sort style, so entries keep the table's order and a selected index can be
    // used directly on kTimeOutputModes.
    for (const auto& [dateMode, timeMode] : kTimeOutputModes) {
        format.DateMode = dateMode;
        format.TimeMode = timeMode;
        m_cbTimeMode.AddString(format.FormatDateTime(now));
    }
    // With nothing stored, the struct's defaults DateMode 1 and TimeMode 3 apply. They lead to row
    // 1, column 2, so entry 8 is selected.
    tagDateTimeModeSel stored;
    {
        std::lock_guard hold(m_csSettings);
        const auto it = m_DateTimeModes.find(L"RecogEventLocalTime");
        if (it != m_DateTimeModes.end()) stored = it->second;
    }
    m_nTimeModeSel = TimeOutputModeEntry(stored.DateMode, stored.TimeMode);
    m_cbTimeMode.SetCurSel(m_nTimeModeSel);

    m_cbPlateZone.ResetContent();
    for (const std::wstring& caption : m_PlateZoneCaptions) m_cbPlateZone.AddString(caption);
    m_cbPlateZone.SetCurSel(PlateZoneMode);
}

void COutputItemCfgDlg::UpdateSelectAllCheck() {
    // Change notifications may arrive before DoDataExchange has bound both controls.
    if (!m_chkSelectAll.m_hWnd || !m_ItemList.m_hWnd) return;
    m_chkSelectAll.SetCheck(export_dialogs::AllRowsChecked(m_ItemList) ? ui::BST_CHECKED : ui::BST_UNCHECKED);
}

void COutputItemCfgDlg::ShowTimePartList() {
    // The part flags count only in the digit format of entry 0.
    const bool digits = m_cbTimeMode.GetCurSel() == 0;
    m_TimePartList.EnableWindow(digits);
    m_TimePartList.ShowWindow(digits ? ui::SW_SHOW : ui::SW_HIDE);
}

void COutputItemCfgDlg::OnBnClickedSelectAll() {
    // The box is read once, before any row changes. Each changed row can run UpdateSelectAllCheck,
    // which may clear the box while some rows are still unchecked.
    export_dialogs::CheckAllRows(m_ItemList, m_chkSelectAll.GetCheck() == ui::BST_CHECKED);
}

void COutputItemCfgDlg::OnCbnSelchangeTimeMode() {
    m_nTimeModeSel = m_cbTimeMode.GetCurSel();
    ShowTimePartList();
}

// Changes the settings in memory only; OnBnClickedOk writes them afterwards.
void COutputItemCfgDlg::ControlsToSettings() {
    UpdateData(true);
    std::lock_guard hold(m_csSettings);
    // Bounded by both counts, so neither a missing row nor a missing table entry is touched.
    for (int i = 0; i < m_ItemList.GetItemCount() && i < static_cast<int>(m_ItemTable.size()); ++i)
        m_ItemEnable[m_ItemTable[i].name] = m_ItemList.GetCheck(i) ? 1 : 0;
    // The parts count for both time items, also while their list is hidden.
    export_dialogs::SetEventTimeParts(m_TimePartMap, export_dialogs::TimePartsOfRows(m_TimePartList));
    // No selection gives a negative index, which is replaced by entry 0 and so stores the pair {4,
    // 5}. A stored (1, 3) that was shown as entry 8 comes back as {3, 3}.
    const int entry = m_cbTimeMode.GetCurSel();
    const auto& [dateMode, timeMode] = kTimeOutputModes[entry < 0 ? 0 : entry];
    for (const wchar_t* item : kEventTimeItems)
        m_DateTimeModes[item] = tagDateTimeModeSel{dateMode, timeMode};
    PlateZoneMode = m_cbPlateZone.GetCurSel();
}

void COutputItemCfgDlg::OnBnClickedOk() {
    // Must run first, since the write calls below take their values from the members it fills.
    ControlsToSettings();
    WriteAllItemEnablesToFile();
    // The dialog has no control for the message kinds, and ControlsToSettings leaves
    // m_MsgKindExport alone.
    for (int id : {1, 2, 21, 22, 100}) WriteMsgExportToFile(id);
    WriteExportTimeSettings();
    WriteSomeMode_4ExpFileContent_SettingToFile();
    EndDialog(ui::IDOK);
}

}  // namespace lanekeeper
