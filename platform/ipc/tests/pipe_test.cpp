// Named pipes across accounts: a member of the installation's group that holds the lock file beside a
// pipe (as the group's writers take it) never makes a writer of root's find the pipe busy, while root's
// own writers still take turns.
#include "platform/ipc/pipe.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/base/access.h"
#include "platform/testing/accounts.h"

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

}  // namespace
