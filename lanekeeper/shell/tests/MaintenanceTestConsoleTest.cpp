// The maintenance window's test console pressed as service staff press it: a window built from the
// console's controls, a core that records what the console asks of it (or the real core on the
// test's own folder), and a test viewer on the viewer's pipe.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "lanekeeper/remote/CGeneralSvrProcDlg.h"
#include "lanekeeper/shell/MaintenanceTestConsole.h"
#include "lanekeeper/shell/tests/TestViewer.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/ui/controls.h"

namespace lanekeeper::testing {
namespace {

namespace ui = platform::ui;
namespace ids = console_ids;

// Each recorded call becomes a name plus its integers, kept in the order made. Tests compare the
// whole vector, so a missing, extra or reordered call fails. Lookups and plate removal leave no
// entry, so tests check those through the console's result text.
class RecordingCoreCalls : public ConsoleCoreCalls {
  public:
    // The arguments are widened to long long so that int, uint32_t and pointer-sized values fit
    // one vector. The defaulted equality is what EXPECT_EQ uses on whole lists.
    struct Call {
        std::string what;
        std::vector<long long> args;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    std::set<int> refusingLanes;  // lanes whose trigger mode refuses manual triggers
    // Plate text to registration id. Adding a plate that is already there overwrites its id.
    std::map<std::wstring, int> plates;
    // Kept beside the call list because a Call holds integers only.
    platform::SystemTime lostFirst{}, lostSecond{};

    // The question itself is not recorded, so a refused trigger shows up as an empty call list.
    int IsLaneManualTriggerable(int lane) override { return refusingLanes.count(lane) ? 0 : 1; }
    int FKTriggerRecog(int lane, int userParam) override {
        calls.push_back({"trigger", {lane, userParam}});
        return 1;
    }
    int ToggleOutputPin(int module, int pin, int value) override {
        calls.push_back({"output", {module, pin, value}});
        return 1;
    }
    void OnDVRIOModuleLostUpdate(uint32_t status, const platform::SystemTime& first,
                                 const platform::SystemTime& second) override {
        calls.push_back({"io lost", {status}});
        lostFirst = first;
        lostSecond = second;
    }
    bool PostToMainDlg(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        // wParam is unsigned and pointer-sized, so putting it in the braces without a cast would
        // be a narrowing error; lParam is signed and needs none.
        calls.push_back({"post", {msg, static_cast<long long>(wParam), lParam}});
        return true;
    }
    void ExportRegPlateToCSV() override { calls.push_back({"csv", {}}); }
    void SaveRegInfoToDB() override { calls.push_back({"db", {}}); }
    void LoadRegInfoFromBinaryFile() override { calls.push_back({"reload", {}}); }
    int GetRegPlateCount() override { return static_cast<int>(plates.size()); }
    void RemoveRegPlate(const std::wstring& plate) override { plates.erase(plate); }
    // On a miss, out is left untouched and false is returned.
    bool GetRegPlateInfo(const std::wstring& plate, tagRegistered_Info_inner& out) override {
        auto it = plates.find(plate);
        if (it == plates.end()) return false;
        out.RegID = it->second;
        out.RegPlateID = plate;
        return true;
    }
    // The map is keyed by plate, so an id takes a linear scan. If two plates share an id, the
    // first in plate order is returned.
    bool GetRegPlateInfoByRegID(int regId, tagRegistered_Info_inner& out) override {
        for (const auto& [plate, id] : plates)
            if (id == regId) return GetRegPlateInfo(plate, out);
        return false;
    }
    // Stores the id exactly as the console passed it, which lets a test see what was read from the
    // edit. The real core picks its own id instead, as the last test shows.
    void AddRegisteredPlate(tagRegistered_Info_inner& info) override {
        calls.push_back({"add", {info.RegID}});
        plates[info.RegPlateID] = info.RegID;
    }
    void SetRepeatLiveLogCount(int count) override { calls.push_back({"repeat", {count}}); }
};

// Dialog 102 with the console's controls; keeps what is posted to it.
class ConsoleWindow : public ui::CDialog {
  public:
    ConsoleWindow() : CDialog(Template()) {
        // Registered before Create, so the handler is in place from the moment the window exists.
        OnMessage(kMsgActionNotify, [this](ui::WPARAM w, ui::LPARAM l) {
            notices.push_back({static_cast<int>(w), static_cast<int>(l)});
            return ui::LRESULT{0};
        });
        Create(static_cast<ui::CWnd*>(nullptr));
    }
    // The window is destroyed here, while notices is still alive, because the message handler
    // writes into it.
    ~ConsoleWindow() override { DestroyWindow(); }
    // Static, so it can be called while the base class is still being constructed; the
    // function-local template is built once and outlives each window.
    static const ui::DialogTemplate& Template() {
        static const ui::DialogTemplate tmpl{102,
                                             L"Lanekeeper",
                                             ui::WS_POPUP | ui::WS_SYSMENU,
                                             {0, 0, 499, 409},
                                             MaintenanceTestConsole::ControlTemplates()};
        return tmpl;
    }
    void SetText(ui::UINT id, const std::wstring& text) { ui::SetWindowText(GetDlgItem(id), text); }
    std::wstring Text(ui::UINT id) { return ui::GetWindowText(GetDlgItem(id)); }
    std::vector<std::pair<int, int>> notices;
};

// A stand-in for the picture service's hidden window: keeps the accept switches posted to it.
class ServiceWindow : public ui::CDialog {
  public:
    // The console is never handed this window. What ties the two together is the caption and the
    // registered message name, both taken from the remote header.
    ServiceWindow() : CDialog(Template()) {
        OnMessage(ui::RegisterWindowMessage(remote::kAllowAcceptMessage), [this](ui::WPARAM w, ui::LPARAM) {
            flags.push_back(static_cast<int>(w));
            return ui::LRESULT{0};
        });
        Create(static_cast<ui::CWnd*>(nullptr));
    }
    ~ServiceWindow() override { DestroyWindow(); }
    static const ui::DialogTemplate& Template() {
        static const ui::DialogTemplate tmpl{
            0, remote::kGeneralSvrProcCaption, ui::WS_POPUP, {0, 0, 10, 10}, {}};
        return tmpl;
    }
    std::vector<int> flags;
};

class MaintenanceTestConsoleTest : public ::testing::Test {
  protected:
    // Openers() runs before console_ exists. That works because its lambdas capture this and touch
    // only calls_ and window_, which are already built by then.
    MaintenanceTestConsoleTest() : senders_(&window_), console_(window_, calls_, senders_, Openers()) {
        console_.InitControls();
    }
    ConsoleDialogOpeners Openers() {
        ConsoleDialogOpeners o;
        o.showRecogImgCfg = [this](void* parent) { return Opened("img", parent); };
        o.showInIOTriggerCfg = [this](void* parent) { return Opened("io", parent); };
        o.showGateCfg = [this](void* parent) { return Opened("gate", parent); };
        o.showExportCfg = [this] { return Opened("export", &window_); };
        o.openRecogSettings = [this] { return Opened("recog", &window_); };
        return o;
    }
    // Notes 1 when the dialog got the console window as its parent, otherwise 0. The cast to CWnd*
    // comes before the comparison because a void* keeps the address of whichever base it was made
    // from. Returning IDOK plays a user who accepted the dialog. The export and recog openers take
    // no parent, so their 1 is supplied by the lambda itself.
    int Opened(const std::string& name, void* parent) {
        calls_.calls.push_back({"open " + name, {parent == static_cast<ui::CWnd*>(&window_) ? 1 : 0}});
        return ui::IDOK;
    }
    // Calls the command handler directly instead of going through the message loop, and expects
    // true, meaning the console knows the button.
    void Press(ui::UINT id) { EXPECT_TRUE(console_.OnCommand(static_cast<int>(id))) << id; }
    // The enumerator's number is used as the combo row, so the enum and the rows must stay in the
    // same order.
    void ChooseSource(ConsoleTriggerSource source) {
        ui::SendMessage(window_.GetDlgItem(ids::kTriggerSource), ui::CB_SETCURSEL,
                        static_cast<ui::WPARAM>(source));
    }
    using Call = RecordingCoreCalls::Call;

    // The declaration order matters: console_ is built from the three members above it, so it has
    // to be constructed last and destroyed first.
    ConsoleWindow window_;
    RecordingCoreCalls calls_;
    LaneViewerSenders senders_;
    MaintenanceTestConsole console_;
};

TEST_F(MaintenanceTestConsoleTest, StartsWithItsValuesInTheControls) {
    EXPECT_EQ(ui::GetWindowText(window_.GetDlgItem(ids::kTriggerSource)), L"Hotkey");
    EXPECT_EQ(window_.Text(ids::kRegIdEdit), L"1");
    EXPECT_EQ(window_.Text(ids::kRepeatEdit), L"0");
    EXPECT_EQ(window_.Text(ids::kQueryEnd), L"99");
    EXPECT_EQ(window_.Text(ids::kAllowAccept), L"~Allow ZN Accept");
    EXPECT_EQ(window_.Text(ids::kPageLabel), L"Cur Page : 1");
    const ui::HWND list = window_.GetDlgItem(ids::kIOLostList);
    EXPECT_EQ(ui::SendMessage(list, ui::LVM_GETITEMCOUNT), 9);
    // OK and Cancel are not the console's own commands, so it must answer false for them.
    EXPECT_FALSE(console_.OnCommand(ui::IDOK));
    EXPECT_FALSE(console_.OnCommand(ui::IDCANCEL));
}

TEST_F(MaintenanceTestConsoleTest, LaneButtonsTriggerAfterTheChosenSource) {
    // Lane 2 refuses manual triggers. That stops the SingleIO source, while Hotkey triggers the
    // same lane anyway; Manager triggers nothing even on lane 1, which does not refuse.
    calls_.refusingLanes = {2};
    struct Case {
        ConsoleTriggerSource source;
        int lane;
        std::vector<Call> expected;
    } cases[] = {
        {ConsoleTriggerSource::SingleIO, 1, {{"trigger", {1, 300}}}},
        {ConsoleTriggerSource::SingleIO, 2, {}},
        {ConsoleTriggerSource::Hotkey, 2, {{"trigger", {2, 600}}}},
        {ConsoleTriggerSource::Hotkey, 7, {{"trigger", {7, 600}}}},
        {ConsoleTriggerSource::Manager, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "source " << static_cast<int>(c.source) << " lane " << c.lane);
        calls_.calls.clear();
        ChooseSource(c.source);
        // The lane buttons have consecutive ids, so the lane number is the offset from the first
        // one.
        Press(ids::kLaneFirst + static_cast<ui::UINT>(c.lane));
        EXPECT_EQ(calls_.calls, c.expected);
    }
}

TEST_F(MaintenanceTestConsoleTest, EachOutputButtonAlternatesOnItsOwnCount) {
    // Output 3 sends 1, then 3, then 1 again on its third press. The press on output 0 in between
    // starts at 1 and does not shift output 3's turn.
    Press(ids::kOutputFirst + 3);
    Press(ids::kOutputFirst + 3);
    Press(ids::kOutputFirst + 0);
    Press(ids::kOutputFirst + 3);
    EXPECT_EQ(
        calls_.calls,
        (std::vector<Call>{
            {"output", {0, 3, 1}}, {"output", {0, 3, 3}}, {"output", {0, 0, 1}}, {"output", {0, 3, 1}}}));
    EXPECT_EQ(console_.OutputPressCount(3), 3);
}

TEST_F(MaintenanceTestConsoleTest, SendIOLostReportsTheTickedRows) {
    // The clock stands still, so the two times handed to the core can be compared exactly with the
    // time read after the press.
    platform::FakeClock clock(platform::UnixToSystemTime(1797206400));
    platform::ScopedClock useClock(clock);
    const ui::HWND list = window_.GetDlgItem(ids::kIOLostList);
    // Row n sets bit n of the status: rows 0 and 8 give 1 + 256 = 0x101. The debug line prints the
    // same value in hex.
    ui::SendMessage(list, ui::LVM_SETCHECKSTATE, 0, 1);
    ui::SendMessage(list, ui::LVM_SETCHECKSTATE, 8, 1);
    platform::DebugCapture debug;
    Press(ids::kSendIOLost);
    EXPECT_TRUE(debug.Contains("Test IO Lost [ dwStatus = 101] [1-0000-0001]"));
    EXPECT_EQ(calls_.calls, (std::vector<Call>{{"io lost", {0x101}}}));
    EXPECT_EQ(calls_.lostFirst, clock.NowLocal());
    EXPECT_EQ(calls_.lostSecond, clock.NowLocal());

    // The digits run from row 8 down to row 0, grouped one, four, four. Rows 0 and 8 give
    // 1-0000-0001; rows 4 and 7 give 0-1001-0000.
    std::array<bool, 9> ticked{};
    ticked[0] = ticked[8] = true;
    EXPECT_EQ(MaintenanceTestConsole::IOLostStatus(ticked), 0x101u);
    EXPECT_EQ(MaintenanceTestConsole::IOLostDigits(ticked), "1-0000-0001");
    ticked = {};
    ticked[4] = ticked[7] = true;
    EXPECT_EQ(MaintenanceTestConsole::IOLostDigits(ticked), "0-1001-0000");
}

TEST_F(MaintenanceTestConsoleTest, RegisteredPlatesFromTheEdits) {
    // The accepted ids run from 0 to 99999, both ends included. One below, one above and text that
    // is not a number add nothing.
    struct Case {
        std::wstring regId;
        bool added;
    } cases[] = {{L"-1", false}, {L"100000", false}, {L"x5", false}, {L"0", true}, {L"99999", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.regId));
        // Without this, a plate added by an earlier case would count for a later one.
        calls_.plates.clear();
        window_.SetText(ids::kPlateEdit, L"AB123");
        window_.SetText(ids::kRegIdEdit, c.regId);
        Press(ids::kAddPlate);
        EXPECT_EQ(calls_.plates.count(L"AB123"), c.added ? 1u : 0u);
    }
    // The last case left AB123 stored under 99999, and the queries below build on that.
    window_.SetText(ids::kRegIdEdit, L"99999");
    Press(ids::kQueryPlate);
    EXPECT_EQ(console_.LastResultText(), L"Reg Plate [AB123] is exist. [Reg ID = 99999]");
    Press(ids::kQueryRegId);
    EXPECT_EQ(console_.LastResultText(), L"Reg ID  [99999] is exist. PlateID is [AB123]");
    Press(ids::kRegPlateCount);
    EXPECT_EQ(console_.LastResultText(), L"Lanekeeper : # of Reg Plate = 1 ");
    Press(ids::kRemovePlate);
    Press(ids::kQueryPlate);
    EXPECT_EQ(console_.LastResultText(), L"! Reg Plate [AB123] is not exist ");
    Press(ids::kQueryRegId);
    EXPECT_EQ(console_.LastResultText(), L"! Reg ID [99999] is not exist ");
}

TEST_F(MaintenanceTestConsoleTest, ButtonsThatCallTheCoreOrOpenADialog) {
    // Expected after the IO trigger and gate dialogs only, and after the opening itself, since the
    // list is compared in order.
    const auto kPost34051 = Call{"post", {kMsgIOModuleLostUpdate, 0, 0}};
    struct Case {
        ui::UINT id;
        std::wstring repeat;
        std::vector<Call> expected;
    } cases[] = {
        {ids::kImgBkCfg, L"0", {{"open img", {1}}}},
        {ids::kIOTriggerCfg, L"0", {{"open io", {1}}, kPost34051}},
        {ids::kGateCfg, L"0", {{"open gate", {1}}, kPost34051}},
        {ids::kExportCfg, L"0", {{"open export", {1}}}},
        {ids::kRecogCfg, L"0", {{"open recog", {1}}}},
        {ids::kQuery, L"0", {}},
        {ids::kSaveRegToCsv, L"0", {{"csv", {}}}},
        {ids::kSaveRegToDB, L"0", {{"db", {}}}},
        {ids::kReloadRegFromFile, L"0", {{"reload", {}}}},
        {ids::kSetRepeatLogCount, L"1000", {{"repeat", {256}}}},
        {ids::kSetRepeatLogCount, L"12", {{"repeat", {12}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        calls_.calls.clear();
        // The repeat count is capped before it reaches the core: 1000 arrives as 256, while 12
        // passes unchanged.
        window_.SetText(ids::kRepeatEdit, c.repeat);
        Press(c.id);
        EXPECT_EQ(calls_.calls, c.expected);
    }
}

TEST_F(MaintenanceTestConsoleTest, AllowAcceptTogglesTheServiceAndItsCaption) {
    // Must exist before the first press, so that there is a window to receive the switch.
    ServiceWindow service;
    Press(ids::kAllowAccept);
    EXPECT_EQ(window_.Text(ids::kAllowAccept), L"Allow ZN Accept");
    Press(ids::kAllowAccept);
    EXPECT_EQ(window_.Text(ids::kAllowAccept), L"~Allow ZN Accept");
    // The switches are posted, so they reach the service only now, whereas the caption has already
    // changed at each press. The first press sends 0 and the second 1, so the plain caption goes
    // with accept off and the tilde with accept on.
    ui::PumpPending();
    EXPECT_EQ(service.flags, (std::vector<int>{0, 1}));
    EXPECT_EQ(console_.IsAcceptAllowed(), 1);
}

TEST_F(MaintenanceTestConsoleTest, WarningAndCloseReachTheWindowAndTheCore) {
    Press(ids::kWarningDlg);
    // The notice is posted to the window and is not seen until the queue is pumped.
    ui::PumpPending();
    EXPECT_EQ(window_.notices, (std::vector<std::pair<int, int>>{{0, 0}}));

    // Opened before the press so that the event exists when the console signals it. An auto-reset
    // event stays signaled until one wait takes it, so waiting after the press is not too late.
    platform::NamedEvent hide = platform::NamedEvent::CreateOrOpen(
        "Global\\_VYR_LANEKEEPER_USER_HIDE_MAIM_TESTDLG", platform::EventReset::Auto);
    ASSERT_TRUE(hide);
    Press(ids::kCloseConsole);
    EXPECT_TRUE(hide.Wait(30000).IsSignaled());
}

TEST_F(MaintenanceTestConsoleTest, SwitchPageFlipsThePageClearsThePanesAndTellsTheViewer) {
    TestViewer viewer;
    ASSERT_TRUE(viewer.Listening());
    // The request is delivered by hand, in place of one coming from the viewer, and only once the
    // viewer is listening.
    senders_.OnViewerRequest(remote::BuildGetLPRDataText(1, -1, -1).c_str(), nullptr, 0);
    Press(ids::kSwitchPage);
    EXPECT_EQ(console_.Page(), 2);
    EXPECT_EQ(window_.Text(ids::kPageLabel), L"Cur Page : 2");
    for (ui::UINT pane = ids::kPaneFirst; pane < ids::kPaneFirst + 16; ++pane) {
        auto surface = ui::GetPictureSurface(window_.GetDlgItem(pane));
        // An assert, because the lines below dereference the surface.
        ASSERT_TRUE(surface) << pane;
        EXPECT_EQ(surface->Width(), 160);
        EXPECT_EQ(surface->Height(), 120);
        EXPECT_EQ(surface->Pixel(80, 60), 0xC8C8C8u) << pane;
    }
    // Frames arrive asynchronously. The wait ends at camera 7, so the full set expected below
    // relies on 7 being sent last.
    ASSERT_TRUE(viewer.WaitFor([](const TestViewer::Frame& f) { return f.Int("cam_id") == 7; }));
    // A set, so repeated frames for a camera do not matter, only that cameras 0 to 7 all appear.
    std::set<int> cams;
    for (const auto& f : viewer.Frames()) {
        EXPECT_EQ(f.Method(), "LiveLog");
        EXPECT_EQ(f.Int("lane_id"), f.Int("cam_id"));
        cams.insert(f.Int("cam_id"));
    }
    EXPECT_EQ(cams, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // A second press returns to page 1, so there are just two pages.
    Press(ids::kSwitchPage);
    EXPECT_EQ(window_.Text(ids::kPageLabel), L"Cur Page : 1");
}

// On the real core: the registered-vehicle list and the repeat count are the core's own.
class ConsoleOnCoreTest : public CoreFixture {};

TEST_F(ConsoleOnCoreTest, PlatesAndRepeatCountLandInTheCore) {
    auto core = std::make_unique<CVCoreProc>();
    core->InitLaneArrays();
    ConsoleWindow window;
    LaneViewerSenders senders(&window);
    MaintenanceTestConsole console(window, *core, senders);
    console.InitControls();
    window.SetText(ids::kPlateEdit, L"CD456");
    // The 7 typed here is not the id that ends up stored; the query below reports the one the core
    // assigned.
    window.SetText(ids::kRegIdEdit, L"7");
    window.SetText(ids::kRepeatEdit, L"1000");
    console.OnCommand(ids::kReloadRegFromFile);  // the list as the program loads it at start
    console.OnCommand(ids::kAddPlate);
    console.OnCommand(ids::kQueryPlate);
    // The list hands out its own free ids: the first is 0.
    EXPECT_EQ(console.LastResultText(), L"Reg Plate [CD456] is exist. [Reg ID = 0]");
    EXPECT_EQ(core->m_RegInfoAccess.GetRegPlateCount(), 1);
    console.OnCommand(ids::kSetRepeatLogCount);
    EXPECT_EQ(core->m_nRepeatLiveLogCnt, 256);
    // Without recognition or a recorder link the buttons change nothing and break nothing.
    console.OnCommand(ids::kLaneFirst);
    // No expectation follows these two presses: getting to the end of the test is the check.
    console.OnCommand(ids::kOutputFirst);
}

}  // namespace
}  // namespace lanekeeper::testing
