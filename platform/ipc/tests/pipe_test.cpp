// Named pipes across accounts: a member of the installation's group that holds the lock file beside a
// pipe (as the group's writers take it) never makes a writer of root's find the pipe busy, while root's
// own writers still take turns; a writer already waiting goes before the holder's next open.
#include "platform/ipc/pipe.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/sandbox.h"
#include "platform/ipc/socket.h"
#include "platform/testing/accounts.h"
#include "platform/testing/wait_until.h"

namespace {

constexpr char kMember[] = "lprtest-member";
constexpr char kGroup[] = "lprtest-share";

TEST(PipeTest, AMembersHeldLockNeverMakesARootWriterFindThePipeBusy) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as another account needs root";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {kGroup}));
    platform::SetSharedGroupNameForTesting(kGroup);
    const wchar_t* name = L"\\\\.\\pipe\\lprtest.busy";
    platform::UniqueFd server = platform::PipeListen(name);
    ASSERT_TRUE(server);
    const std::string lock = platform::PipePath(name) + ".lock";
    const passwd* member = getpwnam(kMember);
    ASSERT_NE(member, nullptr);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        if (initgroups(kMember, member->pw_gid) != 0 || setgid(member->pw_gid) != 0 ||
            setuid(member->pw_uid) != 0)
            _exit(90);
        // The group's writers' lock beside the pipe, as the member's writer takes it, held for good.
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
        const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1) _exit(91);
        for (;;) pause();
    }
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    EXPECT_EQ(held, 'y') << "the member took the group's lock beside the pipe";
    platform::PipeOpenStatus status = platform::PipeOpenStatus::Error;
    platform::PipeClient first = platform::PipeClient::Open(name, 0, status);
    EXPECT_EQ(status, platform::PipeOpenStatus::Ok) << "root's writer found the pipe busy";
    EXPECT_TRUE(first.IsOpen());
    platform::PipeClient second = platform::PipeClient::Open(name, 0, status);
    EXPECT_EQ(status, platform::PipeOpenStatus::Busy) << "root's writers take turns";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    platform::SetSharedGroupNameForTesting("");
}

// Whatever another account put at the name of a pipe root serves, whatever its kind (a folder, a file,
// a FIFO, a link, a socket), is set aside with a line naming the kind and the owner, and root's server
// takes the name: a writer reaches it, and the other's entry is kept. A member that made first the
// names root would set its folder aside as ("<name>.refused.<pid>.<n>", folders with something in them,
// which no rename replaces) keeps it from none.
TEST(PipeTest, AnotherAccountsEntryOfAnyKindAtRootsPipeNameIsSetAside) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "another account's entries need root";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {kGroup}));
    const passwd* member = getpwnam(kMember);
    ASSERT_NE(member, nullptr);
    const uid_t uid = member->pw_uid;
    const char* const kinds[] = {"a folder", "a file",   "a FIFO",
                                 "a link",   "a socket", "a folder, the asides taken"};
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const char* kind = kinds[i];
        SCOPED_TRACE(kind);
        const std::wstring name = L"\\\\.\\pipe\\lprtest.taken-" + std::to_wstring(i);
        const std::string path = platform::PipePath(name);
        ASSERT_FALSE(path.empty());
        std::string k = kind;
        if (k == "a folder, the asides taken") {
            k = "a folder";
            for (int n = 0; n < 64; ++n) {
                const std::string taken =
                    path + ".refused." + std::to_string(getpid()) + "." + std::to_string(n);
                ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
                std::ofstream(taken + "/kept") << "member\n";
            }
        }
        if (k == "a folder") {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        } else if (k == "a file") {
            std::ofstream(path) << "member\n";
        } else if (k == "a FIFO") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else if (k == "a link") {
            ASSERT_EQ(symlink("/etc/passwd", path.c_str()), 0);
        } else {
            platform::UniqueFd other = platform::LocalListen(path, 0600);
            ASSERT_TRUE(other);
        }
        ASSERT_EQ(lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0);
        platform::DebugCapture capture;
        platform::UniqueFd server = platform::PipeListen(name);
        ASSERT_TRUE(server) << "root's server did not take its name";
        std::string line;
        for (const std::string& l : capture.Lines())
            if (l.find(path + " was not a socket of this installation") != std::string::npos) line = l;
        EXPECT_NE(line.find("(" + k + " of account " + kMember + " (uid " + std::to_string(uid) +
                            ")); set aside as "),
                  std::string::npos)
            << line;
        struct stat aside {};
        const std::string asideName = line.substr(line.rfind(' ') + 1);
        ASSERT_EQ(lstat((path.substr(0, path.rfind('/') + 1) + asideName).c_str(), &aside), 0) << line;
        EXPECT_EQ(aside.st_uid, uid);
        platform::PipeOpenStatus status = platform::PipeOpenStatus::Error;
        platform::PipeClient writer = platform::PipeClient::Open(name, 0, status);
        EXPECT_EQ(status, platform::PipeOpenStatus::Ok);
    }
}

// A member that makes a folder at a name root's server has just freed, before the server uses it (it
// watches the folder the group shares): at the temporary name the socket is bound under, and at the
// pipe's own name. Root's server takes its name all the same, and the member's folder at the pipe's name
// is set aside with a line.
std::string g_plantAt;
uid_t g_plantOwner = 0;
bool g_planted = false;
void PlantAFolder(const std::string& freed) {
    if (g_planted || freed != g_plantAt) return;
    g_planted = mkdir(freed.c_str(), 0755) == 0 && lchown(freed.c_str(), g_plantOwner, gid_t(-1)) == 0;
}

TEST(PipeTest, AMembersFolderMadeAtAFreedNameBeforeItsUseKeepsRootsServerFromNone) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "another account's entries need root";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {kGroup}));
    const passwd* member = getpwnam(kMember);
    ASSERT_NE(member, nullptr);
    g_plantOwner = member->pw_uid;
    const struct {
        const char* where;
        bool temporary;
    } cases[] = {{"the temporary name", true}, {"the pipe's name", false}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].where);
        const std::wstring name = L"\\\\.\\pipe\\lprtest.raced-" + std::to_wstring(i);
        const std::string path = platform::PipePath(name);
        ASSERT_FALSE(path.empty());
        g_plantAt = cases[i].temporary ? path + ".new" + std::to_string(getpid()) : path;
        g_planted = false;
        platform::SetLocalNameFreedHookForTesting(&PlantAFolder);
        platform::DebugCapture capture;
        platform::UniqueFd server = platform::PipeListen(name);
        platform::SetLocalNameFreedHookForTesting(nullptr);
        ASSERT_TRUE(g_planted) << "the member's folder was not made";
        ASSERT_TRUE(server) << "root's server did not take its name";
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        if (!cases[i].temporary) {
            bool named = false;
            for (const std::string& l : capture.Lines())
                named =
                    named || (l.find(path + " was not a socket of this installation") != std::string::npos &&
                              l.find("a folder of account " + std::string(kMember)) != std::string::npos);
            EXPECT_TRUE(named) << "no line names the member's folder";
        }
        platform::PipeOpenStatus status = platform::PipeOpenStatus::Error;
        platform::PipeClient writer = platform::PipeClient::Open(name, 0, status);
        EXPECT_EQ(status, platform::PipeOpenStatus::Ok);
        if (cases[i].temporary) rmdir(g_plantAt.c_str());
    }
}

// The lock file this account's writers of the pipe take (root's in root's own lock folder).
std::string WritersLockOf(const wchar_t* name) {
    if (::geteuid() == 0)
        return platform::RuntimePath("rootlocks/pipe-" + platform::PipeShortName(name) + ".lock");
    return platform::PipePath(name) + ".lock";
}

// True when a lock of an open file (the turn a waiting writer holds) is on the file `inode`.
bool TurnHeldOn(ino_t inode) {
    // "1: OFDLCK ADVISORY  WRITE -1 08:01:123456 0 0"; a waiter's line has "->" after the number.
    std::ifstream locks("/proc/locks");
    const std::string node = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") == std::string::npos && line.find("OFDLCK") != std::string::npos &&
            line.find(node) != std::string::npos)
            return true;
    return false;
}

// A writer that lets the pipe go and opens it again at once does not take it back before a writer that
// was already waiting: the waiting one (another process, stopped while it waits, so that it cannot win
// by speed) holds the turn, the holder's next open finds the pipe busy, and the waiter has it next.
TEST(PipeTest, AWaitingWriterGoesBeforeTheHoldersNextOpen) {
    const wchar_t* name = L"\\\\.\\pipe\\lprtest.turns";
    platform::UniqueFd server = platform::PipeListen(name);
    ASSERT_TRUE(server);
    platform::PipeOpenStatus status = platform::PipeOpenStatus::Error;
    platform::PipeClient held = platform::PipeClient::Open(name, 0, status);
    ASSERT_EQ(status, platform::PipeOpenStatus::Ok);
    struct stat lock {};
    ASSERT_EQ(::stat(WritersLockOf(name).c_str(), &lock), 0);
    const pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        held = platform::PipeClient();  // this process's copy of the holder's lock
        platform::PipeOpenStatus got = platform::PipeOpenStatus::Error;
        platform::PipeClient client = platform::PipeClient::Open(name, 1000, got, 120);
        _exit(got == platform::PipeOpenStatus::Ok ? 0 : 10 + static_cast<int>(got));
    }
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{waiter};
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return TurnHeldOn(lock.st_ino); }, 60000))
        << "the waiting writer holds no turn";
    ASSERT_EQ(kill(waiter, SIGSTOP), 0);
    int waited = 0;
    ASSERT_EQ(waitpid(waiter, &waited, WUNTRACED), waiter);
    ASSERT_TRUE(WIFSTOPPED(waited));

    held = platform::PipeClient();
    platform::PipeClient again = platform::PipeClient::Open(name, 0, status);
    EXPECT_EQ(status, platform::PipeOpenStatus::Busy) << "the holder took the pipe back before the waiter";
    again = platform::PipeClient();
    ASSERT_EQ(kill(waiter, SIGCONT), 0);
    ASSERT_EQ(waitpid(waiter, &waited, 0), waiter);
    reaper.pid = 0;
    ASSERT_TRUE(WIFEXITED(waited));
    EXPECT_EQ(WEXITSTATUS(waited), 0) << "the waiter did not have the pipe";
}

}  // namespace
