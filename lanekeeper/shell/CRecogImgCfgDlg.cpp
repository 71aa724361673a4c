// The picture-backup dialog. Its texts are fixed English texts; the message box keeps the caption
// "Warring" that operators know.
#include "lanekeeper/shell/CRecogImgCfgDlg.h"

#include "lanekeeper/shell/CDirDialog.h"
#include "platform/base/text.h"
#include "platform/ui/platform_dialogs.h"

namespace lanekeeper {

namespace ui = platform::ui;

namespace {
void ShowPathTooLong(ui::HWND owner) { ui::MessageBox(owner, L"Path too long", L"Warring", ui::MB_OK); }
}  // namespace

const ui::DialogTemplate& RecogImgCfgDialogTemplate() {
    using K = ui::WindowKind;
    using namespace ui::template_styles;
    // Built on the first call and kept for the life of the program, so the reference handed to the
    // CDialog base stays valid.
    static const ui::DialogTemplate tmpl{
        kRecogImgCfgDialogId,
        L"Recognition Image Backup",
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE,
        {0, 0, 267, 62},
        {
            {K::Button,
             kRecogImgEnableId,
             L"Recognition Image Backup",
             kShown | ui::BS_AUTOCHECKBOX,
             {7, 7, 107, 17}},
            {K::Edit, kRecogImgFolderId, L"", kShown | ui::WS_BORDER | ui::ES_AUTOHSCROLL, {7, 23, 230, 37}},
            {K::Button, kRecogImgBrowseId, L"...", kShown, {234, 23, 260, 37}},
            {K::Static, kRecogImgLabelId, L"Recognition Image Backup", 0, {7, 44, 107, 52}},
            {K::Button, ui::IDOK, L"OK", kShown | ui::BS_DEFPUSHBUTTON, {155, 43, 205, 57}},
            {K::Button, ui::IDCANCEL, L"Cancel", kShown, {210, 43, 260, 57}},
        }};
    return tmpl;
}

CRecogImgCfgDlg::CRecogImgCfgDlg(ui::CWnd* parent) : CDialog(RecogImgCfgDialogTemplate(), parent) {
    OnClicked(kRecogImgEnableId, [this] { OnBnClickedEnable(); });
    OnClicked(kRecogImgBrowseId, [this] { OnBnClickedBrowse(); });
    // OK has a handler of its own because the folder must pass the length check before the dialog
    // may end.
    OnClicked(ui::IDOK, [this] { OnBnClickedOk(); });
}

void CRecogImgCfgDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::DDX_Control(pDX, kRecogImgEnableId, m_chkEnable);
    ui::DDX_Text(pDX, kRecogImgFolderId, m_strFolder);
}

bool CRecogImgCfgDlg::OnInitDialog() {
    // The base call goes first: m_chkEnable can be set only once DoDataExchange has tied it to its
    // control.
    CDialog::OnInitDialog();
    m_chkEnable.SetCheck(m_nEnable ? ui::BST_CHECKED : ui::BST_UNCHECKED);
    EnableFolderControls(m_nEnable != 0);
    return true;
}

void CRecogImgCfgDlg::EnableFolderControls(bool enable) {
    ui::EnableWindow(GetDlgItem(kRecogImgFolderId), enable);
    ui::EnableWindow(GetDlgItem(kRecogImgBrowseId), enable);
}

// The box is an auto check box and has already flipped when the click arrives, so its state is
// read here and not toggled.
void CRecogImgCfgDlg::OnBnClickedEnable() { EnableFolderControls(m_chkEnable.GetCheck() == ui::BST_CHECKED); }

void CRecogImgCfgDlg::OnBnClickedBrowse() {
    // Picks up what the operator has typed so far, so that the chooser is given the current text
    // and not the folder from the opening.
    m_strFolder = GetDlgItemText(kRecogImgFolderId);
    CDirDialog chooser(m_strFolder);
    chooser.DoBrowse(this);
    // No selection leaves the edit field as it was.
    if (chooser.m_strSelDir.empty()) return;
    // Tested before the assignment, so a refused choice leaves the former folder in place: 210
    // units pass, 211 do not. Units are counted and not characters, so a character outside the
    // basic plane takes two.
    if (platform::Utf16Length(chooser.m_strSelDir) > kRecogImgFolderMax) {
        ShowPathTooLong(m_hWnd);
        return;
    }
    m_strFolder = chooser.m_strSelDir;
    SetDlgItemText(kRecogImgFolderId, m_strFolder);
}

void CRecogImgCfgDlg::OnBnClickedOk() {
    // The field can be edited by hand without the chooser, so its text is read and measured again
    // here.
    m_strFolder = GetDlgItemText(kRecogImgFolderId);
    m_nEnable = m_chkEnable.GetCheck() == ui::BST_CHECKED ? 1 : 0;
    if (platform::Utf16Length(m_strFolder) > kRecogImgFolderMax) {
        ShowPathTooLong(m_hWnd);
        // Returning without EndDialog keeps the dialog open for a correction. The check applies
        // even when the backup is switched off.
        return;
    }
    EndDialog(ui::IDOK);
}

}  // namespace lanekeeper
