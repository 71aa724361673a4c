// Root's own files below the runtime and state roots of a site laid out as the package lays it out,
// against a real member of the installation's group and a real outsider: the member exchanges root's
// folders with links of its own in a loop while root starts a service and reads its machine hive, moves
// root's folders aside, and walks both roots for anything of root's it could change. Nothing of the
// member's runs or is read as root's, nothing of root's moves, and the walk finds nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/access.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr char kGroup[] = "lprtest-share";
constexpr char kMember[] = "lprtest-member";
constexpr char kOutsider[] = "lprtest-outsider";

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RootFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as other accounts needs root";
        ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {kGroup}));
        ASSERT_TRUE(lpr_testing::EnsureTestAccount(kOutsider, {}));
        const std::optional<gid_t> gid = GroupIdByName(kGroup);
        ASSERT_TRUE(gid);
        // Below /tmp, where the member may reach it. Both roots are root's and the group's, as the package
        // makes them: the runtime root setgid and sticky (3770), the state root setgid (2770, as
        // installations made before have it).
        char site[] = "/tmp/lprtest-rootfolders-XXXXXX";
        ASSERT_NE(mkdtemp(site), nullptr);
        site_ = site;
        ASSERT_EQ(chmod(site_.c_str(), 0755), 0);
        runtime_ = site_ + "/run";
        state_ = runtime_ + ".state";
        for (const auto& [folder, mode] : {std::pair{runtime_, 03770}, std::pair{state_, 02770}}) {
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(chown(folder.c_str(), 0, *gid), 0);
            ASSERT_EQ(chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
        }
        // Where the member keeps its own folders, and where every account's probe writes what it saw.
        member_ = site_ + "/member";
        ran_ = site_ + "/ran";
        for (const std::string& folder : {member_, ran_}) {
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
        }
    }

    void TearDown() override {
        std::error_code ec;
        if (!site_.empty()) fs::remove_all(site_, ec);
    }

    SpawnOptions Options(const std::vector<std::string>& args, const char* user) {
        std::vector<std::string> line{SERVICE_PROBE};
        line.insert(line.end(), args.begin(), args.end());
        SpawnOptions options;
        options.commandLine = JoinCommandLine(line);
        options.environment = {{"LPR_SANDBOX_ROOT", runtime_}, {"LPR_SHARED_GROUP", kGroup}};
        if (user) {
            options.token = TokenForAccount(user, 1);
            EXPECT_TRUE(options.token);
        }
        return options;
    }

    // The probe as root (no user) or as the test account; its exit code.
    int Run(const std::vector<std::string>& args, const char* user = nullptr) {
        ChildProcess child = SpawnProcess(Options(args, user));
        EXPECT_TRUE(child);
        return child.Wait(0xFFFFFFFFu).value_or(-1);
    }

    // A folder of the member's holding `file` with `text`, and a link of the member's to it: what the
    // member would put in the place of one of root's folders.
    std::string MemberDecoy(const std::string& name, const std::string& file, const std::string& text) {
        const std::string folder = member_ + "/" + name;
        fs::create_directories(fs::path(folder + "/" + file).parent_path());
        std::ofstream(folder + "/" + file) << text;
        const std::string link = member_ + "/" + name + ".link";
        fs::create_symlink(folder, link);
        const uid_t uid = MemberUid();
        EXPECT_EQ(lchown(link.c_str(), uid, static_cast<gid_t>(-1)), 0);
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
            EXPECT_EQ(lchown(e.path().c_str(), uid, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(lchown(folder.c_str(), uid, static_cast<gid_t>(-1)), 0);
        return link;
    }

    static uid_t MemberUid() {
        const std::optional<AccessToken> token = TokenForAccount(kMember, 1);
        return token ? token->uid : 0;
    }

    // What root's installation does with its own folders: installs and starts a service (its table, its
    // status and its log) and writes both machine hives and its own.
    void RootRun() {
        ASSERT_EQ(
            Run({"install", "lprtest.root", JoinCommandLine({SERVICE_PROBE, "whoami", ran_ + "/root"})}), 0);
        ASSERT_EQ(Run({"hklm-write", "root"}), 0);
        ASSERT_EQ(Run({"start", "lprtest.root"}), 0);
        ASSERT_TRUE(fs::exists(ran_ + "/root"));
    }

    std::string site_, runtime_, state_, member_, ran_;
};

// The member exchanges root's service table, both machine hive folders and the state root's folders
// with links to folders of its own, again and again, while root starts the service and reads its
// machine hive: no exchange succeeds, root runs its own line and reads its own values every time, and
// the member's line never runs.
TEST_F(RootFolders, AMemberExchangingRootsFoldersRunsAndShowsNothingAsRoot) {
    RootRun();
    const std::string memberLine = JoinCommandLine({SERVICE_PROBE, "whoami", ran_ + "/member"});
    const std::string table = "[lprtest.root]\nCommandLine=" + memberLine + "\nStartType=3\n";
    const std::string hive =
        "[Software\\Maker\\Probe]\nValue=sz:member\n[Software\\Maker\\Volatile]\n"
        "Value=sz:member\n";
    const std::vector<std::pair<std::string, std::string>> swaps = {
        {state_ + "/services/table", MemberDecoy("table", "table.ini", table)},
        {state_ + "/registry/machine", MemberDecoy("machine", "HKLM.ini", hive)},
        {runtime_ + "/registry/machine", MemberDecoy("volatile", "HKLM.ini", hive)},
        {state_ + "/services", MemberDecoy("services", "table/table.ini", table)},
        {state_ + "/registry", MemberDecoy("registry", "machine/HKLM.ini", hive)},
        {runtime_ + "/registry", MemberDecoy("runregistry", "machine/HKLM.ini", hive)},
    };
    const std::string stop = ran_ + "/stop";
    std::vector<ChildProcess> swappers;
    for (const auto& [rootFolder, link] : swaps) {
        swappers.push_back(SpawnProcess(Options({"swap", rootFolder, link, stop}, kMember)));
        ASSERT_TRUE(swappers.back());
    }
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        fs::remove(ran_ + "/root");
        EXPECT_EQ(Run({"start", "lprtest.root"}), 0);
        EXPECT_EQ(ReadText(ran_ + "/root").substr(0, 2), "0 ") << "root's own line ran, as root";
        EXPECT_EQ(Run({"hklm-read", ran_ + "/read"}), 0);
        EXPECT_EQ(ReadText(ran_ + "/read"), "root\nroot\n") << "root's own machine hive";
    }
    std::ofstream(stop).close();
    for (size_t i = 0; i < swappers.size(); ++i)
        EXPECT_EQ(swappers[i].Wait(0xFFFFFFFFu), 0) << "the member exchanged " << swaps[i].first;
    EXPECT_FALSE(fs::exists(ran_ + "/member")) << ReadText(ran_ + "/member");
}

// Neither the member nor an outsider moves root's folders aside; root's service still reads as installed.
TEST_F(RootFolders, NoOtherAccountMovesRootsFoldersAside) {
    RootRun();
    const std::vector<std::string> folders = {
        state_ + "/services",         state_ + "/registry",           state_ + "/services/table",
        state_ + "/registry/machine", runtime_ + "/services",         runtime_ + "/registry",
        runtime_ + "/locks",          runtime_ + "/registry/machine", runtime_ + "/services/table",
        runtime_ + "/services/log",
    };
    for (const char* user : {kMember, kOutsider})
        for (const std::string& folder : folders)
            EXPECT_EQ(Run({"move", folder, member_ + "/moved"}, user), 0) << user << " moved " << folder;
    EXPECT_EQ(Run({"query", "lprtest.root"}), 2) << "root's service reads as installed";
}

// The member's programs run first and make the folders root would use as their own; after root's run
// the member walks both roots (platform/testing/root_walk.h, the walk the package's boot test makes in a
// booted installation too): nothing of root's there may be renamed, replaced, written or locked by it. Both
// roots are then sticky: root made its state root so.
TEST_F(RootFolders, AMemberWalkingBothRootsFindsNothingOfRootsItCouldChange) {
    EXPECT_NE(Run({"query", "lprtest.root"}, kMember), 2) << "no service is installed yet";
    EXPECT_EQ(Run({"hklm-write", "member"}, kMember), 1) << "the member wrote a machine hive";
    struct stat st {};
    ASSERT_EQ(lstat((state_ + "/services").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, MemberUid()) << "the member's program made the folder first";
    RootRun();
    ASSERT_EQ(lstat((state_ + "/services").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "root took a folder of its own";
    EXPECT_EQ(Run({"query", "lprtest.root"}, kMember), 2) << "the member reads root's table";
    ASSERT_EQ(Run({"walk", ran_ + "/walk", runtime_, state_}, kMember), 0);
    EXPECT_EQ(ReadText(ran_ + "/walk"), "");
    for (const std::string& root : {runtime_, state_}) {
        struct stat st {};
        ASSERT_EQ(lstat(root.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 03770u) << root;
    }
}

}  // namespace
}  // namespace platform
