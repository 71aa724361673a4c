// The message loop across threads: posts keep each sender's order, cross-thread sends return the
// handler's result while the waiting sender serves sends to its own windows, and messages for a
// window that is gone fail without stopping the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

// Drives the window model end to end with real windows, on one thread and across several. The
// thread that creates a window runs its handlers, so a test that posts to its own window must pump
// with PumpUntil or PumpPending before it looks at the outcome, while a send has its result on
// return. Tests that use a second thread publish its window handle through an atomic and read
// plain shared variables only after the join. The later tests check what handlers, focus changes
// and an observer see, and in which order.
constexpr UINT kRecord = WM_USER + 1;
constexpr UINT kDouble = WM_USER + 2;
constexpr UINT kAskBack = WM_USER + 3;
constexpr UINT kStop = WM_USER + 4;

// The handlers are set in the constructor, before CreateEx, so they are in place for the window's
// first message. They run on the owning thread, which is also the one that reads `seen`, so the
// vector needs no lock.
class Recorder : public CWnd {
  public:
    std::vector<std::pair<int, int>> seen;  // sender, sequence
    bool stop = false;
    Recorder() {
        OnMessage(kRecord, [this](WPARAM w, LPARAM l) {
            seen.emplace_back(static_cast<int>(w), static_cast<int>(l));
            return 0;
        });
        OnMessage(kDouble, [](WPARAM w, LPARAM) { return static_cast<LRESULT>(w * 2); });
        OnMessage(kStop, [this](WPARAM, LPARAM) {
            stop = true;
            return 0;
        });
    }
};

TEST(MessageLoop, PostsFromFourThreadsKeepEachSendersOrder) {
    Recorder window;
    ASSERT_TRUE(window.CreateEx(WindowKind::Frame, L"recorder", 0, {}, nullptr, 0));
    constexpr int kPerSender = 2000;
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(window.PostMessage(kRecord, s, i));
        });
    // Pumping starts while the senders are still posting, so their messages can interleave. The
    // wait ends at 4 * 2000 = 8000 records.
    ASSERT_TRUE(PumpUntil([&] { return window.seen.size() == 4 * kPerSender; }));
    for (auto& t : senders) t.join();
    // next[s] is the sequence number due next from sender s. Any mix of senders passes, but a
    // lost, repeated or swapped message within one sender breaks the count.
    std::vector<int> next(4, 0);
    for (auto [sender, seq] : window.seen) {
        ASSERT_EQ(seq, next[sender]) << "sender " << sender;
        ++next[sender];
    }
}

TEST(MessageLoop, CrossThreadSendReturnsResultAndServesSendsBackToTheSender) {
    // The UI thread owns `host`; a worker owns `worker`. The worker's handler sends back to the host
    // while the host is blocked in its own send: the host must serve it or both would hang.
    Recorder host;
    ASSERT_TRUE(host.CreateEx(WindowKind::Frame, L"host", 0, {}, nullptr, 0));
    std::atomic<HWND> workerWindow{nullptr};
    std::thread worker([&] {
        CWnd w;
        // Runs on the worker's thread while the UI thread waits in its send of kAskBack. The inner
        // send needs the UI thread to run the host's kDouble handler before this one can return.
        w.OnMessage(kAskBack, [&](WPARAM v, LPARAM) { return SendMessage(host.m_hWnd, kDouble, v) + 1; });
        w.OnMessage(kStop, [&](WPARAM, LPARAM) {
            // Ends RunMessageLoop below, without which the join would never return.
            PostQuitMessage(0);
            return 0;
        });
        w.CreateEx(WindowKind::Frame, L"worker", 0, {}, nullptr, 0);
        // Stored only after CreateEx, so the UI thread's spin loop lets it go on only once there
        // is a window to send to.
        workerWindow = w.m_hWnd;
        RunMessageLoop();
    });
    while (!workerWindow.load()) std::this_thread::yield();
    bool ok = false;
    // 20 goes to the worker, the host doubles it to 40, and the worker adds 1, giving 41.
    EXPECT_EQ(SendMessage(workerWindow, kAskBack, 20, 0, &ok), 41);
    EXPECT_TRUE(ok);
    PostMessage(workerWindow, kStop);
    worker.join();
    // The worker thread has ended: a send to its window fails at once instead of blocking.
    ok = true;
    // A result of 0 could also come from a handler, so `ok` tells failure apart. It was set to
    // true first, so the false below must have been written by this send.
    EXPECT_EQ(SendMessage(workerWindow, kDouble, 1, 0, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(PostMessage(workerWindow, kRecord));

    // Windows a thread leaves behind end with it.
    HWND left = nullptr;
    std::thread([&] {
        CreateParams p;
        p.caption = L"left behind";
        left = CreateWindowModel(p);
    }).join();
    // The handle keeps its value after the thread ends; only the lookup by handle or caption
    // fails.
    ASSERT_NE(left, nullptr);
    EXPECT_FALSE(IsWindow(left));
    EXPECT_EQ(FindWindowByCaption(L"left behind"), nullptr);
}

// Has no WS_VISIBLE, so the dialog runs its modal loop without being shown.
const DialogTemplate kHiddenTemplate{9001, L"hidden", WS_POPUP, {0, 0, 10, 10}, {}};

TEST(MessageLoop, SendsBetweenUiThreadAndAWorkersHiddenModalDialog) {
    Recorder host;
    ASSERT_TRUE(host.CreateEx(WindowKind::Frame, L"host", 0, {}, nullptr, 0));
    std::atomic<HWND> dialogWindow{nullptr};
    intptr_t result = 0;
    // Starts as true, so the final false can only come from the WM_INITDIALOG handler.
    bool shown = true;
    std::thread worker([&] {
        CDialog dialog(kHiddenTemplate);
        dialog.OnMessage(kDouble, [&](WPARAM v, LPARAM) { return SendMessage(host.m_hWnd, kDouble, v) + 5; });
        // The first point at which the dialog can publish its handle, since DoModal does not
        // return until the dialog ends.
        dialog.OnMessage(WM_INITDIALOG, [&](WPARAM, LPARAM) {
            dialogWindow = dialog.m_hWnd;
            shown = dialog.IsWindowVisible();
            return 1;
        });
        dialog.OnMessage(kStop, [&](WPARAM, LPARAM) {
            dialog.EndDialog(77);
            return 0;
        });
        result = dialog.DoModal();
    });
    while (!dialogWindow.load()) std::this_thread::yield();
    // The host doubles 4 to 8 and the dialog adds 5, giving 13. This needs the modal loop to take
    // sends from another thread.
    EXPECT_EQ(SendMessage(dialogWindow, kDouble, 4), 13);
    EXPECT_EQ(FindWindowByCaption(L"hidden"), dialogWindow.load());
    PostMessage(dialogWindow, kStop);
    worker.join();
    EXPECT_EQ(result, 77);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(IsWindow(dialogWindow));
}

TEST(MessageLoop, PostToADestroyedWindowFailsAndTheQueueGoesOn) {
    Recorder keep, gone;
    ASSERT_TRUE(keep.CreateEx(WindowKind::Frame, L"keep", 0, {}, nullptr, 0));
    ASSERT_TRUE(gone.CreateEx(WindowKind::Frame, L"gone", 0, {}, nullptr, 0));
    // Kept aside because DestroyWindow clears m_hWnd.
    HWND goneHandle = gone.m_hWnd;
    ASSERT_TRUE(PostMessage(goneHandle, kRecord, 0, 1));  // queued, then its window goes away
    ASSERT_TRUE(gone.DestroyWindow());
    EXPECT_EQ(gone.m_hWnd, nullptr);
    EXPECT_FALSE(PostMessage(goneHandle, kRecord, 0, 2));
    bool ok = true;
    EXPECT_EQ(SendMessage(goneHandle, kDouble, 3, 0, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(PostCall(goneHandle, [] {}));
    // Posted after the message for the destroyed window, so its arrival shows that the loop got
    // past that one. `gone.seen` must still be empty then.
    ASSERT_TRUE(keep.PostMessage(kRecord, 1, 1));
    ASSERT_TRUE(PumpUntil([&] { return !keep.seen.empty(); }));
    EXPECT_TRUE(gone.seen.empty());
}

TEST(MessageLoop, OutsideComponentsDeliverTheirEventsOnTheUiThread) {
    Recorder window;
    ASSERT_TRUE(window.CreateEx(WindowKind::Frame, L"events", 0, {}, nullptr, 0));
    const auto uiThread = std::this_thread::get_id();
    std::atomic<int> calls{0};
    bool onUiThread = true;
    std::thread component([&] {
        for (int i = 0; i < 3; ++i)
            PostCall(window.m_hWnd, [&] {
                onUiThread = onUiThread && std::this_thread::get_id() == uiThread;
                ++calls;
            });
    });
    // Joined before any pumping, so the calls run after the thread that posted them has ended.
    component.join();
    ASSERT_TRUE(PumpUntil([&] { return calls.load() == 3; }));
    EXPECT_TRUE(onUiThread);
}

TEST(MessageLoop, PostDispatchHookSeesEachMessageWithItsResult) {
    Recorder window;
    ASSERT_TRUE(window.CreateEx(WindowKind::Frame, L"hooked", 0, {}, nullptr, 0));
    std::vector<CWPRETSTRUCT> seen;
    // Records only kDouble, so other messages passing through the hook do not disturb the count.
    const int hook = AddCallWndProcRetHook([&](const CWPRETSTRUCT& r) {
        if (r.message == kDouble) seen.push_back(r);
    });
    window.SendMessage(kDouble, 21);
    window.PostMessage(kDouble, 5);
    PumpPending();
    RemoveCallWndProcRetHook(hook);
    // Sent after the hook is removed; the size must stay at 2, one sent message (21 gives 42) and
    // one posted (5 gives 10).
    window.SendMessage(kDouble, 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].lResult, 42);
    EXPECT_EQ(seen[0].hwnd, window.m_hWnd);
    EXPECT_EQ(seen[1].lResult, 10);
}

TEST(Windows, RegisteredMessagesAreStablePerNameAndDistinct) {
    const UINT a = RegisterWindowMessage(L"ZN_Server_WM_ACCEPT_1.0.0.0_x");
    const UINT b = RegisterWindowMessage(L"ZN_WM_ALLOW_ACCEPT_1.0.0.0_x");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_NE(a, b);
    // Asked again after another name was registered, so the number must belong to the name and not
    // to the order of calls.
    EXPECT_EQ(RegisterWindowMessage(L"ZN_Server_WM_ACCEPT_1.0.0.0_x"), a);
    EXPECT_EQ(RegisterWindowMessage(L""), 0u);
}

TEST(Windows, PositionChangingHandlerMayKeepAWindowHidden) {
    CWnd window;
    bool refuse = true;
    int showMessages = 0;
    window.OnMessage(WM_WINDOWPOSCHANGING, [&](WPARAM, LPARAM l) {
        // lParam points to the WINDOWPOS of the pending change, and the handler edits it in place.
        // Clearing the flag cancels the showing even though the window is created with WS_VISIBLE,
        // and no WM_SHOWWINDOW follows.
        if (refuse) reinterpret_cast<WINDOWPOS*>(l)->flags &= ~SWP_SHOWWINDOW;
        return 0;
    });
    window.OnMessage(WM_SHOWWINDOW, [&](WPARAM, LPARAM) { return ++showMessages, 0; });
    ASSERT_TRUE(window.CreateEx(WindowKind::Frame, L"shy", WS_VISIBLE, {0, 0, 50, 40}, nullptr, 0));
    EXPECT_FALSE(window.IsWindowVisible());
    EXPECT_EQ(showMessages, 0);
    refuse = false;
    window.ShowWindow(SW_SHOW);
    EXPECT_TRUE(window.IsWindowVisible());
    EXPECT_EQ(showMessages, 1);
    window.MoveWindow({5, 6, 25, 16});
    EXPECT_EQ(window.GetWindowRect(), (RECT{5, 6, 25, 16}));
    // The rectangle holds edges, not a size: 25 - 5 = 20 wide and 16 - 6 = 10 high, with the
    // client area starting at its own origin.
    EXPECT_EQ(window.GetClientRect(), (RECT{0, 0, 20, 10}));
}

TEST(Windows, FocusNotificationsNameTheOtherWindow) {
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(WindowKind::Frame, L"focus", WS_VISIBLE, {}, nullptr, 0));
    CEdit a, b;
    ASSERT_TRUE(a.Create(WS_VISIBLE, {}, &parent, 10));
    ASSERT_TRUE(b.Create(WS_VISIBLE, {}, &parent, 11));
    std::vector<std::pair<UINT, UINT>> commands;  // id, code
    parent.OnMessage(WM_COMMAND,
                     [&](WPARAM w, LPARAM) { return commands.emplace_back(LoWord(w), HiWord(w)), 0; });
    HWND killedFor = nullptr;
    a.OnMessage(WM_KILLFOCUS, [&](WPARAM w, LPARAM l) {
        // For WM_KILLFOCUS, wParam carries the window that gains the focus.
        killedFor = reinterpret_cast<HWND>(w);
        return a.DefWindowProc(WM_KILLFOCUS, w, l);
    });
    a.SetFocus();
    b.SetFocus();
    EXPECT_EQ(GetFocus(), b.m_hWnd);
    EXPECT_EQ(killedFor, b.m_hWnd);
    // The old control reports its loss before the new one reports its gain.
    const std::vector<std::pair<UINT, UINT>> expected{
        {10, EN_SETFOCUS}, {10, EN_KILLFOCUS}, {11, EN_SETFOCUS}};
    EXPECT_EQ(commands, expected);
    // The focus is not handed back to `a` when the focused window goes.
    b.DestroyWindow();
    EXPECT_EQ(GetFocus(), nullptr);
}

// Puts all callbacks into one list, so the order between different kinds of event can be compared.
// Changes other than text and visibility are dropped.
class RecordingObserver : public WindowObserver {
  public:
    std::vector<std::pair<HWND, std::string>> events;
    void WindowCreated(HWND h) override { events.emplace_back(h, "created"); }
    void WindowDestroyed(HWND h) override { events.emplace_back(h, "destroyed"); }
    void WindowChanged(HWND h, WindowChange change) override {
        if (change == WindowChange::Text) events.emplace_back(h, "text");
        if (change == WindowChange::Visibility) events.emplace_back(h, "visibility");
    }
};

TEST(Windows, ObserverFollowsCreationChangesAndDestruction) {
    RecordingObserver observer;
    SetWindowObserver(&observer);
    CWnd frame;
    ASSERT_TRUE(frame.CreateEx(WindowKind::Frame, L"watched", WS_VISIBLE, {}, nullptr, 0));
    CEdit edit;
    ASSERT_TRUE(edit.Create(0, {}, &frame, 3));
    edit.SetWindowText(L"x");
    // Saved before destruction, because the expected list needs the handles afterwards.
    const HWND f = frame.m_hWnd, e = edit.m_hWnd;
    frame.DestroyWindow();
    // The observer is a local object, so it is unregistered before it goes out of scope.
    SetWindowObserver(nullptr);
    // The edit is created without WS_VISIBLE and so has no visibility event. The child's
    // destruction is reported before its parent's.
    const std::vector<std::pair<HWND, std::string>> expected{
        {f, "created"}, {f, "visibility"}, {e, "created"}, {e, "text"}, {e, "destroyed"}, {f, "destroyed"}};
    EXPECT_EQ(observer.events, expected);
}

}  // namespace
}  // namespace platform::ui
