// The guarded mappings: a fixed table read without locks by the SIGBUS handler.
#include "platform/kobj/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace platform::kobj_detail {
namespace {

struct Slot {
    std::atomic<uintptr_t> start{0};  // 0: free; set last, after size and fd
    std::atomic<size_t> size{0};
    std::atomic<int> fd{-1};
};

constexpr size_t kSlots = 8192;
Slot g_slots[kSlots];
std::mutex g_installLock;
struct sigaction g_previous {};

void OnBusError(int signal, siginfo_t* info, void* context);

bool HandlerInstalled() {
    struct sigaction current {};
    return sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
           current.sa_sigaction == &OnBusError;
}

// Installs the handler, keeping the one it replaces for faults that are not ours. Asked again at
// every new guard, so a handler installed later without passing faults on does not leave the
// mappings unguarded.
void InstallHandler() {
    std::lock_guard guard(g_installLock);
    if (HandlerInstalled()) return;
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
}

// Only async-signal-safe calls here.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : g_slots) {
        const uintptr_t start = slot.start.load(std::memory_order_acquire);
        const size_t size = slot.size.load(std::memory_order_relaxed);
        if (start <= 1 || at < start || at - start >= size) continue;
        const int fd = slot.fd.load(std::memory_order_relaxed);
        struct stat st {};
        // Cut short by someone: its size back, and the access is made again on the restored file.
        if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < size &&
            ftruncate(fd, static_cast<off_t>(size)) == 0)
            return;
        break;  // not a cut file (no room for a page, say): as before the guard
    }
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN &&
        g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default: the access is made again and ends the process as it would have without the guard.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

}  // namespace

bool GuardMapping(void* start, size_t size, int fd) {
    if (!start || size == 0 || fd < 0) return false;
    InstallHandler();
    for (Slot& slot : g_slots) {
        if (slot.start.load(std::memory_order_relaxed) != 0) continue;
        // Claimed with a marker that matches no address before its fields are filled.
        uintptr_t expected = 0;
        if (!slot.start.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        slot.size.store(size, std::memory_order_relaxed);
        slot.fd.store(fd, std::memory_order_relaxed);
        slot.start.store(reinterpret_cast<uintptr_t>(start), std::memory_order_release);
        return true;
    }
    return false;
}

void UnguardMapping(void* start) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    if (at == 0) return;
    for (Slot& slot : g_slots) {
        uintptr_t expected = at;
        if (slot.start.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
    }
}

}  // namespace platform::kobj_detail
