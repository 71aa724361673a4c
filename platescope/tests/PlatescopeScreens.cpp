// The viewer in real windows on a virtual display: every control shows at the model's place, real
// clicks connect and switch the page, and a picture the dialog draws appears on the screen.
#include <opencv2/imgcodecs.hpp>

#include "platescope/tests/PlatescopeTestSupport.h"
#include "platform/testing/ui_capture.h"

namespace {

using namespace platescope;
using namespace platescope::testing;
using platform::testing::PumpUntilWithView;
namespace ui = platform::ui;

class PlatescopeScreens : public PlatescopeTest {
  protected:
    static void SetUpTestSuite() { setenv("LPR_SHOW_UI", "1", 1); }
};

TEST_F(PlatescopeScreens, RealClicksSwitchThePageAndTheDrawnPictureIsOnTheScreen) {
    ServeLanekeeper();
    Run([&](CPlatescopeDlg& dialog, DialogUser& user) {
        ui::view::ViewSink* view = ui::view::RunningView();
        ASSERT_NE(view, nullptr) << "the view did not start on the display";
        ASSERT_TRUE(PumpUntilWithView([&] { return view->CaughtUp(); }));

        ASSERT_TRUE(view->ClickPeer(user.Item(kConnectButtonId)));
        ASSERT_TRUE(PumpUntilWithView([&] { return Text(user, kConnectButtonId) == L"Stop"; }));
        ASSERT_TRUE(view->ClickPeer(user.Item(kSwitchPageButtonId)));
        ASSERT_TRUE(PumpUntilWithView([&] { return Text(user, kFirstCameraLabelId) == L"Camera 5"; }));
        EXPECT_EQ(lanekeeperSide_.WaitFor(2).back(),
                  "{\"method\": \"GetLPRData\", \"enable\": 1, \"start\": 4, \"limit\": 4}");

        // Camera 5 is the first frame of the second page.
        ASSERT_TRUE(SendPicture(remote::BuildRecogImageText(4, 0, 0, 0, 1, 1), Picture(640, 480)));
        const UINT frame = kFirstRecogFrameId;
        ASSERT_TRUE(PumpUntilWithView([&] { return dialog.DrawnRect(frame).Width() > 0; }));
        const ui::RECT drawn = dialog.DrawnRect(frame);
        const ui::RECT at = ui::GetWindowRect(user.Item(frame));
        const int x = at.left + drawn.left + drawn.Width() / 2, y = at.top + drawn.top + drawn.Height() / 2;
        const uint32_t colour = ExpectedColour();
        const auto png = platform::testing::UiCaptureFolder() / "platescope.png";
        // The peer repaints once it sees the new picture: wait for the pixel.
        EXPECT_TRUE(PumpUntilWithView([&] {
            if (!view->CaughtUp() || !view->SaveScreenshot(user.Dialog().m_hWnd, png.string())) return false;
            const cv::Mat shot = cv::imread(png.string());
            if (shot.empty() || y >= shot.rows || x >= shot.cols) return false;
            const cv::Vec3b px = shot.at<cv::Vec3b>(y, x);
            return px[0] == (colour & 0xFF) && px[1] == ((colour >> 8) & 0xFF) &&
                   px[2] == ((colour >> 16) & 0xFF);
        })) << "no pixel of the picture at "
            << x << "," << y;
        platform::testing::CaptureDialog(user.Dialog().m_hWnd, "platescope");
        user.Click(kConnectButtonId);
        user.Click(ui::IDCANCEL);
    });
}

}  // namespace
