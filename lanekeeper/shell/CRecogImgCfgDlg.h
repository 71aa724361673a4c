// The "Recognition Image Backup" dialog: the operator switches the user copy of recognition pictures
// on or off and chooses its folder (at most 210 characters). The opener fills the switch and the
// folder before the dialog runs and takes both back on OK.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/dialog.h"

namespace lanekeeper {

inline constexpr platform::ui::UINT kRecogImgCfgDialogId = 130;
inline constexpr platform::ui::UINT kRecogImgEnableId = 1062, kRecogImgFolderId = 1040,
                                    kRecogImgLabelId = 1041, kRecogImgBrowseId = 1042;
// The longest folder text that is taken, in UTF-16 units.
inline constexpr size_t kRecogImgFolderMax = 210;

const platform::ui::DialogTemplate& RecogImgCfgDialogTemplate();

class CRecogImgCfgDlg : public platform::ui::CDialog {
  public:
    explicit CRecogImgCfgDlg(platform::ui::CWnd* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(platform::ui::CDataExchange* pDX) override;

    platform::ui::CButton m_chkEnable;
    int32_t m_nEnable = 0;
    std::wstring m_strFolder;

  private:
    void EnableFolderControls(bool enable);
    void OnBnClickedEnable();
    void OnBnClickedBrowse();
    void OnBnClickedOk();
};

}  // namespace lanekeeper
