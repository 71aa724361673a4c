#include "lanekeeper/remote/RemoteSockets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/ui/window.h"
#include "suite/ZnServerDll/ZnServerDll.h"

namespace lanekeeper::remote {
namespace {

std::atomic<int> g_waitMs{10000};
std::atomic<size_t> g_maxServed{kDefaultMaxServedConnections};
std::atomic<size_t> g_served{0};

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

size_t MaxServedConnections() { return g_maxServed.load(); }
void SetMaxServedConnections(size_t max) { g_maxServed.store(max); }
size_t ServedConnections() { return g_served.load(); }

ServedConnectionSlot::ServedConnectionSlot() {
    size_t now = g_served.load();
    while (now < g_maxServed.load()) {
        if (g_served.compare_exchange_weak(now, now + 1)) {
            held_ = true;
            return;
        }
    }
}

ServedConnectionSlot::~ServedConnectionSlot() {
    if (held_) g_served.fetch_sub(1);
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
