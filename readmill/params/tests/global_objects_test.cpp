// Named objects across real processes: a helper program opens what this process created.
#include "readmill/params/global_objects.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"

namespace readmill {
namespace {

// Checks named events, mutexes and shared blocks by letting a second program open what this
// process still holds. RunHelper forks, execs that program with the given arguments and returns
// its exit status, so each cross-process step becomes one number to compare: 0 for success, 1 for
// a failed or timed-out command, 2 for bad usage, 127 when the exec failed, -1 when the child did
// not exit normally. The last cross-process test runs the same program under another account
// instead of forking it directly.
int RunHelper(std::vector<std::string> args) {
    args.insert(args.begin(), PARAMS_HELPER);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change from here on; execv
    // also needs the null entry that ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Leaves at once, so that a failed exec does not let the forked copy run on through the
        // tests.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GlobalObjects, UnnamedObjectsAreNeverShared) {
    auto a = OpenOrCreateGlobalEvent(true, L"");
    auto b = OpenOrCreateGlobalEvent(true, nullptr);
    ASSERT_TRUE(a && b);
    // Only a is set; b timing out shows that an empty name and a null name both give separate
    // objects.
    a.Set();
    EXPECT_TRUE(b.Wait(0).IsTimeout());
    EXPECT_TRUE(OpenOrCreateGlobalMutex(L""));
}

TEST(GlobalObjects, AnotherProcessOpensTheSameEvent) {
    auto event = OpenOrCreateGlobalEvent(true, L"params_ready");
    ASSERT_TRUE(event);
    EXPECT_TRUE(event.Wait(0).IsTimeout());  // created non-signalled
    EXPECT_EQ(RunHelper({"set-event", "params_ready"}), 0);
    EXPECT_TRUE(event.Wait(1000).IsSignaled());
}

TEST(GlobalObjects, AbandonedMutexIsOwnedByTheWaiter) {
    auto mutex = OpenOrCreateGlobalMutex(L"params_mutex");
    ASSERT_TRUE(mutex);
    ASSERT_EQ(RunHelper({"abandon-mutex", "params_mutex"}), 0);
    EXPECT_EQ(WaitForMutex(mutex, 1000), 1);
    EXPECT_EQ(RunHelper({"try-mutex", "params_mutex", "50"}), 1);  // times out: still ours
    ASSERT_TRUE(mutex.Release());
    EXPECT_EQ(RunHelper({"try-mutex", "params_mutex", "1000"}), 0);  // one release frees it
    EXPECT_EQ(WaitForMutex(platform::NamedMutex(), 0), 0);
}

TEST(GlobalObjects, SharedBlockAcrossProcesses) {
    SharedBlock block;
    ASSERT_EQ(CreateSharedBlock(block, "Global\\params_block", 4096), 1);
    EXPECT_EQ(RunHelper({"write-block", "Global\\params_block", "4096", "hello"}), 0);
    EXPECT_STREQ(static_cast<const char*>(block.view), "hello");
    CloseSharedBlock(block);
    EXPECT_EQ(block.view, nullptr);
}

// The objects are shared with the installation's accounts, not with every local user: another account
// may neither signal the events (the host acts on them) nor write or cut short the blocks.
TEST(GlobalObjects, AccountOutsideTheGroupCannotSignalOrWriteThem) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "needs root to run a second account";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-outsider", {}));
    auto event = OpenOrCreateGlobalEvent(true, L"params_guarded");
    SharedBlock block;
    ASSERT_EQ(CreateSharedBlock(block, "Global\\params_guarded_block", 4096), 1);
    auto asOutsider = [](std::vector<std::string> args) {
        args.insert(args.begin(), PARAMS_HELPER);
        platform::SpawnOptions options;
        options.commandLine = platform::JoinCommandLine(args);
        options.token = platform::TokenForAccount("lprtest-outsider", 1);
        platform::ChildProcess child = platform::SpawnProcess(options);
        return child ? child.Wait(0xFFFFFFFFu).value_or(-1) : -1;
    };
    EXPECT_EQ(asOutsider({"set-event", "params_guarded"}), 1);
    EXPECT_EQ(asOutsider({"write-block", "Global\\params_guarded_block", "4096", "hostile"}), 1);
    // The exit status alone would not prove that nothing changed, so the owner's side looks at the
    // event and the block as well.
    EXPECT_TRUE(event.Wait(0).IsTimeout());
    EXPECT_EQ(static_cast<const char*>(block.view)[0], '\0');
    CloseSharedBlock(block);
}

TEST(GlobalObjects, UniqueEventStartsSignalled) {
    int error = -1;
    auto event = CreateUniqueEvent(error);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->IsManualReset());
    EXPECT_TRUE(event->Wait(0).IsSignaled());
    // The second wait matters: an auto-reset event would have been used up by the first one.
    EXPECT_TRUE(event->Wait(0).IsSignaled());
}

}  // namespace
}  // namespace readmill
