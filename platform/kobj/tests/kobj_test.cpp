// Named events, mutexes and shared memory, across real processes where the behaviour is about
// processes: a helper program (kobj_test_helper) is the other side.
#include "platform/kobj/kobj.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/sandbox.h"
#include "platform/kobj/object_file.h"
#include "platform/testing/wait_until.h"

using namespace platform;

namespace {

// A helper process, killed and reaped when the test is done with it.
class Helper {
  public:
    explicit Helper(std::vector<std::string> args) {
        args.insert(args.begin(), KOBJ_TEST_HELPER);
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Helper() { Kill(); }
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Reap();
        }
    }
    int Reap() {
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

bool WaitReady(const NamedEvent& ready) { return ready.Wait(10000).IsSignaled(); }

// What an announcing thread shares with its test, held by both: a thread that a fault keeps from
// ending is left behind with it, so that the test fails instead of hanging.
struct Announcer {
    std::atomic<int> notices{0};
    std::atomic<bool> stop{false}, done{false};
    std::atomic<size_t> held{0};
};

// Joins the announcing thread once it is done; false, leaving it behind, when it is not within a minute.
bool JoinWhenDone(std::thread& thread, const Announcer& announce) {
    if (!platform::testing::WaitUntil([&] { return announce.done.load(); }, 60000)) {
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}

}  // namespace

TEST(NamedEventTest, ChildSetsEventAndWaitAnyReturnsItsIndexOnce) {
    NamedEvent a = NamedEvent::CreateOrOpen("Global\\VA_OCR_Wait_0", EventReset::Auto);
    NamedEvent b = NamedEvent::CreateOrOpen("Global\\VA_OCR_Wait_1", EventReset::Auto);
    NamedEvent c = NamedEvent::CreateOrOpen("Global\\VA_OCR_Wait_2", EventReset::Auto);
    ASSERT_TRUE(a && b && c);
    Helper child({"set", "Global\\VA_OCR_Wait_1"});
    EXPECT_EQ(WaitAny({&a, &b, &c}, 10000), WaitResult::Signaled(1));
    EXPECT_EQ(child.Reap(), 0);
    // The auto-reset event was consumed by that wait and by nothing else.
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), WaitResult::Timeout());
}

TEST(NamedEventTest, SleepingWaiterInAnotherProcessWakes) {
    NamedEvent ping = NamedEvent::CreateOrOpen("Global\\Echo_In", EventReset::Auto);
    NamedEvent pong = NamedEvent::CreateOrOpen("Global\\Echo_Out", EventReset::Auto);
    Helper child({"echo", "Global\\Echo_In", "Global\\Echo_Out"});
    usleep(50 * 1000);  // let the helper reach its wait; the test holds either way
    ASSERT_TRUE(ping.Set());
    EXPECT_EQ(pong.Wait(10000), WaitResult::Signaled(0));
    EXPECT_EQ(child.Reap(), 0);
}

// An announcement for a listener that comes up later: set once the listener (another process, started
// after the announcer began) holds the event, and counted; with nobody there it gives up at its limit.
TEST(NamedEventTest, AnnouncementsWaitForTheirListenerWithinTheLimit) {
    NamedEvent heard = NamedEvent::CreateOrOpen("Global\\Late_Heard", EventReset::Auto);
    const char* names[] = {"Global\\Late_Announced"};
    size_t held = 0;
    std::thread announcer(
        [&] { held = platform::SetEventsOnceHeld(names, EventReset::Auto, ObjectAccess::OwnerOnly, 60000); });
    // The listener holds the event only once it runs, and waits on it without a limit.
    Helper child({"echo", "Global\\Late_Announced", "Global\\Late_Heard"});
    EXPECT_EQ(heard.Wait(30000), WaitResult::Signaled(0));
    announcer.join();
    EXPECT_EQ(held, 1u);
    EXPECT_EQ(child.Reap(), 0);

    const char* unheard[] = {"Global\\Nobody_Listens"};
    EXPECT_EQ(platform::SetEventsOnceHeld(unheard, EventReset::Auto, ObjectAccess::OwnerOnly, 50), 0u);
    EXPECT_FALSE(NamedEvent::Open("Global\\Nobody_Listens")) << "nothing is left held";
}

// An announcement for a listener known to be on its way: past its notice (said once) it still waits,
// and a listener that only starts then hears it; nothing is set for nobody meanwhile. Whatever goes
// wrong, the announcer is stopped and the listener ended, so that the test fails instead of hanging.
TEST(NamedEventTest, AnAnnouncementForAListenerOnItsWayWaitsPastItsNotice) {
    static const char* const names[] = {"Global\\Later_Announced"};
    auto announce = std::make_shared<Announcer>();
    NamedEvent heard = NamedEvent::CreateOrOpen("Global\\Later_Heard", EventReset::Auto);
    std::thread announcer([announce] {
        announce->held = platform::SetEventsOnceHeldLate(
            names, 0, [&] { ++announce->notices; }, [&] { return announce->stop.load(); });
        announce->done = true;
    });
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return announce->notices.load() > 0; }, 60000))
        << "no notice";
    EXPECT_FALSE(NamedEvent::Open("Global\\Later_Announced")) << "set for nobody";
    Helper child({"echo", "Global\\Later_Announced", "Global\\Later_Heard"});
    const WaitResult answer = heard.Wait(30000);
    EXPECT_EQ(answer, WaitResult::Signaled(0)) << "the listener did not hear the announcement";
    if (answer.IsSignaled()) {
        EXPECT_EQ(child.Reap(), 0);
    } else {
        announce->stop = true;
        child.Kill();
    }
    EXPECT_TRUE(JoinWhenDone(announcer, *announce)) << "the announcer did not end with its stop";
    EXPECT_EQ(announce->held.load(), 1u);
    EXPECT_EQ(announce->notices.load(), 1);
}

// An announcement waiting for a listener ends with its stop, long before its limit (for a listener on
// its way, in a round after its notice), and sets nothing more: the first event, held, was set; the
// second, still looked for, is neither set nor left behind.
TEST(NamedEventTest, AnnouncementsEndWithTheirStopAndSetNothingMore) {
    static const char* const names[] = {"Global\\Stop_First", "Global\\Stop_Second"};
    using Announce = size_t (*)(Announcer&);
    const struct {
        const char* what;
        Announce announce;
        bool pastNotice;
    } cases[] = {
        {"within a limit",
         [](Announcer& a) {
             return platform::SetEventsOnceHeld(names, EventReset::Auto, ObjectAccess::OwnerOnly, 180000,
                                                [&] { return a.stop.load(); });
         },
         false},
        {"for a listener on its way",
         [](Announcer& a) {
             return platform::SetEventsOnceHeldLate(
                 names, 0, [&] { ++a.notices; }, [&] { return a.stop.load(); });
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NamedEvent first = NamedEvent::CreateOrOpen("Global\\Stop_First", EventReset::Auto);
        auto announce = std::make_shared<Announcer>();
        std::thread announcer([announce, call = c.announce] {
            announce->held = call(*announce);
            announce->done = true;
        });
        EXPECT_EQ(first.Wait(30000), WaitResult::Signaled(0));
        if (c.pastNotice) {
            EXPECT_TRUE(platform::testing::WaitUntil([&] { return announce->notices.load() > 0; }, 60000))
                << "no notice";
        }
        announce->stop = true;
        EXPECT_TRUE(JoinWhenDone(announcer, *announce)) << "the stop was not seen";
        EXPECT_EQ(announce->held.load(), 1u);
        EXPECT_FALSE(NamedEvent::Open("Global\\Stop_Second")) << "the second was set after the stop";
    }
}

TEST(NamedEventTest, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
    NamedEvent manual = NamedEvent::CreateUnnamed(EventReset::Manual);
    NamedEvent auto1 = NamedEvent::CreateOrOpen("Global\\Auto1", EventReset::Auto, true);
    NamedEvent auto2 = NamedEvent::CreateOrOpen("Global\\Auto2", EventReset::Auto, true);
    EXPECT_EQ(WaitAny({&manual, &auto1, &auto2}, 0), WaitResult::Signaled(1));
    EXPECT_EQ(WaitAny({&manual, &auto1, &auto2}, 0), WaitResult::Signaled(2));
    EXPECT_EQ(WaitAny({&manual, &auto1, &auto2}, 0), WaitResult::Timeout());
    // A manual-reset event stays signalled through any number of waits until it is reset.
    manual.Set();
    auto1.Set();
    EXPECT_EQ(WaitAny({&manual, &auto1}, 0), WaitResult::Signaled(0));
    EXPECT_EQ(WaitAny({&manual, &auto1}, 0), WaitResult::Signaled(0));
    manual.Reset();
    EXPECT_EQ(WaitAny({&manual, &auto1}, 0), WaitResult::Signaled(1));
    EXPECT_EQ(manual.Wait(30), WaitResult::Timeout());
    EXPECT_EQ(WaitAny({&manual, &auto1, &auto2}, 30), WaitResult::Timeout());
}

TEST(NamedEventTest, NullOrClosedHandleFailsAtOnce) {
    NamedEvent none;
    NamedEvent closed = NamedEvent::CreateOrOpen("Global\\Closed", EventReset::Manual, true);
    closed.Close();
    NamedEvent good = NamedEvent::CreateOrOpen("Global\\Good", EventReset::Manual, true);
    EXPECT_TRUE(none.Wait(kWaitInfinite).IsFailed());
    EXPECT_TRUE(closed.Wait(kWaitInfinite).IsFailed());
    EXPECT_TRUE(WaitAny({&good, &closed}, kWaitInfinite).IsFailed());
    EXPECT_TRUE(WaitAny({&good, nullptr}, kWaitInfinite).IsFailed());
    EXPECT_FALSE(none.Set());
    NamedMutex noMutex;
    EXPECT_TRUE(noMutex.Wait(kWaitInfinite).IsFailed());
    EXPECT_FALSE(noMutex.Release());
}

TEST(NamedEventTest, CreatorChoosesResetModeAndState) {
    NamedEvent first = NamedEvent::CreateOrOpen("Global\\Mode", EventReset::Manual, true);
    NamedEvent second = NamedEvent::CreateOrOpen("Mode", EventReset::Auto, false);
    EXPECT_FALSE(first.AlreadyExisted());
    EXPECT_TRUE(second.AlreadyExisted());
    EXPECT_TRUE(second.IsManualReset());
    EXPECT_TRUE(second.Wait(0).IsSignaled());
    EXPECT_TRUE(first.Wait(0).IsSignaled());
}

TEST(NamedEventTest, ObjectEndsWithItsLastHandle) {
    NamedEvent ev = NamedEvent::CreateOrOpen("Global\\Gone", EventReset::Manual, true);
    ev.Close();
    NamedEvent reopened = NamedEvent::Open("Global\\Gone");
    EXPECT_FALSE(reopened);
    EXPECT_EQ(errno, ENOENT);
    // A new creator starts from its own settings, not the old state.
    NamedEvent fresh = NamedEvent::CreateOrOpen("Global\\Gone", EventReset::Auto, false);
    EXPECT_FALSE(fresh.AlreadyExisted());
    EXPECT_FALSE(fresh.IsManualReset());
    EXPECT_TRUE(fresh.Wait(0).IsTimeout());
}

TEST(NamedEventTest, UnnamedEventsAreDistinct) {
    NamedEvent a = NamedEvent::CreateOrOpen("", EventReset::Manual);
    NamedEvent b = NamedEvent::CreateOrOpen("Global\\", EventReset::Manual);
    ASSERT_TRUE(a && b);
    a.Set();
    EXPECT_TRUE(b.Wait(0).IsTimeout());
    EXPECT_TRUE(a.Wait(0).IsSignaled());
    EXPECT_FALSE(NamedEvent::Open(""));
}

TEST(NamedObjectNames, PrefixesShareAndOddCharactersStayInsideTheRuntimeFolder) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Global\\LPR.Flow.LPRIsClosing", "LPR.Flow.LPRIsClosing", true},
        {"Local\\X", "Global\\X", true},
        {"Global\\a/b", "Global\\a\\b", false},
        {"Global\\../up", "Global\\..%2Fup", false},
        {"Global\\Case", "Global\\case", false},
    };
    for (const Case& c : cases) {
        std::string pa = kobj_detail::ObjectPath(kobj_detail::Kind::Event, c.a);
        std::string pb = kobj_detail::ObjectPath(kobj_detail::Kind::Event, c.b);
        EXPECT_EQ(pa == pb, c.same) << c.a << " / " << c.b;
        std::string folder = kobj_detail::ObjectFolderOf(RuntimeRoot()) + "/event/";
        ASSERT_EQ(pa.rfind(folder, 0), 0u) << pa;
        EXPECT_EQ(pa.find('/', folder.size()), std::string::npos) << pa;
        NamedEvent ev = NamedEvent::CreateOrOpen(c.a, EventReset::Manual);
        EXPECT_TRUE(ev) << c.a;
    }
    std::string longName(600, 'n');
    EXPECT_TRUE(NamedEvent::CreateOrOpen(longName, EventReset::Auto));
}

TEST(NamedObjectAccess, OwnerOnlyByDefaultAndAllUsersOnRequest) {
    NamedEvent mine = NamedEvent::CreateOrOpen("Global\\Mine", EventReset::Manual);
    NamedEvent everyone =
        NamedEvent::CreateOrOpen("Global\\Everyone", EventReset::Manual, false, ObjectAccess::AllUsers);
    SharedMemory block = SharedMemory::CreateOrOpen("Global\\Block", 4096, ObjectAccess::AllUsers);
    struct stat st {};
    ASSERT_EQ(stat(kobj_detail::ObjectPath(kobj_detail::Kind::Event, "Global\\Mine").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(kobj_detail::ObjectPath(kobj_detail::Kind::Event, "Global\\Everyone").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, FileModeFor(Sharing::Group));
    ASSERT_EQ(stat(kobj_detail::ObjectPath(kobj_detail::Kind::Memory, "Global\\Block").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, FileModeFor(Sharing::Group));
}

TEST(NamedMutexTest, KilledOwnerLeavesItAbandonedToTheNextWaiter) {
    NamedEvent ready = NamedEvent::CreateOrOpen("Global\\MutexReady", EventReset::Manual);
    Helper child({"own-mutex", "Global\\VA_OCR_Mutex_3", "Global\\MutexReady"});
    ASSERT_TRUE(WaitReady(ready));
    NamedMutex mx = NamedMutex::CreateOrOpen("Global\\VA_OCR_Mutex_3");
    ASSERT_TRUE(mx.AlreadyExisted());
    EXPECT_TRUE(mx.Wait(50).IsTimeout());
    child.Kill();
    EXPECT_EQ(mx.Wait(10000), WaitResult::Abandoned(0));
    // The waiter owns it now: other threads cannot take it until it is released once.
    std::thread([&] { EXPECT_TRUE(mx.Wait(0).IsTimeout()); }).join();
    EXPECT_TRUE(mx.Release());
    EXPECT_FALSE(mx.Release());
    std::thread([&] {
        EXPECT_EQ(mx.Wait(0), WaitResult::Signaled(0));
        EXPECT_TRUE(mx.Release());
    }).join();
}

TEST(NamedMutexTest, ExistsUntilTheLastHolderProcessDies) {
    const char* name = "Global\\LPR.Flow.LPRIsClosing";
    EXPECT_FALSE(NamedMutex::Exists(name));
    NamedEvent ready = NamedEvent::CreateOrOpen("Global\\HolderReady", EventReset::Manual);
    Helper first({"open-mutex", name, "Global\\HolderReady"});
    ASSERT_TRUE(WaitReady(ready));
    ready.Reset();
    Helper second({"own-mutex", name, "Global\\HolderReady"});
    ASSERT_TRUE(WaitReady(ready));
    EXPECT_TRUE(NamedMutex::Exists(name));
    EXPECT_TRUE(NamedMutex::Open(name));
    first.Kill();
    EXPECT_TRUE(NamedMutex::Exists(name));
    second.Kill();
    EXPECT_FALSE(NamedMutex::Exists(name));
    EXPECT_FALSE(NamedMutex::Open(name));
    // A mutex of this process counts too, until its handle closes.
    NamedMutex own = NamedMutex::CreateOrOpen(name);
    EXPECT_FALSE(own.AlreadyExisted());
    EXPECT_TRUE(NamedMutex::Exists(name));
    own.Close();
    EXPECT_FALSE(NamedMutex::Exists(name));
}

TEST(NamedMutexTest, RecursivePerThreadAndAbandonedByAnEndedThread) {
    NamedMutex mx = NamedMutex::CreateOrOpen("Global\\Recursive");
    ASSERT_TRUE(mx.Wait(0).IsSignaled());
    ASSERT_TRUE(mx.Wait(0).IsSignaled());
    std::thread([&] { EXPECT_TRUE(mx.Wait(20).IsTimeout()); }).join();
    EXPECT_TRUE(mx.Release());
    std::thread([&] { EXPECT_TRUE(mx.Wait(0).IsTimeout()); }).join();
    EXPECT_TRUE(mx.Release());
    std::thread([&] { EXPECT_TRUE(mx.Wait(0).IsSignaled()); }).join();  // ends without releasing
    EXPECT_EQ(mx.Wait(1000), WaitResult::Abandoned(0));
    EXPECT_TRUE(mx.Release());
    EXPECT_TRUE(mx.Wait(0).IsSignaled());
    EXPECT_TRUE(mx.Release());
}

// Another process writes zeros over the files of mutexes that processes use, or cuts them short (a
// member of the group may): a waiter whose wake the spoiled state lost still takes its mutex, another
// process opens it again, the death of its next owner still leaves it abandoned, and a handle that was
// not used since is closed without a fault.
TEST(NamedMutexTest, MutexStateSpoiledByAnotherProcessStillWorks) {
    const char* name = "Global\\Spoiled_Mutex";
    const char* idleName = "Global\\Spoiled_Idle";
    const char* readyName = "Global\\Spoiled_MutexReady";
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut short" : "zeros");
        NamedMutex mx = NamedMutex::CreateOrOpen(name);
        NamedMutex idle = NamedMutex::CreateOrOpen(idleName);
        NamedEvent ready = NamedEvent::CreateOrOpen(readyName, EventReset::Manual);
        ASSERT_TRUE(mx && idle && ready);
        ready.Reset();
        Helper first({"own-mutex", name, readyName});
        ASSERT_TRUE(WaitReady(ready));
        ready.Reset();
        WaitResult waited = WaitResult::Failed();
        std::thread waiter([&] {
            waited = mx.Wait(10000);
            if (waited.Acquired()) mx.Release();
        });
        // The waiter has gone to sleep once the lock word in the file shows a waiter.
        const std::string path = kobj_detail::ObjectPath(kobj_detail::Kind::Mutex, name);
        const auto lockWord = [&] {
            uint32_t words[5] = {};
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const bool read = fd >= 0 && pread(fd, words, sizeof words, 0) == ssize_t(sizeof words);
            if (fd >= 0) close(fd);
            return read ? words[4] : 0u;  // after the four words of the state's header
        };
        if (!platform::testing::WaitUntil([&] { return (lockWord() & FUTEX_WAITERS) != 0; })) {
            waiter.join();
            FAIL() << "the waiter did not go to sleep";
        }
        for (const char* spoiled : {name, idleName}) {
            const int fd = open(kobj_detail::ObjectPath(kobj_detail::Kind::Mutex, spoiled).c_str(),
                                O_WRONLY | O_CLOEXEC);
            EXPECT_GE(fd, 0) << spoiled;
            if (fd < 0) continue;
            const std::vector<char> zeros(4096, 0);
            EXPECT_TRUE(cut ? ftruncate(fd, 0) == 0 : pwrite(fd, zeros.data(), zeros.size(), 0) == 4096);
            close(fd);
        }
        idle.Close();
        first.Kill();
        waiter.join();
        EXPECT_TRUE(waited.Acquired()) << "the waiter was not handed the mutex";
        Helper second({"own-mutex", name, readyName});
        ASSERT_TRUE(WaitReady(ready)) << "another process could not open and take the mutex";
        EXPECT_TRUE(mx.Wait(0).IsTimeout());
        second.Kill();
        EXPECT_EQ(mx.Wait(10000), WaitResult::Abandoned(0));
        EXPECT_TRUE(mx.Release());
    }
}

// Another process keeps the lock that every open and close of an object's file waits for (a member of
// the group may take it): this process's close and open of the object end all the same, the open
// failing, and the object opens again once that process lets go.
TEST(NamedObjectFiles, CloseAndOpenEndWhileAnotherProcessKeepsTheLock) {
    const char* name = "Global\\Locked";
    const char* readyName = "Global\\LockedReady";
    NamedEvent ev = NamedEvent::CreateOrOpen(name, EventReset::Manual);
    NamedEvent ready = NamedEvent::CreateOrOpen(readyName, EventReset::Manual);
    ASSERT_TRUE(ev && ready);
    Helper keeper({"hold-lock", name, readyName});
    ASSERT_TRUE(WaitReady(ready));
    std::promise<bool> opened;
    std::future<bool> done = opened.get_future();
    std::thread user([&] {
        ev.Close();
        opened.set_value(static_cast<bool>(NamedEvent::CreateOrOpen(name, EventReset::Manual)));
    });
    // Should the close or the open wait for the lock without limit, the keeper's end lets them go.
    const bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) keeper.Kill();
    user.join();
    ASSERT_TRUE(ended) << "the close or the open waited for the lock without limit";
    EXPECT_FALSE(done.get()) << "opened while another process kept the lock";
    keeper.Kill();
    EXPECT_TRUE(NamedEvent::CreateOrOpen(name, EventReset::Manual));
}

TEST(SharedMemoryTest, OpenOnlyWaitsForTheCreatorAndSeesItsContents) {
    const size_t kBlockSize = 199284800;  // the OCR block: large and sparse
    const char* name = "Global\\VA_OCR_ShareMemory";
    SharedMemory early = SharedMemory::Open(name);
    EXPECT_FALSE(early);
    EXPECT_EQ(errno, ENOENT);
    NamedEvent ready = NamedEvent::CreateOrOpen("Global\\BlockReady", EventReset::Manual);
    Helper creator({"create-block", name, std::to_string(kBlockSize), "90", "Global\\BlockReady"});
    ASSERT_TRUE(WaitReady(ready));
    SharedMemory block = SharedMemory::Open(name);
    ASSERT_TRUE(block);
    ASSERT_EQ(block.Size(), kBlockSize);
    const unsigned char* p = static_cast<const unsigned char*>(block.Data());
    EXPECT_EQ(p[0], 90);
    EXPECT_EQ(p[kBlockSize - 1], 90);
    EXPECT_EQ(p[kBlockSize / 2], 0);
}

TEST(SharedMemoryTest, NewCreatorAfterAKilledOneStartsFromZeros) {
    const char* name = "Global\\Stale";
    NamedEvent ready = NamedEvent::CreateOrOpen("Global\\StaleReady", EventReset::Manual);
    Helper creator({"create-block", name, "65536", "7", "Global\\StaleReady"});
    ASSERT_TRUE(WaitReady(ready));
    SharedMemory reader = SharedMemory::Open(name);
    ASSERT_TRUE(reader);
    EXPECT_EQ(static_cast<const char*>(reader.Data())[0], 7);
    creator.Kill();
    // The reader keeps the block alive, but the new creator must not inherit the dead one's data.
    SharedMemory fresh = SharedMemory::CreateOrOpen(name, 65536);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh.AlreadyExisted());
    EXPECT_EQ(static_cast<const char*>(fresh.Data())[0], 0);
    EXPECT_EQ(static_cast<const char*>(reader.Data())[65535], 0);
    static_cast<char*>(fresh.Data())[1] = 5;
    EXPECT_EQ(static_cast<const char*>(reader.Data())[1], 5);
    // A second create-open beside a live creator shares the contents.
    SharedMemory again = SharedMemory::CreateOrOpen(name, 65536);
    EXPECT_EQ(static_cast<const char*>(again.Data())[1], 5);
}

// A reserved block has all its space allocated when it is made, also when a block whose creators are
// gone is cleared for a new one: no later write into it can fault for want of room.
TEST(SharedMemoryTest, ReservedBlockHasItsSpaceAllocated) {
    const size_t kSize = size_t(8) << 20;
    const char* name = "Global\\Reserved";
    const std::string file = kobj_detail::ObjectPath(kobj_detail::Kind::Memory, name);
    auto allocated = [&] {
        struct stat st {};
        return stat(file.c_str(), &st) == 0 ? size_t(st.st_blocks) * 512 : size_t(0);
    };
    SharedMemory sparse = SharedMemory::CreateOrOpen(name, kSize);
    ASSERT_TRUE(sparse);
    EXPECT_LT(allocated(), kSize);
    SharedMemory reader = SharedMemory::Open(name);
    ASSERT_TRUE(reader);
    sparse.Close();
    SharedMemory cleared = SharedMemory::CreateOrOpen(name, kSize, ObjectAccess::OwnerOnly, true);
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared.AlreadyExisted());
    EXPECT_GE(allocated(), kSize);
    reader.Close();
    cleared.Close();
    SharedMemory fresh = SharedMemory::CreateOrOpen(name, kSize, ObjectAccess::OwnerOnly, true);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh.AlreadyExisted());
    EXPECT_GE(allocated(), kSize);
    static_cast<char*>(fresh.Data())[kSize - 1] = 3;
}

// Blocks and event words live in memory whatever the runtime root sits on, and the last close removes
// an object's file, also while other threads open and close the same name meanwhile.
TEST(SharedMemoryTest, BlockLivesInMemoryAndItsFileGoesWithTheLastHandle) {
    const std::string file = kobj_detail::ObjectPath(kobj_detail::Kind::Memory, "Global\\InMemory");
    SharedMemory block = SharedMemory::CreateOrOpen("Global\\InMemory", 1 << 20);
    ASSERT_TRUE(block);
    struct statfs fs {};
    ASSERT_EQ(statfs(file.c_str(), &fs), 0);
    EXPECT_TRUE(fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) << file;
    block.Close();
    struct stat st {};
    EXPECT_NE(stat(file.c_str(), &st), 0) << file;

    // Two threads open, write, check and close the same block over and over: every open succeeds, and
    // a holder never sees the block vanish under it.
    auto churn = [](char mark) {
        for (int i = 0; i < 300; ++i) {
            SharedMemory b = SharedMemory::CreateOrOpen("Global\\Churn", 4096);
            if (!b) return false;
            static_cast<char*>(b.Data())[int(mark)] = mark;
            if (static_cast<const char*>(b.Data())[int(mark)] != mark) return false;
            NamedEvent ev = NamedEvent::CreateOrOpen("Global\\ChurnEvent", EventReset::Manual);
            if (!ev || !ev.Set()) return false;
        }
        return true;
    };
    bool okA = false, okB = false;
    std::thread a([&] { okA = churn(1); });
    std::thread b([&] { okB = churn(2); });
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_NE(stat(kobj_detail::ObjectPath(kobj_detail::Kind::Memory, "Global\\Churn").c_str(), &st), 0);
}

// Processes of new roots, started together, each clear away the folders of roots that are gone: they
// walk and remove the same folders at once, and none of them may fail for a folder removed under it,
// nor leave one behind. A folder whose sweeper ended halfway (claimed under its process id) goes too.
TEST(NamedObjectFolders, RootsStartingTogetherClearGoneRootsWithoutFailing) {
    struct statfs fs {};
    if (statfs(RuntimeRoot().c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC))
        GTEST_SKIP() << "the runtime root is in memory: its objects stay below it and nothing is swept";
    std::vector<std::string> gone;
    for (int k = 0; k < 6; ++k) {
        const std::string root = RuntimeRoot() + "/gone-" + std::to_string(k);
        // A gone root's folder, as its processes left it: any name of ours, marked with the root.
        const std::string folder = "/dev/shm/" + ObjectNamespaceOf(root) + (k == 0 ? "-sweep-1" : "");
        for (const char* kind : {"event", "mutex", "shm"}) {
            ASSERT_TRUE(CreateFoldersWithAccess(folder + "/" + kind, Sharing::OwnerOnly));
            for (int f = 0; f < 60; ++f)
                close(open((folder + "/" + kind + "/o" + std::to_string(f)).c_str(),
                           O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        }
        int mark = open((folder + "/.root").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(mark, 0);
        ASSERT_EQ(write(mark, root.data(), root.size()), static_cast<ssize_t>(root.size()));
        close(mark);
        gone.push_back(folder);
    }
    std::vector<std::unique_ptr<Helper>> starts;
    for (int i = 0; i < 8; ++i) {
        const std::string root = RuntimeRoot() + "/fresh-" + std::to_string(i);
        ASSERT_TRUE(CreateFoldersWithAccess(root, Sharing::OwnerOnly));
        starts.push_back(
            std::make_unique<Helper>(std::vector<std::string>{"in-root", root, "Global\\First"}));
    }
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i]->Reap(), 0) << "start " << i;
    struct stat st {};
    for (const std::string& folder : gone) EXPECT_NE(lstat(folder.c_str(), &st), 0) << folder;
}

// The folder of a root's objects in /dev/shm goes with the last process of the root that ends in order,
// with whatever objects its processes left open, and the record that names it; while another process
// of the root runs it stays. A process of the root started afterwards makes a new one.
TEST(NamedObjectFolders, LastProcessOfARootRemovesItsFolder) {
    struct statfs fs {};
    if (statfs(RuntimeRoot().c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC))
        GTEST_SKIP() << "the runtime root is in memory: its objects stay below it";
    const std::string root = RuntimeRoot() + "/ending";
    ASSERT_TRUE(CreateFoldersWithAccess(root, Sharing::OwnerOnly));
    const auto exists = [](const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    };
    const auto start = [&](const std::string& tag) {
        auto helper = std::make_unique<Helper>(std::vector<std::string>{"root-user", root, tag});
        EXPECT_TRUE(platform::testing::WaitUntil([&] { return exists(root + "/ready-" + tag); }));
        return helper;
    };
    const auto end = [&](Helper& helper, const std::string& tag) {
        close(open((root + "/end-" + tag).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        return helper.Reap();
    };
    std::string lastFolder;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
        std::unique_ptr<Helper> first = start(a);
        std::unique_ptr<Helper> second = start(b);
        const std::string folder = kobj_detail::ObjectFolderOf(root);
        ASSERT_FALSE(folder.empty());
        EXPECT_NE(folder, lastFolder) << "a new process of the root made a new folder";
        ASSERT_TRUE(exists(folder + "/shm/Shared_Block"));
        EXPECT_EQ(end(*first, a), 0);
        EXPECT_TRUE(exists(folder + "/event/Shared_Event")) << "the other process still uses it";
        EXPECT_TRUE(exists(root + "/kobj.folder"));
        EXPECT_EQ(end(*second, b), 0);
        EXPECT_FALSE(exists(folder)) << "the folder outlived the last process of its root";
        EXPECT_FALSE(exists(root + "/kobj.folder"));
        lastFolder = folder;
    }
    // A process starts while the root's last one ends: it never keeps its objects in the folder being
    // removed, and the folder it ends up with goes with it.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("race " + std::to_string(round));
        const std::string a = "c" + std::to_string(round), b = "d" + std::to_string(round);
        std::unique_ptr<Helper> ending = start(a);
        close(open((root + "/end-" + a).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        std::unique_ptr<Helper> starting = start(b);
        EXPECT_EQ(ending->Reap(), 0);
        const std::string folder = kobj_detail::ObjectFolderOf(root);
        ASSERT_FALSE(folder.empty()) << "the starting process's folder has no record";
        EXPECT_TRUE(exists(folder + "/event/Own_" + b)) << "the starting process's objects were removed";
        EXPECT_TRUE(exists(folder + "/shm/Shared_Block"));
        EXPECT_EQ(end(*starting, b), 0);
        EXPECT_FALSE(exists(folder));
    }
}

TEST(SharedMemoryTest, BlockEndsWithItsLastHandle) {
    SharedMemory block = SharedMemory::CreateOrOpen("Global\\Short", 8192);
    ASSERT_TRUE(block);
    static_cast<char*>(block.Data())[0] = 1;
    SharedMemory moved = std::move(block);
    EXPECT_FALSE(block);
    moved.Close();
    EXPECT_FALSE(SharedMemory::Open("Global\\Short"));
    SharedMemory again = SharedMemory::CreateOrOpen("Global\\Short", 8192);
    EXPECT_EQ(static_cast<const char*>(again.Data())[0], 0);
    EXPECT_FALSE(SharedMemory::CreateOrOpen("Global\\Empty", 0));
}

// Another process writes zeros over the file of an event that this process uses (a member of the
// group may, and a file cut short reads as zeros too): the event keeps its reset mode here, a waiter
// whose wake the spoiled state suppresses still wakes, and another process can open it again.
TEST(NamedEventTest, EventStateOverwrittenWithZerosStillWorks) {
    NamedEvent in = NamedEvent::CreateOrOpen("Global\\Spoiled_In", EventReset::Manual);
    NamedEvent out = NamedEvent::CreateOrOpen("Global\\Spoiled_Out", EventReset::Auto);
    ASSERT_TRUE(in && out);
    NamedEvent sleeping = NamedEvent::CreateOrOpen("Global\\Spoiled_Sleeping", EventReset::Auto);
    // The waiter's own limit is far beyond the test's: only the cap on each of its sleeps (200 ms) can
    // wake it in time once its wake call is suppressed.
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        EXPECT_TRUE(sleeping.Wait(60000).IsSignaled()) << "the wake was lost";
        woke = true;
    });
    // The waiter has gone to sleep once its count shows in the file.
    const std::string sleepingPath =
        kobj_detail::ObjectPath(kobj_detail::Kind::Event, "Global\\Spoiled_Sleeping");
    const auto waiters = [&] {
        uint32_t words[6] = {};
        const int fd = open(sleepingPath.c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = fd >= 0 && pread(fd, words, sizeof words, 0) == ssize_t(sizeof words);
        if (fd >= 0) close(fd);
        return read ? words[5] : 0u;
    };
    while (waiters() == 0) std::this_thread::yield();
    for (const char* name : {"Global\\Spoiled_In", "Global\\Spoiled_Sleeping"}) {
        const std::string path = kobj_detail::ObjectPath(kobj_detail::Kind::Event, name);
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        const std::vector<char> zeros(4096, 0);
        ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), 0), ssize_t(zeros.size()));
        close(fd);
    }
    sleeping.Set();
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return woke.load(); }, 15000))
        << "the waiter slept past the cap on its sleeps";
    waiter.join();
    // Still a manual-reset event for this process.
    ASSERT_TRUE(in.Set());
    EXPECT_TRUE(in.Wait(0).IsSignaled());
    EXPECT_TRUE(in.Wait(0).IsSignaled());
    in.Reset();
    // Another process opens it again and hears it.
    Helper child({"echo", "Global\\Spoiled_In", "Global\\Spoiled_Out"});
    ASSERT_TRUE(in.Set());
    EXPECT_EQ(out.Wait(10000), WaitResult::Signaled(0));
    EXPECT_EQ(child.Reap(), 0);
}

// A block whose only users were killed stays behind until someone removes it; a block in use is kept.
TEST(SharedMemoryTest, UnusedBlockOfKilledUsersIsRemoved) {
    const char* name = "Global\\LeftBehind";
    NamedEvent ready = NamedEvent::CreateOrOpen("Global\\LeftBehindReady", EventReset::Manual);
    Helper creator({"create-block", name, "65536", "7", "Global\\LeftBehindReady"});
    ASSERT_TRUE(WaitReady(ready));
    const std::string path = kobj_detail::ObjectPath(kobj_detail::Kind::Memory, name);
    EXPECT_FALSE(SharedMemory::RemoveUnused(name)) << "its creator still uses it";
    creator.Kill();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << "a killed user leaves its block behind";
    EXPECT_TRUE(SharedMemory::RemoveUnused(name));
    EXPECT_NE(stat(path.c_str(), &st), 0);
}
