#include "lanekeeper/remote/RemoteSockets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/ui/window.h"
#include "suite/ZnServerDll/ZnServerDll.h"

namespace lanekeeper::remote {
namespace {

std::atomic<int> g_waitMs{10000};
std::atomic<size_t> g_maxServed{kDefaultMaxServedConnections};

// Connections served now, by service and by service and peer address.
struct ServedTable {
    std::mutex lock;
    std::map<uint8_t, size_t> byService;
    std::map<std::pair<uint8_t, std::string>, size_t> byAddress;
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
size_t MaxServedPerAddress() { return std::max<size_t>(1, g_maxServed.load() / 8); }
void SetMaxServedConnections(size_t max) { g_maxServed.store(max); }

size_t ServedConnections() {
    ServedTable& table = Served();
    std::lock_guard hold(table.lock);
    size_t total = 0;
    for (const auto& [service, count] : table.byService) total += count;
    return total;
}

size_t ServedConnections(uint8_t service) {
    ServedTable& table = Served();
    std::lock_guard hold(table.lock);
    auto it = table.byService.find(service);
    return it == table.byService.end() ? 0 : it->second;
}

ServedConnectionSlot::ServedConnectionSlot(uint8_t service, std::string address)
    : service_(service), address_(std::move(address)) {
    ServedTable& table = Served();
    std::lock_guard hold(table.lock);
    size_t& ofService = table.byService[service_];
    size_t& ofAddress = table.byAddress[{service_, address_}];
    if (ofService >= MaxServedConnections() || ofAddress >= MaxServedPerAddress()) {
        if (ofAddress == 0) table.byAddress.erase({service_, address_});
        return;
    }
    ++ofService;
    ++ofAddress;
    held_ = true;
}

ServedConnectionSlot::~ServedConnectionSlot() {
    if (!held_) return;
    ServedTable& table = Served();
    std::lock_guard hold(table.lock);
    --table.byService[service_];
    auto it = table.byAddress.find({service_, address_});
    if (it != table.byAddress.end() && --it->second == 0) table.byAddress.erase(it);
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
