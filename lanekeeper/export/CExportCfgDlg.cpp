// The export configuration dialog and its image-folder page (see CExportCfgDlg.h).
#include "lanekeeper/export/CExportCfgDlg.h"

#include <algorithm>
#include <climits>

#include "lanekeeper/export/COutputItemCfgDlg.h"
#include "lanekeeper/export/CRS232EditDlg.h"
#include "lanekeeper/export/CUserDefNameCfgDlg.h"
#include "lanekeeper/shell/CDirDialog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ipc/port_config_dialog.h"
#include "platform/kobj/kobj.h"
#include "platform/ui/metrics.h"
#include "platform/ui/platform_dialogs.h"

namespace lanekeeper {

using export_dialogs::Box;

namespace {

constexpr wchar_t kApplicationName[] = L"Lanekeeper";
constexpr int kButtonGap = 10;  // between the tab control and OK and Cancel below it
constexpr ui::UINT kUnnamedId = 0xFFFF;
// The serial page's controls, which share the file page's area.
constexpr ui::UINT kSerialPage[] = {kExpRS232EnableId, kExpRS232GroupId, kExpPortLabelId, kExpPortId,
                                    kExpPortSetupId,   kExpItemGroupId,  kExpItemListId,  kExpSelectAllId,
                                    kExpTimeGroupId,   kExpTimePartsId,  kExpAuxGroupId,  kExpAuxListId};
// The serial page without its enabling check box. OnInitDialog moves these controls up towards
// that box and EnableRS232Controls greys them; the box stays out of both, as it is the fixed point
// of the move and must stay clickable to switch the page on again.
constexpr ui::UINT kSerialPageMoved[] = {kExpRS232GroupId, kExpPortLabelId, kExpPortId,      kExpPortSetupId,
                                         kExpItemGroupId,  kExpItemListId,  kExpSelectAllId, kExpTimeGroupId,
                                         kExpTimePartsId,  kExpAuxGroupId,  kExpAuxListId};
// The recycle controls have their own list below, so showing the file page does not bring them up.
constexpr ui::UINT kFilePage[] = {
    kExpFileEnableId,     kExpPathLabelId,       kExpPathId,        kExpBrowseId,    kExpExtensionLabelId,
    kExpExtensionId,      kExpContentLabelId,    kExpItemSettingId, kExpAppendId,    kExpNameGroupId,
    kExpFixedNameRadioId, kExpUserDefineRadioId, kExpFixedNameId,   kExpDefineNameId};
constexpr ui::UINT kRecyclePage[] = {kExpRecycleId, kExpRecycleLabelId, kExpRecycleSizeId, kExpRecycleUnitId};

// Starting value of m_PortSettings, and what OnBnClickedComPortSetup falls back to when the stored
// settings do not validate.
constexpr SerialPortSettings kDefaultPort{};

// Clamps instead of wrapping, so a typed number outside the int range ends at the nearest limit:
// 3000000000 becomes 2147483647.
int ToInt(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// The message's "%d" replaced by the number; a translated text is never used as a format.
std::wstring WithNumber(std::wstring text, int number) {
    // Replaces the first "%d"; a translation without one comes back unchanged. "Cannot detect the
    // COM%d port." with 3 gives "Cannot detect the COM3 port."
    const size_t at = text.find(L"%d");
    if (at != std::wstring::npos) text.replace(at, 2, std::to_wstring(number));
    return text;
}

}  // namespace

// Sets an auto-reset event by name and lets go of it at once. True means that the event could be
// created or opened and was set, not that some process was waiting on it.
bool SignalNamedEvent(const char* name) {
    platform::NamedEvent ev = platform::NamedEvent::CreateOrOpen(name, platform::EventReset::Auto, false,
                                                                 platform::ObjectAccess::AllUsers);
    // Without a valid event there is nothing to set; OnOK logs this result, while the other
    // callers go on without looking at it.
    if (!ev) return false;
    ev.Set();
    ev.Close();
    return true;
}

const ui::DialogTemplate& ExportCfgDialogTemplate() {
    using K = ui::WindowKind;
    using namespace ui::template_styles;
    // Built once, at the first call, and kept for the life of the process, so the returned
    // reference stays valid. Many values are provisional: SetDialogTexts replaces most captions,
    // and OnInitDialog moves the tab control, OK, Cancel and the serial page's controls.
    static const ui::DialogTemplate tmpl{
        kExportCfgDialogId,
        L"Export Setting",
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE,
        Box(0, 0, 459, 446),
        {
            {K::Tab, kExpTabId, L"", kShown, Box(105, 7, 50, 30)},
            {K::Button, ui::IDOK, L"OK", kShown | ui::BS_DEFPUSHBUTTON, Box(321, 302, 50, 14)},
            {K::Button, ui::IDCANCEL, L"Cancel", kShown, Box(378, 302, 50, 14)},
            {K::Button, kExpFileEnableId, L" Enable Export to File", kCheck, Box(19, 35, 325, 10)},
            {K::Static, kExpPathLabelId, L"Path", ui::WS_VISIBLE, Box(19, 61, 314, 8)},
            {K::Edit, kExpPathId, L"", kEdit, Box(19, 76, 313, 14)},
            {K::Button, kExpBrowseId, L"...", kShown, Box(342, 76, 23, 13)},
            {K::Static, kExpExtensionLabelId, L"Extension File Name", ui::WS_VISIBLE, Box(19, 102, 138, 10)},
            {K::Edit, kExpExtensionId, L"", kEdit, Box(19, 117, 50, 14)},
            {K::Static, kExpContentLabelId, L"Export Content", ui::WS_VISIBLE, Box(19, 137, 139, 10)},
            {K::Button, kExpItemSettingId, L"Export Item Setting", kShown, Box(18, 150, 146, 14)},
            {K::Button, kExpAppendId, L"Append Data to File End", kCheck, Box(19, 168, 149, 20)},
            {K::Button, kExpNameGroupId, L"File Name Setting", kGroup, Box(170, 102, 137, 83)},
            {K::Button, kExpFixedNameRadioId, L"Fixed File Name", kRadio | ui::WS_GROUP,
             Box(178, 116, 125, 10)},
            {K::Button, kExpUserDefineRadioId, L"User Define", kRadio, Box(178, 150, 124, 10)},
            {K::Edit, kExpFixedNameId, L"", kEdit, Box(178, 130, 75, 14)},
            {K::Button, kExpDefineNameId, L"Define File Name", kShown, Box(178, 162, 115, 14)},
            {K::Button, kExpRecycleId, L"Enable Recycle", kCheck, Box(313, 103, 115, 10)},
            {K::Static, kExpRecycleLabelId, L"Recycle Size", ui::WS_VISIBLE, Box(313, 116, 41, 8)},
            {K::Edit, kExpRecycleSizeId, L"", kEdit, Box(313, 129, 40, 14)},
            {K::Static, kExpRecycleUnitId, L"GB", ui::WS_VISIBLE, Box(366, 131, 11, 8)},
            {K::Button, kExpRS232EnableId, L"Enable Exporet to RS232", kCheck, Box(17, 27, 320, 10)},
            {K::Button, kExpRS232GroupId, L"RS232 Setup", kGroup, Box(17, 206, 407, 233)},
            {K::Static, kExpPortLabelId, L"Select Com Port", ui::WS_VISIBLE, Box(27, 217, 110, 16)},
            {K::ComboBox, kExpPortId, L"", kShown | ui::CBS_DROPDOWNLIST | ui::WS_VSCROLL,
             Box(140, 217, 122, 53)},
            {K::Button, kExpPortSetupId, L"", kShown, Box(271, 216, 17, 14)},
            {K::Button, kExpItemGroupId, L"Sel Recog Item", kGroup, Box(25, 234, 205, 197)},
            // Wide enough for both its columns (170 and 125 pixels) in the dialog font, up to its frame.
            {K::ListView, kExpItemListId, L"", kList, Box(34, 260, 194, 163)},
            {K::Button, kExpSelectAllId, L"Select All", kCheck, Box(34, 247, 189, 10)},
            {K::Button, kExpTimeGroupId, L"Time Format", kGroup, Box(239, 234, 175, 79)},
            {K::ListView, kExpTimePartsId, L"", kList, Box(248, 248, 157, 58)},
            {K::Button, kExpAuxGroupId, L"Auxiliary Setting", kGroup, Box(239, 323, 175, 79)},
            {K::ListView, kExpAuxListId, L"", kList, Box(248, 337, 157, 58)},
        }};
    return tmpl;
}

const ui::DialogTemplate& ImageFolderPageTemplate() {
    using K = ui::WindowKind;
    // OK and Cancel carry no WS_VISIBLE style, so the page shows neither button; the export
    // dialog's own OK stores the page's value.
    static const ui::DialogTemplate tmpl{
        kImageFolderPageId,
        L"",
        ui::WS_CHILD | ui::DS_CONTROL,
        Box(0, 0, 530, 285),
        {
            {K::Button, ui::IDOK, L"OK", ui::BS_DEFPUSHBUTTON, Box(400, 260, 50, 14)},
            {K::Button, ui::IDCANCEL, L"Cancel", ui::BS_PUSHBUTTON, Box(460, 260, 50, 14)},
            // Narrower than its page: the frame, the edit and the button fit the page area in this
            // dialog font.
            {K::Button, kImageFrameId, L"", ui::WS_VISIBLE | ui::BS_GROUPBOX, Box(10, 10, 460, 60)},
            {K::Static, kImageLabelId, L"Static", ui::WS_VISIBLE, Box(20, 22, 300, 10)},
            {K::Edit, kImageRootId, L"", ui::WS_VISIBLE | ui::WS_TABSTOP | ui::WS_BORDER | ui::ES_AUTOHSCROLL,
             Box(20, 38, 360, 14)},
            {K::Button, kImageSelectId, L"open", ui::WS_VISIBLE | ui::WS_TABSTOP, Box(390, 38, 60, 14)},
        }};
    return tmpl;
}

// ---- the image-folder page ----

CDlgGeneralTab::CDlgGeneralTab(CLanguage* language)
    : CDialog(ImageFolderPageTemplate()), m_pLanguage(language) {
    OnClicked(kImageSelectId, [this] { OnBnClickedSelect(); });
}

bool CDlgGeneralTab::OnInitDialog() {
    CDialog::OnInitDialog();
    // Without the language file both captions stay empty.
    SetDlgItemText(kImageLabelId,
                   m_pLanguage ? m_pLanguage->GetTextLocked(L"IDS_PATH_FOR_IMAGE_FILES") : L"");
    // GetTextLocked is called on the object itself, hence the null test here; the export dialog
    // passes the address of its own m_Lang, which must outlive the page.
    SetDlgItemText(kImageSelectId, m_pLanguage ? m_pLanguage->GetTextLocked(L"IDS_SELECT") : L"");
    // The export dialog creates the page before it has read the picture root, so it sets both the
    // member and this edit again afterwards.
    SetDlgItemText(kImageRootId, m_strImageRoot);
    return true;
}

// Takes a new picture root from the folder chooser. The value stays in this page until
// CExportCfgDlg::OnOK finds m_bChanged set and writes it to the settings file.
void CDlgGeneralTab::OnBnClickedSelect() {
    std::wstring folder;
    // A cancelled chooser and an empty result both leave the old root and the changed mark as they
    // were.
    if (!ui::BrowseForFolder(nullptr, L"", folder) || folder.empty()) return;
    m_strImageRoot = folder;
    SetDlgItemText(kImageRootId, m_strImageRoot);
    // Set for a pick of the same folder too, as the paths are not compared; OnOK then signals the
    // restart event.
    m_bChanged = 1;
}

// ---- the export dialog ----

CExportCfgDlg::CExportCfgDlg(ui::CWnd* parent) : CDialog(ExportCfgDialogTemplate(), parent) {
    // Loaded first because the menu text below is already looked up in it. The file name is
    // appended directly, so m_ExeDir has to end with a separator.
    m_Lang.Load(m_ExeDir + L"ExportLogV.xml");
    m_PortSettings = kDefaultPort;
    // The names and captions run in parallel: row i of the item list stands for
    // m_RS232ItemNames[i], and saving and the right-click menu rely on that index.
    m_Exp232.CopyItemLists(m_RS232ItemNames, m_RS232ItemCaptions);
    auto popup = std::make_shared<ui::CMenu>();
    popup->AppendMenu(ui::MF_STRING, kEditUserNameCommand, CLanguage::GetText(&m_Lang, L"Modify", L"edit"));
    // The popup is entry 0 of m_Menu, which is where OnNMRClickRS232Items looks for it.
    m_Menu.AppendPopup(L"", popup);

    OnNotifyCode(kExpTabId, ui::TCN_SELCHANGE, [this](ui::NMHDR*) {
        OnTcnSelchangeTab();
        return ui::LRESULT{0};
    });
    OnClicked(kExpFileEnableId, [this] { OnBnClickedEnableFile(); });
    // Shares the file check box's handler because EnableFileControls also reads the recycle box,
    // to decide on the size edit.
    OnClicked(kExpRecycleId, [this] { OnBnClickedEnableFile(); });
    OnClicked(kExpBrowseId, [this] { OnBnClickedBrowsePath(); });
    OnClicked(kExpItemSettingId, [this] { OnBnClickedExportItemSetting(); });
    OnClicked(kExpDefineNameId, [this] { OnBnClickedDefineFileName(); });
    // The mode is 2 for the fixed name and 1 for the user-defined one. It is set before
    // EnableFileControls runs, since that call picks the name control to enable from it.
    OnClicked(kExpFixedNameRadioId, [this] {
        m_nFileNameMode = 2;
        EnableFileControls(m_chkFile.GetCheck() == ui::BST_CHECKED);
    });
    OnClicked(kExpUserDefineRadioId, [this] {
        m_nFileNameMode = 1;
        EnableFileControls(m_chkFile.GetCheck() == ui::BST_CHECKED);
    });
    OnClicked(kExpPortSetupId, [this] { OnBnClickedComPortSetup(); });
    OnClicked(kExpSelectAllId, [this] { OnBnClickedSelectAll(); });
    // Changes what can be used on the page at once; the setting itself is taken from the check box
    // in ControlsToRS232Settings.
    OnClicked(kExpRS232EnableId, [this] { EnableRS232Controls(m_chkRS232.GetCheck() == ui::BST_CHECKED); });
    // Keeps "Select All" in step when single rows are checked or unchecked.
    OnNotifyCode(kExpItemListId, ui::LVN_ITEMCHANGED, [this](ui::NMHDR*) {
        UpdateSelectAllCheck();
        return ui::LRESULT{0};
    });
    OnNotifyCode(kExpItemListId, ui::NM_RCLICK, [this](ui::NMHDR* header) {
        OnNMRClickRS232Items(reinterpret_cast<const ui::NMITEMACTIVATE*>(header));
        return ui::LRESULT{0};
    });
    // Entry 0 is COM 1, so the port is the index plus one: entry 4 gives port 5. With no entry
    // selected the port stays as it is.
    OnCommandId(kExpPortId, ui::CBN_SELCHANGE, [this] {
        const int sel = m_cbPort.GetCurSel();
        if (sel >= 0) m_PortSettings.nPort = sel + 1;
    });
    // A menu command arrives with notification code 0, so this catches the choice made in the
    // popup of OnNMRClickRS232Items.
    OnCommandId(kEditUserNameCommand, 0, [this] { OnEditUserName(); });
}

CExportCfgDlg::~CExportCfgDlg() = default;

// Binds the control members to their windows and ties four strings to their edits. The strings
// move only on UpdateData: true reads the edits into them, false writes them out, so code that
// sets a string must follow with UpdateData(false) or SetDlgItemText.
void CExportCfgDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::DDX_Control(pDX, kExpTabId, m_Tab);
    ui::DDX_Control(pDX, kExpPortSetupId, m_btnPortSetup);
    ui::DDX_Control(pDX, kExpRS232EnableId, m_chkRS232);
    ui::DDX_Control(pDX, kExpPortId, m_cbPort);
    ui::DDX_Control(pDX, kExpSelectAllId, m_chkSelectAll);
    ui::DDX_Control(pDX, kExpItemListId, m_ItemList);
    ui::DDX_Control(pDX, kExpTimePartsId, m_TimePartList);
    ui::DDX_Control(pDX, kExpAuxListId, m_AuxList);
    ui::DDX_Control(pDX, kExpFileEnableId, m_chkFile);
    ui::DDX_Control(pDX, kExpAppendId, m_chkAppend);
    ui::DDX_Control(pDX, kExpFixedNameRadioId, m_rdFixedName);
    ui::DDX_Control(pDX, kExpUserDefineRadioId, m_rdUserDefine);
    ui::DDX_Control(pDX, kExpRecycleId, m_chkRecycle);
    ui::DDX_Text(pDX, kExpPathId, m_strExportPath);
    ui::DDX_Text(pDX, kExpExtensionId, m_strExtension);
    ui::DDX_Text(pDX, kExpFixedNameId, m_strFixedName);
    ui::DDX_Text(pDX, kExpRecycleSizeId, m_strRecycleSize);
}

bool CExportCfgDlg::OnInitDialog() {
    // Comes first, as the code below uses the control members that DoDataExchange binds.
    CDialog::OnInitDialog();
    // The image-folder page is made with the dialog's window.
    m_pGeneralTab = std::make_unique<CDlgGeneralTab>(&m_Lang);
    // Needs the dialog's window as parent; OnDestroy takes the page down again.
    m_pGeneralTab->Create(this);

    const int left = (ui::GetSystemMetrics(ui::SM_CXSCREEN) - m_nWorkWidth) / 2;
    const int top = (ui::GetSystemMetrics(ui::SM_CYSCREEN) - m_nWorkHeight) / 2;
    // The 40 pixels added to the height make room for OK and Cancel, which are placed below the
    // tab control further down.
    ui::SetWindowPos(m_hWnd, nullptr, left, top, m_nWorkWidth, m_nWorkHeight + 40, ui::SWP_NOZORDER);

    // These captions have to be there before RS232SettingsToControls, which fills the list rows
    // from them.
    m_TimePartCaptions = export_dialogs::TimePartTexts(&m_Lang);
    m_AuxCaptions = {CLanguage::GetText(&m_Lang, L"TXT_RS232_CAPTION3_B", L"Prefix"),
                     CLanguage::GetText(&m_Lang, L"TXT_RS232_CAPTION3_D", L"Separation"),
                     CLanguage::GetText(&m_Lang, L"TXT_RS232_CAPTION3_F", L"Suffix")};
    m_strPortError = CLanguage::GetText(&m_Lang, L"MSG_COM_DETECT_FAIL", L"Cannot detect the COM%d port.");
    SetDialogTexts();

    // The serial page takes the area of the file page, its frame below the check box that enables it.
    const int serialUp = ui::GetWindowRect(GetDlgItem(kExpRS232GroupId)).top -
                         ui::GetWindowRect(GetDlgItem(kExpRS232EnableId)).bottom - 1;
    // All move by the same distance, which keeps their layout. The frame ends one pixel below the
    // check box: with the box's bottom at 60 and the frame's top at 300, serialUp is 239 and the
    // new top is 61.
    for (ui::UINT id : kSerialPageMoved) {
        ui::RECT r = ui::GetWindowRect(GetDlgItem(id));
        ui::MoveWindow(GetDlgItem(id), {r.left - 2, r.top - serialUp, r.right - 2, r.bottom - serialUp});
    }

    // Both loads must come before the two calls that copy settings into controls, or the dialog
    // would show, and OK would save, values that are not those of the files.
    LoadAll_ExpFileSettingFromFile();
    m_Exp232.LoadAll232SettingFromFile();
    m_pGeneralTab->m_strImageRoot = ReadImageDataPath();
    // Set by hand because the page's own OnInitDialog ran before the root was known.
    m_pGeneralTab->SetDlgItemText(kImageRootId, m_pGeneralTab->m_strImageRoot);

    // Runs before ShowTabPage; hiding a page later does not touch the values its controls hold.
    FileSettingsToControls();
    RS232SettingsToControls();

    m_Tab.DeleteAllItems();
    m_Tab.InsertItem(0, CLanguage::GetText(&m_Lang, L"TXT_EXPORT_ITEM_1", L"Export through RS232"));
    m_Tab.InsertItem(1, CLanguage::GetText(&m_Lang, L"TXT_EXPORT_ITEM_2", L"Export to File"));
    // Decides which tabs exist, so it comes before the third caption is inserted.
    LoadLaneface();
    // Without the library there are three tabs and "other" sits at index 2; with it "other" moves
    // to index 3. OnTcnSelchangeTab turns the tab index back into a page number.
    if (!m_Laneface.IsLoaded()) {
        m_Tab.InsertItem(2, CLanguage::GetText(&m_Lang, L"IDS_OTHER", L"other"));
    } else {
        m_Tab.InsertItem(2, CLanguage::GetText(&m_Lang, L"IDS_LPR_LOCAL_SETTING", L"LPR Local Settings"));
        m_Tab.InsertItem(3, CLanguage::GetText(&m_Lang, L"IDS_OTHER", L"other"));
    }
    m_Tab.SetCurSel(0);
    // For a work size of 700 by 500 this gives left 15, top 15, right 680 and bottom 457. The
    // buttons and the page area below are measured from it, so it has to be in place first.
    m_Tab.MoveWindow({15, 15, 15 + m_nWorkWidth - 35, 15 + m_nWorkHeight - 58});
    // OK and Cancel go below the tab control: in this dialog font their template places lie in its page
    // area, where a page shown over them would take their clicks.
    for (const ui::UINT id : {ui::IDOK, ui::IDCANCEL}) {
        const ui::RECT button = ui::GetWindowRect(GetDlgItem(id));
        const int top = m_Tab.GetWindowRect().bottom + kButtonGap;
        ui::MoveWindow(GetDlgItem(id), {button.left, top, button.right, top + button.Height()});
    }

    m_btnPortSetup.SetShade(ui::CShadeButtonST::SHS_DIAGSHADE);
    m_btnPortSetup.SetShade(ui::CShadeButtonST::SHS_SOFTBUMP);
    m_btnPortSetup.SetIcon(kPortSetupIcon);
    m_btnPortSetup.SetColor(ui::CShadeButtonST::BTNST_COLOR_FG_IN, ui::RGB(0, 0, 255));
    m_btnPortSetup.Invalidate();

    const ui::RECT tab = m_Tab.GetWindowRect();
    ui::RECT header{};
    // The item rectangle is relative to the tab control, hence the sum with tab.top below. It
    // needs a first tab, so the items are inserted before this.
    m_Tab.GetItemRect(0, header);
    const ui::RECT page{tab.left + 1, tab.top + header.bottom + 1, tab.right - 3, tab.bottom - 3};
    // The page area starts under the row of tabs. With the tab control at 15, 15, 680, 457 and a
    // header bottom of 20 it is 16, 36, 677, 454.
    m_pGeneralTab->MoveWindow(page);
    m_pGeneralTab->ShowWindow(ui::SW_HIDE);
    // The library may be present and still give no page window, so the handle is tested and not
    // the library.
    if (m_hLanefacePage) {
        ui::MoveWindow(m_hLanefacePage, page);
        ui::ShowWindow(m_hLanefacePage, ui::SW_HIDE);
    }
    // Selecting a tab from code sends no selection-change notification, so the first page is shown
    // explicitly.
    ShowTabPage(0);
    return true;
}

// Each row gives a control, its key in the language file and an English text. Controls that are
// not listed, such as the "..." button and the "GB" label, keep the template's text.
void CExportCfgDlg::SetDialogTexts() {
    export_dialogs::SetDialogTexts(
        *this, &m_Lang, L"DLG_CAPTION2", L"Export Setting",
        {
            {ui::IDOK, L"OK", L"OK"},
            {ui::IDCANCEL, L"Cancel", L"Cancel"},
            {kExpFileEnableId, L"EnableFileExport", L"Enable File Export"},
            {kExpPathLabelId, L"Path", L"Path"},
            {kExpExtensionLabelId, L"ExtensionFileName", L"Extension File Name"},
            {kExpContentLabelId, L"ExportContent", L"Export Content Setting"},
            {kExpItemSettingId, L"ExportItemSetting", L"Select Export Item"},
            {kExpAppendId, L"DataAppendtoFileEnd", L"Data Append to File End"},
            {kExpNameGroupId, L"DuplicationFileNameSetting", L"File Name Setting"},
            {kExpFixedNameRadioId, L"FixedFileName", L"Fixed File Name"},
            {kExpUserDefineRadioId, L"UserDefine", L"User Define"},
            {kExpDefineNameId, L"DefineFileName", L"Define File Name"},
            {kExpRecycleId, L"EnableRecycle", L"Enable Recycle"},
            {kExpRecycleLabelId, L"RecycleSize", L"Recycle Size"},
            {kExpRS232EnableId, L"EnablerRS232Export", L"Enable Export through RS232"},
            {kExpRS232GroupId, L"DLG_EXP_GROUP1", L"RS232 Setup"},
            {kExpPortLabelId, L"DLG_EXP_STATIC3", L"Select Port"},
            {kExpItemGroupId, L"OutputRecogItemSelect", L"Recognition Item Output Select"},
            {kExpSelectAllId, L"SelectAll", L"Select All"},
            {kExpTimeGroupId, L"EventTimeOutputMode", L"Recognition Time Output Mode"},
            {kExpAuxGroupId, L"ExportContentSetup_AuxiliaryInfomation",
             L"Export Content Setup (Auxiliary Information)"},
        });
}

// Loads the optional library that brings a settings page of its own. If it is absent the dialog
// works without that page; a second call returns at once, so the page is not created twice.
void CExportCfgDlg::LoadLaneface() {
    if (m_Laneface.IsLoaded()) return;
    m_Laneface = platform::SharedLibrary::Load(platform::NativePath(m_ExeDir).string() + "libLaneface.so");
    if (!m_Laneface.IsLoaded()) return;
    // The strings must match the library's exported names letter for letter, "Relese" included. A
    // lookup may give null, so each pointer is tested before it is called.
    m_pfnSave = m_Laneface.Function<SaveFn>("Save");
    m_pfnShowLPRDialog = m_Laneface.Function<ShowLPRDialogFn>("ShowLPRDialog");
    m_pfnRelese = m_Laneface.Function<ReleseFn>("Relese");
    // The page becomes part of this dialog, so m_hWnd must exist by now; that is why the call
    // comes from OnInitDialog and not from the constructor.
    if (m_pfnShowLPRDialog) m_hLanefacePage = m_pfnShowLPRDialog(m_hWnd);
}

// The library lets go of its page while the dialog's window still exists. Clearing the handle and
// resetting the page keeps ShowTabPage from using either afterwards, and the base class comes
// last.
void CExportCfgDlg::OnDestroy() {
    if (m_Laneface.IsLoaded() && m_pfnRelese) m_pfnRelese();
    m_hLanefacePage = nullptr;
    if (m_pGeneralTab) {
        m_pGeneralTab->DestroyWindow();
        m_pGeneralTab.reset();
    }
    CDialog::OnDestroy();
}

// ---- pages ----

void CExportCfgDlg::ShowTabPage(int page) {
    auto show = [this](ui::UINT id, bool on) {
        ui::ShowWindow(GetDlgItem(id), on ? ui::SW_SHOW : ui::SW_HIDE);
    };
    // The pages share one area, so everything is hidden before one page is shown. A number that
    // matches no page, or a page that was not created, leaves the area empty.
    for (ui::UINT id : kFilePage) show(id, false);
    for (ui::UINT id : kSerialPage) show(id, false);
    // The recycle controls stay hidden on every page; their values only pass through.
    for (ui::UINT id : kRecyclePage) show(id, false);
    if (m_hLanefacePage) ui::ShowWindow(m_hLanefacePage, ui::SW_HIDE);
    if (m_pGeneralTab) m_pGeneralTab->ShowWindow(ui::SW_HIDE);
    // Page numbers are fixed whatever tabs exist: 0 serial, 1 file, 2 the library's page, 3 the
    // image folder.
    if (page == 0)
        for (ui::UINT id : kSerialPage) show(id, true);
    else if (page == 1)
        for (ui::UINT id : kFilePage) show(id, true);
    else if (page == 2 && m_hLanefacePage)
        ui::ShowWindow(m_hLanefacePage, ui::SW_SHOW);
    else if (page == 3 && m_pGeneralTab)
        m_pGeneralTab->ShowWindow(ui::SW_SHOW);
}

void CExportCfgDlg::OnTcnSelchangeTab() {
    int page = m_Tab.GetCurSel();
    // Without a library page, tab 2 is "other", which is page 3. With one, tab index and page
    // number agree.
    if (page == 2 && !m_hLanefacePage) page = 3;
    ShowTabPage(page);
}

// ---- the file page ----

void CExportCfgDlg::FileSettingsToControls() {
    {
        // The lock covers the copying of the shared settings; UpdateData and the enabling below
        // work on the dialog's own copies and run after it is released.
        std::lock_guard hold(m_csSettings);
        m_chkFile.SetCheck(EnExportFile != 0 ? ui::BST_CHECKED : ui::BST_UNCHECKED);
        // The strings reach the edits with the UpdateData(false) after this block.
        m_strExportPath = ExportPath;
        m_strExtension = ExtensionFilename;
        m_strFixedName = FixedFileName;
        m_chkAppend.SetCheck(EnAppendData2File != 0 ? ui::BST_CHECKED : ui::BST_UNCHECKED);
        m_nFileNameMode = Exoprt_FileName_Mode;
        // Both buttons are cleared before one is set, so a refill cannot leave two checked. Mode 1
        // selects the user-defined name; every other stored value selects the fixed one.
        m_rdFixedName.SetCheck(ui::BST_UNCHECKED);
        m_rdUserDefine.SetCheck(ui::BST_UNCHECKED);
        (m_nFileNameMode == 1 ? m_rdUserDefine : m_rdFixedName).SetCheck(ui::BST_CHECKED);
        m_chkRecycle.SetCheck(EnRecycle != 0 ? ui::BST_CHECKED : ui::BST_UNCHECKED);
        // The size is a 64-bit byte count in two halves. One step of the high half is 4 GB and the
        // top two bits of the low half count single GB: high 2 and low 3221225472 give 8 + 3 = 11.
        // Anything below a full GB is dropped.
        const uint32_t gb = RecycleHighPart * 4u + (RecycleLowPart >> 30);
        m_strRecycleSize = platform::FormatW(L"%d", static_cast<int>(gb));
    }
    UpdateData(false);
    // Runs last because it reads the file and recycle check boxes and m_nFileNameMode, all set
    // above.
    EnableFileControls(m_chkFile.GetCheck() == ui::BST_CHECKED);
}

// The reverse of FileSettingsToControls. It changes the settings in memory; OnOK writes them to
// the file afterwards.
void CExportCfgDlg::ControlsToFileSettings() {
    // Brings the typed text into the strings before they are copied under the lock.
    UpdateData(true);
    std::lock_guard hold(m_csSettings);
    EnExportFile = m_chkFile.GetCheck() == ui::BST_CHECKED ? 1 : 0;
    ExportPath = m_strExportPath;
    ExtensionFilename = m_strExtension;
    FixedFileName = m_strFixedName;
    EnAppendData2File = m_chkAppend.GetCheck() == ui::BST_CHECKED ? 1 : 0;
    // Taken from the member that the radio buttons' handlers keep up to date, not from the
    // buttons.
    Exoprt_FileName_Mode = m_nFileNameMode;
    EnRecycle = m_chkRecycle.GetCheck() == ui::BST_CHECKED ? 1 : 0;
    // Text without a leading number counts as 0, and ToInt limits very large input before the
    // conversion.
    const uint32_t gb = static_cast<uint32_t>(ToInt(platform::ParseLeadingInt(m_strRecycleSize, 0)));
    // Splits whole GB back into the two halves: 11 gives a high half of 2 and a low half of 3
    // shifted left by 30, which is 3221225472.
    RecycleHighPart = gb / 4u;
    RecycleLowPart = (gb % 4u) << 30;
}

// Greys or frees the file page. The enabling check box is left out of it, as a greyed box could
// not be used to turn the export on again.
void CExportCfgDlg::EnableFileControls(bool enabled) {
    auto enable = [this](ui::UINT id, bool on) { ui::EnableWindow(GetDlgItem(id), on); };
    // Both name controls go off first, then the one that fits the mode comes back, so the two are
    // not enabled together.
    enable(kExpFixedNameId, false);
    enable(kExpDefineNameId, false);
    if (enabled) enable(m_nFileNameMode == 1 ? kExpDefineNameId : kExpFixedNameId, true);
    // The size edit needs both the file export and the recycle box to be on.
    enable(kExpRecycleSizeId, enabled && m_chkRecycle.GetCheck() == ui::BST_CHECKED);
    for (ui::UINT id : {kExpPathId, kExpBrowseId, kExpExtensionId, kExpItemSettingId, kExpAppendId,
                        kExpFixedNameRadioId, kExpUserDefineRadioId, kExpRecycleId})
        enable(id, enabled);
}

void CExportCfgDlg::OnBnClickedEnableFile() { EnableFileControls(m_chkFile.GetCheck() == ui::BST_CHECKED); }

void CExportCfgDlg::OnBnClickedBrowsePath() {
    // Picks up a path typed since the last exchange, so the chooser is given what the user sees.
    UpdateData(true);
    CDirDialog chooser(m_strExportPath);
    chooser.DoBrowse(this);
    if (chooser.m_strSelDir.empty()) return;
    // The limit counts UTF-16 units, not wchar_t elements: a character beyond U+FFFF takes two of
    // them. A path of exactly kExportPathMax units is accepted.
    if (platform::Utf16Length(chooser.m_strSelDir) > kExportPathMax) {
        ui::MessageBox(m_hWnd, L"Path too long", L"Warring", ui::MB_OK);
        return;
    }
    m_strExportPath = chooser.m_strSelDir;
    // Writes this one edit and leaves the others alone.
    SetDlgItemText(kExpPathId, m_strExportPath);
}

// After OK in the item dialog the settings are read again from the file, so that the later save in
// OnOK starts from what is stored there. The page's controls are not refilled, so edits not yet
// saved survive.
void CExportCfgDlg::OnBnClickedExportItemSetting() {
    COutputItemCfgDlg dlg(this);
    if (dlg.DoModal() != ui::IDOK) return;
    LoadAll_ExpFileSettingFromFile();
    SignalNamedEvent(kExportUpdateEventName);
}

void CExportCfgDlg::OnBnClickedDefineFileName() {
    CUserDefNameCfgDlg dlg(this);
    // The event goes out as soon as this inner dialog ends with OK; cancelling the export dialog
    // later does not take it back.
    if (dlg.DoModal() == ui::IDOK) SignalNamedEvent(kExportUpdateEventName);
}

// ---- the serial page ----

void CExportCfgDlg::RS232SettingsToControls() {
    {
        // Held for this block alone, because FillRS232ItemLists takes the same lock itself.
        std::lock_guard hold(m_Exp232.m_csAction);
        m_chkRS232.SetCheck(m_Exp232.m_GeneralSettings.EnExportRS232 != 0 ? ui::BST_CHECKED
                                                                          : ui::BST_UNCHECKED);
        m_PortSettings = m_Exp232.m_PortSettings;
    }
    m_cbPort.ResetContent();
    // Adds COM 1 to COM 12 in order, so that entry n stands for port n + 1 here and wherever the
    // selection is read.
    for (int port = 1; port <= 12; ++port) m_cbPort.AddString(platform::FormatW(L"COM %d", port));
    // A valid port beyond the list selects no entry; it is kept as it is.
    if (m_PortSettings.Validate() != 0)
        m_cbPort.SetCurSel(0);
    else if (m_PortSettings.nPort <= 12)
        m_cbPort.SetCurSel(m_PortSettings.nPort - 1);
    // The rows must be in place before UpdateSelectAllCheck looks at them.
    FillRS232ItemLists();
    UpdateSelectAllCheck();
    EnableRS232Controls(m_chkRS232.GetCheck() == ui::BST_CHECKED);
}

void CExportCfgDlg::FillRS232ItemLists() {
    CLanguage* lang = &m_Lang;
    const std::wstring heading = CLanguage::GetText(lang, L"OutputItem", L"Output Item");
    const uint32_t listStyle = ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_CHECKBOXES;
    // Held to the end of the function: the maps are searched and the texts of m_GeneralSettings
    // are read through pointers.
    std::lock_guard hold(m_Exp232.m_csAction);

    m_ItemList.SetExtendedStyle(m_ItemList.GetExtendedStyle() | listStyle);
    // Column 0 cannot be edited. Column 1 takes its editor for each row from m_CellKinds.
    m_ItemList.InsertDataColumn(0, kDataEditNone, heading, 170, L"");
    m_ItemList.InsertDataColumn(1, kDataEditPerCell,
                                CLanguage::GetText(lang, L"TXT_RS232_CAPTION4a", L"TXT_RS232_CAPTION4a"), 125,
                                L"");
    m_ItemList.DeleteAllDataRows();
    // Cleared together with the rows, since entry i describes the cells of row i.
    m_ItemList.m_CellKinds.clear();
    const std::wstring fixed = CLanguage::GetText(lang, L"TXT_CantChange", L"Can't be change");
    for (size_t i = 0; i < m_RS232ItemNames.size(); ++i) {
        const std::wstring& name = m_RS232ItemNames[i];
        const auto length = m_Exp232.m_ItemLength.find(name);
        // An item without a length, or with a negative one, cannot be edited and shows the fixed
        // text. A length of 8 shows "8" with a text editor; -1 shows "Can't be change".
        const bool editable = length != m_Exp232.m_ItemLength.end() && length->second >= 0;
        // Only lengths of 0 or more can be edited, in a text editor.
        m_ItemList.m_CellKinds.insert(
            m_ItemList.m_CellKinds.begin() + static_cast<long>(i),
            platform::FormatW(L"%d|%d|", kDataEditNone, editable ? kDataEditText : 0));
        // The caption list may be shorter than the name list; the bare name then stands in.
        const std::wstring caption = i < m_RS232ItemCaptions.size() ? m_RS232ItemCaptions[i] : name;
        const int row = m_ItemList.InsertDataRow(
            static_cast<int>(i), {caption, editable ? platform::FormatW(L"%d", length->second) : fixed});
        const auto flag = m_Exp232.m_ItemExport.find(name);
        // An item missing from the export map appears unchecked.
        m_ItemList.SetCheck(row, flag != m_Exp232.m_ItemExport.end() && flag->second != 0);
    }

    m_TimePartList.SetExtendedStyle(m_TimePartList.GetExtendedStyle() | listStyle);
    m_TimePartList.InsertDataColumn(0, kDataEditNone, heading, 165, L"");
    export_dialogs::FillTimePartRows(m_TimePartList, m_TimePartCaptions, m_Exp232.m_TimePartMap,
                                     L"RecogEventLocalTime");

    m_AuxList.SetExtendedStyle(m_AuxList.GetExtendedStyle() | listStyle);
    m_AuxList.InsertDataColumn(0, kDataEditNone, heading, 125, L"");
    m_AuxList.InsertDataColumn(1, kDataEditText, CLanguage::GetText(lang, L"TXT_Content", L"Content"), 140,
                               L"");
    m_AuxList.DeleteAllDataRows();
    const Export232GeneralSettings& g = m_Exp232.m_GeneralSettings;
    // The order prefix, separation, suffix must match m_AuxCaptions and the row numbers 0 to 2
    // that ControlsToRS232Settings reads.
    const std::pair<int, const std::wstring*> aux[] = {{g.EnPrefix, &g.PrefixContent},
                                                       {g.EnSeparation, &g.SeparationContent},
                                                       {g.EnSuffix, &g.SuffixContent}};
    for (int i = 0; i < 3; ++i) {
        const int row = m_AuxList.InsertDataRow(i, {m_AuxCaptions[i], *aux[i].second});
        m_AuxList.SetCheck(row, aux[i].first != 0);
    }
}

void CExportCfgDlg::ControlsToRS232Settings() {
    UpdateData(true);
    // With no entry selected (a port beyond the list) the stored port stays.
    const int sel = m_cbPort.GetCurSel();
    // The other line settings in m_PortSettings are those loaded or set in the port dialog; the
    // selection replaces just the port number.
    if (sel >= 0) m_PortSettings.nPort = sel + 1;
    std::lock_guard hold(m_Exp232.m_csAction);
    m_Exp232.m_PortSettings = m_PortSettings;
    // The smaller of both counts, so that neither the list nor the name vector is read past its
    // end.
    const int rows = std::min<int>(m_ItemList.GetItemCount(), static_cast<int>(m_RS232ItemNames.size()));
    for (int i = 0; i < rows; ++i) {
        const std::wstring& name = m_RS232ItemNames[i];
        // Adds an entry for a name the map does not hold yet, whereas the length below changes
        // only where an editable one already exists.
        m_Exp232.m_ItemExport[name] = m_ItemList.GetCheck(i) ? 1 : 0;
        const auto length = m_Exp232.m_ItemLength.find(name);
        // A negative length typed here is stored as typed; the row then shows the fixed text next time.
        if (length != m_Exp232.m_ItemLength.end() && length->second >= 0)
            length->second = ToInt(platform::ParseLeadingInt(m_ItemList.GetItemText(i, 1), 0));
    }
    export_dialogs::SetEventTimeParts(m_Exp232.m_TimePartMap,
                                      export_dialogs::TimePartsOfRows(m_TimePartList));
    // Changes the settings in memory under the lock; OnOK calls SaveAll232SettingToFile afterwards
    // to store them.
    Export232GeneralSettings& g = m_Exp232.m_GeneralSettings;
    g.EnPrefix = m_AuxList.GetCheck(0) ? 1 : 0;
    g.PrefixContent = m_AuxList.GetItemText(0, 1);
    g.EnSeparation = m_AuxList.GetCheck(1) ? 1 : 0;
    g.SeparationContent = m_AuxList.GetItemText(1, 1);
    g.EnSuffix = m_AuxList.GetCheck(2) ? 1 : 0;
    g.SuffixContent = m_AuxList.GetItemText(2, 1);
    g.EnExportRS232 = m_chkRS232.GetCheck() == ui::BST_CHECKED ? 1 : 0;
}

void CExportCfgDlg::EnableRS232Controls(bool enabled) {
    for (ui::UINT id : kSerialPageMoved) ui::EnableWindow(GetDlgItem(id), enabled);
}

void CExportCfgDlg::UpdateSelectAllCheck() {
    // Item notifications lead here too and can come while one of the two controls has no window
    // yet, so both handles are tested.
    if (!m_chkSelectAll.m_hWnd || !m_ItemList.m_hWnd) return;
    m_chkSelectAll.SetCheck(export_dialogs::AllRowsChecked(m_ItemList) ? ui::BST_CHECKED : ui::BST_UNCHECKED);
}

void CExportCfgDlg::OnBnClickedSelectAll() {
    // The rows follow the check box both ways: clearing it unchecks every row.
    export_dialogs::CheckAllRows(m_ItemList, m_chkSelectAll.GetCheck() == ui::BST_CHECKED);
}

void CExportCfgDlg::OnNMRClickRS232Items(const ui::NMITEMACTIVATE* click) {
    const int row = click->iItem;
    // A click beside the rows gives a negative index. The upper tests keep the index inside both
    // the list and the name vector.
    if (row < 0 || row >= m_ItemList.GetItemCount() || row >= static_cast<int>(m_RS232ItemNames.size()))
        return;
    // The one item with a format text to edit; the other rows have no menu.
    if (m_RS232ItemNames[row] != L"UserNameOrPlateNo") return;
    const auto& items = m_Menu.Items();
    // The choice comes back to this dialog as kEditUserNameCommand and ends in OnEditUserName.
    if (!items.empty() && items[0].popup)
        items[0].popup->TrackPopupMenu(ui::TPM_LEFTALIGN, click->ptAction.x, click->ptAction.y, this);
}

void CExportCfgDlg::OnEditUserName() {
    std::wstring text;
    {
        // The text is copied and the lock released before the modal dialog opens; otherwise other
        // users of the lock would wait for as long as the user types.
        std::lock_guard hold(m_Exp232.m_csAction);
        text = m_Exp232.UserNameFmt;
    }
    CRS232EditDlg dlg(this, &m_Lang, text);
    if (dlg.DoModal() != ui::IDOK) return;
    std::lock_guard hold(m_Exp232.m_csAction);
    // Kept in memory here; this handler neither writes a file nor signals an event.
    m_Exp232.UserNameFmt = dlg.GetEditText();
}

void CExportCfgDlg::OnBnClickedComPortSetup() {
    // The port dialog gets usable values even if the stored ones are invalid; the replacement
    // stays in m_PortSettings if the user then cancels.
    if (m_PortSettings.Validate() != 0) m_PortSettings = kDefaultPort;
    const int port = m_PortSettings.nPort;
    platform::CommConfig config = m_PortSettings.ToCommConfig();
    const int result = platform::CommConfigDialog(platform::FormatW(L"COM%d", port), m_hWnd, config);
    if (result == platform::kPortConfigDone) {
        // The port number is handed back in separately, since the dialog was opened for that port
        // and edits its line settings.
        m_PortSettings.FromCommConfig(port, config);
        {
            // Unlike the rest of the serial page, the port settings are stored and written at
            // once, so cancelling the export dialog does not undo them. One lock covers both
            // steps.
            std::lock_guard hold(m_Exp232.m_csAction);
            m_Exp232.m_PortSettings = m_PortSettings;
            m_Exp232.WriteComPortCfgToFile();
        }
        // Signalled after the write, so that whoever wakes up finds the new settings in the file.
        SignalNamedEvent(kExportUpdateEventName);
    } else if (result != platform::kPortConfigCancelled) {
        // Reached for results other than done and cancelled; a cancel stays silent.
        ui::MessageBox(m_hWnd, WithNumber(m_strPortError, port), kApplicationName,
                       ui::MB_OK | ui::MB_ICONERROR);
    }
}

// ---- the picture root and saving ----

std::wstring CExportCfgDlg::ReadImageDataPath() {
    // The program folder is the default for a missing key; the next line covers a key that is
    // present but empty.
    const std::wstring path = platform::IniReadString(platform::NativePath(m_SettingsFile), L"General",
                                                      L"ImageDataPath", m_ExeDir, 259);
    return path.empty() ? m_ExeDir : path;
}

void CExportCfgDlg::WriteImageDataPath(std::wstring path) {
    // An empty root is stored as the program folder, the same value ReadImageDataPath would give
    // for it.
    if (path.empty()) path = m_ExeDir;
    // The picture root ends with exactly one separator, as the stores read it.
    while (!path.empty() && (path.back() == L'/' || path.back() == L'\\')) path.pop_back();
    // "/data/img//" is cut to "/data/img" and stored as "/data/img/". A bare "/" is emptied by the
    // loop and becomes "/" again here.
    path += L'/';
    platform::IniWriteString(platform::NativePath(m_SettingsFile), L"General", L"ImageDataPath",
                             path.c_str());
}

// Saves in a fixed order: controls into memory, memory into the files, then one event. Signalling
// earlier would let a listener read the old files.
void CExportCfgDlg::OnOK() {
    ControlsToFileSettings();
    ControlsToRS232Settings();
    WriteGeneralExpFileSettingToFile();
    m_Exp232.SaveAll232SettingToFile();
    bool restart = false;
    // The library saves its own page and its result tells whether a restart is needed. Without the
    // library or the function an update is enough.
    if (m_Laneface.IsLoaded() && m_pfnSave) restart = m_pfnSave();
    const char* event = restart ? kRestartEventName : kExportUpdateEventName;
    // The core reads the picture root once per process, so a new one needs a restart.
    if (m_pGeneralTab && m_pGeneralTab->m_bChanged) {
        WriteImageDataPath(m_pGeneralTab->m_strImageRoot);
        // The restart event replaces the update event, so one event goes out for each OK.
        event = kRestartEventName;
    }
    // The files are already written by now, so a failed signal is only logged and the dialog still
    // closes with IDOK.
    if (!SignalNamedEvent(event))
        platform::DebugOutput(
            platform::Format("\n ===== [ExportCfgDlg] [OnOK] [cannot signal %s] ===== \n", event));
    EndDialog(ui::IDOK);
}

}  // namespace lanekeeper
