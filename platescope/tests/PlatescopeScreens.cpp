// The viewer in real windows on a virtual display under a window manager: every control shows at the
// model's place, real clicks connect and switch the page, a picture the dialog draws appears on the
// screen, the title bar's system menu and the desktop's close work, in the dialog and in the program.
#include <atomic>
#include <csignal>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "platescope/tests/PlatescopeTestSupport.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "platform/testing/desktop.h"
#include "platform/testing/stop_sent_first.h"
#include "platform/testing/ui_capture.h"
#include "tools/picturemaker/picture_maker.h"

namespace {

using namespace platescope;
using namespace platescope::testing;
using platform::testing::ActiveWindowIs;
using platform::testing::PressOnDesktop;
using platform::testing::PumpUntilWithView;
namespace ui = platform::ui;

// Waits up to two minutes for what a started viewer shows, which a loaded machine may be slow to show.
bool Eventually(const std::function<bool()>& done) { return platform::testing::WaitUntil(done, 120000); }

// Where a client area lies in its window on this desktop, measured with a window of this process (gone
// again when this returns).
std::optional<std::pair<int, int>> MeasuredClientOffset() {
    setenv("LPR_SHOW_UI", "1", 1);
    const auto offset = platform::testing::ClientOffsetOnThisDesktop();
    if (!offset || !Eventually([] { return !ActiveWindowIs("Probe"); })) return std::nullopt;
    return offset;
}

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

// The title bar's system menu holds the viewer's own item: chosen by real keys, it opens the About
// dialog. The desktop's close (Alt+F4) then ends the viewer as its Cancel does.
TEST_F(PlatescopeScreens, TheSystemMenuOpensAboutAndTheDesktopsCloseEndsTheViewer) {
    using Key = ui::view::ViewSink::Key;
    bool about = false;
    ui::testing::SetScriptForTemplate(kAboutDialogId, [&about](DialogUser& user) {
        platform::testing::CaptureDialog(user.Dialog().m_hWnd, "platescope-about",
                                         platform::testing::UiCaptureFolder("ui-checks"));
        about = true;
        user.Click(ui::IDOK);
    });
    bool ended = false;
    Run([&](CPlatescopeDlg&, DialogUser& user) {
        ui::view::ViewSink* view = ui::view::RunningView();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(PumpUntilWithView([&] { return view->CaughtUp(); }));
        std::atomic<bool> menuShown{false};
        std::thread menuUser([&] {
            menuShown = platform::testing::WaitUntil([&] { return view->UserDialogOnScreen(); });
            if (menuShown) view->PressKeys({Key::Down, Key::Down, Key::Return});  // past "Close"
        });
        const bool clicked = view->ClickSystemMenuButton(user.Dialog().m_hWnd);
        EXPECT_TRUE(clicked && PumpUntilWithView([&] { return about; }));
        menuUser.join();
        EXPECT_TRUE(menuShown);
        ASSERT_TRUE(PumpUntilWithView([&] { return view->CaughtUp(); }));
        ASSERT_TRUE(view->PressKeys({Key::CloseWindow}));
        ended = PumpUntilWithView([&] { return user.Dialog().Ended(); });
    });
    EXPECT_TRUE(ended);
}

// The viewer program closed by the desktop (Alt+F4) ends as its Cancel ends it, also while pictures
// keep coming on its pipe, so a new start opens its window again; that one takes a long run of pictures
// on its pipe with its window still up and the keyboard still its own, and ends cleanly when asked.
TEST(PlatescopeProgramScreens, TheDesktopsCloseEndsTheViewerAndANewStartOpensItsWindow) {
    platform::SpawnOptions options(PLATESCOPE_PROGRAM, PLATESCOPE_PROGRAM);
    options.environment = {{"LPR_SHOW_UI", "1"}};
    platform::ChildProcess first = platform::SpawnProcess(options);
    ASSERT_TRUE(first);
    ASSERT_TRUE(PollUntil([] { return ActiveWindowIs("Platescope"); }));
    ASSERT_TRUE(PollUntil([] { return PipeUp(remote::kPlatescopePipeName); }));
    ASSERT_TRUE(PressOnDesktop("alt+F4"));
    // Pictures go on coming while the closed viewer ends; none may reach a window that is gone.
    int sentToClosed = 0;
    EXPECT_TRUE(PollUntil([&] {
        if (SendPicture(remote::BuildLiveImageText(sentToClosed % 4, 0), Picture(32, 16))) ++sentToClosed;
        return first.Wait(0).has_value();
    }));
    EXPECT_EQ(first.Wait(10000), 0) << "the closed viewer took " << sentToClosed << " pictures";
    EXPECT_FALSE(platform::NamedMutex::Exists(remote::kPlatescopeRunningMutex));

    platform::ChildProcess second = platform::SpawnProcess(options);
    ASSERT_TRUE(second);
    ASSERT_TRUE(PollUntil([] { return ActiveWindowIs("Platescope"); }));
    ASSERT_TRUE(PollUntil([] { return PipeUp(remote::kPlatescopePipeName); }));
    // A run of pictures to every camera, as a busy lane sends them: each one is taken in turn (the
    // pipe serves one sender at a time).
    constexpr int kPictures = 300;
    for (int i = 0; i < kPictures; ++i) {
        ASSERT_TRUE(PollUntil([&] {
            return SendPicture(remote::BuildLiveImageText(i % 4, 0), Picture(32, 16));
        })) << "picture "
            << i << " was not taken";
        if (i % 50 == 49) {
            ASSERT_FALSE(second.Wait(0).has_value()) << "ended after picture " << i;
        }
    }
    EXPECT_FALSE(second.Wait(0).has_value());
    EXPECT_TRUE(PollUntil([] { return ActiveWindowIs("Platescope"); }));
    EXPECT_TRUE(platform::NamedMutex::Exists(remote::kPlatescopeRunningMutex));
    ::kill(second.Id(), SIGTERM);
    EXPECT_EQ(second.Wait(10000), 0);
}

// One SIGTERM ends the viewer program while its About box is open (opened by a real click on the title
// bar's menu button and real keys in the menu): the box closes first, then the viewer, with status 0.
TEST(PlatescopeProgramScreens, OneTerminateEndsTheViewerWithItsAboutBoxOpen) {
    const auto offset = MeasuredClientOffset();
    ASSERT_TRUE(offset) << "no window of this process on the screen to measure the title bar by";
    platform::SpawnOptions options(PLATESCOPE_PROGRAM, PLATESCOPE_PROGRAM);
    options.environment = {{"LPR_SHOW_UI", "1"}};
    platform::ChildProcess viewer = platform::SpawnProcess(options);
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(Eventually([] { return ActiveWindowIs("Platescope"); }));
    ASSERT_TRUE(Eventually([] { return PipeUp(remote::kPlatescopePipeName); }));
    // The system menu's button starts the title bar, above the client area's left edge.
    const auto place = platform::testing::ActiveWindowPlace();
    ASSERT_TRUE(place);
    const std::string before = platform::testing::WindowsOnScreen();
    ASSERT_TRUE(
        platform::testing::ClickOnDesktop(place->x + offset->first + 16, place->y + offset->second / 2));
    ASSERT_TRUE(Eventually([&] { return platform::testing::WindowsOnScreen() != before; }))
        << "no menu opened";
    ASSERT_TRUE(PressOnDesktop("Down Down Return"));  // past "Close"
    ASSERT_TRUE(Eventually([] { return ActiveWindowIs("About Platescope"); }));
    ASSERT_EQ(::kill(viewer.Id(), SIGTERM), 0);
    const std::optional<int> status = viewer.Wait(120000);
    if (!status) viewer.Terminate();
    EXPECT_EQ(status, 0) << "the viewer did not end on one SIGTERM with its About box open";
    EXPECT_FALSE(platform::NamedMutex::Exists(remote::kPlatescopeRunningMutex));
}

// One SIGTERM ends the viewer program with status 0 whatever it shows: with its title bar's menu open
// (a real click on the menu's button), and when the signal came before the program had its window (it
// is held until the window is there, which it then closes).
TEST(PlatescopeProgramScreens, OneTerminateEndsTheViewerWithItsMenuOpenOrBeforeItHasAWindow) {
    const auto offset = MeasuredClientOffset();
    ASSERT_TRUE(offset) << "no window of this process on the screen to measure the title bar by";
    struct Case {
        const char* what;
        bool sentBeforeTheStart;
    };
    const Case cases[] = {{"the title bar's menu open", false},
                          {"sent before the viewer had its window", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = platform::testing::UiCaptureFolder("stops") / ("out" + std::to_string(n++) + ".txt");
        platform::SpawnOptions options(PLATESCOPE_PROGRAM, PLATESCOPE_PROGRAM);
        if (c.sentBeforeTheStart)
            options = platform::SpawnOptions(
                STOP_SENT_FIRST, platform::JoinCommandLine({STOP_SENT_FIRST, PLATESCOPE_PROGRAM}));
        options.environment = {{"LPR_SHOW_UI", "1"}, {"LPR_DEBUG_OUTPUT", "stderr"}};
        options.outputFile = out.string();
        platform::ChildProcess viewer = platform::SpawnProcess(options);
        ASSERT_TRUE(viewer);
        std::optional<int> status;
        if (c.sentBeforeTheStart) {
            ASSERT_TRUE(platform::testing::SendStopBeforeTheStart(viewer.Id()));
            status = viewer.Wait(120000);
        } else {
            ASSERT_TRUE(Eventually([] { return ActiveWindowIs("Platescope"); }));
            ASSERT_TRUE(Eventually([] { return PipeUp(remote::kPlatescopePipeName); }));
            const auto place = platform::testing::ActiveWindowPlace();
            ASSERT_TRUE(place);
            const std::string before = platform::testing::WindowsOnScreen();
            ASSERT_TRUE(platform::testing::ClickOnDesktop(place->x + offset->first + 16,
                                                          place->y + offset->second / 2));
            ASSERT_TRUE(Eventually([&] { return platform::testing::WindowsOnScreen() != before; }))
                << "no menu opened";
            ASSERT_EQ(::kill(viewer.Id(), SIGTERM), 0);
            status = viewer.Wait(10000);
        }
        if (!status) viewer.Terminate();
        std::stringstream output;
        output << std::ifstream(out).rdbuf();
        EXPECT_EQ(status, 0) << "the viewer did not end on one SIGTERM\n" << output.str();
        EXPECT_EQ(output.str().find("the view did not end"), std::string::npos) << output.str();
        EXPECT_FALSE(platform::NamedMutex::Exists(remote::kPlatescopeRunningMutex));
    }
}

}  // namespace
