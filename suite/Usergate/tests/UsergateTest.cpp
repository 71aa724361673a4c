// The user library: users added by the add-user command are checked through the privilege block with
// their group, nothing else passes, the file stays owner-only, no member of the installation's group
// can make root's users, and the block keeps texts to its fields.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/base/access.h"
#include "platform/base/sandbox.h"
#include "platform/base/secrets.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"
#include "platform/testing/site_roots.h"
#include "suite/Usergate/UserStore.h"
#include "suite/Usergate/Usergate.h"

namespace {

int AddUser(const std::string& user, const std::string& group, const std::string& password,
            const std::string& output) {
    const std::string cmd = "printf '%s\\n' '" + password + "' | '" USERGATE_ADDUSER "' '" + user + "' " +
                            group + " >>'" + output + "' 2>&1";
    return std::system(cmd.c_str());
}

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint16_t Check(const std::string& user, const std::string& password) {
    UsergateBlock block = usergate::BuildBlock(user, password);
    const uint16_t result = GetPrivilege_64(1, 1, &block);
    usergate::WipeBlock(block);
    return result;
}

TEST(Usergate, NoUserUntilOneIsAdded) {
    for (const char* user : {"", "admin", "Admin", "root"}) EXPECT_NE(Check(user, ""), 0) << user;
    EXPECT_NE(Check("admin", "admin"), 0);
}

TEST(Usergate, AddedUsersPassWithTheirGroupAndNothingElseDoes) {
    const std::filesystem::path file = usergate::UserFilePath();
    const std::string out = platform::RuntimePath("usergate-tool.out");
    const std::string name32(32, 'u');
    ASSERT_EQ(AddUser("manager", "15", "Se cret:1", out), 0);
    ASSERT_EQ(AddUser("viewer", "1", "v1ew-pw", out), 0);
    ASSERT_EQ(AddUser(name32, "7", "long", out), 0);
    EXPECT_NE(AddUser(name32 + "x", "7", "long", out), 0) << "a name the block cannot hold is refused";
    EXPECT_NE(AddUser("bad", "70000", "pw", out), 0);
    ASSERT_EQ(AddUser("manager", "15", "Secret 2", out), 0) << "adding again replaces the password";

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string stored = ReadAll(file), printed = ReadAll(out);
    for (const char* secret : {"Se cret:1", "Secret 2", "v1ew-pw"}) {
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
    }

    struct Case {
        std::string user, password;
        uint16_t privilege, group;
    };
    const Case cases[] = {
        {"manager", "Secret 2", 0, 15},      {"manager", "Se cret:1", 1, 0},
        {"Manager", "Secret 2", 1, 0},       {"manager", "", 1, 0},
        {"viewer", "v1ew-pw", 0, 1},         {"nobody", "v1ew-pw", 1, 0},
        {name32 + "12345678", "long", 0, 7},  // checked on its first 32 bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.user, c.password), c.privilege) << c.user << " / " << c.password;
        UsergateBlock block = usergate::BuildBlock(c.user, c.password);
        EXPECT_EQ(MyGroupIs_2(block.user, block.password), c.group) << c.user;
    }
    UsergateBlock block = usergate::BuildBlock("manager", "Secret 2");
    EXPECT_NE(GetPrivilege_64(2, 1, &block), 0);
    EXPECT_NE(GetPrivilege_64(1, 0, &block), 0);
    EXPECT_NE(GetPrivilege_64(1, 1, nullptr), 0);
}

// The CPU time this thread spends on the check of a pair.
double CheckCpuSeconds(const std::filesystem::path& file, const std::string& user,
                       const std::string& password) {
    timespec before{}, after{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_FALSE(usergate::CheckUser(file, user, password)) << user;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    return static_cast<double>(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
}

// A name that is not a user (or no name) is checked against a stand-in hash of the file's cost, so it
// takes the work of a known name's wrong password: the time of a refusal tells no names. Measured in
// this thread's CPU time, which another process's load does not change.
TEST(Usergate, AnUnknownNameCostsWhatAWrongPasswordCosts) {
    const std::filesystem::path file = std::filesystem::path(platform::RuntimeRoot()) / "cost-users";
    ASSERT_TRUE(usergate::AddUser(file, "gatehouse", 15, "Plates-2026-stay"));
    CheckCpuSeconds(file, "nobody", "warm");  // the stand-in hash is made once
    double known = 0;
    for (int i = 0; i < 3; ++i) known += CheckCpuSeconds(file, "gatehouse", "wrong-" + std::to_string(i));
    for (const char* unknown : {"nobody", "Gatehouse", ""}) {
        double cost = 0;
        for (int i = 0; i < 3; ++i) cost += CheckCpuSeconds(file, unknown, "wrong-" + std::to_string(i));
        EXPECT_GT(cost, known / 2) << "'" << unknown << "' took " << cost << " s against " << known << " s";
    }
}

// What a process prints and how it ended.
struct Ran {
    int code = -1;
    std::string out;
};

// A command line through the shell, as root (no user) or as a test account, with the site's roots.
Ran RunOnSite(const std::string& command, const std::string& runtime, const char* user = nullptr) {
    static int n = 0;
    const std::string out =
        std::filesystem::path(runtime).parent_path().string() + "/out-" + std::to_string(++n);
    std::ofstream(out).close();
    ::chmod(out.c_str(), 0666);
    platform::SpawnOptions options(
        "/bin/sh", platform::JoinCommandLine({"/bin/sh", "-c", command + " >'" + out + "' 2>&1"}));
    options.environment = {
        {"LPR_SANDBOX_ROOT", runtime}, {"LPR_SHARED_GROUP", "lprtest-share"}, {"LPR_DEBUG_OUTPUT", "stderr"}};
    if (user) options.token = platform::TokenForAccount(user, 1);
    platform::ChildProcess child = platform::SpawnProcess(options);
    Ran ran;
    if (child) ran.code = child.Wait(0xFFFFFFFFu).value_or(-1);
    ran.out = ReadAll(out);
    return ran;
}

// A member of the installation's group on a site whose roots an older installation left writable by the
// group makes the users' folder first, with a users file of its own naming a group-15 user, before the
// administrator adds the first user with root's tool, and tries again to put its file in the place of
// root's after that. Root's log-on check (the library in a root program) passes the administrator's
// user and never the member's; the member's own tool adds no user; and the state root is root's alone
// after root's run, as the package lays it out.
TEST(UsergateAccounts, AMembersUsersAreNeverRootsUsers) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as another account needs root";
    constexpr char kMember[] = "lprtest-member";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {"lprtest-share"}));
    // An older installation's roots, writable by the group.
    const lpr_testing::SiteRoots site("lprtest-share", 03770, 03770);
    ASSERT_TRUE(site.Ok());
    const std::string runtime = site.Runtime(), state = site.State();
    const std::string folder = state + "/Usergate", users = folder + "/users";
    const std::string intruder = "intruder:15:" + platform::HashPassword("in truder", 1000) + "\n";
    const std::string plant = "printf '%s' '" + intruder + "' >";
    const Ran first = RunOnSite("mkdir '" + folder + "' && chmod 0777 '" + folder + "' && " + plant + "'" +
                                    users + "' && chmod 0666 '" + users + "'",
                                runtime, kMember);
    ASSERT_EQ(first.code, 0) << "the older layout let the member make the folder: " << first.out;

    const Ran added = RunOnSite("printf 'Gate house 7\\n' | '" USERGATE_ADDUSER "' gatehouse 15", runtime);
    ASSERT_EQ(added.code, 0) << added.out;
    EXPECT_NE(added.out.find("was not a folder of this installation"), std::string::npos) << added.out;
    // Again once root's folder is there: its own file in the place of root's, or root's folder moved.
    RunOnSite(plant + "'" + users + ".new' ; mv -f '" + users + ".new' '" + users + "' ; mv '" + folder +
                  "' '" + folder + ".moved'",
              runtime, kMember);
    const Ran own = RunOnSite("printf 'in truder\\n' | '" USERGATE_ADDUSER "' intruder 15", runtime, kMember);
    EXPECT_NE(own.code, 0) << "the member's tool added a user: " << own.out;

    EXPECT_EQ(RunOnSite("printf 'Gate house 7\\n' | '" USERGATE_CHECK "' gatehouse", runtime).out, "0 15\n")
        << "the administrator's user";
    EXPECT_EQ(RunOnSite("printf 'in truder\\n' | '" USERGATE_CHECK "' intruder", runtime).out, "1 0\n")
        << "the member's user";
    struct stat st {};
    ASSERT_EQ(::lstat(users.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 022, 0u) << "root's folder is no member's to write";
    ASSERT_EQ(::lstat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02750u) << "root's run took the group's write right from the state root";
}

TEST(UsergateBlock, TextsAreCutOnCharacterBoundariesAndEnded) {
    // 31 ASCII bytes and a 2-byte character: the character does not fit and is left out whole.
    std::wstring user(31, L'a');
    user += L'\u00e9';
    const UsergateBlock block = usergate::BuildBlock(user, L"pa\u00dfwort");
    EXPECT_EQ(std::string(block.user), std::string(31, 'a'));
    EXPECT_EQ(std::string(block.password), "pa\xc3\x9fwort");
    const UsergateBlock full = usergate::BuildBlock(std::string(40, 'x'), std::string(40, 'y'));
    EXPECT_EQ(std::strlen(full.user), 32u);
    EXPECT_EQ(full.user[32], '\0');
    EXPECT_EQ(std::string(full.password), std::string(32, 'y'));
}

}  // namespace
