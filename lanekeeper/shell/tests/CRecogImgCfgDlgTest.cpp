// The picture-backup dialog run as the lane core opens it, with the folder chooser answered through
// the platform-dialog hook; and the chooser's own rules for which folder may be confirmed.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lanekeeper/shell/CDirDialog.h"
#include "lanekeeper/shell/CRecogImgCfgDlg.h"
#include "lanekeeper/shell/tests/DialogTestHelpers.h"

namespace lanekeeper::testing {
namespace {

using ui::PlatformDialogKind;

// Plays the settings the opener owns. The dialog works on its own members, so these change only
// when Open copies them back.
struct BackupSettings {
    int32_t enable = 0;
    std::wstring folder;
};

// Inherits the scripted driver, so no test here needs a real user or screen.
class RecogImgCfgDlgTest : public DriverTest {
  protected:
    // Plays the core's opener: copy in, run, copy back on IDOK.
    intptr_t Open(BackupSettings& s, ui::testing::DialogScript script) {
        // The script is registered for the dialog's class before DoModal, since it has to act
        // while DoModal is running. It may capture a test's locals by reference because Open
        // returns only after the dialog has ended.
        ui::testing::SetScriptForClass<CRecogImgCfgDlg>(std::move(script));
        CRecogImgCfgDlg dlg;
        dlg.m_nEnable = s.enable;
        dlg.m_strFolder = s.folder;
        const intptr_t result = dlg.DoModal();
        // Any result other than IDOK leaves the caller's settings as they were.
        if (result == ui::IDOK) {
            s.enable = dlg.m_nEnable;
            s.folder = dlg.m_strFolder;
        }
        return result;
    }
    // Message boxes and folder choosers land in one record; this picks one kind and keeps the
    // order in which they were shown.
    static std::vector<ui::PlatformDialogRequest> Shown(PlatformDialogKind kind) {
        std::vector<ui::PlatformDialogRequest> out;
        for (const auto& r : ui::testing::Shown())
            if (r.kind == kind) out.push_back(r);
        return out;
    }
    // Checks the number of boxes as well as their content, so passing 0 asserts that none
    // appeared.
    static void ExpectPathTooLong(size_t times) {
        const auto boxes = Shown(PlatformDialogKind::MessageBox);
        ASSERT_EQ(boxes.size(), times);
        for (const auto& box : boxes) {
            EXPECT_EQ(box.text, L"Path too long");
            EXPECT_EQ(box.caption, L"Warring");
            EXPECT_EQ(box.type, ui::MB_OK);
        }
    }
};

// The length includes the leading slash: FolderOf(210) is "/" and 209 letters. It must be at least
// 1, since 0 would wrap around in the unsigned subtraction.
std::wstring FolderOf(size_t length) { return L"/" + std::wstring(length - 1, L'p'); }

TEST_F(RecogImgCfgDlgTest, TheSwitchEnablesTheFolderAndItsButton) {
    // Both start states are run, so the click inside the script is seen switching on as well as
    // off.
    for (int32_t flag : {0, 1}) {
        BackupSettings s{flag, L"/srv/pics"};
        const auto result = Open(s, [flag](User& user) {
            const bool on = flag != 0;
            EXPECT_EQ(ui::SendMessage(user.Item(kRecogImgEnableId), ui::BM_GETCHECK), on ? 1 : 0);
            EXPECT_EQ(ui::GetWindowText(user.Item(kRecogImgFolderId)), L"/srv/pics");
            EXPECT_EQ(ui::IsWindowEnabled(user.Item(kRecogImgFolderId)), on);
            EXPECT_EQ(ui::IsWindowEnabled(user.Item(kRecogImgBrowseId)), on);
            EXPECT_FALSE(ui::IsWindowVisible(user.Item(kRecogImgLabelId)));
            user.Click(kRecogImgEnableId);
            // The controls follow the click at once, before OK is pressed.
            EXPECT_EQ(ui::IsWindowEnabled(user.Item(kRecogImgFolderId)), !on);
            EXPECT_EQ(ui::IsWindowEnabled(user.Item(kRecogImgBrowseId)), !on);
            user.Click(ui::IDOK);
        });
        EXPECT_EQ(result, ui::IDOK);
        // One click was made, so the stored value is the opposite of the one the dialog opened
        // with.
        EXPECT_EQ(s.enable, flag ? 0 : 1);
    }
}

// Tests both sides of the limit in one run: 211 characters bring up one box and leave the dialog
// open, then 210 are accepted by the same dialog.
TEST_F(RecogImgCfgDlgTest, OkTakesAFolderOfAtMost210Characters) {
    BackupSettings s{1, L"/old"};
    const auto result = Open(s, [](User& user) {
        user.Type(kRecogImgFolderId, FolderOf(211));
        user.Click(ui::IDOK);
        EXPECT_FALSE(user.Dialog().Ended()) << "a folder of 211 characters was taken";
        ExpectPathTooLong(1);
        user.Type(kRecogImgFolderId, FolderOf(210));
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_EQ(s.folder, FolderOf(210));
    EXPECT_EQ(s.enable, 1);
}

TEST_F(RecogImgCfgDlgTest, TheChooserReplacesTheFolderOnlyWithAShortEnoughChoice) {
    // Here shown is the field's text after browsing and boxes the number of "Path too long"
    // messages. The start text "/srv/pics/ " ends in a slash and a space on purpose: finding both
    // still there proves that a refused or cancelled choice did not touch the field.
    const struct {
        const char* name;
        std::optional<ui::PlatformDialogAnswer> answer;
        std::wstring shown;
        size_t boxes;
    } cases[] = {
        {"chosen", ui::PlatformDialogAnswer{ui::IDOK, L"/srv/new pics"}, L"/srv/new pics", 0},
        {"211 characters", ui::PlatformDialogAnswer{ui::IDOK, FolderOf(211)}, L"/srv/pics/ ", 1},
        {"cancelled", ui::PlatformDialogAnswer{ui::IDCANCEL, L"/elsewhere"}, L"/srv/pics/ ", 0},
        {"drive root refused", ui::PlatformDialogAnswer{ui::IDOK, L"D:\\"}, L"/srv/pics/ ", 0},
        {"nobody answers", std::nullopt, L"/srv/pics/ ", 0},
    };
    for (const auto& c : cases) {
        // Clears what earlier cases left in the record; otherwise the counts of choosers and boxes
        // below would add up from case to case.
        ui::testing::Reset();
        // With no answer queued the chooser is still recorded as shown, but it counts as no
        // choice.
        if (c.answer) ui::testing::QueueAnswer(PlatformDialogKind::FolderChooser, *c.answer);
        BackupSettings s{1, L"/srv/pics/ "};
        Open(s, [&c](User& user) {
            user.Type(kRecogImgFolderId, L"/srv/pics/ ");
            user.Click(kRecogImgBrowseId);
            EXPECT_EQ(ui::GetWindowText(user.Item(kRecogImgFolderId)), c.shown) << c.name;
            user.Click(ui::IDCANCEL);
        });
        const auto choosers = Shown(PlatformDialogKind::FolderChooser);
        ASSERT_EQ(choosers.size(), 1u) << c.name;
        // Only the value handed to the chooser is trimmed, from "/srv/pics/ " to "/srv/pics"; the
        // field keeps what the user typed.
        EXPECT_EQ(choosers[0].value, L"/srv/pics") << c.name << ": starts on the trimmed folder";
        ExpectPathTooLong(c.boxes);
    }
}

// ---- the chooser's rules ----

const std::vector<MountPoint> kMounts{
    {L"/", L"ext4"}, {L"/media/cdrom", L"iso9660"}, {L"/mnt/dvd", L"udf"}, {L"/mnt/dvd/inner", L"ext4"}};

// The order of the members matters, because the cases fill them by position: {0, 0, 1, 0} refuses
// short paths and allows the network. Empty braces keep these defaults.
struct Switches {
    int32_t shortPath = 1, cdrom = 0, network = 1, floppy = 0;
};

// The mount that decides is the deepest one containing the path, compared by whole folder names.
// "/mnt/dvd/inner/pics" lies on ext4 and passes, "/mnt/dvd/innerpics" belongs to the udf mount and
// fails, and "/media/cdromx" is not below "/media/cdrom". Roots and mount points themselves stay
// refused even with every switch on. With short paths off, "/ab" fails and "/abc/" passes.
TEST(DirDialogRules, OkFollowsThePathTheSwitchesAndTheMounts) {
    const struct {
        const wchar_t* path;
        Switches switches;
        bool ok;
    } cases[] = {
        {L"/srv/pictures", {}, true},
        {L"/ab", {}, true},
        {L"/ab", {0, 0, 1, 0}, false},
        {L"/abc/", {0, 0, 1, 0}, true},
        {L"//server/share/pics", {}, true},
        {L"//server/share/pics", {1, 0, 0, 0}, false},
        {L"/media/cdrom", {}, false},
        {L"/media/cdrom/pics", {}, false},
        {L"/media/cdrom/pics", {1, 1, 1, 0}, true},
        {L"/media/cdromx", {}, true},
        {L"/mnt/dvd/pics", {}, false},
        {L"/mnt/dvd/inner/pics", {}, true},
        {L"/pics/a:\\x", {}, false},
        {L"/pics/B:\\x", {}, false},
        {L"/pics/B:\\x", {1, 0, 1, 1}, true},
        {L"C:\\", {}, false},
        {L"C:\\", {1, 1, 1, 1}, false},
        {L"/", {}, false},
        {L"/", {1, 1, 1, 1}, false},
        {L"//", {}, false},
        {L"/mnt/dvd/inner", {}, false},
        {L"/mnt/dvd/inner/", {1, 1, 1, 1}, false},
        {L"/mnt/dvd/inner/pics", {}, true},
        {L"/mnt/dvd/innerpics", {}, false},  // on the optical mount
        {L"/srv", {}, true},
        {L"", {}, true},
    };
    for (const auto& c : cases) {
        CDirDialog chooser;
        chooser.m_bAcceptShortPath = c.switches.shortPath;
        chooser.m_bAcceptCDROM = c.switches.cdrom;
        chooser.m_bAcceptNetwork = c.switches.network;
        chooser.m_bAcceptFloppy = c.switches.floppy;
        // Starts with a text so that the check below proves OkEnabled clears the status line,
        // whether it accepts or refuses.
        std::wstring status = L"old";
        EXPECT_EQ(chooser.OkEnabled(c.path, kMounts, status), c.ok) << c.path;
        EXPECT_EQ(status, L"");
    }
}

// The root and the mount points are refused by the folder a path resolves to, whatever its text: a
// dot, a parent step or a link, against this process's own mount table.
TEST(DirDialogRules, RootsAreKnownByTheFolderAPathResolvesTo) {
    // The links need a writable folder, which this variable names; without it the test fails at
    // the next line.
    const char* root = std::getenv("LPR_SANDBOX_ROOT");
    ASSERT_NE(root, nullptr);
    const std::filesystem::path folder = std::filesystem::path(root) / "chooser";
    std::filesystem::create_directories(folder / "pics");
    // Links left by an earlier run must go first, because creating a link under an existing name
    // throws. Removing a link does not touch the folder it points to.
    std::error_code ignored;
    std::filesystem::remove(folder / "to-root", ignored);
    std::filesystem::remove(folder / "to-proc", ignored);
    std::filesystem::create_directory_symlink("/", folder / "to-root");
    std::filesystem::create_directory_symlink("/proc", folder / "to-proc");
    // The real table is needed because the paths are resolved on the real file system. The "/proc"
    // cases mean something only if it is a mount point, hence the assertion.
    const std::vector<MountPoint> mounts = ReadMountTable();
    ASSERT_TRUE(
        std::any_of(mounts.begin(), mounts.end(), [](const MountPoint& m) { return m.path == L"/proc"; }));
    const std::wstring base = folder.wstring();
    // What counts is where a path ends, not what it passes through: "/to-root" followed by the
    // full path of pics crosses the link to the root but arrives at an ordinary folder, so it is
    // accepted.
    const struct {
        std::wstring path;
        bool ok;
    } cases[] = {
        {L"/.", false},
        {L"/./", false},
        {L"/proc/..", false},
        {base + L"/to-root", false},
        {base + L"/to-root/", false},
        {base + L"/pics/../to-root/.", false},
        {L"/proc/.", false},
        {base + L"/to-proc", false},
        {base + L"/pics", true},
        {base + L"/to-root" + base + L"/pics", true},
        {base + L"/missing", true},  // not a folder yet: the text rules alone
    };
    for (const auto& c : cases) {
        CDirDialog chooser;
        std::wstring status;
        EXPECT_EQ(chooser.OkEnabled(c.path, mounts, status), c.ok) << c.path;
    }
}

// White space at the end goes first, then at most one slash: "/data/pics/ " becomes "/data/pics",
// but "/data/pics//" keeps one of its two. A lone "/" is left alone, since without it the root
// would turn into an empty path.
TEST(DirDialogRules, TrimmingKeepsTheRoot) {
    const struct {
        const wchar_t *in, *out;
    } cases[] = {{L"/data/pics/ ", L"/data/pics"},
                 {L"/data/pics \t", L"/data/pics"},
                 {L"/data/pics//", L"/data/pics/"},
                 {L"/", L"/"},
                 {L"/  ", L"/"},
                 {L"", L""}};
    for (const auto& c : cases) EXPECT_EQ(CDirDialog::TrimFolder(c.in), c.out) << c.in;
}

// A chooser that refuses folders of its own and says why in the status line.
class TmpRefusingChooser : public CDirDialog {
  public:
    // Writes the status for accepted and refused paths alike. The test is on the start of the
    // text, so "/tmpfiles" would be refused as well.
    bool SelChanged(const std::wstring& path, std::wstring& status) override {
        status = L"looked at " + path;
        return path.find(L"/tmp") != 0;
    }
};

TEST(DirDialogRules, ADerivedChooserDecidesWithinTheRules) {
    TmpRefusingChooser chooser;
    std::wstring status;
    EXPECT_FALSE(chooser.OkEnabled(L"/tmp/x", kMounts, status));
    EXPECT_EQ(status, L"looked at /tmp/x");
    EXPECT_TRUE(chooser.OkEnabled(L"/srv/x", kMounts, status));
    // SelChanged would accept this path, but the optical mount refuses it: a derived class can
    // narrow the rules and not widen them.
    EXPECT_FALSE(chooser.OkEnabled(L"/media/cdrom/x", kMounts, status));

    // This test does not use the fixture with the scripted driver, so it empties the record and
    // the queued answers itself, here and at its end.
    ui::testing::Reset();
    chooser.m_iStatus = 1;
    chooser.m_strWindowTitle = L"Backup folder";
    chooser.m_strTitle = L"Choose a folder";
    // The answer is IDOK, yet the chooser applies its rules to it again: DoBrowse reports false
    // and the selected folder stays empty.
    ui::testing::QueueAnswer(PlatformDialogKind::FolderChooser, {ui::IDOK, L"/tmp/pics"});
    EXPECT_FALSE(chooser.DoBrowse(nullptr));
    EXPECT_EQ(chooser.m_strSelDir, L"");
    ui::testing::QueueAnswer(PlatformDialogKind::FolderChooser, {ui::IDOK, L"/srv/pics"});
    EXPECT_TRUE(chooser.DoBrowse(nullptr));
    EXPECT_EQ(chooser.m_strSelDir, L"/srv/pics");
    const auto shown = ui::testing::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, L"Backup folder");
    EXPECT_EQ(shown[0].text, L"Choose a folder");
    EXPECT_TRUE(shown[0].statusLine);
    // The request carries the chooser's own check for use while the user is still selecting.
    // Calling it here shows that it reaches SelChanged and passes the status text on.
    ASSERT_TRUE(shown[0].folderCheck);
    std::wstring line;
    EXPECT_TRUE(shown[0].folderCheck(L"/srv/a", line));
    EXPECT_EQ(line, L"looked at /srv/a");
    ui::testing::Reset();
}

TEST(DirDialogRules, TheMountTableIsReadFromMountinfo) {
    const char* root = std::getenv("LPR_SANDBOX_ROOT");
    ASSERT_NE(root, nullptr);
    const std::filesystem::path file = std::filesystem::path(root) / "mountinfo";
    // The third line has two optional fields before the lone dash and the others have one, so the
    // file system type has to be found from the dash and not by counting fields. \040 is the octal
    // escape for a space, and the line without this layout is skipped.
    std::ofstream(file) << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                           "40 22 11:0 / /media/my\\040disc ro,relatime shared:20 - iso9660 /dev/sr0 ro\n"
                           "41 22 0:50 / /mnt/opt rw master:3 unbindable - udf /dev/sr1 ro\n"
                           "garbage line\n";
    const auto mounts = ReadMountTable(file.string());
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[1].path, L"/media/my disc");
    EXPECT_EQ(mounts[2].fsType, L"udf");
    EXPECT_TRUE(IsOnOpticalMount(L"/media/my disc/x", mounts));
    EXPECT_TRUE(IsOnOpticalMount(L"/mnt/opt", mounts));
    // "/media/my" is the beginning of "/media/my disc" as text but not as a folder, so it belongs
    // to the ext4 root.
    EXPECT_FALSE(IsOnOpticalMount(L"/media/my", mounts));
    EXPECT_TRUE(ReadMountTable((file.string() + ".missing")).empty());
}

}  // namespace
}  // namespace lanekeeper::testing
