// The export configuration dialog scripted through the window model's driver and checked on
// "LPR/Lanekeeper.ini", the core's two events and the controls: the pages with and without the LPR UI
// library, what OK writes and signals (seen by a second process), the recycle size, the serial items'
// lengths and user-name menu, the port set-up, the export folder, the disabled serial page and ports
// beyond the port list.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lanekeeper/export/CExportCfgDlg.h"
#include "lanekeeper/export/CRS232EditDlg.h"
#include "lanekeeper/export/LaneExportProvider.h"
#include "lanekeeper/export/tests/ExportDialogTestSupport.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "platform/ui/shade_button.h"
#include "suite/Laneface/Laneface.h"

namespace lanekeeper::testing {
namespace {

// Drives the dialog with scripts that act as the user, then compares three results: the keys in
// the settings file, the events signalled, and the state of the controls. A test first puts keys
// in the file and queues answers for nested system dialogs, then Run shows the dialog modally
// while the script clicks through it. CoreEvents looks at the signals from this process,
// WaitingProcess from another one. Since loading happens when the dialog starts, file contents and
// answers must be in place before Run.
constexpr wchar_t kFile[] = L"ExportFile_Item";
constexpr wchar_t kSerial[] = L"ExportRS232_Item";
// The same bits serve CoreEvents::Take and the exit code of the waiting process, which numbers its
// events by argument order: update first, restart second.
constexpr int kUpdateBit = 1, kRestartBit = 2;

// The core's side of the two events in this process: opened before the dialog runs.
class CoreEvents {
  public:
    CoreEvents() : update_(Open(kExportUpdateEventName)), restart_(Open(kRestartEventName)) {}
    // Which were signalled since the last look (bit 0 update, bit 1 restart).
    int Take() {
        // The events reset themselves when a wait succeeds, so looking also clears them: a second
        // Take with nothing signalled in between returns 0.
        int bits = 0;
        if (update_.Wait(0).kind() == platform::WaitResult::Kind::Signaled) bits |= kUpdateBit;
        if (restart_.Wait(0).kind() == platform::WaitResult::Kind::Signaled) bits |= kRestartBit;
        return bits;
    }

  private:
    static platform::NamedEvent Open(const char* name) {
        return platform::NamedEvent::CreateOrOpen(name, platform::EventReset::Auto, false,
                                                  platform::ObjectAccess::AllUsers);
    }
    platform::NamedEvent update_, restart_;
};

// A second process that waits for both events while the dialog runs here.
class WaitingProcess {
  public:
    // Both handshake events exist before the child starts. The argument order matters: ready,
    // done, then the watched events, whose positions become the bits of the exit code.
    WaitingProcess() {
        ready_ = platform::NamedEvent::CreateOrOpen(kReady, platform::EventReset::Auto);
        done_ = platform::NamedEvent::CreateOrOpen(kDone, platform::EventReset::Auto);
        platform::SpawnOptions options;
        options.program = EVENT_WAITER;
        options.commandLine = platform::JoinCommandLine(
            {EVENT_WAITER, kReady, kDone, kExportUpdateEventName, kRestartEventName});
        child_ = platform::SpawnProcess(options);
    }
    // False when the child did not start or stayed silent for 30 seconds. Wait for this before
    // running the dialog, since the child sets ready after it has opened the events it watches.
    bool Ready() { return child_ && ready_.Wait(30000).kind() == platform::WaitResult::Kind::Signaled; }
    // The events the process saw (bit 0 update, bit 1 restart).
    int Finish() {
        // Setting done makes the child look a last time at the events it has not seen and then
        // exit, so a signal raised before this call is still counted. The result is 0 if neither
        // event came, 100 if the child timed out, and -1 if no exit code could be had.
        done_.Set();
        return child_.Wait(platform::kWaitInfinite).value_or(-1);
    }

  private:
    // These names are fixed and system-wide, so two instances alive at once would share their
    // handshake.
    static constexpr char kReady[] = "Global\\lpr_test_waiter_ready";
    static constexpr char kDone[] = "Global\\lpr_test_waiter_done";
    platform::NamedEvent ready_, done_;
    platform::ChildProcess child_;
};

class ExportCfgDlgTest : public ExportDialogTest {
  protected:
    // The script is registered for the dialog's class before DoModal, which runs it and returns
    // the id of the button that closed the dialog.
    intptr_t Run(ui::testing::DialogScript script) {
        ui::testing::SetScriptForClass<CExportCfgDlg>(std::move(script));
        CExportCfgDlg dlg;
        return dlg.DoModal();
    }
    static std::vector<std::string> LanefaceCalls() {
        // A missing log leaves the stream unreadable and the result empty, which is how a test
        // sees that the library was not called.
        std::ifstream in(fs::path(platform::RuntimeRoot()) / "laneface" / "calls.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static std::vector<std::wstring> Tabs(User& user) {
        auto& tab = *static_cast<ui::CTabCtrl*>(ui::FromHandle(user.Item(kExpTabId)));
        std::vector<std::wstring> out;
        for (int i = 0; i < tab.GetItemCount(); ++i) out.push_back(tab.GetItemText(i));
        return out;
    }
    // The cast is unchecked, so this fits scripts registered for CExportCfgDlg and not the one for
    // the nested edit dialog.
    static CExportCfgDlg& Dlg(User& user) { return static_cast<CExportCfgDlg&>(user.Dialog()); }
    static bool Visible(User& user, ui::UINT id) { return ui::IsWindowVisible(user.Item(id)); }
    static bool Enabled(User& user, ui::UINT id) { return ui::IsWindowEnabled(user.Item(id)); }
    // The row of a serial item in list 1146.
    static int RowOf(User& user, const std::wstring& item) {
        // Rows are taken to stand in the order of m_RS232ItemNames. An unknown name yields the
        // number of names, one past the last row.
        const auto& names = Dlg(user).m_RS232ItemNames;
        return static_cast<int>(std::find(names.begin(), names.end(), item) - names.begin());
    }
    // An absent key becomes a visible marker, so it cannot pass for a key stored with some other
    // value.
    std::wstring Serial(const std::wstring& key) const { return Key(kSerial, key).value_or(L"<missing>"); }

    void SetUp() override {
        ExportDialogTest::SetUp();
        // The call log lies outside the settings folder's own set-up and would otherwise carry
        // lines over from an earlier test.
        fs::remove(fs::path(platform::RuntimeRoot()) / "laneface" / "calls.log");
        // Clears signals left over from before, so that later calls to Take report what this
        // test's dialog did.
        events_.Take();
    }
    CoreEvents events_;
};

TEST_F(ExportCfgDlgTest, WithoutTheLibraryThreeTabsAndOtherShowsTheImagePage) {
    Run([](User& user) {
        EXPECT_EQ(Tabs(user),
                  (std::vector<std::wstring>{L"Export through RS232", L"Export to File", L"other"}));
        EXPECT_EQ(ui::GetWindowText(user.Dialog().m_hWnd), L"Export Setting");
        // The serial page comes first.
        EXPECT_TRUE(Visible(user, kExpItemListId));
        EXPECT_FALSE(Visible(user, kExpPathId));
        EXPECT_FALSE(Visible(user, kImageRootId));
        user.Select(kExpTabId, 1);
        EXPECT_TRUE(Visible(user, kExpPathId));
        EXPECT_FALSE(Visible(user, kExpItemListId));
        // Without the library "other" has index 2; with it, the library's page takes 2 and "other"
        // moves to 3.
        user.Select(kExpTabId, 2);
        EXPECT_TRUE(Visible(user, kImageRootId));
        EXPECT_EQ(ui::GetWindowText(user.Item(kImageRootId)), Dlg(user).m_ExeDir);
        EXPECT_FALSE(Visible(user, kExpPathId));
        EXPECT_FALSE(Visible(user, kExpItemListId));
        // The port set-up button's look.
        const auto& button = Dlg(user).m_btnPortSetup;
        EXPECT_EQ(button.Shade(), ui::CShadeButtonST::SHS_SOFTBUMP);
        EXPECT_EQ(button.Icon(), kPortSetupIcon);
        EXPECT_EQ(button.Color(ui::CShadeButtonST::BTNST_COLOR_FG_IN), ui::RGB(0, 0, 255));
        user.Click(ui::IDCANCEL);
    });
    EXPECT_TRUE(LanefaceCalls().empty());
    // Cancel signals neither event.
    EXPECT_EQ(events_.Take(), 0);
}

TEST_F(ExportCfgDlgTest, TheLibrarysPageIsTheThirdTabAndItsSaveDecidesTheEvent) {
    InstallLaneface();
    // The two rounds differ in one click on the library's page. An unchanged page makes the
    // library report 0 and the dialog signal the update; a changed one makes it report 1 and the
    // dialog signal the restart instead, not both.
    for (const bool change : {false, true}) {
        fs::remove(fs::path(platform::RuntimeRoot()) / "laneface" / "calls.log");
        EXPECT_EQ(Run([change](User& user) {
                      EXPECT_EQ(Tabs(user),
                                (std::vector<std::wstring>{L"Export through RS232", L"Export to File",
                                                           L"LPR Local Settings", L"other"}));
                      const ui::HWND page = Dlg(user).m_hLanefacePage;
                      // A failed ASSERT leaves the script, not the surrounding test, so the checks
                      // after Run are still carried out.
                      ASSERT_NE(page, nullptr);
                      EXPECT_EQ(ui::GetParent(page), user.Dialog().m_hWnd);
                      EXPECT_FALSE(ui::IsWindowVisible(page));
                      user.Select(kExpTabId, 2);
                      EXPECT_TRUE(ui::IsWindowVisible(page));
                      EXPECT_FALSE(Visible(user, kImageRootId));
                      user.Select(kExpTabId, 3);
                      EXPECT_FALSE(ui::IsWindowVisible(page));
                      EXPECT_TRUE(Visible(user, kImageRootId));
                      if (change) user.Click(kLanefaceLocalSettingId);
                      user.Click(ui::IDOK);
                  }),
                  ui::IDOK);
        EXPECT_EQ(LanefaceCalls(),
                  (std::vector<std::string>{"ShowLPRDialog", change ? "Save 1" : "Save 0", "Relese"}));
        EXPECT_EQ(events_.Take(), change ? kRestartBit : kUpdateBit) << change;
        // The export settings were written before the library saved its own.
        EXPECT_LE(fs::last_write_time(Settings()), fs::last_write_time(exeDir_ / "LPR" / "LanefaceCore.ini"));
    }
}

TEST_F(ExportCfgDlgTest, EnablingTheFileExportWritesTheGeneralKeysAndAWaitingProcessSeesTheUpdate) {
    // Started before the dialog, as it has to be waiting when OK signals.
    WaitingProcess core;
    ASSERT_TRUE(core.Ready());
    Run([](User& user) {
        user.Select(kExpTabId, 1);
        EXPECT_FALSE(Enabled(user, kExpPathId));
        user.Check(kExpFileEnableId, true);
        EXPECT_TRUE(Enabled(user, kExpPathId));
        // Fixed-name mode: only the fixed name can be edited.
        EXPECT_TRUE(Enabled(user, kExpFixedNameId));
        EXPECT_FALSE(Enabled(user, kExpDefineNameId));
        user.Click(kExpUserDefineRadioId);
        EXPECT_FALSE(Enabled(user, kExpFixedNameId));
        EXPECT_TRUE(Enabled(user, kExpDefineNameId));
        user.Type(kExpExtensionId, L"log");
        user.Click(ui::IDOK);
    });
    // The result comes from the child and not from events_: a signal on a self-resetting event
    // releases a single waiter, so calling Take while the child waits could swallow what it should
    // see.
    EXPECT_EQ(core.Finish(), kUpdateBit);
    // Choosing the user-defined name stores mode 1, yet the fixed name is written too although its
    // box was disabled. The low part 1073741824 with high part 0 is a recycle size of 1 GB. The
    // key spellings are those found in the file and must match it exactly.
    const std::pair<const wchar_t*, std::wstring> expected[] = {
        {L"EnExportFile", L"1"},
        {L"EnAppendData2File", L"1"},
        {L"ExportPath", (exeDir_ / "LPR" / "Export").wstring()},
        {L"ExtensionFilename", L"log"},
        {L"Exoprt_FileName_Mode", L"1"},
        {L"FixedFileName", L"LPR_EventLog"},
        {L"EnRecycle", L"1"},
        {L"Recycle HighPart", L"0"},
        {L"Recycle LowPart", L"1073741824"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(Key(kFile, key), value) << key;
}

TEST_F(ExportCfgDlgTest, AChosenImageFolderGetsOneSeparatorAndSignalsOnlyTheRestart) {
    InstallLaneface();
    // Answers are taken when the dialog under test opens the chooser, so they are queued before
    // Run.
    ui::testing::QueueAnswer(ui::PlatformDialogKind::FolderChooser, {ui::IDOK, L"/srv/pictures//"});
    Run([](User& user) {
        user.Select(kExpTabId, 3);
        // Text typed into the box is never read; only a chosen folder counts.
        user.Type(kImageRootId, L"/typed");
        user.Click(kImageSelectId);
        // The box shows the folder as it was chosen; the doubled separator is reduced to one when
        // OK saves it.
        EXPECT_EQ(ui::GetWindowText(user.Item(kImageRootId)), L"/srv/pictures//");
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(Key(L"General", L"ImageDataPath"), L"/srv/pictures/");
    ResetImageDataPathForTesting();
    EXPECT_EQ(GetImageDataPath(L"LPR/Lanekeeper.ini", L"General", L"ImageDataPath"), L"/srv/pictures/");
    ResetImageDataPathForTesting();
    // A new image folder is enough for the restart, and the update is not signalled beside it.
    EXPECT_EQ(events_.Take(), kRestartBit);
    // Entry 1 is the save call, after the page was shown. Its 0 proves that the restart came from
    // the folder and not from a change on the library's page.
    EXPECT_EQ(LanefaceCalls()[1], "Save 0");
}

TEST_F(ExportCfgDlgTest, TheRecycleSizeShowsInGigabytesAndPassesThroughUnchanged) {
    // The size is split into two 32-bit halves: 1 × 4294967296 + 1073741824 bytes is 4 GB + 1 GB,
    // hence the "5" shown below.
    Put(kFile, L"Recycle HighPart", L"1");
    Put(kFile, L"Recycle LowPart", L"1073741824");
    Put(kFile, L"EnRecycle", L"0");
    Run([](User& user) {
        EXPECT_EQ(ui::GetWindowText(user.Item(kExpRecycleSizeId)), L"5");
        // The recycle controls stay hidden on each of the three pages, so the user cannot edit
        // them, but OK still writes their keys back.
        for (int page : {0, 1, 2}) {
            user.Select(kExpTabId, page);
            for (ui::UINT id : {kExpRecycleId, kExpRecycleLabelId, kExpRecycleSizeId, kExpRecycleUnitId})
                EXPECT_FALSE(Visible(user, id)) << page << " " << id;
        }
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(Key(kFile, L"Recycle HighPart"), L"1");
    EXPECT_EQ(Key(kFile, L"Recycle LowPart"), L"1073741824");
    EXPECT_EQ(Key(kFile, L"EnRecycle"), L"0");
}

TEST_F(ExportCfgDlgTest, FixedLengthsStayAndATypedLengthThatIsNoNumberIsZero) {
    Put(kSerial, L"EnExportRS232", L"1");
    // Both -1 and -2 mark a length as fixed. The cell shows the same text for either, and saving
    // keeps the original number instead of folding them into one.
    Put(kSerial, L"LaneID_Length", L"-2");
    Run([](User& user) {
        auto& items = ListOf(user, kExpItemListId);
        EXPECT_EQ(items.GetItemText(RowOf(user, L"RecogEventUTCTime"), 1), L"Can't be change");
        EXPECT_EQ(items.GetItemText(RowOf(user, L"LaneID"), 1), L"Can't be change");
        EXPECT_EQ(items.GetItemText(RowOf(user, L"MessageID"), 1), L"2");
        // A fixed length opens no editor.
        user.ClickCell(kExpItemListId, RowOf(user, L"LaneID"), 1);
        // No edit control was created, so the fixed length cannot be overwritten from the list.
        EXPECT_EQ(user.Item(kDataEditCtrlId), nullptr);
        user.ClickCell(kExpItemListId, RowOf(user, L"MessageID"), 1);
        ASSERT_NE(user.Item(kDataEditCtrlId), nullptr);
        user.Type(kDataEditCtrlId, L"ab");
        user.Key(ui::VK_RETURN);
        // The cell keeps the typed text as it is; the conversion to a number, 0 for "ab", shows up
        // in the saved key.
        EXPECT_EQ(items.GetItemText(RowOf(user, L"MessageID"), 1), L"ab");
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(Serial(L"MessageID_Length"), L"0");
    EXPECT_EQ(Serial(L"LaneID_Length"), L"-2");
    EXPECT_EQ(Serial(L"RecogEventUTCTime_Length"), L"-1");
    EXPECT_EQ(Serial(L"UserNameOrPlateNo_Length"), L"-1");
}

TEST_F(ExportCfgDlgTest, OnlyTheUserNameRowOpensTheMenuAndItsDialog) {
    // Sends the list's right-click notification to its parent directly, which allows rows that no
    // real click could name, then lets pending messages run so that the effect is there on return.
    auto rightClick = [](User& user, int row) {
        ui::NMITEMACTIVATE click;
        click.iItem = row;
        ui::NotifyParent(user.Item(kExpItemListId), click.hdr, ui::NM_RCLICK);
        ui::PumpPending();
    };
    // The edit dialog opens while the outer script is still running, so its own script has to be
    // registered beforehand.
    ui::testing::SetScriptForClass<CRS232EditDlg>([](User& user) {
        EXPECT_EQ(ui::GetWindowText(user.Item(kRS232EditTextId)), L"{$user_or_plateno}");
        user.Type(kRS232EditTextId, L"Welcome {$user}");
        user.Click(ui::IDOK);
    });
    Run([&rightClick](User& user) {
        rightClick(user, RowOf(user, L"MessageID"));
        // Row -1 stands for a click beside the rows, and the item count is the first index past
        // the end. Neither may open the menu.
        rightClick(user, -1);
        rightClick(user, ListOf(user, kExpItemListId).GetItemCount());
        EXPECT_TRUE(Shown(ui::PlatformDialogKind::Menu).empty());
        ui::testing::QueueAnswer(ui::PlatformDialogKind::Menu, {static_cast<int>(kEditUserNameCommand), L""});
        rightClick(user, RowOf(user, L"UserNameOrPlateNo"));
        const auto menus = Shown(ui::PlatformDialogKind::Menu);
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(menus[0].choices,
                  (std::vector<std::pair<ui::UINT, std::wstring>>{{kEditUserNameCommand, L"edit"}}));
        // Confirming the edit dialog changes the settings held in memory at once; the key in the
        // file is checked after the outer OK.
        EXPECT_EQ(Dlg(user).m_Exp232.UserNameFmt, L"Welcome {$user}");
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(Serial(L"UserNameFmt"), L"Welcome {$user}");
}

platform::CommConfig Chosen() {
    SerialPortSettings s;
    s.nBaudRate = 38400;
    s.nDataBits = 7;
    s.nParity = SerialPortSettings::kParityEven;
    s.nStopBits = SerialPortSettings::kStopTwo;
    s.nFlowCtrl = SerialPortSettings::kFlowRtsCts;
    return s.ToCommConfig();
}

// Copies the raw bytes, the form in which the scripted port dialog takes and records its data.
// This needs CommConfig to be trivially copyable, and comparisons cover its whole memory,
// including any padding.
std::vector<uint8_t> Bytes(const platform::CommConfig& c) {
    std::vector<uint8_t> out(sizeof c);
    std::memcpy(out.data(), &c, sizeof c);
    return out;
}

TEST_F(ExportCfgDlgTest, APortSetUpIsSavedAtOnceAndKeptAfterCancel) {
    MapPort(3);
    Put(kSerial, L"EnExportRS232", L"1");
    Put(kSerial, L"CP_COMPort", L"3");
    // The answer carries a complete port record, as if the user had set these values in the
    // system's dialog.
    ui::testing::QueueAnswer(ui::PlatformDialogKind::PortConfig, {ui::IDOK, L"", Bytes(Chosen())});
    EXPECT_EQ(Run([this](User& user) {
                  user.Click(kExpPortSetupId);
                  // Checked while the dialog is still open, which shows that the set-up itself
                  // signals. It also clears the event, so the last check of the test can show that
                  // Cancel adds none.
                  EXPECT_EQ(events_.Take(), kUpdateBit);
                  user.Click(ui::IDCANCEL);
              }),
              ui::IDCANCEL);
    const auto shown = Shown(ui::PlatformDialogKind::PortConfig);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L"COM3");
    // The file names just the port, so the system's dialog starts from the default settings.
    EXPECT_EQ(shown[0].record, Bytes(SerialPortSettings{}.ToCommConfig()));
    // Stored numbers follow the settings' own scheme: even parity is 0, two stop bits are 2 and
    // RTS/CTS flow control is 1.
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {
        {L"CP_COMPort", L"3"}, {L"CP_BaudRate", L"38400"}, {L"CP_DataBits", L"7"},
        {L"CP_Parity", L"0"},  {L"CP_StopBits", L"2"},     {L"CP_FlowCtrl", L"1"}};
    for (const auto& [key, value] : expected) EXPECT_EQ(Serial(key), value) << key;
    // The item keys belong to the page that OK saves. Their absence shows that the set-up wrote
    // the port's keys without the rest.
    EXPECT_EQ(Key(kSerial, L"RecogPlateID"), std::nullopt) << "Cancel saved the page";
    EXPECT_EQ(events_.Take(), 0);
}

TEST_F(ExportCfgDlgTest, AFailingPortSetUpSaysSoAndChangesNothing) {
    Put(kSerial, L"EnExportRS232", L"1");
    Put(kSerial, L"CP_COMPort", L"250");
    Put(kSerial, L"CP_BaudRate", L"4800");
    Put(kSerial, L"UserNameFmt", L"{$user}");  // a missing one is written when the settings load
    // Taken after the last Put, so the comparison below covers the whole text of the file and not
    // just the port's keys.
    const std::string before = SettingsText();
    Run([](User& user) {
        user.Click(kExpPortSetupId);
        user.Click(ui::IDCANCEL);
    });
    const auto boxes = Shown(ui::PlatformDialogKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Cannot detect the COM250 port.");
    EXPECT_EQ(boxes[0].caption, L"Lanekeeper");
    EXPECT_EQ(boxes[0].type & ui::MB_ICONERROR, ui::MB_ICONERROR);
    EXPECT_EQ(SettingsText(), before);
    EXPECT_EQ(events_.Take(), 0);

    // A set-up the user cancels shows nothing either.
    MapPort(4);
    Put(kSerial, L"CP_COMPort", L"4");
    // Forgets the message box shown above, so the counts below concern the second run. No answer
    // is queued for the port dialog, which therefore counts as cancelled.
    ui::testing::Reset();
    Run([](User& user) {
        user.Click(kExpPortSetupId);
        user.Click(ui::IDCANCEL);
    });
    // One port dialog shows that COM4 was opened this time, so the unchanged baud rate comes from
    // the cancel and not from a failed start.
    EXPECT_EQ(Shown(ui::PlatformDialogKind::PortConfig).size(), 1u);
    EXPECT_TRUE(Shown(ui::PlatformDialogKind::MessageBox).empty());
    EXPECT_EQ(Serial(L"CP_BaudRate"), L"4800");
}

TEST_F(ExportCfgDlgTest, AnExportFolderOver204CharactersIsRefused) {
    // With the slash this is 205 characters, one over the limit, while the next path has exactly
    // 204 and is accepted.
    const std::wstring longPath = L"/" + std::wstring(204, L'p');
    const std::wstring fits = L"/" + std::wstring(203, L'p');
    ui::testing::QueueAnswer(ui::PlatformDialogKind::FolderChooser, {ui::IDOK, longPath});
    ui::testing::QueueAnswer(ui::PlatformDialogKind::FolderChooser, {ui::IDOK, fits});
    Run([&](User& user) {
        user.Select(kExpTabId, 1);
        user.Check(kExpFileEnableId, true);
        const std::wstring old = ui::GetWindowText(user.Item(kExpPathId));
        user.Click(kExpBrowseId);
        EXPECT_EQ(ui::GetWindowText(user.Item(kExpPathId)), old);
        const auto boxes = Shown(ui::PlatformDialogKind::MessageBox);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, L"Path too long");
        EXPECT_EQ(boxes[0].caption, L"Warring");
        // The second click takes the second queued answer; the refusal before it did not stop the
        // user from trying again.
        user.Click(kExpBrowseId);
        EXPECT_EQ(ui::GetWindowText(user.Item(kExpPathId)), fits);
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(Key(kFile, L"ExportPath"), fits);
}

TEST_F(ExportCfgDlgTest, AnUncheckedSerialExportDisablesItsPageButOkStillSavesIt) {
    Put(kSerial, L"EnExportRS232", L"1");
    Put(kSerial, L"PrefixContent", L"<");
    Run([](User& user) {
        user.Check(kExpRS232EnableId, false);
        for (ui::UINT id :
             {kExpRS232GroupId, kExpPortLabelId, kExpPortId, kExpPortSetupId, kExpItemGroupId, kExpItemListId,
              kExpSelectAllId, kExpTimePartsId, kExpAuxGroupId, kExpAuxListId, kExpTimeGroupId})
            EXPECT_FALSE(Enabled(user, id)) << id;
        // The enabling box itself stays usable, otherwise the export could not be switched on
        // again.
        EXPECT_TRUE(Enabled(user, kExpRS232EnableId));
        user.Click(ui::IDOK);
    });
    // OK saves the disabled page in full: the prefix from the file survives, and keys that were
    // missing are written with their defaults, such as port 1.
    EXPECT_EQ(Serial(L"EnExportRS232"), L"0");
    EXPECT_EQ(Serial(L"PrefixContent"), L"<");
    EXPECT_EQ(Serial(L"CP_COMPort"), L"1");
    EXPECT_EQ(Serial(L"RecogPlateID"), L"1");
    EXPECT_EQ(Serial(L"RecogEventUTCTime_ms"), L"1");
}

TEST_F(ExportCfgDlgTest, PortsBeyondTheListSurviveAnUnchangedOk) {
    const struct {
        const wchar_t *port, *baud;
        // Index in the port list, counted from 0, so port 12 is index 11, the last of 12 entries.
        // Port 20 has no entry and gives -1, no selection, in which case OK keeps the stored
        // number. A baud rate of 0 makes the record invalid, so index 0 is chosen and port 1
        // saved.
        int selected;
        const wchar_t* saved;
    } cases[] = {
        {L"20", L"9600", -1, L"20"},
        {L"12", L"9600", 11, L"12"},
        {L"20", L"0", 0, L"1"},  // an invalid record starts on the first port
    };
    for (const auto& c : cases) {
        // Each case starts without a file, so keys saved by the previous OK cannot affect it.
        fs::remove(Settings());
        Put(kSerial, L"CP_COMPort", c.port);
        Put(kSerial, L"CP_BaudRate", c.baud);
        Run([&c](User& user) {
            EXPECT_EQ(ui::SendMessage(user.Item(kExpPortId), ui::CB_GETCURSEL), c.selected) << c.port;
            EXPECT_EQ(ui::SendMessage(user.Item(kExpPortId), ui::CB_GETCOUNT), 12);
            user.Click(ui::IDOK);
        });
        EXPECT_EQ(Serial(L"CP_COMPort"), c.saved) << c.port << " " << c.baud;
    }
}

TEST_F(ExportCfgDlgTest, SelectAllFollowsTheSerialItems) {
    Put(kSerial, L"EnExportRS232", L"1");
    Run([](User& user) {
        auto checked = [&user] { return ui::SendMessage(user.Item(kExpSelectAllId), ui::BM_GETCHECK) == 1; };
        // No item keys are in the file, so the items start checked and the box with them.
        EXPECT_TRUE(checked());
        user.CheckRow(kExpItemListId, 2, false);
        EXPECT_FALSE(checked());
        // The box was cleared by unchecking one row, so this click sets it and checks the whole
        // list; the next click on it clears the list again.
        user.Click(kExpSelectAllId);
        auto& items = ListOf(user, kExpItemListId);
        for (int i = 0; i < items.GetItemCount(); ++i) EXPECT_TRUE(items.GetCheck(i)) << i;
        user.Click(kExpSelectAllId);
        for (int i = 0; i < items.GetItemCount(); ++i) EXPECT_FALSE(items.GetCheck(i)) << i;
        // The time parts list is shared: unchecking its first row, the year, is saved for both the
        // UTC and the local time, as the last two checks show.
        user.CheckRow(kExpTimePartsId, 0, false);
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(Serial(L"MatchPlateID"), L"0");
    EXPECT_EQ(Serial(L"RecogEventUTCTime_Year"), L"0");
    EXPECT_EQ(Serial(L"RecogEventLocalTime_Year"), L"0");
}

// The provider a program installs: its dialog is this dialog (what OK answers and saves), and its
// actions are the two export actions.
TEST_F(ExportCfgDlgTest, TheProgramsProviderRunsThisDialogAndBuildsBothActions) {
    LaneExportProvider provider;
    // The provider creates the dialog itself, so the script is registered by class here instead of
    // through Run.
    ui::testing::SetScriptForClass<CExportCfgDlg>([](User& user) {
        user.Select(kExpTabId, 1);
        user.Check(kExpFileEnableId, true);
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(provider.ShowExportCfgDlg(), ui::IDOK);
    EXPECT_EQ(Key(kFile, L"EnExportFile"), L"1");
    // Without this the script would run again in the next call and answer OK.
    ui::testing::ClearScripts();
    EXPECT_EQ(provider.ShowExportCfgDlg(), ui::IDCANCEL);  // the user closes it unchanged

    auto serial = provider.CreateSerialAction([] { return false; });
    // The cast gives null for a missing object as well as for one of another type, so one check
    // covers both.
    EXPECT_NE(dynamic_cast<CIExp232Action*>(serial.get()), nullptr);
    auto file = provider.CreateFileAction();
    EXPECT_NE(dynamic_cast<CIExpFileAction*>(file.get()), nullptr);
}

}  // namespace
}  // namespace lanekeeper::testing
