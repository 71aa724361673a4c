// The file name dialog: the operator chooses the items of a user-defined export file name, the time
// parts of its two time items, the plate-zone mode and the prefix, separation and suffix. A list shows
// each item's value for a built-in sample record and a preview line the name the choices give for it.
// The dialog's own rules are loaded when it opens, follow the controls at every preview refresh and
// are written to [ExportFile_FileName] on OK; Cancel writes nothing.
#pragma once

#include "lanekeeper/export/CUserDefFileName.h"
#include "lanekeeper/export/ExportDialogTexts.h"
#include "lanekeeper/shell/CDataListCtrl.h"
#include "platform/ui/dialog.h"

namespace lanekeeper {

inline constexpr platform::ui::UINT kFileNameDialogId = 137;
inline constexpr platform::ui::UINT kFileNameItemListId = 1128, kFileNameTimePartsId = 1129,
                                    kFileNameZoneModeId = 1125, kFileNameTimeGroupId = 1151,
                                    kFileNameZoneGroupId = 1152, kFileNameAuxGroupId = 1131,
                                    kFileNamePrefixCheckId = 1132, kFileNamePrefixId = 1133,
                                    kFileNameSeparationCheckId = 1134, kFileNameSeparationId = 1135,
                                    kFileNameSuffixCheckId = 1136, kFileNameSuffixId = 1137,
                                    kFileNamePreviewLabelId = 1138, kFileNamePreviewId = 1139;

const platform::ui::DialogTemplate& FileNameDialogTemplate();

// The record whose name the preview shows: fixed plates, box, rates, message, lane and camera, and
// the time of `local` and `utc`.
Recognition_Log FileNameSampleRecord(const SYSTEMTIME& local, const SYSTEMTIME& utc);

class CUserDefNameCfgDlg : public platform::ui::CDialog, public CUserDefFileName {
  public:
    explicit CUserDefNameCfgDlg(platform::ui::CWnd* parent = nullptr);
    ~CUserDefNameCfgDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(platform::ui::CDataExchange* pDX) override;

    Recognition_Log m_SampleLog;
    CLanguage m_Lang;
    export_dialogs::TimePartCaptions m_TimePartCaptions;
    export_dialogs::PlateZoneCaptions m_PlateZoneCaptions;
    CDataListCtrl m_ItemList;
    CDataListCtrl m_TimePartList;
    platform::ui::CComboBox m_cbPlateZone;
    platform::ui::CButton m_chkPrefix, m_chkSeparation, m_chkSuffix;
    std::wstring m_strPrefix, m_strSeparation, m_strSuffix, m_strPreview;
    bool m_bInitialized = false;

  private:
    void SetTimeFormatTexts();
    void SetDialogTexts();
    void AuxSettingsToControls();
    void FillLists();
    void UpdatePreview();
    void ControlsToSettings();
    void OnBnClickedOk();
};

}  // namespace lanekeeper
