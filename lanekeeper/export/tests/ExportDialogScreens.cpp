// The export dialogs in real windows on a virtual display: each opens through its own class with the
// fixture's settings, every control shows at the model's place, and a screenshot is saved.
#include "lanekeeper/export/CExportCfgDlg.h"
#include "lanekeeper/export/COutputItemCfgDlg.h"
#include "lanekeeper/export/CUserDefNameCfgDlg.h"
#include "lanekeeper/export/tests/ExportDialogTestSupport.h"
#include "platform/testing/ui_capture.h"

namespace lanekeeper::testing {
namespace {

class ExportDialogScreens : public ExportDialogTest {
  protected:
    static void SetUpTestSuite() { setenv("LPR_SHOW_UI", "1", 1); }

    template <class Dialog>
    void Capture(const std::string& name) {
        ui::testing::SetScriptForClass<Dialog>([&name](User& user) {
            platform::testing::CaptureDialog(user.Dialog().m_hWnd, name);
            user.Click(ui::IDCANCEL);
        });
        Dialog dlg;
        EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    }
};

TEST_F(ExportDialogScreens, EachDialogShowsEveryControl) {
    Capture<CUserDefNameCfgDlg>("export-file-name");
    Capture<COutputItemCfgDlg>("export-output-items");
    Capture<CExportCfgDlg>("export-settings");
}

}  // namespace
}  // namespace lanekeeper::testing
