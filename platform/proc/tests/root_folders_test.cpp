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
        // Below /tmp, where the member may reach it. Both roots are root's and the group's as older
        // installations made them, writable by the group: the runtime root setgid and sticky (3770), the
        // state root setgid (2770). Root's first process takes the group's write right from both.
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

    // Both roots as the package lays them out now: root's alone, setgid for the group (2750); root's first
    // program makes the folders the group shares as it starts, as root's services do at boot.
    void PackageModes() {
        for (const std::string& root : {runtime_, state_}) ASSERT_EQ(chmod(root.c_str(), 02750), 0);
        ASSERT_NE(Run({"query", "lprtest.none"}), 2) << "root's first program";
        for (const char* shared : {"pipe", "windows", "locks", "registry", "hosts"}) {
            struct stat st {};
            ASSERT_EQ(lstat((runtime_ + "/" + shared).c_str(), &st), 0) << shared;
            EXPECT_EQ(st.st_mode & 07777, 03770u) << shared;
        }
    }

    // A walk with the table of root's paths, as `user` (root when null); its findings.
    std::string TableWalk(const char* user = nullptr) {
        const std::string out = ran_ + "/table-walk-" + (user ? user : "root");
        EXPECT_EQ(
            Run({"walk", out, "--table", ROOT_PATHS_TABLE, "--runtime", runtime_, "--state", state_}, user),
            0);
        return ReadText(out);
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

// The member's programs run first in an older installation's roots and make the folders root would use
// as their own; after root's run the member walks both roots (platform/testing/root_walk.h, the walk the
// package's boot test makes in a booted installation too): nothing of root's there may be renamed,
// replaced, written or locked by it. Both roots are then root's alone: root took the group's write right.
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
        EXPECT_EQ(st.st_mode & 07777, 02750u) << root;
    }
}

// As the package lays the roots out, and after root's run has made its own lock files, a member holds
// every settings writers' lock file it may open or make: root's settings writes (its hives),
// service-table writes, installs and starts all go through at once, since root locks its own writes
// where no member may open a lock.
TEST_F(RootFolders, AMemberHoldingEveryLockItMayOpenStopsNoRootWriteOrStart) {
    PackageModes();
    RootRun();
    ChildProcess holder = SpawnProcess(Options({"holdall", ran_ + "/held"}, kMember));
    ASSERT_TRUE(holder);
    while (!fs::exists(ran_ + "/held"))
        ASSERT_FALSE(holder.Wait(5).has_value()) << "the member's holder ended";
    EXPECT_EQ(ReadText(ran_ + "/held"), "256\n") << "the member holds the group's locks, and none of root's";
    // Each write that waited for a held lock would fail after its wait: none may.
    RootRun();
    EXPECT_EQ(Run({"hklm-write", "again"}), 0);
    EXPECT_EQ(Run({"hklm-read", ran_ + "/read"}), 0);
    EXPECT_EQ(ReadText(ran_ + "/read"), "again\nagain\n");
    for (int round = 0; round < 3; ++round) EXPECT_EQ(Run({"start", "lprtest.root"}), 0) << round;
    holder.Terminate();
    holder.Wait(0xFFFFFFFFu);
}

// In the roots as the package lays them out, after root's run: the member's walk finds nothing of
// root's it could change, and root's own walk with the table finds every entry covered by a row and as
// its row says. Neither root is writable by the member.
TEST_F(RootFolders, AfterRootsRunEveryEntryIsAsTheTableSays) {
    PackageModes();
    RootRun();
    EXPECT_EQ(Run({"hklm-write", "member"}, kMember), 1) << "the member wrote a machine hive";
    EXPECT_EQ(TableWalk(kMember), "");
    EXPECT_EQ(TableWalk(), "");
    for (const std::string& root : {runtime_, state_})
        EXPECT_NE(Run({"move", root + "/services", root + "/moved"}, kMember), 1) << root;
    // A settings write in progress, and one a killed writer left, in root's folder: their row covers them.
    for (const std::string& root : {runtime_, state_})
        std::ofstream(root + "/registry/machine/HKLM.ini.tmp.368.285211808663").close();
    EXPECT_EQ(TableWalk(), "");
    std::ofstream(runtime_ + "/made-by-root").close();
    EXPECT_NE(TableWalk().find(runtime_ + "/made-by-root no row of the table (a file)"), std::string::npos)
        << "an entry no row covers is named";
    // Root's own service table with a mode other than its row's is named.
    const std::string table = state_ + "/services/table/table.ini";
    ASSERT_EQ(chmod(table.c_str(), 0600), 0);
    EXPECT_NE(TableWalk().find(table + " mode 0600 (group "), std::string::npos)
        << "a mode other than the row's";
}

// Each earlier attack of a member, made in the roots an older installation left writable by the group
// (a users' folder with its users, a link in the place where root appends its records or its calls, a
// serial folder linking a port to the member's device, a claim folder in root's name, a worker's block
// in the name root's host uses): the walk with the table names every one, as the member and as root.
TEST_F(RootFolders, TheWalkNamesEveryEarlierAttackOfAMember) {
    const uid_t member = MemberUid();
    const std::string secret = site_ + "/secret";
    std::ofstream(secret) << "root only\n";
    const auto memberMade = [&](const std::string& path, bool folder) {
        if (folder) {
            fs::create_directories(path);
        } else {
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path) << "member\n";
        }
        EXPECT_EQ(lchown(path.c_str(), member, static_cast<gid_t>(-1)), 0) << path;
    };
    const auto memberLink = [&](const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        fs::create_symlink(secret, path);
        EXPECT_EQ(lchown(path.c_str(), member, static_cast<gid_t>(-1)), 0) << path;
    };
    memberMade(state_ + "/Usergate", true);
    memberMade(state_ + "/Usergate/users", false);
    memberLink(runtime_ + "/recsim/records.jsonl");
    memberMade(runtime_ + "/laneface", true);
    memberLink(runtime_ + "/laneface/calls.log");
    memberMade(runtime_ + "/serial", true);
    memberLink(runtime_ + "/serial/COM1");
    memberMade(runtime_ + "/hosts/0", true);
    memberMade(runtime_ + "/kobj/shm/VA_OCR_ShareMemory", false);
    // A name holding a line break whose second line reads as a finding of its own, and a folder where
    // root keeps the request file it refused.
    memberMade(runtime_ + "/x\n" + runtime_ + "/services rename", false);
    memberMade(state_ + "/data/Sentrivon/VyrStartupAgent.ini.refused", true);
    for (const char* user : {kMember, static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(user ? user : "root");
        const std::string found = TableWalk(user);
        for (const std::string& planted :
             {state_ + "/Usergate ", state_ + "/Usergate/users ", runtime_ + "/recsim/records.jsonl ",
              runtime_ + "/laneface ", runtime_ + "/laneface/calls.log ", runtime_ + "/serial ",
              runtime_ + "/serial/COM1 ", runtime_ + "/hosts/0 ", runtime_ + "/kobj/shm/VA_OCR_ShareMemory ",
              state_ + "/data/Sentrivon/VyrStartupAgent.ini.refused "}) {
            const size_t at = found.find(planted);
            EXPECT_NE(at, std::string::npos) << planted << " is not named:\n" << found;
            if (at != std::string::npos) {
                const std::string line = found.substr(at, found.find('\n', at) - at);
                EXPECT_TRUE(line.find("another account's") != std::string::npos ||
                            line.find("not the account's own") != std::string::npos ||
                            line.find("where the table has another kind") != std::string::npos)
                    << line;
            }
        }
        // Every finding is one line, the name with its line break shown escaped: no line is what follows
        // the planted name's line break.
        EXPECT_NE(
            found.find(runtime_ + "/x\\n" + runtime_ + "/services rename no row of the table (a file)\n"),
            std::string::npos)
            << found;
        EXPECT_EQ(found.find("\n" + runtime_ + "/services rename"), std::string::npos) << found;
    }
}

}  // namespace
}  // namespace platform
