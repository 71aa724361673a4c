// The engine parameter dialog: one row per catalogue position in a list whose value cells are edited in
// place, two views (normal, and expanded with advanced rows that an unlock account opens), Default,
// and OK, which writes the changed values to Readmill.ini and the current country's parameter file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "readmill/paramdlg/list_ctrl_ex.h"

namespace readmill {

class CReadmillApp;

namespace paramdlg {
inline constexpr platform::ui::UINT kDialogId = 1000, kList = 1001, kRuleEdit = 1002, kNumberEdit = 1003,
                                    kSwitchCombo = 1004, kCountryCombo = 1005, kBackgroundCombo = 1006,
                                    kHint = 1007, kHintFrame = 1008, kViewButton = 1009, kDefault = 1010,
                                    kUserEdit = 1011, kPasswordEdit = 1012;
inline constexpr int32_t kHeaderBackground = 0xDDC1A8, kNormalText = 0, kNormalBackground = 0xFFFFFF,
                         kGreyText = 0xD6D6D6, kRed = 0x0000FF, kWhite = 0xFFFFFF;
// The unlock account beside Readmill.ini: "<user>:<salted hash>", owner-only, written by passwordfile.
inline constexpr const char* kUnlockFileName = "ReadmillUnlock.pwd";
}  // namespace paramdlg

class CParamDlg : public platform::ui::CDialog {
  public:
    CParamDlg();

    bool OnInitDialog() override;
    void DoDataExchange(platform::ui::CDataExchange* pDX) override;
    void OnDestroy() override;

    void OnBnClickedOk();
    void OnBnClickedCancel();
    void OnBnClickedDefault();
    void OnBnClickedExpand();
    void OnEnChangeUser();
    void OnEnChangePassword();

    void LockAdvancedRows(bool lock);
    void ShowAccountEdits(int showCommand, const std::wstring& caption);

    static bool OnBeginEditCell(platform::ui::CWnd** editor, int row, int column, std::wstring& text,
                                intptr_t itemValue, CListCtrlEx* list, bool start);
    static bool OnEndEditCell(platform::ui::CWnd** editor, int row, int column, std::wstring& text,
                              intptr_t itemValue, CListCtrlEx* list, bool commit);

  private:
    void OnEndEditRule(platform::ui::CWnd* editor, int row);
    void OnEndEditNumber(platform::ui::CWnd* editor, int row);
    void OnEndEditChoice(platform::ui::CWnd* editor, int row);
    void OnEndEditCountry();

    platform::ui::CEdit ruleEdit_, numberEdit_, userEdit_, passwordEdit_;
    platform::ui::CButton viewButton_, okButton_, defaultButton_, cancelButton_;
    std::wstring expandText_, inputText_, hideText_;
    bool userMatches_ = false, passwordMatches_ = false;
};

// Runs the dialog modally on the calling thread: 0 when it ended with OK, else 2.
int32_t RunParamDialog();

// The list of the dialog (the one module-level instance) and the two change lists, in the order OK
// takes them; for tests and diagnostics.
CListCtrlEx& ParamList();
std::vector<int> GlobalChangeList();
std::vector<int> LaneChangeList();

}  // namespace readmill
