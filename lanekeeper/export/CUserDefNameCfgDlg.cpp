// The file name dialog (see CUserDefNameCfgDlg.h).
#include "lanekeeper/export/CUserDefNameCfgDlg.h"

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/time.h"

namespace lanekeeper {

namespace ui = platform::ui;
using export_dialogs::Box;

namespace {
// Lets the operator edit the rules of an export file name and see the resulting name at once.
// Opening loads the stored rules, copies them into the controls and draws a first preview. From
// then on a control event leads to UpdatePreview, which reads all controls back into the inherited
// settings, builds a name for the fixed sample record and shows it. The inherited settings are
// thus a working copy shared by loading, preview and saving, guarded by m_cs. They reach the
// settings file only through OK.
constexpr ui::UINT kUnnamedId = 0xFFFF;
// The two items whose time parts can be chosen. Loading and saving both loop over this array, so
// an item added here is read and written alike.
constexpr const wchar_t* kEventTimeItems[] = {L"RecogEventUTCTime", L"RecogEventLocalTime"};
}  // namespace

const ui::DialogTemplate& FileNameDialogTemplate() {
    using K = ui::WindowKind;
    using namespace ui::template_styles;
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid for the dialog base. Box takes width and height, not corners: OK at 325, 291 with size
    // 50 by 14 ends at 375, 305. The combo box's height of 38 includes its drop-down part. The
    // untitled frame has kUnnamedId because no code addresses it.
    static const ui::DialogTemplate tmpl{
        kFileNameDialogId,
        L"File Name Setting",
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE,
        Box(0, 0, 441, 312),
        {
            {K::Button, ui::IDOK, L"OK", kShown | ui::BS_DEFPUSHBUTTON, Box(325, 291, 50, 14)},
            {K::Button, ui::IDCANCEL, L"Cancel", kShown, Box(384, 291, 50, 14)},
            {K::Button, kUnnamedId, L"", kGroup, Box(7, 3, 237, 256)},
            {K::ListView, kFileNameItemListId, L"", kList, Box(12, 13, 226, 233)},
            {K::Button, kFileNameTimeGroupId, L"Time Format", kGroup, Box(248, 3, 186, 86)},
            {K::ListView, kFileNameTimePartsId, L"", kList, Box(258, 15, 150, 66)},
            {K::Button, kFileNameZoneGroupId, L"Plate Zone Format", kGroup, Box(248, 96, 186, 39)},
            {K::ComboBox, kFileNameZoneModeId, L"", kShown | ui::CBS_DROPDOWNLIST | ui::WS_VSCROLL,
             Box(258, 112, 152, 38)},
            {K::Button, kFileNameAuxGroupId, L"Auxiliary Infomation", kGroup, Box(247, 143, 187, 117)},
            {K::Button, kFileNamePrefixCheckId, L"Prefix", kCheck, Box(258, 157, 135, 10)},
            {K::Edit, kFileNamePrefixId, L"", kEdit, Box(259, 171, 134, 14)},
            {K::Button, kFileNameSeparationCheckId, L"Separation", kCheck, Box(258, 189, 134, 10)},
            {K::Edit, kFileNameSeparationId, L"", kEdit, Box(259, 203, 134, 14)},
            {K::Button, kFileNameSuffixCheckId, L"Suffix", kCheck, Box(258, 221, 133, 10)},
            {K::Edit, kFileNameSuffixId, L"", kEdit, Box(260, 235, 134, 14)},
            {K::Static, kFileNamePreviewLabelId, L"Preview", ui::WS_VISIBLE, Box(7, 269, 66, 20)},
            {K::Edit, kFileNamePreviewId, L"", kEdit, Box(77, 269, 347, 14)},
        }};
    return tmpl;
}

Recognition_Log FileNameSampleRecord(const SYSTEMTIME& local, const SYSTEMTIME& utc) {
    Recognition_Log log;
    // The two plates differ in one character, so the preview shows which of the two plate items is
    // switched on.
    SetRecordText(log.RecogPlateID, L"VYR789");
    SetRecordText(log.MatchPlateID, L"VYR689");
    log.PlateIDZone[0] = 555;
    log.PlateIDZone[1] = 322;
    log.PlateIDZone[2] = 715;
    log.PlateIDZone[3] = 469;
    // Gives the six rates falling values, 99 down to 94, so each position can be told apart.
    for (int i = 0; i < 6; ++i) log.PlateIDRecogRate[i] = 99 - i;
    log.MessageID = 21;
    log.RecogCamID = 3;
    log.LaneID = 1;
    log.LaneDirection = 0;
    log.RecogFKLocalCamID = 0;
    log.RecogEventLocalTime = local;
    log.RecogEventUTCTime = utc;
    return log;
}

// The sample's times are taken once here, so the preview changes with the operator's choices and
// not with the clock. The handlers are also registered here, before any window exists, and
// UpdatePreview ignores events until OnInitDialog has finished.
CUserDefNameCfgDlg::CUserDefNameCfgDlg(ui::CWnd* parent)
    : CDialog(FileNameDialogTemplate(), parent),
      m_SampleLog(FileNameSampleRecord(platform::NowLocal(), platform::NowUtc())) {
    m_Lang.Load(GetExeDirectory() + L"ExportLogV.xml");
    OnClicked(ui::IDOK, [this] { OnBnClickedOk(); });
    // The notification's details are not needed, because every refresh rereads all the controls.
    for (ui::UINT list : {kFileNameItemListId, kFileNameTimePartsId})
        OnNotifyCode(list, ui::LVN_ITEMCHANGED, [this](ui::NMHDR*) {
            UpdatePreview();
            return ui::LRESULT{0};
        });
    // The prefix and separation boxes refresh the preview when they lose the focus, the suffix box when
    // it gains it.
    OnCommandId(kFileNameZoneModeId, ui::CBN_SELCHANGE, [this] { UpdatePreview(); });
    for (ui::UINT check : {kFileNamePrefixCheckId, kFileNameSeparationCheckId, kFileNameSuffixCheckId})
        OnClicked(check, [this] { UpdatePreview(); });
    OnCommandId(kFileNamePrefixId, ui::EN_KILLFOCUS, [this] { UpdatePreview(); });
    OnCommandId(kFileNameSeparationId, ui::EN_KILLFOCUS, [this] { UpdatePreview(); });
    OnCommandId(kFileNameSuffixId, ui::EN_SETFOCUS, [this] { UpdatePreview(); });
}

CUserDefNameCfgDlg::~CUserDefNameCfgDlg() = default;

// Runs in both directions: UpdateData(true) copies the edit texts into the strings,
// UpdateData(false) copies the strings into the edits. Any string changed in code therefore needs
// UpdateData(false) before it shows.
void CUserDefNameCfgDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::DDX_Control(pDX, kFileNameItemListId, m_ItemList);
    ui::DDX_Control(pDX, kFileNameTimePartsId, m_TimePartList);
    ui::DDX_Control(pDX, kFileNamePrefixCheckId, m_chkPrefix);
    ui::DDX_Control(pDX, kFileNameSeparationCheckId, m_chkSeparation);
    ui::DDX_Control(pDX, kFileNameSuffixCheckId, m_chkSuffix);
    ui::DDX_Control(pDX, kFileNameZoneModeId, m_cbPlateZone);
    ui::DDX_Text(pDX, kFileNamePrefixId, m_strPrefix);
    ui::DDX_Text(pDX, kFileNameSeparationId, m_strSeparation);
    ui::DDX_Text(pDX, kFileNameSuffixId, m_strSuffix);
    ui::DDX_Text(pDX, kFileNamePreviewId, m_strPreview);
}

// The order matters. The base call comes first because it attaches the control members, the
// captions must be there before FillLists uses them, and the settings must be loaded before they
// are copied into the controls.
bool CUserDefNameCfgDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetTimeFormatTexts();
    SetDialogTexts();
    LoadGeneralExpFileSettingFromFile();
    LoadAll_ExpFileSettingFromFile();
    for (const wchar_t* item : kEventTimeItems) ReadExportTimeEnFromFile(item);
    for (const std::wstring& item : AllItemNames()) DebugRecogItemInMap(item);
    AuxSettingsToControls();
    FillLists();
    // Set only after all controls hold the loaded settings. Checking rows in FillLists can raise
    // LVN_ITEMCHANGED, and a refresh at that point would overwrite loaded settings with those of
    // half-filled controls.
    m_bInitialized = true;
    UpdatePreview();
    return true;
}

void CUserDefNameCfgDlg::SetTimeFormatTexts() {
    m_TimePartCaptions = export_dialogs::TimePartTexts(&m_Lang);
    m_PlateZoneCaptions = export_dialogs::PlateZoneTexts(&m_Lang);
}

void CUserDefNameCfgDlg::SetDialogTexts() {
    // The defaults given here replace the template's texts even when the language has none: the
    // time group then reads "Recognition Time Output Mode" instead of "Time Format".
    export_dialogs::SetDialogTexts(
        *this, &m_Lang, L"DuplicationFileNameSetting", L"File Name Setting",
        {
            {ui::IDOK, L"OK", L"OK"},
            {ui::IDCANCEL, L"Cancel", L"Cancel"},
            {kFileNameTimeGroupId, L"EventTimeOutputMode", L"Recognition Time Output Mode"},
            {kFileNameZoneGroupId, L"PlateRegionOutputMode", L"PlateRegionOutputMode"},
            {kFileNameAuxGroupId, L"AuxiliaryInfomationSetting", L"Auxiliary Information Setting"},
            {kFileNamePrefixCheckId, L"TXT_RS232_CAPTION3_B", L"Prefix"},
            {kFileNameSeparationCheckId, L"TXT_RS232_CAPTION3_D", L"Separation"},
            {kFileNameSuffixCheckId, L"TXT_RS232_CAPTION3_F", L"Suffix"},
            {kFileNamePreviewLabelId, L"Preview", L"Preview"},
        });
}

void CUserDefNameCfgDlg::AuxSettingsToControls() {
    {
        std::lock_guard hold(m_cs);
        m_chkPrefix.SetCheck(EnPrefix != 0 ? ui::BST_CHECKED : ui::BST_UNCHECKED);
        m_strPrefix = PrefixContent;
        m_chkSeparation.SetCheck(EnSeparation != 0 ? ui::BST_CHECKED : ui::BST_UNCHECKED);
        m_strSeparation = SeparationContent;
        m_chkSuffix.SetCheck(EnSuffix != 0 ? ui::BST_CHECKED : ui::BST_UNCHECKED);
        m_strSuffix = SuffixContent;
    }
    // Pushes the three strings into their edits. Without it the first preview's UpdateData(true)
    // would read empty boxes and lose the loaded texts.
    UpdateData(false);
}

void CUserDefNameCfgDlg::FillLists() {
    const std::wstring itemHeading = CLanguage::GetText(&m_Lang, L"OutputItem", L"Output Item");
    const uint32_t listStyle = ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_CHECKBOXES;

    // The sample column keeps one format whatever the dialog's choices are.
    CRecogLogItemFormat sample;
    // Uses a separate formatter, so the sample values do not follow the settings being edited.
    sample.nOutputStyle = 0;
    sample.nFileNameTimeMode = 0;
    sample.SetPartialSel(tagTimeItemOutput_PartialSel{});
    sample.PlateZoneMode = 0;

    m_ItemList.SetExtendedStyle(m_ItemList.GetExtendedStyle() | listStyle);
    m_ItemList.InsertDataColumn(0, kDataEditNone, itemHeading, 210, L"");
    m_ItemList.InsertDataColumn(1, kDataEditNone,
                                CLanguage::GetText(&m_Lang, L"SampleValue", L"Sample Value"), 170, L"");
    m_ItemList.DeleteAllDataRows();
    {
        std::lock_guard hold(m_cs);
        // Rows go in by table order, and ControlsToSettings relies on row i being m_ItemTable[i].
        // Sorting the list would assign the check marks to the wrong items.
        for (size_t i = 0; i < m_ItemTable.size(); ++i) {
            const UserDefFileNameItem& item = m_ItemTable[i];
            const int row = m_ItemList.InsertDataRow(
                static_cast<int>(i), {item.caption, sample.FormatItem(item.name, m_SampleLog)});
            m_ItemList.SetCheck(row, GetItemEnable(item.name) != 0);
        }
    }

    m_TimePartList.SetExtendedStyle(m_TimePartList.GetExtendedStyle() | listStyle);
    m_TimePartList.InsertDataColumn(0, kDataEditNone, itemHeading, 180, L"");
    {
        std::lock_guard hold(m_cs);
        // One list stands for both event-time items. It shows the parts of the local time, and
        // ControlsToSettings later gives the checked parts to the UTC item as well.
        export_dialogs::FillTimePartRows(m_TimePartList, m_TimePartCaptions, m_TimePartMap,
                                         L"RecogEventLocalTime");
    }

    m_cbPlateZone.ResetContent();
    for (const std::wstring& caption : m_PlateZoneCaptions) m_cbPlateZone.AddString(caption);
    // The selection index is the mode itself, 0 for width and height and 1 for the corners, so the
    // captions must be added in that order.
    m_cbPlateZone.SetCurSel(PlateZoneMode);
}

// Settings are taken from the controls first, so the final UpdateData(false) writes back the
// operator's own texts along with the new name. Anything typed into the preview box is replaced.
void CUserDefNameCfgDlg::UpdatePreview() {
    if (!m_bInitialized) return;
    ControlsToSettings();
    m_strPreview = BuildFileName(m_SampleLog, tagRegistered_Info_inner{});
    UpdateData(false);
}

void CUserDefNameCfgDlg::ControlsToSettings() {
    // Must come before the string members are read below, as they otherwise hold the texts of the
    // previous exchange.
    UpdateData(true);
    std::lock_guard hold(m_cs);
    // Bounded by both the list and the table. Items that have no row keep the enable value that
    // was loaded.
    for (int i = 0; i < m_ItemList.GetItemCount() && i < static_cast<int>(m_ItemTable.size()); ++i)
        m_ItemEnable[m_ItemTable[i].name] = m_ItemList.GetCheck(i) ? 1 : 0;
    export_dialogs::SetEventTimeParts(m_TimePartMap, export_dialogs::TimePartsOfRows(m_TimePartList));
    PlateZoneMode = m_cbPlateZone.GetCurSel();
    EnPrefix = m_chkPrefix.GetCheck() == ui::BST_CHECKED ? 1 : 0;
    PrefixContent = m_strPrefix;
    EnSeparation = m_chkSeparation.GetCheck() == ui::BST_CHECKED ? 1 : 0;
    SeparationContent = m_strSeparation;
    EnSuffix = m_chkSuffix.GetCheck() == ui::BST_CHECKED ? 1 : 0;
    SuffixContent = m_strSuffix;
}

void CUserDefNameCfgDlg::OnBnClickedOk() {
    // Reads the controls once more, since the last edit may not have caused a refresh: text typed
    // into the suffix box, for example, raises none when OK is chosen with the Enter key.
    ControlsToSettings();
    WriteGeneralExpFileSettingToFile();
    WriteAllItemEnablesToFile();
    for (const wchar_t* item : kEventTimeItems) WriteExportTimeEnToFile(item);
    EndDialog(ui::IDOK);
}

}  // namespace lanekeeper
