// The viewer as Lanekeeper meets it: the test serves Lanekeeper's pipe and writes to the viewer's over
// real sockets, drives the dialog as a user, and runs the program itself for the single-instance start
// and for its end in real windows on a display of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"
#include "platescope/CPlatescopeDlg.h"
#include "platescope/tests/PlatescopeTestSupport.h"
#include "platform/base/locks.h"
#include "platform/base/sandbox.h"
#include "platform/imaging/bitmap_info.h"
#include "platform/ipc/pipe.h"
#include "platform/ipc/socket.h"
#include "platform/kobj/object_file.h"
#include "platform/proc/proc.h"
#include "platform/testing/forked_run.h"
#include "platform/testing/process_usage.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "platform/ui/keyboard.h"
#include "suite/VyrDDrawV2/VyrDDrawV2.h"

using namespace platescope;
namespace remote = lanekeeper::remote;
using platform::ui::testing::DialogUser;

namespace {

using namespace platescope::testing;

TEST_F(PlatescopeTest, ConnectKeepsOneConnectedMutexAcrossPagesAndStopRemovesIt) {
    ServeLanekeeper();
    Run([&](CPlatescopeDlg&, DialogUser& user) {
        user.Click(kConnectButtonId);
        auto texts = lanekeeperSide_.WaitFor(1);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], "{\"method\": \"GetLPRData\", \"enable\": 1, \"start\": 0, \"limit\": 4}");
        EXPECT_TRUE(platform::NamedMutex::Exists(remote::kViewerConnectedMutex));
        EXPECT_EQ(Text(user, kConnectButtonId), L"Stop");

        user.Click(kSwitchPageButtonId);
        user.Click(kSwitchPageButtonId);
        EXPECT_EQ(Text(user, kFirstCameraLabelId), L"Camera 9");
        user.Click(kConnectButtonId);
        texts = lanekeeperSide_.WaitFor(4);
        ASSERT_EQ(texts.size(), 4u);
        EXPECT_EQ(texts[1], "{\"method\": \"GetLPRData\", \"enable\": 1, \"start\": 4, \"limit\": 4}");
        EXPECT_EQ(texts[2], "{\"method\": \"GetLPRData\", \"enable\": 1, \"start\": 8, \"limit\": 4}");
        EXPECT_EQ(texts[3], "{\"method\": \"GetLPRData\", \"enable\": 0, \"start\": 8, \"limit\": 4}");
        EXPECT_FALSE(platform::NamedMutex::Exists(remote::kViewerConnectedMutex));
        EXPECT_EQ(Text(user, kConnectButtonId), L"Connect");
    });
}

TEST_F(PlatescopeTest, ConnectWithoutLanekeeperStaysDisconnected) {
    Run([&](CPlatescopeDlg&, DialogUser& user) {
        user.Click(kConnectButtonId);
        EXPECT_EQ(Text(user, kConnectButtonId), L"Connect");
        EXPECT_FALSE(platform::NamedMutex::Exists(remote::kViewerConnectedMutex));
    });
}

TEST_F(PlatescopeTest, LiveLogSetsTheTextsOfCamerasOnThePageOnly) {
    Run([&](CPlatescopeDlg&, DialogUser& user) {
        auto send = [](int cam, const std::string& plate, int height) {
            const std::string text = remote::BuildLiveLogText(cam, 0, plate, height, "", "", 0, "", 0);
            return remote::SendToPipe(remote::kPlatescopePipeName, text.c_str(), 200);
        };
        ASSERT_TRUE(send(5, "P5", 20));
        ASSERT_TRUE(send(0, "A\"B\\C", 37));
        // The height is set after the text.
        ASSERT_TRUE(Until(user, [&] { return Text(user, kFirstPlateHeightId) == L"h: 37"; }));
        EXPECT_EQ(Text(user, kFirstPlateTextId), L"A\"B\\C");
        EXPECT_EQ(Text(user, kFirstPlateTextId + 1), L".");

        user.Click(kSwitchPageButtonId);
        ASSERT_TRUE(send(5, "P5", 37));
        ASSERT_TRUE(Until(user, [&] { return Text(user, kFirstPlateHeightId + 1) == L"h: 37"; }));
        EXPECT_EQ(Text(user, kFirstPlateTextId + 1), L"P5");
        ASSERT_TRUE(send(5, "P6", 0));
        ASSERT_TRUE(Until(user, [&] { return Text(user, kFirstPlateHeightId + 1) == L""; }));
        EXPECT_EQ(Text(user, kFirstPlateTextId + 1), L"P6");
        EXPECT_EQ(Text(user, kFirstCameraLabelId), L"Camera 5");
    });
}

TEST_F(PlatescopeTest, LaneButtonsTriggerTheirLane) {
    ServeLanekeeper();
    Run([&](CPlatescopeDlg&, DialogUser& user) {
        const std::pair<UINT, int> cases[] = {{kFirstLaneButtonId, 0}, {kLastLaneButtonId, 15}};
        size_t n = 0;
        for (auto [id, lane] : cases) {
            EXPECT_EQ(Text(user, id), std::to_wstring(lane + 1));
            user.Click(id);
            auto texts = lanekeeperSide_.WaitFor(++n);
            ASSERT_EQ(texts.size(), n);
            EXPECT_EQ(texts.back(), remote::BuildTriggerRecognitionText(lane));
        }
        EXPECT_EQ(lanekeeperSide_.WaitFor(n).back(), "{\"method\": \"TriggerRecognition\", \"lane_id\": 15}");
    });
}

// The system menu's Close ends the viewer as its Cancel does; only its own About item is the viewer's.
TEST_F(PlatescopeTest, TheSystemMenusCloseEndsTheViewer) {
    bool ended = false;
    Run([&](CPlatescopeDlg&, DialogUser& user) {
        user.SystemMenu(platform::ui::SC_CLOSE);
        ended = user.Dialog().Ended();
    });
    EXPECT_TRUE(ended);
}

TEST_F(PlatescopeTest, CtrlShiftKTogglesTheShowButton) {
    Run([&](CPlatescopeDlg&, DialogUser& user) {
        EXPECT_FALSE(platform::ui::IsWindowVisible(user.Item(kShowButtonId)));
        platform::ui::SetKeyDown(platform::ui::VK_CONTROL, true);
        platform::ui::SetKeyDown(platform::ui::VK_SHIFT, true);
        user.Key('K');
        EXPECT_TRUE(platform::ui::IsWindowVisible(user.Item(kShowButtonId)));
        user.Key('K');
        EXPECT_FALSE(platform::ui::IsWindowVisible(user.Item(kShowButtonId)));
        platform::ui::SetKeyDown(platform::ui::VK_CONTROL, false);
        platform::ui::SetKeyDown(platform::ui::VK_SHIFT, false);
    });
}

TEST(PlatescopeFitTest, PicturesFitTheirAreaWithoutEnlarging) {
    struct Case {
        int w, h, dw, dh;
    };
    for (const Case& c : {Case{640, 480, 177, 133}, Case{1920, 1080, 178, 100}, Case{100, 50, 100, 50}}) {
        FittedSize fit = FitPicture(c.w, c.h, 178, 133);
        EXPECT_EQ(fit.width, c.dw) << c.w;
        EXPECT_EQ(fit.height, c.dh) << c.w;
    }
}

TEST_F(PlatescopeTest, ReceivedPicturesAreConvertedAndFittedIntoTheirFrames) {
    ServeLanekeeper();
    Run([&](CPlatescopeDlg& dialog, DialogUser& user) {
        user.Click(kConnectButtonId);
        ASSERT_EQ(Text(user, kConnectButtonId), L"Stop");
        // A header that claims far more pixels than came is dropped; drawing goes on.
        ASSERT_TRUE(SendPicture(remote::BuildRecogImageText(3, 0, 0, 0, 1, 1), Picture(65536, 65536, 64)));
        struct Case {
            int cam, w, h, dw, dh;
        };
        const Case cases[] = {{0, 640, 480, 178, 133}, {1, 1920, 1080, 178, 100}, {2, 100, 50, 100, 50}};
        for (const Case& c : cases)
            ASSERT_TRUE(SendPicture(remote::BuildRecogImageText(c.cam, 0, 0, 0, 1, 1), Picture(c.w, c.h)));
        for (const Case& c : cases) {
            const UINT frame = kFirstRecogFrameId + c.cam;
            ASSERT_TRUE(Until(user, [&] { return dialog.DrawnRect(frame).Width() > 0; })) << c.cam;
            const auto rect = dialog.DrawnRect(frame);
            EXPECT_EQ(rect.left, 1);
            EXPECT_EQ(rect.top, 1);
            EXPECT_EQ(rect.Width(), c.dw) << c.cam;
            EXPECT_EQ(rect.Height(), c.dh) << c.cam;
            auto surface = platform::ui::GetPictureSurface(user.Item(frame));
            EXPECT_EQ(surface->Pixel(1, 1), ExpectedColour());
            EXPECT_EQ(surface->Pixel(0, 0), 0u);  // the margin stays untouched
        }
        EXPECT_EQ(dialog.DrawnRect(kFirstRecogFrameId + 3).Width(), 0);
        EXPECT_FALSE(dialog.SlotFilled(false, 3));
    });
}

TEST_F(PlatescopeTest, NothingLeavesASlotWhileDisconnected) {
    Run([&](CPlatescopeDlg& dialog, DialogUser& user) {
        ASSERT_TRUE(SendPicture(remote::BuildLiveImageText(1, 0), Picture(32, 16)));
        ASSERT_TRUE(Until(user, [&] { return dialog.SlotFilled(true, 0); }));
        EXPECT_TRUE(Until(user, [&] { return Text(user, kFirstLaneLabelId) == L"Lane 2"; }));
        const uint64_t rounds = dialog.DrawRounds();
        ASSERT_TRUE(Until(user, [&] { return dialog.DrawRounds() >= rounds + 2; }));
        EXPECT_TRUE(dialog.SlotFilled(true, 0));
        EXPECT_EQ(dialog.DrawnRect(kFirstLiveFrameId).Width(), 0);
    });
}

// "Switch Page" and "Stop" leave no old picture in any frame: the frames show their background.
TEST_F(PlatescopeTest, SwitchingThePageAndStoppingEraseTheFrames) {
    ServeLanekeeper();
    Run([&](CPlatescopeDlg& dialog, DialogUser& user) {
        user.Click(kConnectButtonId);
        for (const UINT button : {kSwitchPageButtonId, kConnectButtonId}) {
            SCOPED_TRACE(button);
            const int camera = button == kSwitchPageButtonId ? 0 : 4;  // the first of the page shown
            ASSERT_TRUE(SendPicture(remote::BuildRecogImageText(camera, 0, 0, 0, 1, 1), Picture(64, 48)));
            ASSERT_TRUE(Until(user, [&] { return dialog.DrawnRect(kFirstRecogFrameId).Width() > 0; }));
            auto surface = platform::ui::GetPictureSurface(user.Item(kFirstRecogFrameId));
            ASSERT_EQ(surface->Pixel(1, 1), ExpectedColour());
            user.Click(button);
            EXPECT_EQ(dialog.DrawnRect(kFirstRecogFrameId).Width(), 0);
            const std::vector<uint8_t> pixels = surface->Copy();
            EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 0; }));
        }
    });
}

// The lane is shown counted from 1, the largest lane id included.
TEST_F(PlatescopeTest, TheLargestLaneIdIsShownCountedFromOne) {
    Run([&](CPlatescopeDlg&, DialogUser& user) {
        ASSERT_TRUE(SendPicture(remote::BuildLiveImageText(2147483647, 0), Picture(32, 16)));
        EXPECT_TRUE(Until(user, [&] { return Text(user, kFirstLaneLabelId) == L"Lane 2147483648"; }));
    });
}

// A drawing thread held in the colour converter (a call that never returns) holds the dialog's end no
// longer than its limit: the end leaves the thread running, and the program ends with its status without
// its teardown, before the dialog the thread uses goes. In a process of its own, which an end that waited
// for the thread for good would never end.
TEST_F(PlatescopeTest, ADrawingThreadHeldInTheConverterHoldsTheDialogsEndNoLongerThanItsLimit) {
    namespace fs = std::filesystem;
    const fs::path hold = fs::path(platform::RuntimeRoot()) / "converter-hold";
    fs::create_directories(hold);
    std::ofstream(hold / "translate").put('\n');
    constexpr int kEnded = 7;
    const std::optional<int> status = platform::testing::RunForked([&] {
        setenv("LPR_VYRDDRAW_HOLD", hold.c_str(), 1);
        remote::StartPipeServer(lanekeeper_, remote::kLanekeeperPipeName, &lanekeeperSide_);
        if (!PollUntil([] { return PipeUp(remote::kLanekeeperPipeName); })) return 1;
        int failedStep = -1;
        auto* dialog = new CPlatescopeDlg;  // kept: the thread left running uses it
        platform::ui::testing::SetScriptForClass<CPlatescopeDlg>([&](DialogUser& user) {
            failedStep = [&] {
                if (!Until(user, [] { return PipeUp(remote::kPlatescopePipeName); })) return 2;
                user.Click(kConnectButtonId);
                if (Text(user, kConnectButtonId) != L"Stop") return 3;
                if (!SendPicture(remote::BuildLiveImageText(0, 0), Picture(32, 16))) return 4;
                if (!Until(user, [&] { return fs::exists(hold / "translate.held"); })) return 5;
                return 0;
            }();
            user.SystemMenu(platform::ui::SC_CLOSE);
        });
        dialog->DoModal();
        if (failedStep != 0) return 10 + failedStep;
        platform::EndNowIfThreadsLeftRunning(kEnded);
        return 6;  // the thread cannot have ended
    });
    fs::remove(hold / "translate");
    EXPECT_EQ(status, std::optional<int>(kEnded)) << "no status: the dialog's end waited for the held thread";
}

TEST(PlatescopeProgramTest, SecondInstanceEndsAtOnceAndTheFirstEndsOnRequest) {
    platform::SpawnOptions options(PLATESCOPE_PROGRAM, PLATESCOPE_PROGRAM);
    options.showCommand = 0;
    platform::ChildProcess first = platform::SpawnProcess(options);
    ASSERT_TRUE(first);
    ASSERT_TRUE(PollUntil([] { return PipeUp(remote::kPlatescopePipeName); }));
    EXPECT_TRUE(platform::NamedMutex::Exists(remote::kPlatescopeRunningMutex));

    platform::ChildProcess second = platform::SpawnProcess(options);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.Wait(10000), 0);
    EXPECT_FALSE(first.Wait(0).has_value());

    ::kill(first.Id(), SIGTERM);
    EXPECT_EQ(first.Wait(10000), 0);
    EXPECT_FALSE(platform::NamedMutex::Exists(remote::kPlatescopeRunningMutex));
}

// A frame of 30,000 nested brackets is dropped by the running viewer: the frame behind it is read (an
// oversized one, whose connection the viewer closes), and the viewer still ends cleanly on request.
TEST(PlatescopeProgramTest, DeeplyNestedFrameIsDroppedAndTheViewerRunsOn) {
    platform::SpawnOptions options(PLATESCOPE_PROGRAM, PLATESCOPE_PROGRAM);
    options.showCommand = 0;
    platform::ChildProcess viewer = platform::SpawnProcess(options);
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(PollUntil([] { return PipeUp(remote::kPlatescopePipeName); }));

    const std::string nested = std::string(30000, '[') + std::string(30000, ']');
    ASSERT_TRUE(remote::SendToPipe(remote::kPlatescopePipeName, nested.c_str(), 2000));
    platform::UniqueFd next = platform::LocalConnect(platform::PipePath(remote::kPlatescopePipeName));
    ASSERT_TRUE(next);
    unsigned char header[remote::kViewerPipeHeaderSize];
    remote::EncodeViewerPipeHeader({remote::kViewerPipeMaxText + 1, 0}, header);
    ASSERT_EQ(platform::SendAll(next.Get(), header, sizeof header), platform::IoStatus::Ok);
    char c;
    EXPECT_EQ(platform::ReceiveExact(next.Get(), &c, 1, 60000), platform::IoStatus::Closed);
    EXPECT_TRUE(PipeUp(remote::kPlatescopePipeName));

    ::kill(viewer.Id(), SIGTERM);
    EXPECT_EQ(viewer.Wait(10000), 0);
}

// The viewer program in real windows on a display of its own, in a runtime root of its own, ends on
// SIGTERM and leaves neither its object folder (in /dev/shm) nor the root's record of it: as an orderly
// end does, so does an end by the view's limit of 5 s, when its display stopped answering (the display's
// server stopped before the signal). That end skips the process's teardown, not what the folder's leave
// takes away.
TEST(PlatescopeProgramTest, AViewerEndedByTheViewsLimitLeavesNoObjectFolderNorItsRecord) {
#if !defined(LPR_XVFB) || !defined(LPR_ON_OWN_DISPLAY)
    GTEST_SKIP() << "no virtual display (Xvfb) or no window view was built";
#else
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool displayStopped;
    };
    const Case cases[] = {{"an orderly end", false}, {"an end by the view's limit", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = fs::path(platform::RuntimeRoot()) / ("viewer-end-" + std::to_string(n++));
        fs::remove_all(folder);
        const fs::path root = folder / "root", out = folder / "viewer.out", display = folder / "display";
        fs::create_directories(root);
        // The display's number and cookie are written out for the test before the viewer starts.
        const std::string line = platform::JoinCommandLine(
            {LPR_ON_OWN_DISPLAY, LPR_XVFB, "-extension", "GLX", "-screen", "0", "1280x1024x24", "--",
             "/bin/sh", "-c", "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > \"$1\" && exec \"$0\"",
             PLATESCOPE_PROGRAM, display.string()});
        platform::SpawnOptions options(LPR_ON_OWN_DISPLAY, line);
        options.environment = {
            {"LPR_SANDBOX_ROOT", root.string()}, {"LPR_SHOW_UI", "1"}, {"LPR_DEBUG_OUTPUT", "stderr"}};
        options.outputFile = out.string();
        options.endWithParent = true;
        platform::ChildProcess run = platform::SpawnProcess(options);
        ASSERT_TRUE(run);
        const auto said = [&out] {
            std::ifstream in(out);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        // The viewer and the display's server are the run's children; the viewer's window on the display.
        int viewer = 0, server = 0;
        ASSERT_TRUE(platform::testing::WaitUntil(
            [&] {
                for (const platform::ProcessInfo& p : platform::EnumerateProcesses()) {
                    if (p.parentPid != run.Id()) continue;
                    if (p.exePath == PLATESCOPE_PROGRAM) viewer = p.pid;
                    if (p.exePath == LPR_XVFB) server = p.pid;
                }
                return (viewer != 0 && server != 0) || run.Wait(0).has_value();
            },
            120000))
            << said();
        ASSERT_NE(viewer, 0) << said();
        std::string displayName, cookie;
        {
            std::ifstream in(display);
            std::getline(in, displayName);
            std::getline(in, cookie);
        }
        const std::string windowUp = "DISPLAY='" + displayName + "' XAUTHORITY='" + cookie +
                                     "' xdotool search --onlyvisible --name '^Platescope$' >/dev/null 2>&1";
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return std::system(windowUp.c_str()) == 0; }, 120000))
            << said();
        // The object folder the root's record names, while the viewer runs.
        const std::string objects = platform::kobj_detail::ObjectFolderOf(root.string());
        ASSERT_EQ(objects.rfind("/dev/shm/", 0), 0u) << "the root's objects are not in /dev/shm: " << objects;
        ASSERT_TRUE(fs::exists(root / "kobj.folder"));
        if (c.displayStopped) {
            ASSERT_EQ(::kill(server, SIGSTOP), 0);
            ASSERT_TRUE(platform::testing::WaitUntil(
                [&] { return platform::testing::StateLetterOf(server) == 'T'; }, 120000));
        }
        ASSERT_EQ(::kill(viewer, SIGTERM), 0);
        const bool viewerEnded = platform::testing::WaitUntil(
            [&] {
                const char state = platform::testing::StateLetterOf(viewer);
                return state == 0 || state == 'Z';
            },
            120000);
        if (c.displayStopped) ::kill(server, SIGCONT);
        const std::optional<int> status = run.Wait(120000);
        if (!status) run.Terminate();
        ASSERT_TRUE(viewerEnded) << said();
        EXPECT_EQ(status, 0) << said();
        EXPECT_EQ(said().find("the view did not end within 5 s") != std::string::npos, c.displayStopped)
            << said();
        EXPECT_FALSE(fs::exists(objects)) << objects << " was left behind\n" << said();
        EXPECT_FALSE(fs::exists(root / "kobj.folder")) << "the root's record was left behind";
        fs::remove_all(folder);
    }
#endif
}

}  // namespace
