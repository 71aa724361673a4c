// The output item dialog: which record items the file export writes into each file, one date and
// time format for both event-time items with the time parts of the digit format, and how the plate
// zone is written. It is a file export action of its own that is never started: it loads every
// file-export setting when it opens and writes the item, time and plate-zone keys of
// [ExportFile_Item] on OK; the running action takes them up when it next reloads.
#pragma once

#include <cstdint>
#include <utility>

#include "lanekeeper/export/CIExpFileAction.h"
#include "lanekeeper/export/ExportDialogTexts.h"
#include "lanekeeper/shell/CDataListCtrl.h"
#include "platform/ui/dialog.h"

namespace lanekeeper {

inline constexpr platform::ui::UINT kOutputItemDialogId = 136;
inline constexpr platform::ui::UINT kOutputItemItemsGroupId = 1120, kOutputItemSelectAllId = 1122,
                                    kOutputItemListId = 1126, kOutputItemTimeGroupId = 1121,
                                    kOutputItemTimeModeId = 1123, kOutputItemTimePartsId = 1127,
                                    kOutputItemZoneGroupId = 1124, kOutputItemZoneModeId = 1125;

const platform::ui::DialogTemplate& OutputItemDialogTemplate();

// The time output modes the drop-down list offers: the (DateMode, TimeMode) pair of each entry.
inline constexpr std::pair<int32_t, int32_t> kTimeOutputModes[] = {{4, 5}, {2, 0}, {3, 0}, {0, 1}, {0, 3},
                                                                   {2, 1}, {2, 3}, {3, 1}, {3, 3}};
// The entry a stored pair selects.
int TimeOutputModeEntry(int32_t dateMode, int32_t timeMode);

class COutputItemCfgDlg : public platform::ui::CDialog, public CIExpFileAction {
  public:
    explicit COutputItemCfgDlg(platform::ui::CWnd* parent = nullptr);
    ~COutputItemCfgDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(platform::ui::CDataExchange* pDX) override;

    CLanguage m_Lang;
    export_dialogs::TimePartCaptions m_TimePartCaptions;
    export_dialogs::PlateZoneCaptions m_PlateZoneCaptions;
    platform::ui::CButton m_chkSelectAll;
    CDataListCtrl m_ItemList;
    CDataListCtrl m_TimePartList;
    platform::ui::CComboBox m_cbTimeMode;
    platform::ui::CComboBox m_cbPlateZone;
    int32_t m_nTimeModeSel = 0;

  private:
    void SetTimeFormatTexts();
    void SetDialogTexts();
    void FillLists();
    void UpdateSelectAllCheck();
    void ShowTimePartList();
    void ControlsToSettings();
    void OnBnClickedOk();
    void OnBnClickedSelectAll();
    void OnCbnSelchangeTimeMode();
};

}  // namespace lanekeeper
