// Named kernel objects shared between the system's processes: events (manual or auto reset), mutexes
// with abandonment, shared-memory blocks, and the wait on several events. The programs address them by
// their Windows-style names ("Global\VA_OCR_Wait_3"); here every name lives below the runtime folder.
//
// How it works:
// - A name drops its "Global\" or "Local\" prefix (all processes of the system share one namespace) and
//   becomes one file per kind: <objects>/{event,mutex,shm}/<name>, where characters that a file name
//   cannot carry are written as %XX. Events and mutexes of one name do not collide. The objects' folder
//   is in memory whatever the runtime root sits on: RuntimeRoot()/kobj on a memory file system, else a
//   folder in /dev/shm under a random name (nobody can take it first) that the runtime root's
//   "kobj.folder" records; both are sticky and reached without following links. The last close of an
//   object removes its file; the last process of a root to end in order removes the root's folder in
//   /dev/shm with its record (every process holds a share of the folder while it runs).
// - Every process that has an object open holds a shared open-file-description lock (fcntl OFD lock)
//   on that file; the kernel drops it when the process ends, however it ends. An object "exists" while
//   any such lock is held. Opening runs under an exclusive guard lock on the same file: when nobody
//   holds the object, the opener is its creator and starts it afresh (creator's reset mode and initial
//   state, a block full of zeros), exactly as a Windows object is new once its last handle is gone.
// - Event state is a few 32-bit words in the shared file; waiters sleep on a futex word that every
//   Set bumps. A wait on several events sleeps on all of their words at once (futex_waitv). Before it
//   sleeps, a waiter polls for up to 20 microseconds, so a quick request and reply between two
//   processes needs no system call.
// - A mutex is a process-shared, robust, recursive pthread mutex in its file: an owner thread or
//   process that dies leaves it "abandoned" for the next waiter, who then owns it. A waiter sleeps at
//   most 200 ms at a time; a mutex whose state another process wrote over (zeros, or a file cut
//   short) is written again, free, by the next process that opens it or waits for it.
// - A shared-memory block is a sparse memory file of the requested size, mapped whole. While a process that
//   created (or create-opened) the block is alive, later create-opens share its contents; when only
//   open-only users remain, the next create-open clears the block to zeros first.
// - Objects are created owner-only (0600) unless ObjectAccess::AllUsers shares them with the
//   installation's group (0660, see platform/base/access.h); an account outside the group cannot open
//   them. A live object shorter than its kind needs is refused, so nobody maps past its end, and a file
//   cut short by another account while it is mapped gets its size back at this process's next access
//   instead of ending the process with a bus error (mapping_guard.h).
// One process keeps one descriptor and one mapping per open event or mutex, shared by its handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Why this process cannot have named objects, or empty when it can: the runtime root or the folder of
// its objects was refused (another account's, a link, or writable by others). A program that needs
// them reports this as its failure to start.
std::string NamedObjectsUnavailable();

// A timeout meaning "wait without limit".
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// Who may open an object that this call creates (an object that already exists keeps its mode). An
// owner-only object is also taken only as this account's own: a create that finds another account's
// object of that name fails (EACCES), except in a root process, which sets the other's file aside with a
// line and makes its own, so that no member can make first an object root keeps to itself (the objects
// a host shares with its worker, say). Open-only calls take OwnerOnly as "only this account's own object".
enum class ObjectAccess { OwnerOnly, AllUsers };

enum class EventReset { Manual, Auto };

// Outcome of a wait. For a wait on several objects, index() tells which one; callers on the Windows
// model map Signaled(i) to WAIT_OBJECT_0 + i and Abandoned(i) to WAIT_ABANDONED_0 + i.
class WaitResult {
  public:
    enum class Kind { Signaled, Abandoned, Timeout, Failed };

    static WaitResult Signaled(size_t index) { return WaitResult(Kind::Signaled, index); }
    static WaitResult Abandoned(size_t index) { return WaitResult(Kind::Abandoned, index); }
    static WaitResult Timeout() { return WaitResult(Kind::Timeout, 0); }
    static WaitResult Failed() { return WaitResult(Kind::Failed, 0); }

    Kind kind() const { return kind_; }
    size_t index() const { return index_; }
    bool IsSignaled() const { return kind_ == Kind::Signaled; }
    bool IsAbandoned() const { return kind_ == Kind::Abandoned; }
    bool IsTimeout() const { return kind_ == Kind::Timeout; }
    bool IsFailed() const { return kind_ == Kind::Failed; }
    // Signaled or abandoned: for a mutex, the caller owns it either way.
    bool Acquired() const { return IsSignaled() || IsAbandoned(); }
    bool operator==(const WaitResult&) const = default;

  private:
    WaitResult(Kind k, size_t i) : kind_(k), index_(i) {}
    Kind kind_;
    size_t index_;
};

namespace kobj_detail {
struct SyncObject;
}

// An event, named (shared by every process that opens the name) or unnamed (this process only).
// Move-only; closing the last handle of all processes ends the object. Any thread may use a handle;
// do not close a handle while another thread is still waiting on it.
class NamedEvent {
  public:
    NamedEvent();
    ~NamedEvent();
    NamedEvent(NamedEvent&&) noexcept;
    NamedEvent& operator=(NamedEvent&&) noexcept;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Opens the event of that name, or creates it with the given reset mode and initial state when no
    // process has it open. An empty name makes a new unnamed event. Invalid on failure (errno says why).
    static NamedEvent CreateOrOpen(std::string_view name, EventReset reset, bool initialState = false,
                                   ObjectAccess access = ObjectAccess::OwnerOnly);
    // Opens the event only when some process has it open; invalid otherwise (errno ENOENT). With
    // OwnerOnly, only an event this account made (errno EACCES for another's).
    static NamedEvent Open(std::string_view name, ObjectAccess access = ObjectAccess::AllUsers);
    static NamedEvent CreateUnnamed(EventReset reset, bool initialState = false);

    bool IsValid() const { return obj_ != nullptr; }
    explicit operator bool() const { return IsValid(); }
    // True when CreateOrOpen found the event already there (its reset mode and state are the creator's).
    bool AlreadyExisted() const { return existed_; }
    bool IsManualReset() const;

    // Signals the event: a manual-reset event stays signalled until Reset and releases every waiter; an
    // auto-reset event releases one waiter and resets itself. False on a null handle.
    bool Set() const;
    bool Reset() const;
    // Waits until signalled (consuming an auto-reset event) or until the timeout in ms passes.
    WaitResult Wait(uint32_t timeoutMs) const;
    void Close();

  private:
    friend WaitResult WaitAny(std::span<const NamedEvent* const>, uint32_t);
    std::shared_ptr<kobj_detail::SyncObject> obj_;
    bool existed_ = false;
};

// Waits until one of the events is signalled. When several are, the lowest index wins, and only the
// event returned is consumed (an auto-reset event at another index stays signalled). A null pointer or
// an invalid handle among them fails at once; at most 64 events.
WaitResult WaitAny(std::span<const NamedEvent* const> events, uint32_t timeoutMs);
WaitResult WaitAny(std::initializer_list<const NamedEvent*> events, uint32_t timeoutMs);

// Sets each named event for a listener that opens it: as soon as some process holds the event open,
// it is set; events still held by nobody when `timeoutMs` has passed (counted once for all of them)
// are created, set and closed all the same. An auto-reset event set while nobody holds it ends with
// that close, so a listener that starts late would never hear it. `stopped`, when given, is asked
// while the names are looked for: once it holds, the call returns at once and sets nothing more (a
// caller waiting on a thread of its own ends the wait with its stop). Returns how many had a holder.
size_t SetEventsOnceHeld(std::span<const char* const> names, EventReset reset, ObjectAccess access,
                         uint32_t timeoutMs, const std::function<bool()>& stopped = {});
// The same for a listener known to be on its way, however long it takes (a program whose start goes
// through another that may be slow on a busy machine): each event is set once some process holds it,
// none is ever set for nobody. The wait goes in rounds of `noticeMs`, each bounded, for as long as its
// owner runs: `stopped` is asked every few milliseconds and ends it. `late` is called once, when the
// first round has passed with some still held by nobody. Returns how many had a holder: all of them,
// unless `stopped` held first.
size_t SetEventsOnceHeldLate(std::span<const char* const> names, uint32_t noticeMs,
                             const std::function<void()>& late, const std::function<bool()>& stopped);

// This process's event waits that were not answered at once: how many were answered while the waiter
// polled, how many went to sleep, and the nanoseconds spent polling in all of them. Benchmarks report
// them, so that a wait's processor time spent polling is counted beside its speed.
struct EventWaitCounts {
    uint64_t answeredWhilePolling = 0;
    uint64_t slept = 0;
    uint64_t pollingNs = 0;
};
EventWaitCounts EventWaitCountsOfProcess();

// A mutex, named or unnamed, owned by a thread and recursive for it. Created without an owner.
class NamedMutex {
  public:
    NamedMutex();
    ~NamedMutex();
    NamedMutex(NamedMutex&&) noexcept;
    NamedMutex& operator=(NamedMutex&&) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Opens the mutex of that name or creates it (not owned); an empty name makes an unnamed one.
    static NamedMutex CreateOrOpen(std::string_view name, ObjectAccess access = ObjectAccess::OwnerOnly);
    // The guard that lets a program run once (its single-instance mutex), made (not owned) or opened
    // under `name`: AlreadyExisted() tells that a live run of this account's holds it. The guard is an
    // object of this account's that no other account can open, so that a run is told only by a run of
    // its own account: nobody else can hold it open, and another account's object of the name (or one
    // open to others, as an older release made it) is never the guard. A root process sets such an
    // object aside with a line and makes its own; any other account's call fails (errno EACCES). What
    // else looks for the run (Open, Exists) finds the guard as before, with the rights of root or of
    // the guard's account.
    static NamedMutex CreateRunGuard(std::string_view name);
    // Opens the mutex only when some process has it open (with OwnerOnly: only this account's own).
    static NamedMutex Open(std::string_view name, ObjectAccess access = ObjectAccess::AllUsers);
    // True while some live process has a mutex of that name open (owned or not).
    static bool Exists(std::string_view name);

    bool IsValid() const { return obj_ != nullptr; }
    explicit operator bool() const { return IsValid(); }
    bool AlreadyExisted() const { return existed_; }

    // Takes the mutex (once more, when this thread owns it already). Abandoned(0): the previous owner
    // thread or process ended while owning it; the caller owns it now, and the state it guards may be
    // half-written.
    WaitResult Wait(uint32_t timeoutMs) const;
    // Gives up one level of ownership; false when the calling thread does not own the mutex.
    bool Release() const;
    void Close();

  private:
    std::shared_ptr<kobj_detail::SyncObject> obj_;
    bool existed_ = false;
};

// A named shared-memory block mapped whole, read-write, into this process. Move-only; unmapped on close.
class SharedMemory {
  public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(SharedMemory&&) noexcept;
    SharedMemory& operator=(SharedMemory&&) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens the block of that name or creates it with `size` bytes of zeros. A live block smaller than
    // `size` grows to it; a block left with only open-only users (its creators died) is cleared first.
    // With `reserve`, the block's whole space is allocated at once: where the file system cannot hold
    // it, the call fails (errno ENOSPC) instead of the first write into a page faulting later.
    static SharedMemory CreateOrOpen(std::string_view name, size_t size,
                                     ObjectAccess access = ObjectAccess::OwnerOnly, bool reserve = false);
    // Opens the block only when some process has it open, and maps all of it (with OwnerOnly: only a
    // block of this account's own).
    static SharedMemory Open(std::string_view name, ObjectAccess access = ObjectAccess::AllUsers);
    // Removes what is left of a block that no live process holds: the memory of one whose users were
    // all killed stays taken until then. True when something was removed.
    static bool RemoveUnused(std::string_view name);

    bool IsValid() const { return data_ != nullptr; }
    explicit operator bool() const { return IsValid(); }
    bool AlreadyExisted() const { return existed_; }
    void* Data() const { return data_; }
    size_t Size() const { return size_; }
    // Zeros the whole block, giving its pages back to the system where the file system allows instead
    // of writing every page.
    void Clear();
    void Close();

  private:
    int fd_ = -1;
    std::string path_;
    void* data_ = nullptr;
    size_t size_ = 0;
    bool existed_ = false;
};

}  // namespace platform
