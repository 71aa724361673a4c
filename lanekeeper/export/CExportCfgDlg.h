// The export configuration dialog "Export Setting": one tab page for the serial-port export, one for
// the file export, the settings page of the suite's LPR UI library when it is installed, and a page
// with the folder of the recognition pictures. The dialog keeps its own copies of both export actions'
// settings (it is a file export action itself and holds a serial one, neither ever started), writes
// them to "LPR/Lanekeeper.ini" on OK and then tells the running core through one of two all-users
// events to reload its export settings or to restart. The port set-up and the two sub-dialogs save and
// signal at once, whatever the dialog's own end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lanekeeper/export/CIExp232Action.h"
#include "lanekeeper/export/CIExpFileAction.h"
#include "lanekeeper/export/ExportDialogTexts.h"
#include "lanekeeper/shell/CDataListCtrl.h"
#include "platform/proc/proc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/shade_button.h"

namespace lanekeeper {

namespace ui = platform::ui;

inline constexpr ui::UINT kExportCfgDialogId = 135, kImageFolderPageId = 140;
// Controls of the dialog.
inline constexpr ui::UINT kExpTabId = 1100, kExpFileEnableId = 1102, kExpPathLabelId = 1103,
                          kExpPathId = 1104, kExpBrowseId = 1105, kExpExtensionLabelId = 1106,
                          kExpExtensionId = 1107, kExpContentLabelId = 1108, kExpItemSettingId = 1109,
                          kExpAppendId = 1110, kExpNameGroupId = 1111, kExpFixedNameRadioId = 1112,
                          kExpUserDefineRadioId = 1113, kExpFixedNameId = 1114, kExpDefineNameId = 1115,
                          kExpRecycleId = 1116, kExpRecycleLabelId = 1117, kExpRecycleSizeId = 1118,
                          kExpRecycleUnitId = 1119, kExpRS232EnableId = 1140, kExpRS232GroupId = 1141,
                          kExpPortLabelId = 1142, kExpPortId = 1143, kExpPortSetupId = 1144,
                          kExpItemGroupId = 1145, kExpItemListId = 1146, kExpSelectAllId = 1147,
                          kExpTimePartsId = 1148, kExpAuxGroupId = 1149, kExpAuxListId = 1150,
                          kExpTimeGroupId = 1153;
// Controls of the image-folder page.
inline constexpr ui::UINT kImageRootId = 1159, kImageSelectId = 1160, kImageFrameId = 1161,
                          kImageLabelId = 1162;
// The context menu's command on the user-name row.
inline constexpr ui::UINT kEditUserNameCommand = 32772;
// The icon of the port set-up button.
inline constexpr ui::UINT kPortSetupIcon = 139;
// The longest export folder the chooser may set, in UTF-16 units.
inline constexpr size_t kExportPathMax = 204;

inline constexpr char kExportUpdateEventName[] = "Global\\_VYR_LANEKEEPER_Cfg_Export_UI_Update";
inline constexpr char kRestartEventName[] = "Global\\_VYR_LANEKEEPER_RESTART";

const ui::DialogTemplate& ExportCfgDialogTemplate();
const ui::DialogTemplate& ImageFolderPageTemplate();

// Sets an all-users auto-reset event of that name (made when nobody has it) and closes it at once;
// false when it could be neither made nor opened.
bool SignalNamedEvent(const char* name);

// The image-folder page: shows the picture root and lets the operator choose another folder.
class CDlgGeneralTab : public ui::CDialog {
  public:
    explicit CDlgGeneralTab(CLanguage* language);
    bool OnInitDialog() override;
    // Enter and Escape inside the page end nothing.
    void OnOK() override {}
    void OnCancel() override {}

    std::wstring m_strImageRoot;
    CLanguage* m_pLanguage;
    int32_t m_bChanged = 0;

  private:
    void OnBnClickedSelect();
};

class CExportCfgDlg : public ui::CDialog, public CIExpFileAction {
  public:
    // The library functions of the LPR UI library.
    using ShowLPRDialogFn = ui::HWND(ui::HWND);
    using SaveFn = bool();
    using ReleseFn = void();

    explicit CExportCfgDlg(ui::CWnd* parent = nullptr);
    ~CExportCfgDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnOK() override;
    void OnDestroy() override;

    std::wstring ReadImageDataPath();
    void WriteImageDataPath(std::wstring path);
    void FileSettingsToControls();
    void ControlsToFileSettings();
    void RS232SettingsToControls();
    void FillRS232ItemLists();
    void ControlsToRS232Settings();
    void ShowTabPage(int page);
    void EnableFileControls(bool enabled);
    void EnableRS232Controls(bool enabled);
    void UpdateSelectAllCheck();

    CLanguage m_Lang;
    export_dialogs::TimePartCaptions m_TimePartCaptions;
    std::array<std::wstring, 3> m_AuxCaptions;
    std::wstring m_strPortError;
    ui::CShadeButtonST m_btnPortSetup;
    int m_nWorkWidth = 775, m_nWorkHeight = 595;
    ui::CTabCtrl m_Tab;
    ui::CButton m_chkRS232, m_chkSelectAll;
    ui::CComboBox m_cbPort;
    CDataListCtrl m_ItemList, m_TimePartList, m_AuxList;
    ui::CButton m_chkFile, m_chkAppend, m_rdFixedName, m_rdUserDefine, m_chkRecycle;
    std::wstring m_strExportPath, m_strExtension, m_strFixedName, m_strRecycleSize;
    int m_nFileNameMode = 2;
    SerialPortSettings m_PortSettings;
    std::vector<std::wstring> m_RS232ItemNames, m_RS232ItemCaptions;
    CIExp232Action m_Exp232;
    std::unique_ptr<CDlgGeneralTab> m_pGeneralTab;
    platform::SharedLibrary m_Laneface;
    ShowLPRDialogFn* m_pfnShowLPRDialog = nullptr;
    SaveFn* m_pfnSave = nullptr;
    ReleseFn* m_pfnRelese = nullptr;
    ui::HWND m_hLanefacePage = nullptr;
    ui::CMenu m_Menu;

  private:
    void SetDialogTexts();
    void LoadLaneface();
    void OnTcnSelchangeTab();
    void OnBnClickedEnableFile();
    void OnBnClickedBrowsePath();
    void OnBnClickedExportItemSetting();
    void OnBnClickedDefineFileName();
    void OnBnClickedComPortSetup();
    void OnBnClickedSelectAll();
    void OnNMRClickRS232Items(const ui::NMITEMACTIVATE* click);
    void OnEditUserName();
};

}  // namespace lanekeeper
