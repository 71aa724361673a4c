// The viewer in real windows on a virtual display: every control shows at the model's place, real
// clicks connect and switch the page, and a picture the dialog draws appears on the screen.
#include <opencv2/imgcodecs.hpp>
#include <optional>

#include "platescope/tests/PlatescopeTestSupport.h"
#include "platform/testing/ui_capture.h"
#include "tools/picturemaker/picture_maker.h"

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

        // Camera 5 is the first frame of the second page; its recognition picture holds a plate.
        std::vector<uint8_t> frame;
        std::string error;
        ASSERT_TRUE(picturemaker::MakeFrame(picturemaker::Format::Yuv422, 640, 480,
                                            {{"1234", 0}, {"5617", 3}}, frame, &error))
            << error;
        std::vector<unsigned char> payload = Picture(640, 480, 0);
        payload.insert(payload.end(), frame.begin(), frame.end());
        ASSERT_TRUE(SendPicture(remote::BuildRecogImageText(4, 0, 0, 0, 1, 1), payload));
        const UINT recog = kFirstRecogFrameId;
        ASSERT_TRUE(PumpUntilWithView([&] { return dialog.DrawnRect(recog).Width() > 0; }));
        // A pixel of a plate as the model drew it must be on the screen at its place.
        auto surface = ui::GetPictureSurface(user.Item(recog));
        int px = -1, py = -1;
        for (int y = 0; y < surface->Height() && px < 0; ++y)
            for (int x = 0; x < surface->Width(); ++x)
                if (surface->Pixel(x, y).value_or(0) != 0) {
                    px = x;
                    py = y;
                    break;
                }
        ASSERT_GE(px, 0) << "no plate in the drawn picture";
        const uint32_t colour = *surface->Pixel(px, py);
        const ui::RECT at = ui::GetWindowRect(user.Item(recog));
        const auto png = platform::testing::UiCaptureFolder("ui-checks") / "platescope-probe.png";
        auto onScreen = [&](int x, int y) {
            if (!view->CaughtUp() || !view->SaveScreenshot(user.Dialog().m_hWnd, png.string()))
                return std::optional<uint32_t>();
            const cv::Mat shot = cv::imread(png.string());
            if (shot.empty() || !platform::testing::ToScreenshot(*view, user.Dialog().m_hWnd, x, y) ||
                y >= shot.rows || x >= shot.cols)
                return std::optional<uint32_t>();
            const cv::Vec3b p = shot.at<cv::Vec3b>(y, x);
            return std::optional<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        };
        // The peer repaints once it sees the new picture: wait for the pixel.
        EXPECT_TRUE(PumpUntilWithView([&] { return onScreen(at.left + px, at.top + py) == colour; }))
            << "no pixel of the picture at " << at.left + px << "," << at.top + py;
        platform::testing::CaptureDialog(user.Dialog().m_hWnd, "platescope");
        // The next page starts with empty frames.
        ASSERT_TRUE(view->ClickPeer(user.Item(kSwitchPageButtonId)));
        ASSERT_TRUE(PumpUntilWithView([&] { return Text(user, kFirstCameraLabelId) == L"Camera 9"; }));
        EXPECT_TRUE(PumpUntilWithView([&] { return onScreen(at.left + px, at.top + py) == 0u; }));
        platform::testing::CaptureDialog(user.Dialog().m_hWnd, "platescope-next-page",
                                         platform::testing::UiCaptureFolder("ui-checks"));
        user.Click(kConnectButtonId);
        user.Click(ui::IDCANCEL);
    });
}

}  // namespace
