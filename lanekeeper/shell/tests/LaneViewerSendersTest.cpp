// The viewer senders seen from a test viewer on the viewer's pipe, and the viewer's requests as the
// maintenance window hands them over.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "lanekeeper/shell/LaneViewerSenders.h"
#include "lanekeeper/shell/tests/TestViewer.h"
#include "platform/base/text.h"
#include "platform/ui/dialog.h"

namespace lanekeeper::testing {
namespace {

namespace ui = platform::ui;

// Hands over the text without a payload, as the requests used here consist of JSON alone.
void Request(LaneViewerSenders& senders, const std::string& text) {
    senders.OnViewerRequest(text.c_str(), nullptr, 0);
}

// Sends an end marker inside the camera window and waits for it: every send before it has arrived.
void Drain(TestViewer& viewer, LaneViewerSenders& senders) {
    // The marker must pass the camera window itself or the wait would fail. A negative first
    // camera means no lower bound, so camera 0 serves; for a window from 4 to 7 it is 4. Output
    // has to be enabled before this is called.
    const int cam = senders.FirstCamera() < 0 ? 0 : senders.FirstCamera();
    senders.SendLiveLogNoCard(cam, 99, L"END");
    ASSERT_TRUE(viewer.WaitFor([](const TestViewer::Frame& f) { return f.Int("lane_id") == 99; }));
}

// Leaves out lane 99, which is reserved for Drain's marker; a test must not use that lane for its
// own frames.
std::vector<TestViewer::Frame> FramesOf(TestViewer& viewer, const std::string& method) {
    std::vector<TestViewer::Frame> out;
    for (const auto& f : viewer.Frames())
        if (f.Method() == method && f.Int("lane_id") != 99) out.push_back(f);
    return out;
}

// At 16 bits a pixel takes two bytes, so 2 x 2 gives a sizeImage of 8. No row padding is added,
// which is right for even widths, where each row already fills whole groups of four bytes.
LaneBitmapInfoHeader HeaderOf(int w, int h) {
    LaneBitmapInfoHeader bih{};
    bih.size = 40;
    bih.width = w;
    bih.height = h;
    bih.planes = 1;
    bih.bitCount = 16;
    bih.sizeImage = static_cast<uint32_t>(w * h * 2);
    return bih;
}

// A window that keeps the viewer's trigger requests posted to it.
class TriggerWindow : public ui::CDialog {
  public:
    // The handler stores both message parameters as a pair. Requests are posted, so nothing
    // appears in the list until the message queue is pumped.
    TriggerWindow() : CDialog(Template()) {
        OnMessage(kMsgViewerTriggerRecog, [this](ui::WPARAM w, ui::LPARAM l) {
            posted.push_back({static_cast<int>(w), static_cast<int>(l)});
            return ui::LRESULT{0};
        });
        Create(static_cast<ui::CWnd*>(nullptr));
    }
    // The window goes while the list still exists, because the handler writes to it through the
    // captured pointer.
    ~TriggerWindow() override { DestroyWindow(); }
    // A static inside a function, so that it is ready when the base class constructor asks for it,
    // before the members of this class exist.
    static const ui::DialogTemplate& Template() {
        static const ui::DialogTemplate tmpl{102, L"Lanekeeper", ui::WS_POPUP, {0, 0, 100, 100}, {}};
        return tmpl;
    }
    std::vector<std::pair<int, int>> posted;
};

TEST(LaneViewerSendersTest, OnlyTheCamerasOfTheRequestedWindowAreSent) {
    // The viewer also holds the running mutex, without which the request below would be ignored.
    // It must therefore exist before the request is made.
    TestViewer viewer;
    ASSERT_TRUE(viewer.Listening());
    LaneViewerSenders senders(nullptr);
    EXPECT_EQ(senders.IsViewerEnabled(), 0);
    Request(senders, remote::BuildGetLPRDataText(1, 4, 4));
    // Sends one camera too low and one too high: start 4 with limit 4 covers 4 to 7, so 3 and 8
    // must not arrive.
    for (int cam = 3; cam <= 8; ++cam) senders.SendLiveLogNoCard(cam, cam, L"P");
    Drain(viewer, senders);
    std::set<int> cams;
    for (const auto& f : FramesOf(viewer, "LiveLog")) {
        cams.insert(f.Int("cam_id"));
        // A log without a card has no plate height and no time of its own: it carries -1 and an
        // empty text.
        EXPECT_EQ(f.Int("plate_height"), -1);
        EXPECT_EQ(f.json["time_utc"].asString(), "");
    }
    EXPECT_EQ(cams, (std::set<int>{4, 5, 6, 7}));
}

TEST(LaneViewerSendersTest, CameraWindowOfEachRequest) {
    // The mutex alone makes the senders accept requests; no pipe is needed, as only the window
    // arithmetic is checked.
    platform::NamedMutex running = platform::NamedMutex::CreateOrOpen(remote::kPlatescopeRunningMutex);
    // A start or a limit of -1 opens the window to every camera tried, even number 1000, while a
    // limit of 0 lets none through.
    struct Case {
        int start, limit;
        std::vector<int> pass, refuse;
    } cases[] = {
        {4, 4, {4, 7}, {3, 8}},
        {-1, 4, {0, 3, 8, 255, 1000}, {}},
        {0, -1, {0, 3, 8, 255, 1000}, {}},
        {0, 0, {}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " limit " << c.limit);
        LaneViewerSenders senders(nullptr);
        Request(senders, remote::BuildGetLPRDataText(1, c.start, c.limit));
        EXPECT_EQ(senders.IsViewerEnabled(), 1);
        for (int cam : c.pass) EXPECT_TRUE(senders.IsCameraInWindow(cam)) << cam;
        for (int cam : c.refuse) EXPECT_FALSE(senders.IsCameraInWindow(cam)) << cam;
        // Turning the output off keeps the window for the next enable.
        const int first = senders.FirstCamera(), count = senders.CameraCount();
        // The 9 and 9 differ from every case above, so a window taken from a request that turns
        // output off would show.
        Request(senders, remote::BuildGetLPRDataText(0, 9, 9));
        EXPECT_EQ(senders.IsViewerEnabled(), 0);
        EXPECT_EQ(senders.FirstCamera(), first);
        EXPECT_EQ(senders.CameraCount(), count);
    }
}

TEST(LaneViewerSendersTest, EverySecondLiveFrameOfACameraGoesAndOthersAlways) {
    TestViewer viewer;
    ASSERT_TRUE(viewer.Listening());
    LaneViewerSenders senders(nullptr);
    Request(senders, remote::BuildGetLPRDataText(1, -1, -1));
    const LaneBitmapInfoHeader bih = HeaderOf(2, 2);
    for (uint8_t n = 1; n <= 3; ++n) {
        // Each picture is filled with its own number, so the pixels that arrive tell which frames
        // were sent.
        const std::vector<uint8_t> pixels(8, n);
        senders.SendLiveImage(2, 5, bih, pixels.data(), 8);
    }
    const std::vector<uint8_t> other(8, 9);
    // Camera 300 is not thinned out like camera 2, so both of its pictures must arrive.
    senders.SendLiveImage(300, 5, bih, other.data(), 8);
    senders.SendLiveImage(300, 5, bih, other.data(), 8);
    Drain(viewer, senders);

    std::vector<int> cam2Values;
    int cam300 = 0;
    for (const auto& f : FramesOf(viewer, "LiveImage")) {
        // The payload is the 40-byte header followed directly by the pixels, which makes byte 40
        // the first pixel.
        ASSERT_EQ(f.payload.size(), 40u + 8u);
        EXPECT_EQ(std::memcmp(f.payload.data(), &bih, 40), 0);
        EXPECT_EQ(f.Int("lane_id"), 5);
        if (f.Int("cam_id") == 2) cam2Values.push_back(f.payload[40]);
        if (f.Int("cam_id") == 300) ++cam300;
    }
    // Of three frames the second is dropped: 1 goes, 2 does not, 3 goes.
    EXPECT_EQ(cam2Values, (std::vector<int>{1, 3}));
    EXPECT_EQ(cam300, 2);
    // A new request starts every camera afresh: its next frame goes.
    EXPECT_EQ(senders.FrameCounter(2), 1);
    // Without this request the fourth frame of camera 2 would be the one to drop.
    Request(senders, remote::BuildGetLPRDataText(1, -1, -1));
    EXPECT_EQ(senders.FrameCounter(2), 0);
}

TEST(LaneViewerSendersTest, LiveLogAndRecognitionPictureOfARecord) {
    TestViewer viewer;
    ASSERT_TRUE(viewer.Listening());
    LaneViewerSenders senders(nullptr);
    Recognition_Log log;
    // The record counts cameras from 1 and the viewer from 0, so this one arrives as cam_id 0.
    // SendRecogImage below is given the viewer's number directly.
    log.RecogCamID = 1;
    log.LaneID = 3;
    SetRecordText(log.RecogPlateID, L"\uAC0012AB");
    log.PlateHeight = 30;
    SetRecordText(log.szCardNoReg, L"C-1");
    SetRecordText(log.szCardNoIntRecog, L"0042");
    log.nCardCodeRecog = 26;
    // The third number is the day of the week and the fourth the day of the month: 2026, 12, 1, 14
    // is 14 December. The milliseconds travel in a field of their own.
    log.RecogEventUTCTime = {2026, 12, 1, 14, 10, 20, 30, 456};
    senders.SendLiveLog(log);  // output off: nothing goes
    Request(senders, remote::BuildGetLPRDataText(1, -1, -1));
    senders.SendLiveLog(log);
    // A year this early is not sent as it stands: the viewer gets 1899-12-30 at midnight, the zero
    // day of OLE dates.
    log.RecogEventUTCTime = {1800, 1, 0, 1, 0, 0, 0, 0};
    log.LaneID = 4;
    senders.SendLiveLog(log);
    const LaneBitmapInfoHeader bih = HeaderOf(2, 1);
    const uint8_t pixels[4] = {7, 7, 7, 7};
    senders.SendRecogImage(0, 3, bih, pixels, 4, {10, 20, 30, 40});
    Drain(viewer, senders);

    const auto logs = FramesOf(viewer, "LiveLog");
    // Three calls, two frames: the one made while output was off is dropped and not kept for
    // later.
    ASSERT_EQ(logs.size(), 2u);
    const Json::Value& first = logs[0].json;
    EXPECT_EQ(first["cam_id"].asInt(), 0);
    EXPECT_EQ(first["lane_id"].asInt(), 3);
    EXPECT_EQ(first["recog_plate"].asString(), platform::ToUtf8(L"\uAC0012AB"));
    EXPECT_EQ(first["plate_height"].asInt(), 30);
    EXPECT_EQ(first["cardno"].asString(), "C-1");
    EXPECT_EQ(first["cardno_intcode"].asString(), "0042");
    EXPECT_EQ(first["card_type"].asInt(), 26);
    EXPECT_EQ(first["time_utc"].asString(), "2026-12-14 10:20:30");
    EXPECT_EQ(first["time_utc_millisec"].asInt(), 456);
    EXPECT_EQ(logs[1].json["time_utc"].asString(), "1899-12-30 00:00:00");

    const auto images = FramesOf(viewer, "RecogImage");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Int("img_left"), 10);
    EXPECT_EQ(images[0].Int("img_bottom"), 40);
    // 40 bytes of header and 4 of pixels make 44, so index 43 below is the last pixel byte.
    ASSERT_EQ(images[0].payload.size(), 44u);
    EXPECT_EQ(images[0].payload[43], 7);
}

TEST(LaneViewerSendersTest, RequestsAreTakenOnlyFromARunningViewerAndWellTyped) {
    // A value of the wrong type makes the request void, but a missing enable counts as 0 and turns
    // output off. Method names must match in case. In posted, the 3 is the lane asked for.
    struct Case {
        const char* what;
        bool running;
        std::string text;
        int enabledAfter;  // starting from enabled with the window 0..8
        std::vector<std::pair<int, int>> posted;
    } cases[] = {
        {"viewer not running", false, remote::BuildGetLPRDataText(0, 0, 0), 1, {}},
        {"trigger without viewer", false, remote::BuildTriggerRecognitionText(3), 1, {}},
        {"trigger", true, remote::BuildTriggerRecognitionText(3), 1, {{2, 3}}},
        {"lane as text", true, R"({"method": "TriggerRecognition", "lane_id": "3"})", 1, {}},
        {"method in other case", true, R"({"method": "triggerrecognition", "lane_id": 3})", 1, {}},
        {"no JSON", true, "GetLPRData enable 0", 1, {}},
        {"enable as text", true, R"({"method": "GetLPRData", "enable": "0"})", 1, {}},
        {"enable missing", true, R"({"method": "GetLPRData", "start": 0, "limit": 4})", 0, {}},
        {"other method", true, R"({"method": "Other", "enable": 0})", 1, {}},
    };
    TriggerWindow window;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaneViewerSenders senders(&window);
        {
            // The mutex is held just long enough to turn output on. The closing brace releases it,
            // so the cases without a running viewer really start without one.
            platform::NamedMutex running =
                platform::NamedMutex::CreateOrOpen(remote::kPlatescopeRunningMutex);
            Request(senders, remote::BuildGetLPRDataText(1, 0, 8));
        }
        // Declared outside the condition so that a mutex taken for a running case is held until
        // the end of the pass, while the request is handled.
        platform::NamedMutex running;
        if (c.running) running = platform::NamedMutex::CreateOrOpen(remote::kPlatescopeRunningMutex);
        window.posted.clear();
        Request(senders, c.text);
        // Delivers the posted trigger messages; without it the list would be empty in every case.
        ui::PumpPending();
        EXPECT_EQ(senders.IsViewerEnabled(), c.enabledAfter);
        // Holds for the disabling case too, since turning output off keeps the window.
        EXPECT_EQ(senders.FirstCamera(), 0);
        EXPECT_EQ(window.posted, c.posted);
    }
}

// Whoever serves the program's pipe hands the frames to the senders, as the maintenance window does.
class ForwardingReceiver : public remote::LPRViewIPCParam {
  public:
    // Keeps a reference only, so the senders must outlive the receiver, and the receiver must
    // outlive the pipe server that calls it.
    explicit ForwardingReceiver(LaneViewerSenders& senders) : senders_(senders) {}
    void OnPipeMessage(const char* text, const unsigned char* payload, int length) override {
        senders_.OnViewerRequest(text, payload, length);
    }

  private:
    LaneViewerSenders& senders_;
};

TEST(LaneViewerSendersTest, AConnectedViewerEnablesOutputAndItsRequestArrivesOverThePipe) {
    {
        // The constructor looks at this mutex, so output is on before any request. The scope then
        // releases it, and the senders created below start with output off.
        platform::NamedMutex connected = platform::NamedMutex::CreateOrOpen(remote::kViewerConnectedMutex);
        LaneViewerSenders senders(nullptr);
        EXPECT_EQ(senders.IsViewerEnabled(), 1);
    }
    TestViewer viewer;  // holds the running mutex
    LaneViewerSenders senders(nullptr);
    EXPECT_EQ(senders.IsViewerEnabled(), 0);
    ForwardingReceiver receiver(senders);
    remote::ViewerPipeServerParams server;
    remote::StartPipeServer(server, remote::kLanekeeperPipeName, &receiver);
    const std::string text = remote::BuildGetLPRDataText(1, 2, 3);
    // The server's pipe may not be ready at once, so sending is repeated until it succeeds.
    ASSERT_TRUE(platform::testing::WaitUntil(
        [&] { return remote::SendToPipe(remote::kLanekeeperPipeName, text.c_str(), 200); }));
    // Sending does not wait for the request to be handled, so the effect has to be waited for as
    // well.
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return senders.IsViewerEnabled() == 1; }));
    // Stopped before the window is read and before the receiver it calls goes out of scope.
    remote::StopPipeServer(server);
    EXPECT_EQ(senders.FirstCamera(), 2);
    EXPECT_EQ(senders.CameraCount(), 3);
}

}  // namespace
}  // namespace lanekeeper::testing
