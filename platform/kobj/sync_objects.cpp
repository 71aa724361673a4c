// Events, mutexes and the wait on several events. The state of a named object lives in the first page
// of its object file; an unnamed one keeps the same state in anonymous memory. Each process maps a
// named object once and shares that mapping among its handles (a process-wide table by file path).
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/base/debug.h"
#include "platform/kobj/kobj.h"
#include "platform/kobj/mapping_guard.h"
#include "platform/kobj/object_file.h"

namespace platform {
namespace kobj_detail {
namespace {

constexpr uint32_t kMagic = 0x4a424f4bu;  // "KOBJ"
constexpr uint32_t kLayoutVersion = 1;
constexpr size_t kStateBytes = 4096;
constexpr size_t kMaxWaitObjects = 64;
// The longest a waiter sleeps before it looks at its objects again. Every process of the group may
// write the objects' files: a wake that a spoiled waiter count suppressed costs a waiter no more than
// this, whatever its own limit.
constexpr long kLongestSleepMs = 200;

struct StateHeader {
    uint32_t magic;
    uint32_t kind;
    uint32_t version;
    uint32_t reserved;
};

// seq is the futex word: every Set bumps it, so a sleeper whose snapshot is stale wakes at once.
struct EventState {
    StateHeader header;
    std::atomic<uint32_t> seq;
    std::atomic<uint32_t> waiters;  // an upper bound: a waiter that died still counts, costing a wake call
    std::atomic<uint32_t> signaled;
    uint32_t manualReset;
};

struct MutexState {
    StateHeader header;
    pthread_mutex_t mutex;
};

static_assert(sizeof(EventState) <= kStateBytes && sizeof(MutexState) <= kStateBytes);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

uint32_t* FutexWord(std::atomic<uint32_t>* a) { return reinterpret_cast<uint32_t*>(a); }

// The absolute monotonic time of a timeout, or false for "no limit".
bool Deadline(uint32_t timeoutMs, timespec* at) {
    if (timeoutMs == kWaitInfinite) return false;
    clock_gettime(CLOCK_MONOTONIC, at);
    at->tv_sec += timeoutMs / 1000;
    at->tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (at->tv_nsec >= 1000000000L) {
        at->tv_sec += 1;
        at->tv_nsec -= 1000000000L;
    }
    return true;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The end of the next sleep of a waiter: kLongestSleepMs from now, or the waiter's own deadline when
// that comes first.
timespec NextSlice(bool limited, const timespec& at) {
    timespec slice;
    Deadline(kLongestSleepMs, &slice);
    if (limited && Before(at, slice)) slice = at;
    return slice;
}

bool Passed(const timespec& at) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > at.tv_sec || (now.tv_sec == at.tv_sec && now.tv_nsec >= at.tv_nsec);
}

// Sleeps while *word == expected; returns false on timeout. Shared futexes, as the words are in
// mappings of several processes.
bool FutexWait(uint32_t* word, uint32_t expected, const timespec* at) {
    long rc = syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, at, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(rc != 0 && errno == ETIMEDOUT);
}

void FutexWakeAll(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

std::atomic<bool> g_noWaitv{false};

// Sleeps until one of the words differs from its snapshot; returns false on timeout.
bool FutexWaitMany(uint32_t* const* words, const uint32_t* expected, size_t count, const timespec* at) {
    if (count == 1) return FutexWait(words[0], expected[0], at);
    if (!g_noWaitv.load(std::memory_order_relaxed)) {
        futex_waitv v[kMaxWaitObjects] = {};
        for (size_t i = 0; i < count; ++i) {
            v[i].val = expected[i];
            v[i].uaddr = reinterpret_cast<uintptr_t>(words[i]);
            v[i].flags = FUTEX_32;
        }
        long rc = syscall(SYS_futex_waitv, v, static_cast<unsigned>(count), 0, at, CLOCK_MONOTONIC);
        if (rc >= 0 || errno == EAGAIN || errno == EINTR) return true;
        if (errno == ETIMEDOUT) return false;
        if (errno != ENOSYS) return true;
        g_noWaitv.store(true, std::memory_order_relaxed);
    }
    // Kernels before 5.16: sleep on the first word in short slices and recheck everything.
    timespec slice;
    Deadline(2, &slice);
    if (at && (slice.tv_sec > at->tv_sec || (slice.tv_sec == at->tv_sec && slice.tv_nsec > at->tv_nsec)))
        slice = *at;
    FutexWait(words[0], expected[0], &slice);
    return !(at && Passed(*at));
}

}  // namespace

struct SyncObject {
    Kind kind = Kind::Event;
    int fd = -1;
    std::string path;
    void* map = nullptr;
    bool guarded = false;  // its file may be cut short by another account: see mapping_guard.h
    // An event's reset mode as it was when this process opened it: what another process writes into
    // the file later does not turn a manual-reset event into an auto-reset one here.
    bool manualReset = false;

    EventState* event() const { return static_cast<EventState*>(map); }
    MutexState* mutex() const { return static_cast<MutexState*>(map); }

    ~SyncObject() {
        // Looked at while the mapping is guarded: a file cut short since this process last used it
        // gets its size back instead of ending the process.
        const bool keep = OwnedInThisProcess();
        if (guarded) UnguardMapping(map);
        if (map && !keep) munmap(map, kStateBytes);
        CloseObjectFile(fd, path);
    }

    // A mutex that a thread of this process still owns stays mapped: the thread's robust list points
    // into it, and unmapping it would break the next lock or unlock of any robust mutex.
    bool OwnedInThisProcess() const {
        if (kind != Kind::Mutex || !map) return false;
        pid_t owner = static_cast<pid_t>(__atomic_load_n(&mutex()->mutex.__data.__owner, __ATOMIC_RELAXED) &
                                         FUTEX_TID_MASK);
        return owner != 0 && syscall(SYS_tgkill, getpid(), owner, 0) == 0;
    }
};

namespace {

void InitHeader(StateHeader* h, Kind kind) {
    h->magic = kMagic;
    h->kind = static_cast<uint32_t>(kind);
    h->version = kLayoutVersion;
    h->reserved = 0;
}

bool HeaderMatches(const StateHeader* h, Kind kind) {
    return h->magic == kMagic && h->kind == static_cast<uint32_t>(kind) && h->version == kLayoutVersion;
}

void InitEvent(EventState* e, EventReset reset, bool initialState) {
    InitHeader(&e->header, Kind::Event);
    e->seq.store(0);
    e->waiters.store(0);
    e->signaled.store(initialState ? 1 : 0);
    e->manualReset = reset == EventReset::Manual ? 1 : 0;
}

int InitPthreadMutex(pthread_mutex_t* m, bool shared) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (shared) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    const int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

bool InitMutex(MutexState* m, bool shared) {
    InitHeader(&m->header, Kind::Mutex);
    return InitPthreadMutex(&m->mutex, shared) == 0;
}

// The kind word of a named mutex as InitMutex leaves it (recursive, robust, process-shared); no lock
// or unlock changes it.
int SharedMutexKind() {
    static const int kind = [] {
        pthread_mutex_t m;
        InitPthreadMutex(&m, true);
        const int k = m.__data.__kind;
        pthread_mutex_destroy(&m);
        return k;
    }();
    return kind;
}

// False when another process wrote over the state of a named mutex (zeros, or a file cut short):
// a mutex without its kind word wakes no waiter of another process and hands a dead owner's
// ownership to nobody.
bool MutexIntact(const MutexState* m) {
    return HeaderMatches(&m->header, Kind::Mutex) &&
           __atomic_load_n(&m->mutex.__data.__kind, __ATOMIC_RELAXED) == SharedMutexKind();
}

// True when a live object's state is no longer what its kind keeps there.
bool Spoiled(Kind kind, const void* state) {
    if (static_cast<const StateHeader*>(state)->magic != kMagic) return true;
    return kind == Kind::Mutex && !MutexIntact(static_cast<const MutexState*>(state));
}

std::shared_ptr<SyncObject> MakeUnnamed(Kind kind) {
    auto obj = std::make_shared<SyncObject>();
    obj->kind = kind;
    void* p = mmap(nullptr, kStateBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    obj->map = p;
    return obj;
}

struct Registry {
    std::mutex lock;
    std::unordered_map<std::string, std::weak_ptr<SyncObject>> objects;
};

Registry& TheRegistry() {
    static Registry* r = new Registry;  // never destroyed: handles may outlive static destruction
    return *r;
}

// Finds this process's mapping of the named object or opens it; `init` writes a fresh object's state.
// `repair`, when given, writes the state of a live object whose state is no longer one of ours (a
// member of the group wrote zeros into its file, or cut it short); without it such an object is refused.
std::shared_ptr<SyncObject> OpenNamed(Kind kind, std::string_view name, bool create, ObjectAccess access,
                                      const std::function<bool(void*)>& init, bool* existed,
                                      const std::function<bool(void*)>& repair = {},
                                      bool closedFileOnly = false) {
    Registry& reg = TheRegistry();
    std::string key = ObjectPath(kind, name);
    std::lock_guard<std::mutex> hold(reg.lock);
    auto it = reg.objects.find(key);
    if (it != reg.objects.end()) {
        // An object this process opened before is this one's too, unless it must be a closed object of
        // this account's own and the one open is not (another account's, or open to others).
        struct stat st {};
        auto live = it->second.lock();
        if (live && closedFileOnly &&
            (fstat(live->fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0))
            live.reset();
        if (live) {
            *existed = true;
            return live;
        }
    }
    auto obj = std::make_shared<SyncObject>();
    obj->kind = kind;
    OpenRequest req;
    req.kind = kind;
    req.name = name;
    req.create = create;
    req.size = kStateBytes;
    req.access = access;
    req.closedFileOnly = closedFileOnly;
    OpenedFile f = OpenObjectFile(req, [&](int fd, bool fresh) {
        void* p = mmap(nullptr, kStateBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return false;
        obj->map = p;
        if (fresh) return init(p);
        if (repair && Spoiled(kind, p)) {
            DebugPrintf("platform: the state of %.*s was overwritten by another process; written again",
                        static_cast<int>(name.size()), name.data());
            return repair(p);
        }
        return HeaderMatches(static_cast<const StateHeader*>(p), kind);
    });
    if (f.fd < 0) return nullptr;  // obj's destructor unmaps what prepare mapped
    obj->fd = f.fd;
    obj->guarded = GuardMapping(obj->map, kStateBytes, f.fd);
    obj->path = std::move(f.path);
    if (kind == Kind::Event) obj->manualReset = obj->event()->manualReset != 0;
    *existed = f.existed;
    for (auto i = reg.objects.begin(); i != reg.objects.end();) {
        i = i->second.expired() ? reg.objects.erase(i) : std::next(i);
    }
    reg.objects[key] = obj;
    return obj;
}

// Writes the state of a named mutex again when another process wrote over it since it was opened.
// Under the guard, so that of the processes that find it spoiled only the first writes it: the
// mutex is then free, and whoever owned it when it was spoiled owns it no more.
void RepairMutex(const SyncObject& obj) {
    if (obj.fd < 0 || MutexIntact(obj.mutex())) return;
    UnderGuard(obj.fd, "it is written again at its next use", [&] {
        if (MutexIntact(obj.mutex())) return;
        DebugPrintf("platform: the state of mutex %s was overwritten by another process; written again",
                    obj.path.c_str());
        InitMutex(obj.mutex(), true);
    });
}

bool TryConsume(const SyncObject& obj) {
    EventState* e = obj.event();
    // A plain load first: a spinning waiter must not pull the line away from the setter for nothing.
    if (e->signaled.load() == 0) return false;
    if (obj.manualReset) return true;
    uint32_t one = 1;
    return e->signaled.compare_exchange_strong(one, 0);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How long a waiter polls before it sleeps. A partner that answers within this time (a request and
// its reply between two processes) costs neither side a system call; a waiter that has to sleep loses
// no more than this much processor time. No polling on a single processor, where it only delays the
// partner.
long SpinNanoseconds() {
    static const long ns = sysconf(_SC_NPROCESSORS_ONLN) > 1 ? 20000 : 0;
    return ns;
}

long ElapsedNs(const timespec& from) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - from.tv_sec) * 1000000000L + (now.tv_nsec - from.tv_nsec);
}

}  // namespace
}  // namespace kobj_detail

namespace {

// This process's tally of event waits that had to wait: answered while polling, or gone to sleep,
// with the time spent polling.
struct WaitTally {
    std::atomic<uint64_t> polled{0}, slept{0}, pollNs{0};
    void Add(uint64_t p, uint64_t s, long ns) {
        polled.fetch_add(p, std::memory_order_relaxed);
        slept.fetch_add(s, std::memory_order_relaxed);
        pollNs.fetch_add(static_cast<uint64_t>(std::max(0L, ns)), std::memory_order_relaxed);
    }
} g_waitCounts;

}  // namespace

EventWaitCounts EventWaitCountsOfProcess() {
    return {g_waitCounts.polled.load(std::memory_order_relaxed),
            g_waitCounts.slept.load(std::memory_order_relaxed),
            g_waitCounts.pollNs.load(std::memory_order_relaxed)};
}

using kobj_detail::EventState;
using kobj_detail::Kind;
using kobj_detail::SyncObject;

// ---- NamedEvent ----

NamedEvent::NamedEvent() = default;
NamedEvent::~NamedEvent() = default;
NamedEvent::NamedEvent(NamedEvent&& o) noexcept : obj_(std::move(o.obj_)), existed_(o.existed_) {}
NamedEvent& NamedEvent::operator=(NamedEvent&& o) noexcept {
    obj_ = std::move(o.obj_);
    existed_ = o.existed_;
    return *this;
}

NamedEvent NamedEvent::CreateOrOpen(std::string_view name, EventReset reset, bool initialState,
                                    ObjectAccess access) {
    if (kobj_detail::StripNamespace(name).empty()) return CreateUnnamed(reset, initialState);
    NamedEvent ev;
    ev.obj_ = kobj_detail::OpenNamed(
        Kind::Event, name, true, access,
        [&](void* p) {
            kobj_detail::InitEvent(static_cast<EventState*>(p), reset, initialState);
            return true;
        },
        &ev.existed_,
        [&](void* p) {
            // The waiters and the signal stay as they are; the reset mode is the one this opener asks for.
            auto* e = static_cast<EventState*>(p);
            kobj_detail::InitHeader(&e->header, Kind::Event);
            e->manualReset = reset == EventReset::Manual ? 1 : 0;
            return true;
        });
    return ev;
}

NamedEvent NamedEvent::Open(std::string_view name, ObjectAccess access) {
    NamedEvent ev;
    if (kobj_detail::StripNamespace(name).empty()) {
        errno = EINVAL;
        return ev;
    }
    ev.obj_ = kobj_detail::OpenNamed(
        Kind::Event, name, false, access, [](void*) { return false; }, &ev.existed_);
    return ev;
}

NamedEvent NamedEvent::CreateUnnamed(EventReset reset, bool initialState) {
    NamedEvent ev;
    ev.obj_ = kobj_detail::MakeUnnamed(Kind::Event);
    if (ev.obj_) {
        kobj_detail::InitEvent(ev.obj_->event(), reset, initialState);
        ev.obj_->manualReset = reset == EventReset::Manual;
    }
    return ev;
}

bool NamedEvent::IsManualReset() const { return obj_ && obj_->manualReset; }

bool NamedEvent::Set() const {
    if (!obj_) return false;
    EventState* e = obj_->event();
    e->signaled.store(1);
    e->seq.fetch_add(1);
    if (e->waiters.load() != 0) kobj_detail::FutexWakeAll(kobj_detail::FutexWord(&e->seq));
    return true;
}

bool NamedEvent::Reset() const {
    if (!obj_) return false;
    obj_->event()->signaled.store(0);
    return true;
}

WaitResult NamedEvent::Wait(uint32_t timeoutMs) const {
    const NamedEvent* self = this;
    return WaitAny(std::span<const NamedEvent* const>(&self, 1), timeoutMs);
}

void NamedEvent::Close() {
    obj_.reset();
    existed_ = false;
}

namespace {

// A holder shows only as a name that opens; nothing announces it, so the name is looked at again every
// few milliseconds.
constexpr auto kLookAgain = std::chrono::milliseconds(20);

enum class HolderLook { Held, NotYet, Stopped };

// Opens `name` into `event` once some process holds it, looking again until `until`; `stop` is asked
// before each look.
HolderLook OpenOnceHeld(const char* name, std::chrono::steady_clock::time_point until,
                        const std::function<bool()>& stop, NamedEvent& event) {
    for (;;) {
        if (stop()) return HolderLook::Stopped;
        event = NamedEvent::Open(name);
        if (event) return HolderLook::Held;
        if (std::chrono::steady_clock::now() >= until) return HolderLook::NotYet;
        std::this_thread::sleep_for(kLookAgain);
    }
}

}  // namespace

size_t SetEventsOnceHeld(std::span<const char* const> names, EventReset reset, ObjectAccess access,
                         uint32_t timeoutMs, const std::function<bool()>& stopped) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t held = 0;
    const auto stop = [&] { return stopped && stopped(); };
    for (const char* name : names) {
        NamedEvent event;
        const HolderLook look = OpenOnceHeld(name, deadline, stop, event);
        if (look == HolderLook::Stopped) return held;
        if (look == HolderLook::Held)
            ++held;
        else
            event = NamedEvent::CreateOrOpen(name, reset, false, access);
        event.Set();
    }
    return held;
}

size_t SetEventsOnceHeldLate(std::span<const char* const> names, uint32_t noticeMs,
                             const std::function<void()>& late, const std::function<bool()>& stopped) {
    // No look is without its end: each lasts to the end of a round of the notice's length, and the next
    // round begins only while the owner has not stopped (asked before every look, a few ms apart).
    const auto round =
        std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(noticeMs), kLookAgain);
    const auto stop = [&] { return stopped && stopped(); };
    auto roundEnd = std::chrono::steady_clock::now() + round;
    bool told = false;
    size_t held = 0;
    while (held < names.size()) {
        NamedEvent event;
        const HolderLook look = OpenOnceHeld(names[held], roundEnd, stop, event);
        if (look == HolderLook::Stopped) return held;
        if (look == HolderLook::Held) {
            event.Set();
            ++held;
            continue;
        }
        if (!told) {
            told = true;
            if (late) late();
        }
        // A clock that jumped past several rounds (a suspended machine) starts the next one from now.
        roundEnd = std::max(roundEnd + round, std::chrono::steady_clock::now() + kLookAgain);
    }
    return held;
}

WaitResult WaitAny(std::initializer_list<const NamedEvent*> events, uint32_t timeoutMs) {
    return WaitAny(std::span<const NamedEvent* const>(events.begin(), events.size()), timeoutMs);
}

WaitResult WaitAny(std::span<const NamedEvent* const> events, uint32_t timeoutMs) {
    if (events.empty() || events.size() > kobj_detail::kMaxWaitObjects) return WaitResult::Failed();
    // Copies keep every mapping alive for the length of the wait; no allocation on this path.
    const size_t count = events.size();
    std::shared_ptr<SyncObject> objs[kobj_detail::kMaxWaitObjects];
    for (size_t i = 0; i < count; ++i) {
        if (!events[i] || !events[i]->obj_) return WaitResult::Failed();
        objs[i] = events[i]->obj_;
    }
    auto scan = [&]() -> int {
        for (size_t i = 0; i < count; ++i)
            if (kobj_detail::TryConsume(*objs[i])) return static_cast<int>(i);
        return -1;
    };
    int hit = scan();
    if (hit >= 0) return WaitResult::Signaled(static_cast<size_t>(hit));
    if (timeoutMs == 0) return WaitResult::Timeout();

    const long spin = std::min<long>(kobj_detail::SpinNanoseconds(), static_cast<long>(timeoutMs) * 1000000L);
    if (spin > 0) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (unsigned i = 1;; ++i) {
            kobj_detail::CpuRelax();
            hit = scan();
            if (hit >= 0) {
                g_waitCounts.Add(1, 0, kobj_detail::ElapsedNs(start));
                return WaitResult::Signaled(static_cast<size_t>(hit));
            }
            if (i % 32 == 0) {
                const long polled = kobj_detail::ElapsedNs(start);
                if (polled >= spin) {
                    g_waitCounts.Add(0, 1, polled);
                    break;
                }
            }
        }
    } else {
        g_waitCounts.Add(0, 1, 0);
    }

    timespec at;
    const bool limited = kobj_detail::Deadline(timeoutMs, &at);
    uint32_t* words[kobj_detail::kMaxWaitObjects];
    uint32_t seen[kobj_detail::kMaxWaitObjects];
    for (size_t i = 0; i < count; ++i) {
        objs[i]->event()->waiters.fetch_add(1);
        words[i] = kobj_detail::FutexWord(&objs[i]->event()->seq);
    }
    WaitResult result = WaitResult::Timeout();
    for (;;) {
        // Snapshot before the scan: a Set after the scan changes a word and ends the sleep at once.
        for (size_t i = 0; i < count; ++i) seen[i] = objs[i]->event()->seq.load();
        hit = scan();
        if (hit >= 0) {
            result = WaitResult::Signaled(static_cast<size_t>(hit));
            break;
        }
        const timespec slice = kobj_detail::NextSlice(limited, at);
        kobj_detail::FutexWaitMany(words, seen, count, &slice);
        if (limited && kobj_detail::Passed(at)) {
            hit = scan();
            if (hit >= 0) result = WaitResult::Signaled(static_cast<size_t>(hit));
            break;
        }
    }
    for (size_t i = 0; i < count; ++i) objs[i]->event()->waiters.fetch_sub(1);
    return result;
}

// ---- NamedMutex ----

NamedMutex::NamedMutex() = default;
NamedMutex::~NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&& o) noexcept : obj_(std::move(o.obj_)), existed_(o.existed_) {}
NamedMutex& NamedMutex::operator=(NamedMutex&& o) noexcept {
    obj_ = std::move(o.obj_);
    existed_ = o.existed_;
    return *this;
}

NamedMutex NamedMutex::CreateOrOpen(std::string_view name, ObjectAccess access) {
    NamedMutex mx;
    if (kobj_detail::StripNamespace(name).empty()) {
        mx.obj_ = kobj_detail::MakeUnnamed(Kind::Mutex);
        if (mx.obj_ && !kobj_detail::InitMutex(mx.obj_->mutex(), false)) mx.obj_.reset();
        return mx;
    }
    const auto init = [](void* p) {
        return kobj_detail::InitMutex(static_cast<kobj_detail::MutexState*>(p), true);
    };
    mx.obj_ = kobj_detail::OpenNamed(Kind::Mutex, name, true, access, init, &mx.existed_, init);
    return mx;
}

NamedMutex NamedMutex::CreateRunGuard(std::string_view name) {
    NamedMutex mx;
    if (kobj_detail::StripNamespace(name).empty()) {
        errno = EINVAL;
        return mx;
    }
    const auto init = [](void* p) {
        return kobj_detail::InitMutex(static_cast<kobj_detail::MutexState*>(p), true);
    };
    mx.obj_ = kobj_detail::OpenNamed(Kind::Mutex, name, true, ObjectAccess::OwnerOnly, init, &mx.existed_,
                                     init, true);
    return mx;
}

NamedMutex NamedMutex::Open(std::string_view name, ObjectAccess access) {
    NamedMutex mx;
    if (kobj_detail::StripNamespace(name).empty()) {
        errno = EINVAL;
        return mx;
    }
    mx.obj_ = kobj_detail::OpenNamed(
        Kind::Mutex, name, false, access, [](void*) { return false; }, &mx.existed_);
    return mx;
}

bool NamedMutex::Exists(std::string_view name) { return kobj_detail::ObjectInUse(Kind::Mutex, name); }

WaitResult NamedMutex::Wait(uint32_t timeoutMs) const {
    if (!obj_) return WaitResult::Failed();
    std::shared_ptr<SyncObject> keep = obj_;
    pthread_mutex_t* m = &keep->mutex()->mutex;
    timespec at;
    const bool limited = kobj_detail::Deadline(timeoutMs, &at);
    int rc;
    for (;;) {
        kobj_detail::RepairMutex(*keep);
        if (timeoutMs == 0) {
            rc = pthread_mutex_trylock(m);
            if (rc == EBUSY) rc = ETIMEDOUT;
            break;
        }
        // In slices, as events are waited for: a wake that a spoiled state kept from this process costs
        // it no more than one slice, and the state is looked at again before the next.
        const timespec slice = kobj_detail::NextSlice(limited, at);
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &slice);
        if (rc != ETIMEDOUT || (limited && kobj_detail::Passed(at))) break;
    }
    switch (rc) {
        case 0:
            return WaitResult::Signaled(0);
        case EOWNERDEAD:
            // The owner died holding it: this thread owns it now, and makes it usable again.
            pthread_mutex_consistent(m);
            return WaitResult::Abandoned(0);
        case ETIMEDOUT:
            return WaitResult::Timeout();
        default:
            errno = rc;
            return WaitResult::Failed();
    }
}

bool NamedMutex::Release() const {
    if (!obj_) return false;
    int rc = pthread_mutex_unlock(&obj_->mutex()->mutex);
    if (rc != 0) errno = rc;
    return rc == 0;
}

void NamedMutex::Close() {
    obj_.reset();
    existed_ = false;
}

}  // namespace platform
