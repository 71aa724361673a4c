// Overlay commands: copied and recorded at once, answered later with the same pointer on the
// plug-in's thread, refused by the switch, and never answered after the plug-in is released.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "suite/ZnVideoAnalytics/ZnVideoAnalytics.h"
#include "suite/recsim/records.h"
#include "suite/recsim/tests/recsim_fixture.h"

namespace {

// Drives the plug-in through its three exported functions and checks both the answers and the
// records it leaves. One test follows a command from acceptance to its answer, then tries the
// refusals; the other blocks the plug-in's thread inside a callback to see what release does with
// queued commands. The callback objects share their state with that thread under a mutex and must
// outlive ZIZOZ_Uninit, which joins it.
class Replies : public ZN_CMD_CALLBACK {
  public:
    int OnZnCmdCallback(ZN_CMD* cmd) override {
        std::lock_guard lock(mutex);
        got.push_back(cmd);
        thread = std::this_thread::get_id();
        cv.notify_all();
        return 1;
    }
    // Counts answers that came before the call too, since the predicate is tested before waiting;
    // false if fewer than n arrive within 20 seconds.
    bool WaitFor(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<ZN_CMD*> got;
    std::thread::id thread;
};

struct OverlayCommand {
    OverlayCommand(int camera, const char* text) {
        cmd.nCmdID = kZnCmdTextOverlay;
        cmd.nCmdCode = kZnCmdCodeTextOverlay;
        cmd.nCamera = camera;
        // The buffer is zeroed before this body runs and its last byte is never written, so a
        // longer text is cut but still terminated.
        std::strncpy(buffer, text, sizeof(buffer) - 1);
        cmd.pText = buffer;
    }
    ZN_CMD cmd;
    char buffer[kZnCmdTextBufferSize] = {};
};

TEST(ZnVideoAnalytics, OverlayIsRecordedAndAnsweredWithItsPointer) {
    Replies replies;
    void* plugin = ZIZOZ_Init(&replies);
    ASSERT_NE(plugin, nullptr);
    OverlayCommand first(4, "2024/05/01 07:08:09  ABC123");
    ASSERT_EQ(ZIZOZ_Execute(plugin, &first.cmd), 1);
    std::memset(first.buffer, 'x', 10);  // the plug-in copied the text already
    ASSERT_TRUE(replies.WaitFor(1));
    EXPECT_EQ(replies.got[0], &first.cmd);
    EXPECT_NE(replies.thread, std::this_thread::get_id());
    const auto records = recsim::ReadRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["record"], "overlay");
    EXPECT_EQ(records[0]["camera"], 4);
    EXPECT_EQ(records[0]["text"], "2024/05/01 07:08:09  ABC123");

    OverlayCommand other(1, "text");
    // Only the id is wrong here; code and text stay valid, so the refusal must come from the id
    // check.
    other.cmd.nCmdID = 24;
    EXPECT_EQ(ZIZOZ_Execute(plugin, &other.cmd), 0) << "not an overlay command";
    setenv("LPR_ZNVA_REFUSE", "1", 1);
    OverlayCommand refused(1, "text");
    EXPECT_EQ(ZIZOZ_Execute(plugin, &refused.cmd), 0);
    // Cleared so that the refusal after release comes from the unknown handle and not from the
    // switch.
    unsetenv("LPR_ZNVA_REFUSE");

    EXPECT_EQ(ZIZOZ_Uninit(plugin), 1);
    OverlayCommand late(2, "late");
    EXPECT_EQ(ZIZOZ_Execute(plugin, &late.cmd), 0) << "nothing after release";
    // Read without the mutex: ZIZOZ_Uninit has joined the answering thread, so nothing can still
    // add to it.
    EXPECT_EQ(replies.got.size(), 1u);
    EXPECT_EQ(recsim::ReadRecords().size(), 1u);
}

TEST(ZnVideoAnalytics, ReleaseDropsAnswersStillDue) {
    // A callback that holds the plug-in's thread on the first answer, so the rest stay due.
    class Slow : public ZN_CMD_CALLBACK {
      public:
        int OnZnCmdCallback(ZN_CMD*) override {
            std::unique_lock lock(mutex);
            ++calls;
            entered.notify_all();
            release.wait(lock, [&] { return go; });
            return 1;
        }
        std::mutex mutex;
        std::condition_variable entered, release;
        int calls = 0;
        bool go = false;
    } slow;
    void* plugin = ZIZOZ_Init(&slow);
    OverlayCommand a(0, "a"), b(0, "b"), c(0, "c");
    ASSERT_EQ(ZIZOZ_Execute(plugin, &a.cmd), 1);
    {
        std::unique_lock lock(slow.mutex);
        // Waits until the first answer is inside the callback; otherwise the release could drop it
        // as well and calls would stay 0.
        ASSERT_TRUE(slow.entered.wait_for(lock, std::chrono::seconds(20), [&] { return slow.calls == 1; }));
    }
    ASSERT_EQ(ZIZOZ_Execute(plugin, &b.cmd), 1);
    ASSERT_EQ(ZIZOZ_Execute(plugin, &c.cmd), 1);
    // Runs on its own thread because ZIZOZ_Uninit blocks in the join until the callback is let go
    // below.
    std::thread releaser([&] { ZIZOZ_Uninit(plugin); });
    OverlayCommand probe(0, "probe");
    // A 0 shows that the handle has left the set and, as both happen under one lock, that the
    // queue has been emptied. Probes accepted before that are dropped with b and c.
    ASSERT_TRUE(recsim::testing::WaitUntil([&] { return ZIZOZ_Execute(plugin, &probe.cmd) == 0; }));
    {
        std::lock_guard lock(slow.mutex);
        slow.go = true;
    }
    slow.release.notify_all();
    releaser.join();
    std::lock_guard lock(slow.mutex);
    EXPECT_EQ(slow.calls, 1);
}

}  // namespace
