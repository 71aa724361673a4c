// Windows, the per-thread queues and CWnd. Each thread that touches the model gets one queue with an
// eventfd: posts and sends from other threads append under the queue's lock and wake the owner only
// when it sleeps; the owner takes posts in batches and looks again briefly before it sleeps, so a
// stream of posts passes without a system call. Timers live in the owner's queue and are measured on
// the process clock; moving or replacing the clock wakes every queue.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/base/clock.h"
#include "platform/ui/metrics.h"
#include "platform/ui/model.h"
#include "platform/ui/view.h"

namespace platform::ui {
namespace detail {

// One send from another thread, shared by the waiting sender and the receiving queue. `result`,
// `ok` and `done` are written and read under the sender's mutex, and the first two mean something
// only once `done` is true. `sender` keeps that queue and its eventfd alive even if the sender has
// given up waiting and its thread has ended.
struct PendingSend {
    MSG msg;
    LRESULT result = 0;
    bool done = false;
    bool ok = false;
    std::shared_ptr<ThreadQueue> sender;
};

// A timer is due once `elapse` milliseconds have passed since `setAt`, both on the `ClockTick`
// scale. `seq` grows with each call that sets a timer and decides between timers that are equally
// late: the one set earlier goes first.
struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    uint32_t elapse = 0;
    uint32_t setAt = 0;
    uint64_t seq = 0;
};

constexpr int kSpinsBeforeSleep = 64;

// Posted messages in fixed chunks that go back and forth between the senders' side and the owner's
// side: once a stream is under way no message costs an allocation.
class PostQueue {
  public:
    static constexpr size_t kChunk = 256;
    struct Chunk {
        MSG items[kChunk];
        size_t count = 0;
    };
    // The senders' side, under the queue's lock.
    void Push(const MSG& msg) {
        // A chunk enters the list only when a message is about to go into it, so no listed chunk
        // is empty and only the last can be part full. 300 posts make one chunk of 256 and one of
        // 44. Spare chunks arrive here with their count already back at 0.
        if (chunks_.empty() || chunks_.back()->count == kChunk) {
            if (spare_.empty()) {
                chunks_.push_back(std::make_unique<Chunk>());
            } else {
                chunks_.push_back(std::move(spare_.back()));
                spare_.pop_back();
            }
        }
        Chunk& last = *chunks_.back();
        last.items[last.count++] = msg;
    }
    // Tells something about the senders' side only. On the owner's side the used chunks stay
    // listed until the next `MoveTo`, so there `HasNext` is the question to ask.
    bool Empty() const { return chunks_.empty(); }
    // Under the queue's lock: hands every posted message to the owner's batch, and takes back the
    // batch's used chunks for reuse.
    void MoveTo(PostQueue& batch) {
        for (auto& chunk : batch.chunks_) {
            chunk->count = 0;
            // At most 16 chunks are kept, room for 16 * 256 = 4096 messages; what a larger burst
            // leaves over is freed here when the old pointers are cleared.
            if (spare_.size() < 16) spare_.push_back(std::move(chunk));
        }
        batch.chunks_.clear();
        batch.chunks_.swap(chunks_);
        batch.front_ = 0;
        batch.at_ = 0;
    }
    // The owner's side.
    bool HasNext() const { return front_ < chunks_.size() && at_ < chunks_[front_]->count; }
    // Requires `HasNext()`. The reference points into a chunk that a later `MoveTo` may reuse, so
    // the caller copies the message out first.
    const MSG& Next() const { return chunks_[front_]->items[at_]; }
    void Pop() {
        // With chunks of 256 and 44, the 256th pop moves to chunk 1 at position 0, and the 300th
        // moves `front_` to 2, past the end, which is what makes `HasNext` false.
        if (++at_ == chunks_[front_]->count) {
            ++front_;
            at_ = 0;
        }
    }
    void Clear() {
        chunks_.clear();
        spare_.clear();
        front_ = at_ = 0;
    }

  private:
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<std::unique_ptr<Chunk>> spare_;
    size_t front_ = 0, at_ = 0;
};

// A message that carries a call to run on the queue's thread.
constexpr UINT kCallMessage = 0x7FF0;
// Asks a window's own thread to destroy it.
constexpr UINT kDestroyMessage = 0x7FF1;

// Everything one thread needs to receive messages. `mutex` guards what other threads reach:
// `posted`, `sends`, `calls`, `nextCall`, `sleeping` and `dead`, and also `quit` with its code.
// The members marked as the owner's are used without it, so they must not be touched from another
// thread.
struct ThreadQueue {
    uint32_t uiId = 0;
    std::thread::id thread;
    int wakeFd = -1;
    std::mutex mutex;
    PostQueue posted;
    // Owner thread only: posts moved out of `posted` in one go, so the owner takes a stream of posts
    // without the lock that the senders use.
    PostQueue taken;
    // Clock reading made when the current batch was taken; each message of the batch is delivered
    // with this time.
    uint32_t takenTime = 0;
    // Owner thread only: the last dispatch target and its pre-translation chain, valid while the
    // model's generation is unchanged.
    HWND cachedHwnd = nullptr;
    // Compared with the model's generation before the cache is used. The model starts at 1, so the
    // initial 0 matches no real state.
    uint64_t cachedGeneration = 0;
    CWnd* cachedObject = nullptr;
    std::shared_ptr<WindowData> cachedData;
    CWnd* cachedChain[32] = {};
    int cachedCount = 0;
    std::deque<std::shared_ptr<PendingSend>> sends;
    // Lets the owner find out without the lock whether sends are waiting. It is changed only under
    // `mutex`, together with the list it describes, so the two agree whenever the lock is free.
    std::atomic<bool> hasSends{false};
    // Functions waiting for their `kCallMessage`, keyed by the number that the message carries in
    // `wParam`. A function cannot travel inside a `MSG`, so only its key does.
    std::map<uint64_t, std::function<void()>> calls;
    uint64_t nextCall = 1;
    // True from the owner's last look at its queue until it wakes or a sender clears it. The
    // sender that clears it must also call `Wake`; later posters then see false and skip the
    // system call.
    bool sleeping = false;
    // Set once, when the thread ends. Posts, sends and calls test it under the lock, so nothing is
    // added to a queue that will not be read again.
    bool dead = false;
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;  // owner thread only
    uint64_t timerSeq = 0;
    HWND focus = nullptr;                     // owner thread only
    uint64_t destroyed = 0;                   // owner thread only: windows destroyed on this thread
    std::map<int, CallWndProcRetHook> hooks;  // owner thread only
    int nextHook = 1;

    // Non-blocking, so that `Drain` returns at once when no wake is pending. Wakes add up in the
    // eventfd's counter and a single read resets it, so several wakes cost the owner one pass.
    ThreadQueue() { wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~ThreadQueue() {
        if (wakeFd >= 0) close(wakeFd);
    }
    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
    }
    void Drain() {
        uint64_t value;
        [[maybe_unused]] ssize_t n = read(wakeFd, &value, sizeof value);
    }
};

// The calling thread's queue without the cost of the owning holder's thread-local wrapper: a plain
// pointer in the thread's static block.
thread_local ThreadQueue* t_queue __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

// The state shared by all threads. `lock` guards the windows, the top-level list and the handle
// counter; `queuesLock` guards the queue registry, its counter and the clock listener. The
// observer and the generation are atomic and can be read without either.
struct Model {
    ModelMutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<WindowData>> windows;
    std::vector<HWND> topLevel;  // creation order, for lookup by caption
    uintptr_t nextHandle = 0x100;
    std::mutex queuesLock;
    // Weak, so that the registry does not keep the queue of an ended thread alive. Numbering
    // starts at 1, which leaves 0 free to mean that there is no such thread.
    std::map<uint32_t, std::weak_ptr<ThreadQueue>> queues;
    uint32_t nextQueue = 1;
    std::atomic<WindowObserver*> observer{nullptr};
    // Bumped under the lock whenever a window appears or goes, changes its object or its style, so
    // that a thread's cached view of a window is known to be current.
    std::atomic<uint64_t> generation{1};
    int clockListener = 0;
};

Model& TheModel() {
    static Model* model = new Model;  // lives to the end of the process: threads may still post late
    return *model;
}

// Hands the answer back and wakes the sender. The wake does not depend on `sleeping`, because a
// thread waiting in `SendAndWait` polls its eventfd without setting that flag. Setting `done`
// under the sender's lock keeps it from reading a half-written result.
void CompleteSend(const std::shared_ptr<PendingSend>& send, LRESULT result, bool ok) {
    const auto& sender = send->sender;
    std::lock_guard<std::mutex> guard(sender->mutex);
    send->result = result;
    send->ok = ok;
    send->done = true;
    sender->Wake();
}

// Ends a thread's queue with the thread: sends waiting for it fail instead of blocking for ever.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue) return;
        std::deque<std::shared_ptr<PendingSend>> sends;
        {
            // Marking the queue dead and taking its sends happen in one locked step. A send that
            // got in before is in `sends` and is failed below; one that comes later sees `dead`
            // and fails by itself.
            std::lock_guard<std::mutex> guard(queue->mutex);
            queue->dead = true;
            sends.swap(queue->sends);
            queue->posted.Clear();
            queue->taken.Clear();
            queue->cachedData.reset();
            queue->calls.clear();
        }
        // Runs after this queue's lock is released, since `CompleteSend` locks the sender's queue.
        // Two ending threads that held their own lock while waiting for the other's would block
        // each other.
        for (auto& send : sends) CompleteSend(send, 0, false);
        ForgetWindowsOf(queue.get());
        std::lock_guard<std::mutex> guard(TheModel().queuesLock);
        TheModel().queues.erase(queue->uiId);
        t_queue = nullptr;
    }

    // Windows that the ending thread left behind go with it. No message runs for them (their
    // thread is gone); their handles simply stop being windows.
    static void ForgetWindowsOf(ThreadQueue* dying) {
        Model& m = TheModel();
        std::lock_guard<ModelMutex> guard(m.lock);
        // Handles are collected first and erased in a last pass. While links are being removed
        // every dying window is still in the map, so `at` finds it, and a parent that is dying too
        // is simply edited before it goes.
        std::vector<uintptr_t> gone;
        for (auto& [handle, data] : m.windows)
            if (data->queue.get() == dying) gone.push_back(handle);
        for (uintptr_t handle : gone) {
            auto& data = m.windows.at(handle);
            if (data->parent) {
                auto parent = m.windows.find(reinterpret_cast<uintptr_t>(data->parent));
                // The parent may belong to a thread that lives on, and its child list must not
                // keep a handle that no longer names a window.
                if (parent != m.windows.end()) std::erase(parent->second->children, data->handle);
            } else {
                std::erase(m.topLevel, data->handle);
            }
        }
        for (uintptr_t handle : gone) m.windows.erase(handle);
        if (!gone.empty()) m.generation.fetch_add(1);
    }
};

// Makes each sleeping thread work out its timer wait again after the clock has changed. Strong
// references are gathered under the lock and woken after it, so a queue whose thread ends
// meanwhile stays valid until its wake is written.
void WakeAllQueues() {
    std::vector<std::shared_ptr<ThreadQueue>> all;
    {
        std::lock_guard<std::mutex> guard(TheModel().queuesLock);
        for (auto& [id, weak] : TheModel().queues)
            if (auto q = weak.lock()) all.push_back(q);
    }
    for (auto& q : all) q->Wake();
}

}  // namespace

// Creates the calling thread's queue on first use, registers it under a new number and sets
// `t_queue`. The thread-local holder owns it, and its destructor closes the queue down when the
// thread ends. The reference returned stays valid as long as the holder does.
std::shared_ptr<ThreadQueue>& CurrentQueue() {
    thread_local QueueHolder holder;
    if (!holder.queue) {
        auto q = std::make_shared<ThreadQueue>();
        q->thread = std::this_thread::get_id();
        Model& m = TheModel();
        std::lock_guard<std::mutex> guard(m.queuesLock);
        q->uiId = m.nextQueue++;
        m.queues[q->uiId] = q;
        // The first queue of the process registers the wake-up for clock changes; 0 stands for not
        // registered yet. `queuesLock` is held, so two threads starting together cannot both
        // register.
        if (m.clockListener == 0) m.clockListener = AddClockListener(WakeAllQueues);
        holder.queue = std::move(q);
        t_queue = holder.queue.get();
    }
    return holder.queue;
}

namespace {
ThreadQueue& Here() { return t_queue ? *t_queue : *CurrentQueue(); }
}  // namespace

ModelMutex& ModelLock() { return TheModel().lock; }

// Takes the model lock shared and returns a reference that keeps the record alive after the window
// leaves the model. A caller may therefore hold the record of a window that is already gone. Must
// not be called with the model lock held exclusively.
std::shared_ptr<WindowData> Lookup(HWND hwnd) {
    if (!hwnd) return nullptr;
    std::shared_lock<ModelMutex> guard(TheModel().lock);
    auto it = TheModel().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == TheModel().windows.end() ? nullptr : it->second;
}

bool OnOwnerThread(const WindowData& data) { return data.queue->thread == std::this_thread::get_id(); }

// The functions here call this after letting go of the model lock, so an observer can ask the
// model about the window without blocking itself.
void NotifyObserverChanged(HWND hwnd, WindowChange change) {
    if (WindowObserver* o = TheModel().observer.load()) o->WindowChanged(hwnd, change);
}

namespace {

// What a message for a window is handed to: the window's object, or (for a plain window) its record,
// kept alive while its built-in behaviour runs. An object lives as long as its window on this thread.
struct Target {
    CWnd* object = nullptr;
    std::shared_ptr<WindowData> data;
    bool Found() const { return object || data; }
};

Target ResolveLocked(HWND hwnd) {
    Target t;
    auto& windows = TheModel().windows;
    auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it != windows.end()) {
        t.object = it->second->object;
        // The record is held only for a window without an object. With an object, the object's own
        // procedure looks the record up again when it needs the built-in behaviour.
        if (!t.object) t.data = it->second;
    }
    return t;
}

// Runs a window procedure on the current thread and then the thread's hooks.
LRESULT CallResolved(const Target& target, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result;
    // Tested before the object gets a look, so a message handler cannot intercept a destroy
    // request from another thread. This already runs on the owner thread, so `DestroyWindow` does
    // the work itself instead of sending again.
    if (message == kDestroyMessage) {
        result = DestroyWindow(hwnd) ? 1 : 0;
    } else if (target.object) {
        result = target.object->WindowProc(message, wParam, lParam);
    } else {
        bool handled = false;
        result = ControlProc(*target.data, message, wParam, lParam, &handled);
    }
    ThreadQueue& queue = Here();
    if (!queue.hooks.empty()) {
        const CWPRETSTRUCT record{result, lParam, wParam, message, hwnd};
        // The copy also means that a hook removed by another one during this round still runs
        // once. Hooks run in the order they were added, as their ids grow.
        auto hooks = queue.hooks;  // a hook may remove itself
        for (auto& [id, hook] : hooks) hook(record);
    }
    return result;
}

// Looks the target up under the shared lock and runs it after the lock is released, because
// procedures change the model and send messages of their own. `ok` tells a window that answered 0
// from a handle that is no window.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool* ok = nullptr) {
    Target target;
    {
        std::shared_lock<ModelMutex> guard(TheModel().lock);
        target = ResolveLocked(hwnd);
    }
    if (ok) *ok = target.Found();
    return target.Found() ? CallResolved(target, hwnd, message, wParam, lParam) : 0;
}

// The objects from a window up to its top-level window, for pre-translation. Under the model lock.
int PreTranslateChainLocked(HWND hwnd, CWnd** chain, int capacity) {
    int count = 0;
    auto& windows = TheModel().windows;
    for (HWND h = hwnd; h && count < capacity;) {
        auto it = windows.find(reinterpret_cast<uintptr_t>(h));
        if (it == windows.end()) break;
        if (it->second->object) chain[count++] = it->second->object;
        // The walk ends at the first window without `WS_CHILD`, even if that window has a parent.
        // For an edit in a dialog the chain is edit, dialog, and the dialog's parent is not asked.
        // Windows without an object are passed through but not listed.
        if (!(it->second->style & WS_CHILD)) break;
        h = it->second->parent;
    }
    return count;
}

// Runs every send that waits for this thread. True when one ran.
bool ServeSends(const std::shared_ptr<ThreadQueue>& queue) {
    bool any = false;
    for (;;) {
        std::shared_ptr<PendingSend> send;
        {
            std::lock_guard<std::mutex> guard(queue->mutex);
            if (queue->sends.empty()) {
                queue->hasSends.store(false, std::memory_order_relaxed);
                return any;
            }
            send = queue->sends.front();
            queue->sends.pop_front();
        }
        any = true;
        bool ok = false;
        const LRESULT result =
            CallWindow(send->msg.hwnd, send->msg.message, send->msg.wParam, send->msg.lParam, &ok);
        CompleteSend(send, result, ok);
    }
}

// The timer due first, if any is due; its next period starts now.
bool TakeDueTimer(ThreadQueue& queue, MSG& msg, bool remove) {
    if (queue.timers.empty()) return false;
    const uint32_t now = ClockTick();
    Timer* best = nullptr;
    int64_t bestLate = 0;
    for (Timer& t : queue.timers) {
        // Unsigned subtraction stays right when the 32-bit tick wraps: set at 0xFFFFFFF0 and read
        // at 0x10, the result is 0x20, so 32 ms have passed.
        const uint32_t passed = now - t.setAt;
        if (passed < t.elapse) continue;
        const int64_t late = static_cast<int64_t>(passed) - t.elapse;
        if (!best || late > bestLate || (late == bestLate && t.seq < best->seq)) {
            best = &t;
            bestLate = late;
        }
    }
    if (!best) return false;
    msg = MSG{best->hwnd, WM_TIMER, best->id, 0, now};
    // Missed periods are not made up for. A 100 ms timer set at 0 and first seen at 350 gives one
    // message and is next due at 450. When the caller only peeks, the timer is left as it is and
    // stays due.
    if (remove) best->setAt = now;
    return true;
}

// The timeout for `poll`: -1 waits without limit when there is no timer, 0 means one is due
// already. Longer waits are cut to 60000 ms, after which the fetch loop looks again and computes
// the rest.
int MillisecondsToNextTimer(const ThreadQueue& queue) {
    if (queue.timers.empty()) return -1;
    const uint32_t now = ClockTick();
    uint32_t best = UINT32_MAX;
    for (const Timer& t : queue.timers) {
        const uint32_t passed = now - t.setAt;
        best = std::min(best, passed >= t.elapse ? 0u : t.elapse - passed);
    }
    return static_cast<int>(std::min<uint32_t>(best, 60000));
}

// One message for the calling thread: posted ones first, then WM_QUIT, then due timers. Sends are
// served as they come. Before sleeping the thread looks again a few times, so a stream of posts from
// another thread is taken without a wake-up through the kernel.
bool FetchMessage(MSG& msg, bool block, bool remove) {
    auto& queue = CurrentQueue();
    int spins = 0;
    for (;;) {
        if (queue->hasSends.load(std::memory_order_acquire)) ServeSends(queue);
        if (queue->taken.HasNext()) {
            msg = queue->taken.Next();
            // Replaces any time given at posting, so a posted message carries the moment its batch
            // was taken.
            msg.time = queue->takenTime;
            if (remove) queue->taken.Pop();
            return true;
        }
        int timeout;
        {
            std::unique_lock<std::mutex> lock(queue->mutex);
            // A send may have arrived since the flag was read. It goes before posted messages, so
            // the loop starts over; `hasSends` was set in the same locked step as the list and is
            // seen true there.
            if (!queue->sends.empty()) continue;
            if (!queue->posted.Empty()) {
                queue->posted.MoveTo(queue->taken);
                lock.unlock();
                queue->takenTime = ClockTick();  // one reading of the clock for the whole batch
                continue;
            }
            // Reached only when nothing posted is left, so messages posted before the quit are
            // still delivered. A peek leaves the flag set and the next fetch finds it again.
            if (queue->quit) {
                msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, 0};
                if (remove) queue->quit = false;
                return true;
            }
        }
        if (TakeDueTimer(*queue, msg, remove)) return true;
        if (!block) return false;
        if (spins < kSpinsBeforeSleep) {
            ++spins;
            std::this_thread::yield();
            continue;
        }
        timeout = MillisecondsToNextTimer(*queue);
        {
            std::lock_guard<std::mutex> guard(queue->mutex);
            // The last look and the setting of `sleeping` share one locked step. A post that came
            // before is seen here; one that comes after sees the flag and writes to the eventfd,
            // which makes `poll` return at once. Apart, a message could arrive in between and wait
            // for the next wake.
            if (!queue->posted.Empty() || !queue->sends.empty() || queue->quit) continue;
            queue->sleeping = true;
        }
        pollfd fd{queue->wakeFd, POLLIN, 0};
        poll(&fd, 1, timeout);
        queue->Drain();
        std::lock_guard<std::mutex> guard(queue->mutex);
        queue->sleeping = false;
        spins = 0;
    }
}

// The first poster to find the owner asleep clears the flag and does the waking. Three quick posts
// to a sleeping thread thus cost one write, not three. The write comes after the unlock, so the
// owner does not wake into a held lock.
bool PostTo(const std::shared_ptr<ThreadQueue>& queue, const MSG& msg) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(queue->mutex);
        if (queue->dead) return false;
        queue->posted.Push(msg);
        wake = queue->sleeping;
        queue->sleeping = false;
    }
    if (wake) queue->Wake();
    return true;
}

// Works on the calling thread's timers, which are the window's own because `DestroyWindow` gets
// this far only on the owner thread.
void RemoveTimersOf(HWND hwnd) {
    auto& timers = CurrentQueue()->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
}

}  // namespace
}  // namespace detail

using namespace detail;

// ---- windows ----

namespace {
// A drop-down combo box shows its one line; the height it is given beyond that is its list's.
void KeepComboClosed(WindowKind kind, uint32_t style, RECT& r) {
    if (kind != WindowKind::ComboBox || (style & CBS_TYPEMASK) == CBS_SIMPLE) return;
    // A height below the closed height is kept; only the excess is cut.
    r.bottom = r.top + std::min(r.Height(), kComboBoxClosedHeight);
}
}  // namespace

// Builds the record, enters it in the model, then sends `WM_CREATE` and shows the window if asked.
// The calling thread becomes the owner, and the window's messages run there from now on. Returns
// null if the parent is gone or being destroyed, or if the window did not survive its own
// `WM_CREATE`.
HWND CreateWindowModel(const CreateParams& params) {
    view::StartViewIfAsked();  // one switch for every program: real windows only when asked
    auto data = std::make_shared<WindowData>();
    data->kind = params.kind;
    data->parent = params.parent;
    data->owner = params.parent ? nullptr : params.owner;
    data->id = params.id;
    data->caption = params.caption;
    // The window starts hidden even when `WS_VISIBLE` is asked for. `ShowWindow` sets the bit at
    // the end, so that `WM_SHOWWINDOW` and the visibility notice are sent, and only after
    // `WM_CREATE` has been handled.
    data->style = params.style & ~WS_VISIBLE;
    data->exStyle = params.exStyle;
    data->rect = params.rect;
    KeepComboClosed(params.kind, params.style, data->rect);
    data->queue = CurrentQueue();
    data->object = params.object;
    data->foreignProc = params.foreignProc;
    if (params.kind == WindowKind::ListView) data->ctl.listExStyle = 0;
    HWND hwnd;
    {
        Model& m = TheModel();
        std::lock_guard<ModelMutex> guard(m.lock);
        if (params.parent) {
            auto it = m.windows.find(reinterpret_cast<uintptr_t>(params.parent));
            // The parent is checked in the same locked step that adds the child. A parent already
            // marked as destroying takes no new children, which might otherwise miss the pass that
            // destroys them.
            if (it == m.windows.end() || it->second->destroying) return nullptr;
            it->second->children.push_back(reinterpret_cast<HWND>(m.nextHandle));
        } else {
            m.topLevel.push_back(reinterpret_cast<HWND>(m.nextHandle));
        }
        hwnd = reinterpret_cast<HWND>(m.nextHandle);
        // Handles count up in steps of 4 from 0x100 (0x100, 0x104, 0x108) and are not handed out
        // again, so an old handle does not come to name a newer window.
        m.nextHandle += 4;
        data->handle = hwnd;
        m.windows.emplace(reinterpret_cast<uintptr_t>(hwnd), data);
        m.generation.fetch_add(1);
    }
    // Set before `WM_CREATE`, so the object's handler can already use its own handle, for instance
    // to create children.
    if (params.object) params.object->m_hWnd = hwnd;
    if (WindowObserver* o = TheModel().observer.load()) o->WindowCreated(hwnd);
    SendMessage(hwnd, WM_CREATE, 0, 0);
    if (!IsWindow(hwnd)) return nullptr;
    if (params.style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

// Destroys a window on its owner thread, passing the request over when called from another. The
// order is focus loss, `WM_DESTROY`, the children, `WM_NCDESTROY`, timers, removal from the model,
// and last the object's `PostNcDestroy`. The window can still be looked up while its messages run.
bool DestroyWindow(HWND hwnd) {
    auto data = Lookup(hwnd);
    if (!data) return false;
    if (!OnOwnerThread(*data)) return SendMessage(hwnd, kDestroyMessage) != 0;
    {
        std::lock_guard<ModelMutex> guard(ModelLock());
        // A handler that calls `DestroyWindow` on the same window during the teardown gets false
        // here instead of starting a second one.
        if (data->destroying) return false;
        data->destroying = true;
    }
    auto& queue = CurrentQueue();
    // `ProcessMessage` compares this count before and after pre-translation to learn whether its
    // target may be gone.
    ++queue->destroyed;
    if (queue->focus && (queue->focus == hwnd || IsChild(hwnd, queue->focus))) {
        HWND lost = queue->focus;
        queue->focus = nullptr;
        SendMessage(lost, WM_KILLFOCUS, 0, 0);
    }
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    // `GetChildren` returns a copy, which is needed because each child removes itself from the
    // parent's list while the loop runs.
    for (HWND child : GetChildren(hwnd)) DestroyWindow(child);
    SendMessage(hwnd, WM_NCDESTROY, 0, 0);
    RemoveTimersOf(hwnd);
    CWnd* object;
    {
        Model& m = TheModel();
        std::lock_guard<ModelMutex> guard(m.lock);
        if (data->parent) {
            auto it = m.windows.find(reinterpret_cast<uintptr_t>(data->parent));
            if (it != m.windows.end()) std::erase(it->second->children, hwnd);
        } else {
            std::erase(m.topLevel, hwnd);
        }
        m.windows.erase(reinterpret_cast<uintptr_t>(hwnd));
        m.generation.fetch_add(1);
        // The object is detached from the record under the lock and called after it.
        // `PostNcDestroy` comes last, as an object may delete itself there; nothing below touches
        // it again.
        object = data->object;
        data->object = nullptr;
    }
    if (WindowObserver* o = TheModel().observer.load()) o->WindowDestroyed(hwnd);
    if (object) {
        object->m_hWnd = nullptr;
        object->PostNcDestroy();
    }
    return true;
}

bool IsWindow(HWND hwnd) { return Lookup(hwnd) != nullptr; }

WindowKind GetWindowKind(HWND hwnd) {
    auto d = Lookup(hwnd);
    return d ? d->kind : WindowKind::Frame;
}

HWND GetParent(HWND hwnd) {
    auto d = Lookup(hwnd);
    if (!d) return nullptr;
    std::lock_guard<ModelMutex> guard(ModelLock());
    return d->parent;
}

// The record may still name an owner that has been destroyed, so the handle is checked before it
// is returned. The check comes after the inner block because `IsWindow` takes the model lock
// itself.
HWND GetOwner(HWND hwnd) {
    auto d = Lookup(hwnd);
    if (!d) return nullptr;
    HWND owner;
    {
        std::lock_guard<ModelMutex> guard(ModelLock());
        owner = d->owner;
    }
    return IsWindow(owner) ? owner : nullptr;
}

HWND SetParent(HWND hwnd, HWND parent) {
    auto d = Lookup(hwnd);
    auto p = Lookup(parent);
    // A window cannot go under itself or one of its descendants: the parent links would form a
    // ring, and loops such as the one in `IsChild` would not end.
    if (!d || !p || IsChild(hwnd, parent) || hwnd == parent) return nullptr;
    // The old parent's record is fetched before the lock is taken, as `GetParent` and `Lookup`
    // both lock the model. The test under the lock then confirms that it is still the parent
    // before either child list is changed.
    auto o = Lookup(GetParent(hwnd));
    std::lock_guard<ModelMutex> guard(ModelLock());
    HWND old = d->parent;
    if (!old || old == parent || !o || o->handle != old) return old;
    std::erase(o->children, hwnd);
    p->children.push_back(hwnd);
    d->parent = parent;
    return old;
}

std::vector<HWND> GetChildren(HWND hwnd) {
    auto d = Lookup(hwnd);
    if (!d) return {};
    std::lock_guard<ModelMutex> guard(ModelLock());
    return d->children;
}

// Searches direct children only, in list order, so the first of several children with the same id
// is the one found.
HWND GetDlgItem(HWND parent, UINT id) {
    for (HWND child : GetChildren(parent)) {
        auto d = Lookup(child);
        if (d && d->id == id) return child;
    }
    return nullptr;
}

UINT GetDlgCtrlID(HWND hwnd) {
    auto d = Lookup(hwnd);
    return d ? d->id : 0;
}

CWnd* FromHandle(HWND hwnd) {
    auto d = Lookup(hwnd);
    if (!d) return nullptr;
    std::lock_guard<ModelMutex> guard(ModelLock());
    return d->object;
}

std::wstring GetWindowText(HWND hwnd) {
    auto d = Lookup(hwnd);
    if (!d) return {};
    std::lock_guard<ModelMutex> guard(ModelLock());
    return d->caption;
}

bool SetWindowText(HWND hwnd, const std::wstring& text) {
    if (!IsWindow(hwnd)) return false;
    // The text is passed by pointer, also to another thread. That works because `SendMessage`
    // waits without a deadline, so `text` outlives the handling.
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != 0;
}

uint32_t GetStyle(HWND hwnd) {
    auto d = Lookup(hwnd);
    if (!d) return 0;
    std::lock_guard<ModelMutex> guard(ModelLock());
    return d->style;
}

uint32_t GetExStyle(HWND hwnd) {
    auto d = Lookup(hwnd);
    if (!d) return 0;
    std::lock_guard<ModelMutex> guard(ModelLock());
    return d->exStyle;
}

void ModifyStyle(HWND hwnd, uint32_t remove, uint32_t add) {
    auto d = Lookup(hwnd);
    if (!d) return;
    {
        std::lock_guard<ModelMutex> guard(ModelLock());
        // Bits are removed before others are added, so a bit named in both ends up set: style 5
        // with remove 4 and add 6 gives 1, then 7. The generation moves because pre-translation
        // chains depend on `WS_CHILD`.
        d->style = (d->style & ~remove) | add;
        TheModel().generation.fetch_add(1);
    }
    NotifyObserverChanged(hwnd, WindowChange::Style);
}

void ModifyStyleEx(HWND hwnd, uint32_t remove, uint32_t add) {
    auto d = Lookup(hwnd);
    if (!d) return;
    {
        std::lock_guard<ModelMutex> guard(ModelLock());
        d->exStyle = (d->exStyle & ~remove) | add;
    }
    NotifyObserverChanged(hwnd, WindowChange::Style);
}

// A window counts as visible only if it and each of its ancestors have `WS_VISIBLE`. A handle that
// is no window has style 0 and so ends the loop with false.
bool IsWindowVisible(HWND hwnd) {
    for (HWND h = hwnd; h; h = GetParent(h)) {
        if (!(GetStyle(h) & WS_VISIBLE)) return false;
    }
    return hwnd != nullptr && IsWindow(hwnd);
}

bool IsWindowEnabled(HWND hwnd) { return IsWindow(hwnd) && !(GetStyle(hwnd) & WS_DISABLED); }

bool EnableWindow(HWND hwnd, bool enable) {
    const bool wasDisabled = (GetStyle(hwnd) & WS_DISABLED) != 0;
    // True when the window is already in the state asked for: enabling one that is not disabled
    // compares false with false. Then no `WM_ENABLE` is sent and the focus stays put.
    if (wasDisabled == !enable) return wasDisabled;
    ModifyStyle(hwnd, enable ? WS_DISABLED : 0, enable ? 0 : WS_DISABLED);
    SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    if (!enable && GetFocus() == hwnd) SetFocus(nullptr);
    return wasDisabled;
}

bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    auto d = Lookup(hwnd);
    if (!d) return false;
    WINDOWPOS pos{hwnd, insertAfter, x, y, cx, cy, flags};
    // The handler gets a pointer to `pos` and may change it. The code below reads the position,
    // size and flags from `pos`, not from the parameters, so those changes take effect.
    SendMessage(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    bool moved = false, shown = false, hidden = false;
    {
        std::lock_guard<ModelMutex> guard(ModelLock());
        RECT r = d->rect;
        if (!(pos.flags & SWP_NOMOVE)) {
            // The right edge is worked out while `left` still has its old value, because the width
            // depends on both. For 10..110 moved to 50 it gives 150; with `left` set first, the
            // width would shrink to 60 and the edge stay at 110.
            r.right = pos.x + r.Width();
            r.bottom = pos.y + r.Height();
            r.left = pos.x;
            r.top = pos.y;
        }
        if (!(pos.flags & SWP_NOSIZE)) {
            r.right = r.left + pos.cx;
            r.bottom = r.top + pos.cy;
            KeepComboClosed(d->kind, d->style, r);
        }
        // Changes are noted under the lock and announced after it. A call that leaves the
        // rectangle as it was sends no `Rect` notice, though `WM_WINDOWPOSCHANGED` is sent either
        // way.
        moved = !(r == d->rect);
        d->rect = r;
        if ((pos.flags & SWP_SHOWWINDOW) && !(d->style & WS_VISIBLE)) {
            d->style |= WS_VISIBLE;
            shown = true;
        }
        if ((pos.flags & SWP_HIDEWINDOW) && (d->style & WS_VISIBLE)) {
            d->style &= ~WS_VISIBLE;
            hidden = true;
        }
    }
    if (moved) NotifyObserverChanged(hwnd, WindowChange::Rect);
    if (shown || hidden) {
        SendMessage(hwnd, WM_SHOWWINDOW, shown ? 1 : 0, 0);
        NotifyObserverChanged(hwnd, WindowChange::Visibility);
    }
    SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return true;
}

// Any command other than `SW_HIDE` shows the window. Returns whether it was visible before, going
// by its own style bit and not by its ancestors. Hiding also drops this thread's focus if the
// window or a descendant had it.
bool ShowWindow(HWND hwnd, int command) {
    const bool was = (GetStyle(hwnd) & WS_VISIBLE) != 0;
    const UINT flags =
        SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (command == SW_HIDE ? SWP_HIDEWINDOW : SWP_SHOWWINDOW);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags);
    if (command == SW_HIDE && GetFocus() && (GetFocus() == hwnd || IsChild(hwnd, GetFocus())))
        SetFocus(nullptr);
    return was;
}

bool MoveWindow(HWND hwnd, const RECT& rect) {
    return SetWindowPos(hwnd, nullptr, rect.left, rect.top, rect.Width(), rect.Height(), SWP_NOZORDER);
}

RECT GetWindowRect(HWND hwnd) {
    auto d = Lookup(hwnd);
    if (!d) return {};
    std::lock_guard<ModelMutex> guard(ModelLock());
    return d->rect;
}

RECT GetClientRect(HWND hwnd) {
    const RECT r = GetWindowRect(hwnd);
    return RECT{0, 0, r.Width(), r.Height()};
}

// The focus belongs to the calling thread's queue. The new value is stored before `WM_KILLFOCUS`
// goes out, so a handler that asks `GetFocus` gets the new window. Null clears the focus; a handle
// that is no window changes nothing.
HWND SetFocus(HWND hwnd) {
    auto& queue = CurrentQueue();
    HWND old = queue->focus;
    if (hwnd == old) return old;
    if (hwnd && !IsWindow(hwnd)) return nullptr;
    queue->focus = hwnd;
    if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The loser's handler may have moved the focus again; only announce what still holds.
    if (hwnd && queue->focus == hwnd) {
        SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
        NotifyObserverChanged(hwnd, WindowChange::Focus);
    }
    return old;
}

HWND GetFocus() {
    auto& queue = CurrentQueue();
    if (queue->focus && !IsWindow(queue->focus)) queue->focus = nullptr;
    return queue->focus;
}

bool IsChild(HWND parent, HWND hwnd) {
    if (!parent) return false;
    for (HWND h = GetParent(hwnd); h; h = GetParent(h))
        if (h == parent) return true;
    return false;
}

// Climbs to the first window without `WS_CHILD`, even if that one has a parent, or to the end of
// the parent links if there is none.
HWND GetTopLevel(HWND hwnd) {
    HWND top = IsWindow(hwnd) ? hwnd : nullptr;
    for (HWND h = hwnd; h; h = GetParent(h))
        if (!(GetStyle(h) & WS_CHILD))
            return h;
        else
            top = h;
    return top;
}

HWND FindWindowByCaption(const std::wstring& caption) {
    Model& m = TheModel();
    std::lock_guard<ModelMutex> guard(m.lock);
    for (HWND h : m.topLevel) {
        auto it = m.windows.find(reinterpret_cast<uintptr_t>(h));
        // With equal captions the window created first is found. Windows already being destroyed
        // are passed over although they are still listed.
        if (it != m.windows.end() && !it->second->destroying && it->second->caption == caption) return h;
    }
    return nullptr;
}

UINT RegisterWindowMessage(const std::wstring& name) {
    // The number follows from the name alone (FNV-1a), so every process agrees without a shared table;
    // names that meet on one number within a process move on to the next free one.
    static std::mutex lock;
    static std::map<std::wstring, UINT> byName;
    static std::set<UINT> taken;
    if (name.empty()) return 0;
    std::lock_guard<std::mutex> guard(lock);
    auto it = byName.find(name);
    if (it != byName.end()) return it->second;
    uint32_t hash = 2166136261u;
    for (wchar_t c : name) {
        hash ^= static_cast<uint32_t>(c);
        hash *= 16777619u;
    }
    UINT number = kFirstRegisteredMessage + hash % 0x3FFF;
    // The probe wraps within the range: from the last offset, 0x3FFE, the next is 0x3FFF % 0x3FFF
    // = 0, the first number again. Only names that collide depend on the order in which they were
    // registered.
    while (taken.count(number))
        number = kFirstRegisteredMessage + (number - kFirstRegisteredMessage + 1) % 0x3FFF;
    taken.insert(number);
    byName.emplace(name, number);
    return number;
}

uint32_t GetCurrentThreadUiId() { return CurrentQueue()->uiId; }

uint32_t GetWindowThreadUiId(HWND hwnd) {
    auto d = Lookup(hwnd);
    return d ? d->queue->uiId : 0;
}

// ---- messages ----

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) return false;
    const MSG msg{hwnd, message, wParam, lParam, 0};
    // Lock order: the model, then a queue.
    std::shared_lock<ModelMutex> guard(TheModel().lock);
    auto it = TheModel().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it != TheModel().windows.end() && PostTo(it->second->queue, msg);
}

bool PostThreadMessage(uint32_t threadUiId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard<std::mutex> guard(TheModel().queuesLock);
        auto it = TheModel().queues.find(threadUiId);
        if (it != TheModel().queues.end()) queue = it->second.lock();
    }
    return queue && PostTo(queue, MSG{nullptr, message, wParam, lParam, ClockTick()});
}

// Runs `fn` later on the window's thread. The function is stored before its message is posted; the
// other way round the owner could receive the key and find nothing under it. If the thread ends
// between the two steps, the entry is taken out again and the result is false.
bool PostCall(HWND hwnd, std::function<void()> fn) {
    auto d = Lookup(hwnd);
    if (!d || !fn) return false;
    uint64_t key;
    {
        std::lock_guard<std::mutex> guard(d->queue->mutex);
        if (d->queue->dead) return false;
        key = d->queue->nextCall++;
        d->queue->calls.emplace(key, std::move(fn));
    }
    if (PostTo(d->queue, MSG{hwnd, kCallMessage, static_cast<WPARAM>(key), 0, ClockTick()})) return true;
    std::lock_guard<std::mutex> guard(d->queue->mutex);
    d->queue->calls.erase(key);
    return false;
}

namespace {

// A send from another thread waits for its answer until `deadline` (none: for as long as it takes).
LRESULT SendAndWait(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool* ok,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto d = Lookup(hwnd);
    if (!d) {
        if (ok) *ok = false;
        return 0;
    }
    // On the window's own thread the procedure runs directly, ahead of anything queued, and a
    // deadline has no effect.
    if (OnOwnerThread(*d)) return CallWindow(hwnd, message, wParam, lParam, ok);
    auto& self = CurrentQueue();
    auto send = std::make_shared<PendingSend>();
    send->msg = MSG{hwnd, message, wParam, lParam, ClockTick()};
    send->sender = self;
    {
        std::lock_guard<std::mutex> guard(d->queue->mutex);
        if (d->queue->dead) {
            if (ok) *ok = false;
            return 0;
        }
        d->queue->sends.push_back(send);
        d->queue->hasSends.store(true, std::memory_order_release);
        d->queue->sleeping = false;
    }
    // Wakes the owner whether or not it was marked as sleeping. It may be waiting for an answer to
    // a send of its own, where the flag is false but it polls the same eventfd.
    d->queue->Wake();
    // Wait for the answer, serving the sends that reach this thread meanwhile (the target may be
    // sending back to us).
    for (;;) {
        // Drained before the state is examined, not after. A wake that arrives during the checks
        // stays in the eventfd and ends the `poll` below; draining later could swallow the one
        // that announces the answer.
        self->Drain();
        ServeSends(self);
        {
            std::lock_guard<std::mutex> guard(self->mutex);
            if (send->done) break;
            if (!self->sends.empty()) continue;
        }
        int waitMs = -1;
        if (deadline) {
            // Rounded up to whole milliseconds: with 0.4 ms left this waits 1 ms, where rounding
            // down would give 0 and report a timeout early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Not answered in time: the message stays queued and is handled when the window's
                // thread comes to it; its answer then goes nowhere.
                if (ok) *ok = false;
                return 0;
            }
            waitMs = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
        }
        pollfd fd{self->wakeFd, POLLIN, 0};
        poll(&fd, 1, waitMs);
    }
    if (ok) *ok = send->ok;
    return send->result;
}

}  // namespace

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool* ok) {
    return SendAndWait(hwnd, message, wParam, lParam, ok, std::nullopt);
}

LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
                           bool* ok) {
    return SendAndWait(hwnd, message, wParam, lParam, ok,
                       std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

// Quitting is a flag, not a queued message, so `FetchMessage` can hold it back until posted
// messages are used up. Of several calls before it is taken, the last exit code counts. No wake is
// needed, as the thread sets its own flag.
void PostQuitMessage(int exitCode) {
    auto& queue = CurrentQueue();
    std::lock_guard<std::mutex> guard(queue->mutex);
    queue->quit = true;
    queue->quitCode = exitCode;
}

bool GetMessage(MSG& msg) {
    FetchMessage(msg, true, true);
    return msg.message != WM_QUIT;
}

bool PeekMessage(MSG& msg, bool remove) { return FetchMessage(msg, false, remove); }

// Delivers one message taken from the queue. Stored calls and messages without a window are dealt
// with here; the rest goes to the window's procedure through `CallWindow`.
LRESULT DispatchMessage(const MSG& msg) {
    if (msg.message == kCallMessage) {
        std::function<void()> fn;
        auto& queue = CurrentQueue();
        {
            std::lock_guard<std::mutex> guard(queue->mutex);
            auto it = queue->calls.find(msg.wParam);
            if (it == queue->calls.end()) return 0;
            // The function leaves the map before it runs, so it runs at most once, and it runs
            // without the lock, so it can post further calls. If its window has gone by then it is
            // dropped unrun.
            fn = std::move(it->second);
            queue->calls.erase(it);
        }
        if (IsWindow(msg.hwnd)) fn();
        return 0;
    }
    if (!msg.hwnd) return 0;  // thread messages are for the loop's owner to look at
    if (msg.message == WM_TIMER) {
        // A timer killed after it was taken from the queue does not fire.
        auto& timers = CurrentQueue()->timers;
        if (std::none_of(timers.begin(), timers.end(),
                         [&](const Timer& t) { return t.hwnd == msg.hwnd && t.id == msg.wParam; }))
            return 0;
    }
    return CallWindow(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

bool WalkPreTranslateTree(const MSG& msg) {
    CWnd* chain[32];
    int count;
    {
        std::shared_lock<ModelMutex> guard(TheModel().lock);
        count = PreTranslateChainLocked(msg.hwnd, chain, 32);
    }
    // Pre-translation works on a copy. A change one object makes is seen by the next in the chain,
    // but what gets dispatched later is the unchanged original.
    MSG copy = msg;
    for (int i = 0; i < count; ++i)
        if (chain[i]->PreTranslateMessage(&copy)) return true;
    return false;
}

// Offers a message to the target's chain of objects, innermost first, and delivers it if none
// takes it. Timers are offered too but delivered by `DispatchMessage`, which checks that they are
// still set; stored calls and thread messages skip pre-translation.
void ProcessMessage(const MSG& msg) {
    if (!msg.hwnd || msg.message == kCallMessage || msg.message == WM_TIMER) {
        if (msg.hwnd && msg.message == WM_TIMER && WalkPreTranslateTree(msg)) return;
        DispatchMessage(msg);
        return;
    }
    // The common case in one look at the model (or none, when the last message went to the same
    // window and nothing changed since): the pre-translation chain and the target.
    ThreadQueue* queue = &Here();
    const uint64_t generation = TheModel().generation.load(std::memory_order_acquire);
    if (queue->cachedHwnd != msg.hwnd || queue->cachedGeneration != generation) {
        std::shared_lock<ModelMutex> guard(TheModel().lock);
        Target found = ResolveLocked(msg.hwnd);
        queue->cachedCount = PreTranslateChainLocked(msg.hwnd, queue->cachedChain, 32);
        queue->cachedObject = found.object;
        queue->cachedData = std::move(found.data);
        queue->cachedHwnd = msg.hwnd;
        // Read again under the lock, as the model may have changed since the first reading. The
        // generation is moved under the exclusive lock, so this value belongs to exactly the state
        // just cached.
        queue->cachedGeneration = TheModel().generation.load(std::memory_order_relaxed);
    }
    Target target{queue->cachedObject, queue->cachedData};
    if (!target.Found()) return;
    CWnd* chain[32];
    const int count = queue->cachedCount;
    // Target and chain are copied to the stack because a handler may run a message loop of its
    // own, and that loop would overwrite the queue's cache while this call still needs it.
    std::copy_n(queue->cachedChain, count, chain);
    const uint64_t destroyedBefore = queue->destroyed;
    MSG copy = msg;
    for (int i = 0; i < count; ++i)
        if (chain[i]->PreTranslateMessage(&copy)) return;
    // A pre-translation that destroyed windows may have taken the target with it: look again.
    if (queue->destroyed != destroyedBefore && !IsWindow(msg.hwnd)) return;
    CallResolved(target, msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

int RunMessageLoop() {
    MSG msg;
    while (GetMessage(msg)) ProcessMessage(msg);
    return static_cast<int>(msg.wParam);
}

// Runs messages until `done` returns true, or returns false on `WM_QUIT`. `done` is asked only
// between messages, and the fetch may block, so a condition met without a message is not noticed
// until the next one arrives.
bool PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
        MSG msg;
        // Looks without taking first, so that a `WM_QUIT` found here stays set for the outer loop,
        // which has to end as well.
        FetchMessage(msg, true, false);
        if (msg.message == WM_QUIT) return false;
        FetchMessage(msg, true, true);
        ProcessMessage(msg);
    }
    return true;
}

void PumpPending() {
    MSG msg;
    while (PeekMessage(msg, false)) {
        if (msg.message == WM_QUIT) return;
        PeekMessage(msg, true);
        ProcessMessage(msg);
    }
}

// ---- timers ----

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, uint32_t elapseMs) {
    auto d = Lookup(hwnd);
    // Timers are kept without a lock in the owner's queue, so only the window's own thread may set
    // them; others get 0.
    if (!d || !OnOwnerThread(*d)) return 0;
    auto& queue = CurrentQueue();
    const uint32_t now = ClockTick();
    for (Timer& t : queue->timers) {
        // Setting an existing id again replaces it: the period restarts from now and the new `seq`
        // puts it behind timers that are equally late.
        if (t.hwnd == hwnd && t.id == id) {
            t.elapse = elapseMs;
            t.setAt = now;
            t.seq = queue->timerSeq++;
            return id;
        }
    }
    queue->timers.push_back(Timer{hwnd, id, elapseMs, now, queue->timerSeq++});
    return id;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
    auto& timers = CurrentQueue()->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end()) return false;
    timers.erase(it);
    return true;
}

// ---- hooks and observer ----

int AddCallWndProcRetHook(CallWndProcRetHook hook) {
    auto& queue = CurrentQueue();
    const int id = queue->nextHook++;
    queue->hooks.emplace(id, std::move(hook));
    return id;
}

// After the thread's queue is gone (a static object released at exit) its hooks went with it.
void RemoveCallWndProcRetHook(int id) {
    if (t_queue) t_queue->hooks.erase(id);
}

void SetWindowObserver(WindowObserver* observer) { TheModel().observer.store(observer); }

void NotifyWindowChanged(HWND hwnd, WindowChange change) { NotifyObserverChanged(hwnd, change); }

// ---- CWnd ----

CWnd::~CWnd() {
    if (!m_hWnd) return;
    // The derived part is gone already: the window is destroyed with its built-in behaviour only.
    HWND hwnd = UnsubclassWindow();
    ui::DestroyWindow(hwnd);
}

bool CWnd::CreateEx(WindowKind kind, const std::wstring& caption, uint32_t style, const RECT& rect,
                    CWnd* parent, UINT id, uint32_t exStyle) {
    // One object stands for one window at a time. `CreateWindowModel` fills in `m_hWnd`; if the
    // window is destroyed during `WM_CREATE`, the teardown clears it again and this returns false.
    if (m_hWnd) return false;
    CreateParams p;
    p.kind = kind;
    p.caption = caption;
    p.style = style;
    p.exStyle = exStyle;
    p.rect = rect;
    p.parent = parent ? parent->m_hWnd : nullptr;
    p.id = id;
    p.object = this;
    return CreateWindowModel(p) != nullptr;
}

// Attaches this object to an existing window that has none. Its messages then go to `WindowProc`,
// and what is not handled there still reaches the built-in behaviour through `DefWindowProc`.
bool CWnd::SubclassWindow(HWND hwnd) {
    auto d = Lookup(hwnd);
    if (!d || m_hWnd) return false;
    {
        std::lock_guard<ModelMutex> guard(ModelLock());
        if (d->object) return false;
        d->object = this;
        // Without this a thread could go on delivering to the plain record it has cached and pass
        // the new object by.
        TheModel().generation.fetch_add(1);
    }
    m_hWnd = hwnd;
    return true;
}

bool CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    return parent && SubclassWindow(ui::GetDlgItem(parent->m_hWnd, id));
}

// Lets go of the window without destroying it: it lives on with its built-in behaviour, and the
// caller gets the handle.
HWND CWnd::UnsubclassWindow() {
    HWND hwnd = m_hWnd;
    if (auto d = Lookup(hwnd)) {
        std::lock_guard<ModelMutex> guard(ModelLock());
        if (d->object == this) d->object = nullptr;
        TheModel().generation.fetch_add(1);
    }
    m_hWnd = nullptr;
    return hwnd;
}

bool CWnd::DestroyWindow() { return m_hWnd && ui::DestroyWindow(m_hWnd); }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Registered handlers come before the virtual methods, so one registered for `WM_TIMER`
    // replaces `OnTimer` altogether. Commands and notifications that nobody takes fall through to
    // the built-in behaviour.
    auto it = messageMap_.find(message);
    if (it != messageMap_.end()) return it->second(wParam, lParam);
    switch (message) {
        case WM_COMMAND:
            if (OnCommand(wParam, lParam)) return 0;
            break;
        case WM_NOTIFY: {
            LRESULT result = 0;
            if (OnNotify(wParam, lParam, &result)) return result;
            break;
        }
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_CLOSE:
            OnClose();
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        default:
            break;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    auto d = Lookup(m_hWnd);
    if (!d) return 0;
    bool handled = false;
    return ControlProc(*d, message, wParam, lParam, &handled);
}

bool CWnd::PreTranslateMessage(MSG*) { return false; }

// Gives a control's own object the first chance at a notification the control has sent to its
// parent. A handler that returns false, or none at all, leaves it to the parent's maps.
bool CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_COMMAND) {
        auto it = reflectCommandMap_.find(HiWord(wParam));
        return it != reflectCommandMap_.end() && it->second();
    }
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        auto it = reflectNotifyMap_.find(header->code);
        return it != reflectNotifyMap_.end() && it->second(header, result);
    }
    return false;
}

bool CWnd::ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    HWND child =
        message == WM_NOTIFY ? reinterpret_cast<NMHDR*>(lParam)->hwndFrom : reinterpret_cast<HWND>(lParam);
    // Without a sender there is nobody to reflect to, and a message that names this very window is
    // not handed back to it.
    if (!child || child == m_hWnd) return false;
    CWnd* object = FromHandle(child);
    LRESULT ignored = 0;
    return object && object->OnChildNotify(message, wParam, lParam, result ? result : &ignored);
}

bool CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (lParam && ReflectToChild(WM_COMMAND, wParam, lParam, nullptr)) return true;
    // The low word is the control's id and the high word the notification code: 0x00030065 looks
    // up id 101 with code 3. A zero `lParam` names no control and skips reflection.
    auto it = commandMap_.find({LoWord(wParam), HiWord(wParam)});
    if (it == commandMap_.end()) return false;
    it->second();
    return true;
}

bool CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
    if (ReflectToChild(WM_NOTIFY, 0, lParam, result)) return true;
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    auto it = notifyMap_.find({static_cast<UINT>(header->idFrom), header->code});
    if (it == notifyMap_.end()) return false;
    *result = it->second(header);
    return true;
}

void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnClose() { DefWindowProc(WM_CLOSE, 0, 0); }
void CWnd::OnDestroy() {}

void CWnd::OnMessage(UINT message, MessageHandler handler) { messageMap_[message] = std::move(handler); }
void CWnd::OnCommandId(UINT id, UINT code, std::function<void()> handler) {
    commandMap_[{id, code}] = std::move(handler);
}
void CWnd::OnNotifyCode(UINT id, UINT code, std::function<LRESULT(NMHDR*)> handler) {
    notifyMap_[{id, code}] = std::move(handler);
}
void CWnd::OnReflectNotify(UINT code, std::function<bool(NMHDR*, LRESULT*)> handler) {
    reflectNotifyMap_[code] = std::move(handler);
}
void CWnd::OnReflectCommand(UINT code, std::function<bool()> handler) {
    reflectCommandMap_[code] = std::move(handler);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ui::SendMessage(m_hWnd, message, wParam, lParam);
}
bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ui::PostMessage(m_hWnd, message, wParam, lParam);
}
CWnd* CWnd::GetParent() const { return FromHandle(ui::GetParent(m_hWnd)); }

int CWnd::GetDlgItemInt(UINT id, bool* ok) const {
    const std::wstring text = GetDlgItemText(id);
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        // `ok` asks for the whole text to be a number: "12a" returns 12 with `ok` false. Empty
        // text or a number too large for `int` makes `stoi` throw, which gives 0 and false.
        if (ok) *ok = used == text.size();
        return value;
    } catch (...) {
        if (ok) *ok = false;
        return 0;
    }
}

int CWnd::IsDlgButtonChecked(UINT id) const {
    return static_cast<int>(ui::SendMessage(GetDlgItem(id), BM_GETCHECK));
}
void CWnd::CheckDlgButton(UINT id, int check) const { ui::SendMessage(GetDlgItem(id), BM_SETCHECK, check); }

void NotifyParentCommand(HWND control, UINT code) {
    HWND parent = GetParent(control);
    if (parent)
        SendMessage(parent, WM_COMMAND, MakeWParam(GetDlgCtrlID(control), code),
                    reinterpret_cast<LPARAM>(control));
}

// Fills in the sender's fields and sends the header by pointer. The call returns only after the
// parent has answered, so the header can live on the caller's stack, and it can be the first part
// of a larger structure that the handler reads or changes. Without a parent the answer is 0.
LRESULT NotifyParent(HWND control, NMHDR& header, UINT code) {
    header.hwndFrom = control;
    header.idFrom = GetDlgCtrlID(control);
    header.code = code;
    HWND parent = GetParent(control);
    return parent ? SendMessage(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) : 0;
}

}  // namespace platform::ui
