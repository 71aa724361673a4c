// The view on a virtual display: every control of a dialog gets a peer at the model's rectangle, a
// picture drawn into the model appears on the screen, real input reaches the model as the control's
// own notification, and an action for a window that is gone is dropped.
#include "platform/ui/view.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/serial.h"
#include "platform/proc/proc.h"
#include "platform/testing/test_folder.h"
#include "platform/testing/ui_capture.h"
#include "platform/ui/dialog.h"
#include "platform/ui/platform_dialogs.h"
#include "platform/ui/signal_bridge.h"
#include "platform/uiview/tests/configure_notice.h"

namespace ui = platform::ui;

namespace {

constexpr ui::UINT kTitle = 1001, kName = 1002, kEnabled = 1003, kMode = 1004, kRows = 1005, kPicture = 1006,
                   kApply = 1007, kTabs = 1008, kPlugIn = 1009;

constexpr ui::UINT kPing = ui::WM_APP + 7;

const ui::DialogTemplate& SampleTemplate() {
    using namespace ui::template_styles;
    using ui::WindowKind;
    static const ui::DialogTemplate tmpl{
        4711,
        L"Sample",
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_VISIBLE,
        {30, 30, 350, 270},
        {
            {WindowKind::Tab, kTabs, L"", kShown, {3, 3, 316, 236}},
            {WindowKind::Static, kTitle, L"Plate number", ui::WS_VISIBLE, {10, 24, 70, 32}},
            {WindowKind::Edit, kName, L"", kEdit, {80, 22, 210, 34}},
            {WindowKind::Button, kEnabled, L"Enabled", kCheck, {10, 42, 100, 52}},
            {WindowKind::ComboBox, kMode, L"", kShown | ui::CBS_DROPDOWNLIST, {115, 40, 210, 90}},
            {WindowKind::ListView, kRows, L"", kList, {10, 60, 210, 160}},
            {WindowKind::Static, kPicture, L"", ui::WS_VISIBLE | ui::SS_BITMAP, {220, 24, 300, 80}},
            {WindowKind::Foreign, kPlugIn, L"", ui::WS_VISIBLE, {220, 90, 300, 160}},
            {WindowKind::Button, kApply, L"Apply", kShown, {10, 170, 60, 184}},
            {WindowKind::Button, ui::IDOK, L"OK", kShown | ui::BS_DEFPUSHBUTTON, {190, 212, 240, 226}},
            {WindowKind::Button, ui::IDCANCEL, L"Cancel", kShown, {250, 212, 300, 226}},
        }};
    return tmpl;
}

// Marks the first row's value as a parameter list marks a wrong one (white on red), and the whole
// second row as a heading (blue).
class ColouredList : public ui::CListCtrl {
  public:
    static constexpr uint32_t kRed = 0x0000FF, kBlue = 0xFF0000, kWhite = 0xFFFFFF;
    bool GetCellDrawColors(int row, int column, uint32_t& background, uint32_t& text) const override {
        if (row == 0 && column != 1) return false;
        background = row == 0 ? kRed : kBlue;
        text = kWhite;
        return true;
    }
};

// A window with a title bar and its system menu.
const ui::DialogTemplate kTitled{
    4712, L"Titled", ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE, {60, 60, 200, 120}, {}};

class SampleDialog : public ui::CDialog {
  public:
    SampleDialog() : CDialog(SampleTemplate()) {
        OnClicked(kApply, [this] { ++applied; });
        OnMessage(kPing, [this](ui::WPARAM, ui::LPARAM) -> ui::LRESULT {
            ++pings;
            return 0;
        });
    }
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        ui::CTabCtrl tabs;
        tabs.SubclassDlgItem(kTabs, this);
        tabs.InsertItem(0, L"General");
        tabs.InsertItem(1, L"Camera 5");
        tabs.UnsubclassWindow();
        ui::CComboBox mode;
        mode.SubclassDlgItem(kMode, this);
        mode.AddString(L"Module 1");
        mode.AddString(L"Module 9");
        mode.SetCurSel(1);
        mode.UnsubclassWindow();
        ColouredList& list = rows;
        list.SubclassDlgItem(kRows, this);
        list.InsertColumn(0, L"Key", ui::LVCFMT_LEFT, 120);
        list.InsertColumn(1, L"Value", ui::LVCFMT_LEFT, 180);
        list.InsertItem(0, L"UserNameOrPlateNo");
        list.SetItemText(0, 1, L"AB 123");
        list.InsertItem(1, L"Lane");
        list.SetItemText(1, 1, L"2");
        if (fill) {
            auto surface = ui::GetPictureSurface(GetDlgItem(kPicture));
            surface->Resize(120, 90);
            surface->FillColor((*fill)[0], (*fill)[1], (*fill)[2]);
        }
        return true;
    }
    void OnTimer(ui::UINT_PTR) override { ++ticks; }
    int applied = 0;
    std::atomic<int> ticks{0}, pings{0};
    ColouredList rows;
    std::optional<std::array<uint8_t, 3>> fill;  // b, g, r of the picture, drawn before the dialog shows
};

using platform::testing::PumpUntilWithView;
using platform::testing::UiCaptureFolder;

class UiView : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { setenv("LPR_SHOW_UI", "1", 1); }
    void SetUp() override {
        ASSERT_TRUE(dialog_.Create(static_cast<ui::CWnd*>(nullptr)));
        view_ = ui::view::RunningView();
        ASSERT_NE(view_, nullptr) << "the view did not start on the virtual display";
        ASSERT_TRUE(PumpUntilWithView([&] { return view_->CaughtUp(); }));
    }
    void TearDown() override {
        if (dialog_.m_hWnd) dialog_.DestroyWindow();
    }
    ui::HWND Item(ui::UINT id) { return dialog_.GetDlgItem(id); }

    // Each kind of real dialog and menu the program asks the view for, over the sample dialog, with
    // the answer of its user's Escape.
    struct AskCase {
        const char* what;
        std::function<int()> ask;
        int cancelled;
    };
    std::vector<AskCase> AskCases() {
        if (menu_.GetMenuItemCount() == 0) menu_.AppendMenu(ui::MF_STRING, 301, L"edit");
        return {
            {"yes/no box",
             [this] { return ui::MessageBox(dialog_.m_hWnd, L"Overwrite?", L"Sample", ui::MB_YESNO); },
             ui::IDNO},
            {"ok/cancel box",
             [this] { return ui::MessageBox(dialog_.m_hWnd, L"Go on?", L"Sample", ui::MB_OKCANCEL); },
             ui::IDCANCEL},
            {"folder chooser",
             [this] {
                 std::wstring folder = UiCaptureFolder().wstring();
                 return ui::BrowseForFolder(dialog_.m_hWnd, L"Folder", folder) ? ui::IDOK : ui::IDCANCEL;
             },
             ui::IDCANCEL},
            {"menu",
             [this] {
                 return static_cast<int>(menu_.TrackPopupMenu(ui::TPM_RETURNCMD, 0, 0, dialog_.m_hWnd));
             },
             0},
            {"port settings",
             [this] {
                 const platform::CommConfig config;
                 std::vector<uint8_t> record(sizeof config);
                 std::memcpy(record.data(), &config, sizeof config);
                 return ui::AskPortConfig(dialog_.m_hWnd, L"COM1", record);
             },
             ui::IDCANCEL},
        };
    }

    SampleDialog dialog_;
    ui::view::ViewSink* view_ = nullptr;
    ui::CMenu menu_;
};

TEST_F(UiView, EveryControlHasAShownPeerAndTheScreenshotHasTheWindowWithItsTitleBar) {
    platform::testing::CaptureDialog(dialog_.m_hWnd, "sample");
    const auto png = UiCaptureFolder() / "sample.png";
    const cv::Mat shot = cv::imread(png.string());
    ASSERT_FALSE(shot.empty());
    ui::RECT frame{}, client{};
    ASSERT_TRUE(view_->FrameScreenRect(dialog_.m_hWnd, frame));
    ASSERT_TRUE(view_->PeerScreenRect(dialog_.m_hWnd, client));
    EXPECT_EQ(shot.cols, frame.Width());
    EXPECT_EQ(shot.rows, frame.Height());
    // The model's client area at its size, under the title bar.
    const ui::RECT r = dialog_.GetWindowRect();
    EXPECT_EQ(client.Width(), r.Width());
    EXPECT_EQ(client.Height(), r.Height());
    EXPECT_GT(client.top, frame.top);
}

// The layout check names what a user could not read: a caption wider than its button, two buttons
// over each other, a control over a frame's caption line, a control outside its dialog.
TEST_F(UiView, LayoutCheckNamesCutOverlappingAndMisplacedControls) {
    using namespace ui::template_styles;
    using ui::WindowKind;
    static const ui::DialogTemplate faulty{
        4712,
        L"Faulty",
        ui::WS_POPUP | ui::WS_VISIBLE,
        {0, 0, 200, 100},
        {
            {WindowKind::Button, 2001, L"A caption far too long for it", kShown, {5, 5, 35, 19}},
            {WindowKind::Button, 2002, L"Left", kShown, {5, 25, 55, 39}},
            {WindowKind::Button, 2003, L"Right", kShown, {40, 25, 90, 39}},
            {WindowKind::Button, 2004, L"Frame", kGroup, {100, 5, 190, 60}},
            {WindowKind::Button, 2005, L"On it", kShown, {110, 6, 160, 20}},
            {WindowKind::Button, 2006, L"Out", kShown, {170, 80, 230, 94}},
        }};
    ui::CDialog dialog(faulty);
    ASSERT_TRUE(dialog.Create(static_cast<ui::CWnd*>(nullptr)));
    ASSERT_TRUE(PumpUntilWithView([&] { return view_->CaughtUp(); }));
    const std::vector<std::string> faults = view_->LayoutFaults(dialog.m_hWnd, {});
    auto named = [&](const std::string& what) {
        return std::any_of(faults.begin(), faults.end(),
                           [&](const std::string& f) { return f.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(named("control 2001 \"A caption far too long for it\": needs"));
    EXPECT_TRUE(named("control 2003 \"Right\" and control 2002 \"Left\" overlap") ||
                named("control 2002 \"Left\" and control 2003 \"Right\" overlap"));
    EXPECT_TRUE(named("2005 \"On it\"") && named("2004 \"Frame\""));
    EXPECT_TRUE(named("control 2006 \"Out\": outside its parent"));
    // The sample dialog, laid out in the dialog font, holds.
    EXPECT_EQ(view_->LayoutFaults(dialog_.m_hWnd, {}), std::vector<std::string>{});
    dialog.DestroyWindow();
}

// The check also names what a first look misses: a list column beyond the list's visible width, a title
// bar without a title, a text the program set while the window was shown that did not fit (though
// gone since), and a window that lies away from its owner.
TEST_F(UiView, LayoutCheckNamesCutColumnsMissingTitlesLaterTextsAndStrayOwnedWindows) {
    using namespace ui::template_styles;
    using ui::WindowKind;
    static const ui::DialogTemplate untitled{4713,
                                             L"",
                                             ui::WS_POPUP | ui::WS_CAPTION | ui::WS_VISIBLE,
                                             {0, 0, 200, 100},
                                             {
                                                 {WindowKind::ListView, 2101, L"", kList, {5, 5, 95, 60}},
                                                 {WindowKind::Button, 2102, L"Left", kShown, {5, 70, 55, 84}},
                                             }};
    static const ui::DialogTemplate owned{
        4714, L"Owned", ui::WS_POPUP | ui::WS_CAPTION | ui::WS_VISIBLE, {0, 0, 100, 50}, {}};
    ui::CDialog dialog(untitled);
    ASSERT_TRUE(dialog.Create(static_cast<ui::CWnd*>(nullptr)));
    ui::CListCtrl list;
    list.SubclassDlgItem(2101, &dialog);
    list.InsertColumn(0, L"Key", ui::LVCFMT_LEFT, 100);
    list.InsertColumn(1, L"A heading wider than the list shows", ui::LVCFMT_LEFT, 220);
    list.InsertItem(0, L"Lane");
    ASSERT_TRUE(PumpUntilWithView([&] { return view_->CaughtUp(); }));
    dialog.SetDlgItemText(2102, L"A caption far too long for it");
    ASSERT_TRUE(PumpUntilWithView([&] { return view_->CaughtUp(); }));
    dialog.SetDlgItemText(2102, L"Left");
    ui::CDialog child(owned, &dialog);
    ASSERT_TRUE(child.Create(&dialog));
    ui::MoveWindow(child.m_hWnd, {1500, 900, 1650, 981});
    ASSERT_TRUE(PumpUntilWithView([&] { return view_->CaughtUp(); }));
    const std::vector<std::string> faults = view_->LayoutFaults(dialog.m_hWnd, {});
    auto named = [](const std::vector<std::string>& in, const std::string& what) {
        return std::any_of(in.begin(), in.end(),
                           [&](const std::string& f) { return f.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(named(faults, "control 2101: column 1 \"A heading wider than the list shows\" needs"))
        << faults.size();
    EXPECT_TRUE(named(faults, "the window's title bar shows no title"));
    EXPECT_TRUE(named(faults, "control 2102 \"A caption far too long for it\": needs"));
    EXPECT_TRUE(named(view_->LayoutFaults(child.m_hWnd, {}), "the window opens away from its owner"));
    child.DestroyWindow();
    list.UnsubclassWindow();
    dialog.DestroyWindow();
}

TEST_F(UiView, PictureDrawnInTheModelAppearsOnTheScreen) {
    auto surface = ui::GetPictureSurface(Item(kPicture));
    ASSERT_NE(surface, nullptr);
    surface->Resize(120, 90);
    surface->FillColor(0x20, 0x40, 0xE0);  // b, g, r
    ui::NotifyWindowChanged(Item(kPicture), ui::WindowChange::Content);
    const auto png = UiCaptureFolder() / "picture.png";
    const ui::RECT pic = ui::GetWindowRect(Item(kPicture));
    // The peer repaints on its own once it sees the change; wait for the pixel, not for time.
    EXPECT_TRUE(PumpUntilWithView([&] {
        if (!view_->CaughtUp() || !view_->SaveScreenshot(dialog_.m_hWnd, png.string())) return false;
        const cv::Mat shot = cv::imread(png.string());
        int x = pic.left + 60, y = pic.top + 40;
        if (shot.empty() || !platform::testing::ToScreenshot(*view_, dialog_.m_hWnd, x, y)) return false;
        const cv::Vec3b px = shot.at<cv::Vec3b>(y, x);
        return px[0] == 0x20 && px[1] == 0x40 && px[2] == 0xE0;
    }));
}

// Dialogs opened one after another at the same place: each screenshot, taken once the view has caught
// up and not retried, shows that dialog's own picture (not a black screen, not the dialog before it).
TEST_F(UiView, EveryLaterDialogIsCapturedAsItsOwn) {
    const ui::RECT pic = ui::GetWindowRect(Item(kPicture));
    dialog_.DestroyWindow();
    const std::array<std::array<uint8_t, 3>, 3> colours{
        {{0x10, 0x10, 0xF0}, {0x10, 0xD0, 0x10}, {0xE0, 0x20, 0x20}}};
    for (size_t i = 0; i < colours.size(); ++i) {
        SCOPED_TRACE(i);
        SampleDialog next;
        next.fill = colours[i];
        ASSERT_TRUE(next.Create(static_cast<ui::CWnd*>(nullptr)));
        const std::string name = "later-" + std::to_string(i);
        platform::testing::CaptureDialog(next.m_hWnd, name, UiCaptureFolder("ui-checks"));
        const cv::Mat shot = cv::imread((UiCaptureFolder("ui-checks") / (name + ".png")).string());
        ASSERT_FALSE(shot.empty());
        int x = pic.left + 60, y = pic.top + 40;
        ASSERT_TRUE(platform::testing::ToScreenshot(*view_, next.m_hWnd, x, y));
        const cv::Vec3b px = shot.at<cv::Vec3b>(y, x);
        EXPECT_EQ(cv::Vec3b(colours[i][0], colours[i][1], colours[i][2]), px);
        next.DestroyWindow();
    }
}

// The list asks the model's list for each cell's colours: a single cell and a whole row show them.
TEST_F(UiView, ListCellsShowTheColoursTheModelGives) {
    dialog_.rows.InsertItem(2, L"Camera");
    dialog_.rows.SetItemText(2, 1, L"5");
    ASSERT_TRUE(PumpUntilWithView([&] { return view_->CaughtUp(); }));
    const auto png = UiCaptureFolder() / "list-colours.png";
    ASSERT_TRUE(view_->SaveScreenshot(dialog_.m_hWnd, png.string()));
    const cv::Mat shot = cv::imread(png.string());
    ASSERT_FALSE(shot.empty());
    const ui::RECT list = ui::GetWindowRect(Item(kRows));
    int dx = 0, dy = 0;
    ASSERT_TRUE(platform::testing::ToScreenshot(*view_, dialog_.m_hWnd, dx, dy));
    // Whether a pixel of the colour (b, g, r) lies down the list at column x of the dialog.
    auto colourDown = [&](int x, int b, int g, int r) {
        for (int y = list.top; y < list.bottom; ++y) {
            const cv::Vec3b px = shot.at<cv::Vec3b>(y + dy, x + dx);
            if (std::abs(px[0] - b) < 0x30 && std::abs(px[1] - g) < 0x30 && std::abs(px[2] - r) < 0x30)
                return true;
        }
        return false;
    };
    const int key = list.left + 100, value = list.left + 120 + 170;
    EXPECT_TRUE(colourDown(value, 0, 0, 0xFF)) << "the coloured cell";
    EXPECT_FALSE(colourDown(key, 0, 0, 0xFF)) << "its row's key keeps the list's colours";
    EXPECT_TRUE(colourDown(key, 0xFF, 0, 0)) << "the coloured row, first cell";
    EXPECT_TRUE(colourDown(value, 0xFF, 0, 0)) << "the coloured row, value";
}

TEST_F(UiView, RealInputReachesTheModel) {
    ASSERT_TRUE(view_->TypeIntoPeer(Item(kName), "XY 42"));
    EXPECT_TRUE(PumpUntilWithView([&] { return dialog_.GetDlgItemText(kName) == L"XY 42"; }));
    ASSERT_TRUE(view_->ClickPeer(Item(kApply)));
    EXPECT_TRUE(PumpUntilWithView([&] { return dialog_.applied == 1; }));
    ASSERT_TRUE(view_->ClickPeer(Item(kEnabled)));
    EXPECT_TRUE(PumpUntilWithView([&] { return dialog_.IsDlgButtonChecked(kEnabled) == ui::BST_CHECKED; }));
}

TEST_F(UiView, ModelChangesReachThePeersAndActionsForGoneWindowsAreDropped) {
    dialog_.SetDlgItemText(kName, L"from the model");
    ui::ShowWindow(Item(kApply), ui::SW_HIDE);
    ASSERT_TRUE(PumpUntilWithView([&] { return view_->CaughtUp(); }));
    bool shown = true;
    EXPECT_TRUE(view_->HasPeer(Item(kApply), &shown));
    EXPECT_FALSE(shown);

    ui::HWND gone = Item(kApply);
    ui::DestroyWindow(gone);
    EXPECT_FALSE(ui::view::ActOnPeer(gone, ui::view::PeerAction::Click));
    ASSERT_TRUE(PumpUntilWithView([&] { return view_->CaughtUp(); }));
    EXPECT_FALSE(view_->HasPeer(gone));
    EXPECT_EQ(dialog_.applied, 0);
}

// Message boxes, the folder chooser and popup menus are real windows answered by real keys; while one
// is open, the asking thread's other windows keep getting their posted messages and timer ticks.
TEST_F(UiView, RealPlatformDialogsTakeRealKeysWhileTheThreadKeepsServing) {
    using Key = ui::view::ViewSink::Key;
    ui::testing::Reset();
    const std::wstring start = UiCaptureFolder().wstring();
    std::wstring folder;
    ui::CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    menu.AppendMenu(ui::MF_STRING, 301, L"edit");
    menu.AppendMenu(ui::MF_STRING, 32772, L"delete");  // beyond the toolkit's own item ids
    struct Case {
        const char* what;
        std::vector<Key> keys;
        std::function<int()> ask;
        int expected;
    };
    const std::vector<Case> cases{
        {"yes/no box, Return takes the default",
         {Key::Return},
         [&] { return ui::MessageBox(dialog_.m_hWnd, L"Overwrite?", L"Sample", ui::MB_YESNO); },
         ui::IDYES},
        {"ok/cancel box, Escape cancels",
         {Key::Escape},
         [&] { return ui::MessageBox(dialog_.m_hWnd, L"Go on?", L"Sample", ui::MB_OKCANCEL); },
         ui::IDCANCEL},
        {"folder chooser, Escape cancels",
         {Key::Escape},
         [&] {
             folder = start;
             return ui::BrowseForFolder(dialog_.m_hWnd, L"Folder", folder) ? ui::IDOK : ui::IDCANCEL;
         },
         ui::IDCANCEL},
        {"folder chooser, Return takes the folder it opened in",
         {Key::Return},
         [&] {
             folder = start;
             const bool chosen = ui::BrowseForFolder(dialog_.m_hWnd, L"Folder", folder);
             return chosen && folder == start ? ui::IDOK : ui::IDCANCEL;
         },
         ui::IDOK},
        {"menu, the second item",
         {Key::Down, Key::Down, Key::Return},
         [&] { return static_cast<int>(menu.TrackPopupMenu(ui::TPM_RETURNCMD, 0, 0, dialog_.m_hWnd)); },
         32772},
    };
    ASSERT_TRUE(dialog_.SetTimer(1, 10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> served{false};
        std::thread user([&] {
            const int ticks = dialog_.ticks, pings = dialog_.pings;
            ui::PostMessage(dialog_.m_hWnd, kPing);
            served = platform::testing::WaitUntil([&] {
                return view_->UserDialogOnScreen() && dialog_.ticks > ticks + 1 && dialog_.pings > pings;
            });
            view_->PressKeys(c.keys);
        });
        const int answer = c.ask();
        user.join();
        EXPECT_TRUE(served);
        EXPECT_EQ(answer, c.expected);
    }
    ui::testing::Reset();
}

// A stop ends what the view shows as its user's Escape or Cancel would: each kind of real dialog and
// menu asked by the program, when the view is told to end what it shows and when the asking thread's
// loop is told to quit (the quit stays queued for that loop); and the menu of a title bar.
TEST_F(UiView, AStopEndsEachRealDialogAndMenuAsItsUsersEscapeWould) {
    ui::testing::Reset();
    const uint32_t self = ui::GetCurrentThreadUiId();
    using Key = ui::view::ViewSink::Key;
    for (const bool quit : {false, true})
        for (const AskCase& c : AskCases()) {
            SCOPED_TRACE(std::string(c.what) +
                         (quit ? ", the asking loop told to quit" : ", the view told to end"));
            std::atomic<bool> shown{false}, ended{false};
            std::thread stop([&] {
                shown = platform::testing::WaitUntil([&] { return view_->UserDialogOnScreen(); }, 120000);
                if (quit)
                    ui::PostThreadMessage(self, ui::WM_QUIT);
                else
                    view_->EndShown();
                ended = platform::testing::WaitUntil([&] { return !view_->UserDialogOnScreen(); }, 30000);
                if (!ended) view_->PressKeys({Key::Escape});  // a user ends it, so that the test goes on
            });
            const int answer = c.ask();
            stop.join();
            EXPECT_TRUE(shown);
            EXPECT_TRUE(ended) << "it stayed open";
            EXPECT_EQ(answer, c.cancelled);
            if (!quit) continue;
            bool quitKept = false;
            for (ui::MSG left; !quitKept && ui::PeekMessage(left);)
                if (left.message == ui::WM_QUIT)
                    quitKept = true;
                else
                    ui::ProcessMessage(left);
            EXPECT_TRUE(quitKept) << "the quit was lost";
        }

    // The title bar's menu of a window: the view's own, asked by no program call.
    ui::CDialog titled(kTitled);
    ASSERT_TRUE(titled.Create(static_cast<ui::HWND>(nullptr)));
    ASSERT_TRUE(PumpUntilWithView([&] { return view_->CaughtUp() && view_->HasKeyboard(titled.m_hWnd); }));
    ASSERT_TRUE(view_->ClickSystemMenuButton(titled.m_hWnd));
    ASSERT_TRUE(PumpUntilWithView([&] { return view_->UserDialogOnScreen(); }));
    view_->EndShown();
    EXPECT_TRUE(PumpUntilWithView([&] { return !view_->UserDialogOnScreen(); }))
        << "the title bar's menu stayed open";
    if (view_->UserDialogOnScreen()) view_->PressKeys({Key::Escape});
    titled.DestroyWindow();
    ui::testing::Reset();
}

// Once a stop has begun (a SIGTERM to a program whose window closes on it), a request that comes later,
// as from a click still queued behind the stop, is answered at once as its user's Escape would answer
// it: nothing is shown, nothing waits for a user. (The view stays so for the rest of the process.)
TEST_F(UiView, EachRealDialogAndMenuAskedAfterAStopBeganAnswersAtOnceAsEscape) {
    ui::testing::Reset();
    class Closing : public ui::CDialog {
      public:
        Closing() : CDialog(kTitled) {}
        void OnClose() override { closed = true; }
        bool closed = false;
    };
    Closing target;
    ASSERT_TRUE(target.Create(static_cast<ui::HWND>(nullptr)));
    ASSERT_TRUE(ui::CloseWindowOnTerminate(target.m_hWnd));
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_TRUE(PumpUntilWithView([&] { return target.closed; })) << "the stop did not reach the window";
    for (const AskCase& c : AskCases()) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> answered{false}, shown{false};
        // Watches the screen as a user would; what is shown is ended by a real Escape, so that the
        // test goes on.
        std::thread user([&] {
            platform::testing::WaitUntil([&] { return answered || view_->UserDialogOnScreen(); }, 120000);
            shown = view_->UserDialogOnScreen();
            if (shown) view_->PressKeys({ui::view::ViewSink::Key::Escape});
        });
        const int answer = c.ask();
        answered = true;
        user.join();
        EXPECT_FALSE(shown) << "it was shown and waited for a user";
        EXPECT_EQ(answer, c.cancelled);
    }
    target.DestroyWindow();
    ui::testing::Reset();
}

// Runs `turn` on the view thread's loop at `priority` (GLib's: lower runs first) until it answers 0.
bool AddToViewLoop(int priority, int (*turn)(void*), void* data) {
    using AddIdle = unsigned(int priority, int (*fn)(void*), void* data, void (*destroy)(void*));
    static void* const glib = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    static auto* addIdle = glib ? reinterpret_cast<AddIdle*>(dlsym(glib, "g_idle_add_full")) : nullptr;
    return addIdle && addIdle(priority, turn, data, nullptr) != 0;
}

// The X window of the one window on the screen with this title.
std::optional<unsigned long> WindowWithTitle(const std::string& title) {
    FILE* out = popen(("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").c_str(), "r");
    if (!out) return std::nullopt;
    std::vector<unsigned long> found;
    for (unsigned long id = 0; std::fscanf(out, "%lu", &id) == 1;) found.push_back(id);
    pclose(out);
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

// At the larger text sizes the toolkit now and then sized a dialog's window, while mapping it, by a
// wrong guess of what lies around its client area, and the window stayed larger than its dialog (411 x
// 159 px for its 401 x 101). A window that the desktop configures at another size than its dialog's
// takes the dialog's size again: here the window manager's notice says that the window is 10 x 58 px
// larger than it is, and the toolkit lays the window out at that size.
TEST_F(UiView, AWindowTheDesktopConfiguresAtAnotherSizeTakesItsDialogsSizeAgain) {
    const auto window = WindowWithTitle("Sample");
    ASSERT_TRUE(window) << "the dialog's window is not on the screen";
    struct Notice {
        unsigned long window;
        std::atomic<int> sent{-1};
    } notice{*window};
    static std::atomic<bool> taken{false};  // the toolkit's handler may outlive this test's frame
    taken = false;
    ASSERT_TRUE(AddToViewLoop(
        0,
        [](void* data) {
            auto* notice = static_cast<Notice*>(data);
            notice->sent = ui::view::testing::SendConfigureNotice(notice->window, 10, 58, taken) ? 1 : 0;
            return 0;
        },
        &notice));
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return notice.sent != -1; }, 120000));
    ASSERT_EQ(notice.sent, 1);
    ASSERT_TRUE(platform::testing::WaitUntil([] { return taken.load(); }, 120000))
        << "the toolkit did not take the notice's size";
    auto sizeFaults = [this] {
        std::string said;
        for (const std::string& fault : view_->LayoutFaults(dialog_.m_hWnd, {}))
            if (fault.starts_with("the window is ")) said += fault + "\n";
        return said;
    };
    EXPECT_TRUE(PumpUntilWithView([&] { return sizeFaults().empty(); })) << sizeFaults();
}

// A window that keeps drawing keeps the toolkit's loop busy: the toolkit paints at its redraw priority
// (G_PRIORITY_HIGH_IDLE + 20) whenever a window is invalid again, and a paint that takes as long as the
// window's next change keeps that work ready turn after turn. An end of what the view shows comes
// before such work: here the loop is kept busy at that priority from the turn the end is asked on, and
// the folder chooser's answer (given on the view thread) has to come while it still is.
class BusyToolkit {
  public:
    // `end` is asked on the busy loop's first turn.
    explicit BusyToolkit(std::function<void()> end) : end_(std::move(end)) {}
    // Keeps the view thread's loop busy until the answer has come, or for far more turns than an end
    // that comes first needs (each turn dispatches only the most urgent work ready).
    bool Start() {
        constexpr int kRedrawPriority = 100 + 20;
        return AddToViewLoop(kRedrawPriority, &BusyToolkit::Turn, this);
    }
    void Answered() { answered_ = true; }  // on the view thread
    bool Over() const { return over_; }
    bool HeldBack() const { return heldBack_; }

  private:
    static int Turn(void* data) {
        auto* self = static_cast<BusyToolkit*>(data);
        constexpr int kTurns = 100;
        if (self->turns_++ == 0) self->end_();
        if (self->answered_ || self->turns_ > kTurns) {
            self->heldBack_ = !self->answered_;
            self->over_ = true;
            return 0;
        }
        return 1;  // ready again at the next turn, as a window that keeps drawing
    }
    std::function<void()> end_;
    int turns_ = 0;          // view thread only
    bool answered_ = false;  // view thread only
    std::atomic<bool> heldBack_{false}, over_{false};
};

TEST_F(UiView, AStopEndsWhatTheViewShowsWhileItsWindowsKeepTheToolkitBusy) {
    struct Case {
        const char* how;
        std::function<void(uint64_t asked)> end;
    };
    // The program's stop is last: the view stays stopping for the rest of the process.
    const Case cases[] = {
        {"its request's end (the asking loop told to quit)",
         [this](uint64_t asked) { view_->EndShown(asked); }},
        {"the end of all it shows", [this](uint64_t) { view_->EndShown(); }},
        {"the program's stop (a SIGTERM)", [this](uint64_t) { view_->EndAsking(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ui::PlatformDialogRequest request;
        request.kind = ui::PlatformDialogKind::FolderChooser;
        request.owner = dialog_.m_hWnd;
        request.text = L"Folder";
        request.value = UiCaptureFolder().wstring();
        std::atomic<uint64_t> asked{0};
        BusyToolkit busy([&] { c.end(asked); });
        std::atomic<int> answer{-1};
        asked = view_->AskUser(request, [&](std::optional<ui::PlatformDialogAnswer> given) {
            answer = given ? given->code : 0;
            busy.Answered();
        });
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return view_->UserDialogOnScreen(); }, 120000));
        ASSERT_TRUE(busy.Start());
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return busy.Over(); }, 120000));
        EXPECT_FALSE(busy.HeldBack()) << "the end waited behind the window's drawing";
        // Once the loop is no longer busy, a held-back end comes too.
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return answer != -1; }, 120000));
        EXPECT_EQ(answer, ui::IDCANCEL);
    }
}

// An end that comes before the call that shows what it ends (the call still waits behind the busy loop
// while the end goes first) leaves nothing shown: the request is answered as the end would answer it.
TEST_F(UiView, AnEndThatOvertakesItsRequestLeavesItUnshown) {
    ui::PlatformDialogRequest request;
    request.kind = ui::PlatformDialogKind::FolderChooser;
    request.owner = dialog_.m_hWnd;
    request.text = L"Folder";
    request.value = UiCaptureFolder().wstring();
    std::atomic<int> answer{-1};
    BusyToolkit busy([&] {
        const uint64_t asked = view_->AskUser(request, [&](std::optional<ui::PlatformDialogAnswer> given) {
            answer = given ? given->code : 0;
        });
        view_->EndShown(asked);
    });
    ASSERT_TRUE(busy.Start());
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return busy.Over(); }, 120000));
    ASSERT_TRUE(
        platform::testing::WaitUntil([&] { return answer != -1 || view_->UserDialogOnScreen(); }, 120000));
    const bool shown = view_->UserDialogOnScreen();
    if (shown) view_->PressKeys({ui::view::ViewSink::Key::Escape});  // a user ends it, so that the test ends
    EXPECT_FALSE(shown) << "it was shown and waited for a user";
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return answer != -1; }, 120000));
    EXPECT_EQ(answer, ui::IDCANCEL);
}

// The view's stop at the program's end, with what it says on the error output.
class UiViewStop : public UiView {
  protected:
    static void SetUpTestSuite() {
        UiView::SetUpTestSuite();
        setenv("LPR_DEBUG_OUTPUT", "stderr", 1);
    }
    void TearDown() override {
        if (stop_.joinable()) stop_.detach();  // a stop that never returned: the test has failed
        UiView::TearDown();
    }
    // Stops the view from a thread of its own, so that a stop that does not return fails the test (the
    // thread is then left behind); what the stop said on the error output goes to `said`.
    bool StopReturns(std::string& said) {
        BeginStop();
        return StopEnded(said);
    }
    // The two halves of StopReturns: the stop asked on its thread, and the wait for it to return.
    void BeginStop() {
        ::testing::internal::CaptureStderr();
        stopped_ = std::make_shared<std::atomic<bool>>(false);
        stop_ = std::thread([view = view_, stopped = stopped_] {
            view->Stop();
            *stopped = true;
        });
    }
    bool StopEnded(std::string& said) {
        const bool returned = PumpUntilWithView([&] { return stopped_->load(); });
        said = ::testing::internal::GetCapturedStderr();
        if (returned) stop_.join();
        return returned;
    }
    // Whether the view's thread is still there (it is named "lpr-view").
    static bool ViewThreadRuns() {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "lpr-view") return true;
        }
        return false;
    }

    // The view thread held in a call of its own until released.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, released = false;
        void Release() {
            {
                std::lock_guard lock(mutex);
                released = true;
            }
            changed.notify_all();
        }
    };
    // Holds the view thread in the call that takes an answer (an entry is not shown: it is answered at
    // once, on the view thread); null when the thread did not come to be held.
    std::shared_ptr<Hold> HoldViewThread() {
        auto hold = std::make_shared<Hold>();
        ui::PlatformDialogRequest request;
        request.kind = ui::PlatformDialogKind::Entry;
        view_->AskUser(request, [hold](std::optional<ui::PlatformDialogAnswer>) {
            std::unique_lock lock(hold->mutex);
            hold->held = true;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->released; });
        });
        std::unique_lock lock(hold->mutex);
        if (!hold->changed.wait_for(lock, std::chrono::minutes(2), [&] { return hold->held; }))
            return nullptr;
        return hold;
    }
    // Whether the view has begun to stop: a request is then answered at once, on the asking thread,
    // without reaching the view thread.
    bool StopBegan() {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        ui::PlatformDialogRequest request;
        request.kind = ui::PlatformDialogKind::Entry;
        view_->AskUser(request, [answered](std::optional<ui::PlatformDialogAnswer>) { *answered = true; });
        return answered->load();
    }

  private:
    std::thread stop_;
    std::shared_ptr<std::atomic<bool>> stopped_;
};

// The view's stop closes the title bar's menu it shows and ends the view thread.
TEST_F(UiViewStop, TheViewsStopEndsTheTitleBarsMenuItShows) {
    ui::CDialog titled(kTitled);
    ASSERT_TRUE(titled.Create(static_cast<ui::HWND>(nullptr)));
    ASSERT_TRUE(PumpUntilWithView([&] { return view_->CaughtUp() && view_->HasKeyboard(titled.m_hWnd); }));
    ASSERT_TRUE(view_->ClickSystemMenuButton(titled.m_hWnd));
    ASSERT_TRUE(PumpUntilWithView([&] { return view_->UserDialogOnScreen(); }));
    std::string said;
    EXPECT_TRUE(StopReturns(said)) << "the view's stop did not return";
    EXPECT_EQ(said.find("the view did not end"), std::string::npos) << said;
    EXPECT_FALSE(ViewThreadRuns());
}

// A view thread that stays held (here by the call that takes an answer) does not hold the stop past
// its limit: the stop says so and returns.
TEST_F(UiViewStop, TheViewsStopDoesNotWaitPastItsLimit) {
    const std::shared_ptr<Hold> hold = HoldViewThread();
    ASSERT_TRUE(hold);
    std::string said;
    const bool returned = StopReturns(said);
    hold->Release();
    EXPECT_TRUE(returned) << "the view's stop waited for the held view thread";
    EXPECT_NE(said.find("the view did not end"), std::string::npos) << said;
    // Let go, the thread ends before the process does.
    EXPECT_TRUE(platform::testing::WaitUntil([] { return !ViewThreadRuns(); }, 120000));
}

// Model changes still waiting for the view thread when a stop begins (a busy program had hundreds
// queued, each a redraw) are left undone: the end comes next. The view thread is held while a program's
// changes (texts, a control shown and hidden again and again, a control destroyed) and then the stop's
// beginning queue up behind it; let go, it carries out none of them before its end. The stop begins as
// the program's stop (a SIGTERM) or as the view's own stop at the program's end.
class UiViewStopBehindChanges : public UiViewStop, public ::testing::WithParamInterface<bool> {};

TEST_P(UiViewStopBehindChanges, TheEndComesFirstAndTheChangesAreLeftUndone) {
    const bool programsStop = GetParam();
    static std::atomic<bool> stopBegun;
    static std::atomic<int> carriedOutSince;
    stopBegun = false;
    carriedOutSince = 0;
    ui::view::testing::SetChangeHook([](ui::HWND) {
        if (stopBegun) ++carriedOutSince;
    });
    const std::shared_ptr<Hold> hold = HoldViewThread();
    ASSERT_TRUE(hold);
    constexpr int kChanges = 300;
    for (int i = 0; i < kChanges; ++i) {
        dialog_.SetDlgItemText(kName, L"change " + std::to_wstring(i));
        ui::ShowWindow(Item(kApply), i % 2 == 0 ? ui::SW_HIDE : ui::SW_SHOW);
    }
    ui::DestroyWindow(Item(kEnabled));
    stopBegun = true;
    if (programsStop)
        view_->EndAsking();
    else
        BeginStop();
    const bool began = platform::testing::WaitUntil([&] { return StopBegan(); }, 120000);
    hold->Release();
    ASSERT_TRUE(began);
    std::string said;
    const bool returned = programsStop ? StopReturns(said) : StopEnded(said);
    ui::view::testing::SetChangeHook(nullptr);
    ASSERT_TRUE(returned) << "the view's stop did not return";
    EXPECT_EQ(said.find("the view did not end"), std::string::npos) << said;
    EXPECT_EQ(carriedOutSince, 0) << "changes queued before the stop were carried out after it began";
}

INSTANTIATE_TEST_SUITE_P(Stops, UiViewStopBehindChanges, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ProgramsStop" : "ViewsStopAtExit");
                         });

// A program whose view thread is still held when it returns from main (past the stop's limit) ends
// with the status its main returned and says that the view did not end: its teardown, which would
// take the toolkit away under the running view thread, is not run.
TEST(UiViewEnd, AProgramWhoseViewOutlastsTheStopEndsWithItsOwnStatus) {
    const std::filesystem::path out = platform::testing::FreshTestFolder("uiview") / "child.out";
    platform::SpawnOptions options;
    options.program = VIEW_EXIT_CHILD_PATH;
    options.commandLine = platform::JoinCommandLine({VIEW_EXIT_CHILD_PATH});
    options.environment = {{"LPR_DEBUG_OUTPUT", "stderr"}};
    options.outputFile = out.string();
    auto child = platform::SpawnProcess(options);
    ASSERT_TRUE(child);
    const auto status = child.Wait(120000);
    if (!status) child.Terminate();
    std::ifstream file(out);
    const std::string said((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 7) << said;
    EXPECT_NE(said.find("UI view: the view did not end within 5 s"), std::string::npos) << said;
}

TEST_F(UiView, QueuedAnswersStillWinOverRealPlatformDialogs) {
    namespace pd = ui::testing;
    pd::Reset();
    pd::QueueAnswer(ui::PlatformDialogKind::MessageBox, ui::PlatformDialogAnswer(ui::IDNO));
    pd::QueueAnswer(ui::PlatformDialogKind::FolderChooser,
                    ui::PlatformDialogAnswer(ui::IDOK, L"/data/export"));
    EXPECT_EQ(ui::MessageBox(dialog_.m_hWnd, L"Overwrite?", L"Sample", ui::MB_YESNO), ui::IDNO);
    std::wstring folder = L"/data";
    EXPECT_TRUE(ui::BrowseForFolder(dialog_.m_hWnd, L"Folder", folder));
    EXPECT_EQ(folder, L"/data/export");
    EXPECT_EQ(pd::Shown().size(), 2u);
    pd::Reset();
}

}  // namespace
