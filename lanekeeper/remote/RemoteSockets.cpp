// The socket services' shared parts: the wait limits, the places of each service held by the rule of
// the bounded places (a connection beyond the cap ends another one, shut down under the table's lock
// while it still holds its place), the hand-over poster and the file transmission.
#include "lanekeeper/remote/RemoteSockets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/base/debug.h"
#include "platform/ui/window.h"
#include "suite/ZnServerDll/ZnServerDll.h"

namespace lanekeeper::remote {
namespace {

std::atomic<int> g_waitMs{10000};
std::atomic<size_t> g_maxServed{kDefaultMaxServedConnections};

// The places of each service: the connections served now, by a number of their own, with their sockets
// (shut down when the rule ends one) and the rule's view of them.
struct ServedTable {
    struct Service {
        platform::HeldPlaces places;
        std::unordered_map<uint64_t, int> sockets;
    };
    std::mutex lock;
    std::map<uint8_t, Service> services;
    uint64_t next = 1;
};

ServedTable& Served() {
    static ServedTable* table = new ServedTable;  // work items may end while the process exits
    return *table;
}

int PostToWindow(void*, uintptr_t window, const char* message, uintptr_t wParam, intptr_t lParam) {
    const auto id = platform::ui::RegisterWindowMessage(
        std::wstring(message, message + std::char_traits<char>::length(message)));
    if (id == 0) return 0;
    return platform::ui::PostMessage(reinterpret_cast<platform::ui::HWND>(window), id, wParam, lParam) ? 1
                                                                                                       : 0;
}

}  // namespace

int SocketWaitMs() { return g_waitMs.load(); }
void SetSocketWaitMsForTesting(int ms) { g_waitMs.store(ms); }

std::chrono::steady_clock::time_point RequestDeadline() {
    return std::chrono::steady_clock::now() + 2 * std::chrono::milliseconds(SocketWaitMs());
}

size_t MaxServedConnections() { return g_maxServed.load(); }
void SetMaxServedConnections(size_t max) { g_maxServed.store(max); }

size_t ServedConnections() {
    ServedTable& table = Served();
    std::lock_guard hold(table.lock);
    size_t total = 0;
    for (const auto& [service, places] : table.services) total += places.sockets.size();
    return total;
}

size_t ServedConnections(uint8_t service) {
    ServedTable& table = Served();
    std::lock_guard hold(table.lock);
    auto it = table.services.find(service);
    return it == table.services.end() ? 0 : it->second.sockets.size();
}

size_t ServedConnections(uint8_t service, platform::HeldStep step) {
    ServedTable& table = Served();
    std::lock_guard hold(table.lock);
    auto it = table.services.find(service);
    if (it == table.services.end()) return 0;
    size_t count = 0;
    for (const auto& [id, socket] : it->second.sockets)
        if (it->second.places.StepOf(id) >= step) ++count;
    return count;
}

ServedConnectionSlot::ServedConnectionSlot(uint8_t service, std::string address, int socket)
    : service_(service), address_(std::move(address)) {
    ServedTable& table = Served();
    std::lock_guard hold(table.lock);
    ServedTable::Service& s = table.services[service_];
    const uint64_t id = table.next++;
    s.places.Add(id, address_);
    s.sockets[id] = socket;
    while (s.sockets.size() > std::max<size_t>(1, MaxServedConnections())) {
        const uint64_t chosen = s.places.ToEnd();
        s.places.Remove(chosen);
        auto it = s.sockets.find(chosen);
        if (chosen != id) {
            // Its work item sees the end of the stream at its next wait and ends; the socket stays open
            // (its item's) until then, and it has left its place, so nothing here touches it again.
            platform::Shutdown(it->second);
            platform::DebugPrintf(
                "[RemoteSockets] service %d: all places taken, one of the busiest address ended", service_);
        }
        s.sockets.erase(it);
        if (chosen == id) return;  // this one goes: refused
    }
    id_ = id;
}

void ServedConnectionSlot::Stepped(platform::HeldStep step) const {
    if (id_ == 0) return;
    ServedTable& table = Served();
    std::lock_guard hold(table.lock);
    table.services[service_].places.Stepped(id_, step);
}

void ServedConnectionSlot::Failed() const {
    ServedTable& table = Served();
    std::lock_guard hold(table.lock);
    table.services[service_].places.Failed(address_);
}

void ServedConnectionSlot::Release() {
    if (id_ == 0) return;
    ServedTable& table = Served();
    std::lock_guard hold(table.lock);
    ServedTable::Service& s = table.services[service_];
    s.places.Remove(id_);
    s.sockets.erase(id_);
    id_ = 0;
}

void InstallHandOverPoster() { ZnServerDll_SetPoster(&PostToWindow, nullptr); }
void HandOverMessageHandled(uintptr_t wParam) { ZnServerDll_MessageHandled(wParam); }

FileSendResult OpenFileToSend(const std::string& path, platform::UniqueFd& file, uint32_t& size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return FileSendResult::Missing;
    file.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        file.Reset();
        return FileSendResult::CannotOpen;
    }
    if (st.st_size < 1 || st.st_size > kMaxSentFileSize) {
        file.Reset();
        return FileSendResult::BadSize;
    }
    size = static_cast<uint32_t>(st.st_size);
    return FileSendResult::Sent;
}

FileSendResult SendOpenedFile(int socket, int file, uint32_t size, const void* head, size_t headSize) {
    if (platform::SendAll(socket, head, headSize, SocketWaitMs()) != platform::IoStatus::Ok)
        return FileSendResult::HeadFailed;
    if (platform::SendFileAll(socket, file, size, SocketWaitMs()) != platform::IoStatus::Ok)
        return FileSendResult::FileFailed;
    return FileSendResult::Sent;
}

}  // namespace lanekeeper::remote
