// Windows published across processes: the entry file and socket of each window, the thread that
// takes posted messages from other processes, and the finder and poster of the other side.
#include "platform/ui/published_window.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/base/access.h"
#include "platform/base/fileio.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ipc/socket.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

namespace fs = std::filesystem;

// One posted message on the wire, answered by one int32 (1 posted, 0 not).
struct PostRecord {
    uint32_t message;
    // Names the four bytes that alignment would put before wParam, so they go out as a set zero
    // and not as indeterminate padding.
    uint32_t reserved;
    uint64_t wParam;
    int64_t lParam;
};
// The record crosses the socket as raw memory, so both processes must agree on its layout: 4 + 4 +
// 8 + 8 = 24 bytes. Changing a field breaks the build here first.
static_assert(sizeof(PostRecord) == 24);
static_assert(offsetof(PostRecord, message) == 0);
static_assert(offsetof(PostRecord, wParam) == 8);
static_assert(offsetof(PostRecord, lParam) == 16);

// Milliseconds, for the sends and receives of both sides. The server takes one connection at a
// time, so a silent peer holds up the posts behind it until this limit ends its turn.
constexpr int kIoLimitMs = 5000;
constexpr size_t kEntryLimit = 4096;

std::string WindowsFolder() {
    const std::string folder = RuntimePath("windows/");
    // An empty path means there is nowhere to publish; Publish and FindPublishedWindow both give
    // up on it.
    if (folder.empty()) return folder;
    CreateFoldersWithAccess(folder, Sharing::Group);
    return folder;
}

// Same account, root or a member of the installation's group.
bool PeerMayTalk(int fd) { return PeerAllowed(fd) || PeerAllowed(fd, SharedGroupId()); }

struct Entry {
    int pid = 0;
    std::wstring className;
    std::wstring title;
};

std::string EntryText(const Entry& entry) {
    return std::to_string(entry.pid) + "\n" + ToUtf8(entry.className) + "\n" + ToUtf8(entry.title) + "\n";
}

std::optional<Entry> ParseEntry(const std::string& text) {
    std::istringstream in(text);
    std::string pid, className, title;
    // All three lines must be there, but one may be empty: "12\nMain\n\n" parses with an empty
    // title, while "12\nMain\n" is refused.
    if (!std::getline(in, pid) || !std::getline(in, className) || !std::getline(in, title))
        return std::nullopt;
    Entry entry;
    entry.pid = static_cast<int>(std::strtol(pid.c_str(), nullptr, 10));
    entry.className = FromUtf8(className);
    entry.title = FromUtf8(title);
    return entry;
}

}  // namespace

// Shared with the server thread without a lock: the fields Serve reads are set before the thread
// starts, and of those only the atomic `stopping` changes while it runs.
struct WindowPublication::Impl {
    HWND hwnd = nullptr;
    std::string endpoint;
    std::string entryFile;
    UniqueFd listener;
    std::atomic<bool> stopping{false};
    std::thread server;

    void Serve() {
        while (!stopping.load()) {
            UniqueFd conn = Accept(listener.Get());
            if (!conn) {
                // An interrupted call or a client that gave up before being accepted is retried;
                // any other failure, or a stop, ends the thread.
                if (stopping.load() || (errno != EINTR && errno != ECONNABORTED)) return;
                continue;
            }
            if (!PeerMayTalk(conn.Get())) continue;
            PostRecord record{};
            if (ReceiveExact(conn.Get(), &record, sizeof record, kIoLimitMs) != IoStatus::Ok) continue;
            // The reply tells the poster that the message was posted, not that the window has
            // handled it.
            const int32_t posted = PostMessage(hwnd, record.message, static_cast<WPARAM>(record.wParam),
                                               static_cast<LPARAM>(record.lParam))
                                       ? 1
                                       : 0;
            SendAll(conn.Get(), &posted, sizeof posted, kIoLimitMs);
        }
    }
};

WindowPublication::WindowPublication(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowPublication::~WindowPublication() {
    // The entry goes first, so nobody finds a window that no longer listens.
    ::unlink(impl_->entryFile.c_str());
    // Set before the shutdown, because Serve tests the flag as soon as its accept is woken.
    impl_->stopping.store(true);
    ::shutdown(impl_->listener.Get(), SHUT_RDWR);  // wakes the blocked accept
    // The thread works on the Impl through a raw pointer, so it must have ended before the Impl is
    // freed. This may wait for an exchange in progress.
    if (impl_->server.joinable()) impl_->server.join();
    ::unlink(impl_->endpoint.c_str());
}

std::unique_ptr<WindowPublication> WindowPublication::Publish(HWND hwnd, const std::wstring& className) {
    if (!IsWindow(hwnd)) return nullptr;
    const std::string folder = WindowsFolder();
    if (folder.empty()) return nullptr;
    static std::atomic<unsigned> serial{0};
    // The pid separates processes and the serial separates windows of one process: process 1234
    // gets 1234.1, then 1234.2.
    const std::string base = folder + std::to_string(::getpid()) + "." + std::to_string(++serial);
    auto impl = std::make_unique<Impl>();
    impl->hwnd = hwnd;
    impl->endpoint = base + ".sock";
    impl->entryFile = base + ".entry";
    // Listening starts before the entry is written, so whoever reads the entry can already
    // connect.
    impl->listener = LocalListen(impl->endpoint, FileModeFor(Sharing::Group));
    if (!impl->listener) return nullptr;
    const std::string text = EntryText({::getpid(), className, GetWindowText(hwnd)});
    if (!ReplaceFileAtomically(impl->entryFile, text.data(), text.size(), FileModeFor(Sharing::Group))) {
        ::unlink(impl->endpoint.c_str());
        return nullptr;
    }
    // Stays valid when the unique_ptr is moved into the publication below, since the move changes
    // the owner and not the object's address.
    Impl* raw = impl.get();
    impl->server = std::thread([raw] { raw->Serve(); });
    return std::unique_ptr<WindowPublication>(new WindowPublication(std::move(impl)));
}

std::optional<FoundWindow> FindPublishedWindow(const std::wstring& className, const std::wstring& title) {
    const std::string folder = WindowsFolder();
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    // With `ec`, a folder that cannot be opened gives an empty range and no exception.
    for (const fs::directory_entry& item : fs::directory_iterator(folder, ec)) {
        const fs::path path = item.path();
        if (path.extension() != ".entry") continue;
        std::string text;
        if (ReadRegularFile(path, kEntryLimit, text) != FileRead::Ok) continue;
        const std::optional<Entry> entry = ParseEntry(text);
        if (!entry || entry->className != className || entry->title != title) continue;
        // The socket's name comes from the entry's file name; just the last extension is replaced,
        // so 1234.1.entry leads to 1234.1.sock.
        FoundWindow found{entry->pid, fs::path(path).replace_extension(".sock").string()};
        // Only a live process listens at its socket.
        UniqueFd probe = LocalConnect(found.endpoint);
        // The probe closes without sending a record; the server's receive then fails and it moves
        // on to the next connection.
        if (probe && PeerMayTalk(probe.Get())) return found;
    }
    return std::nullopt;
}

bool PostToPublishedWindow(const FoundWindow& window, UINT message, WPARAM wParam, LPARAM lParam) {
    UniqueFd conn = LocalConnect(window.endpoint);
    if (!conn || !PeerMayTalk(conn.Get())) return false;
    const PostRecord record{message, 0, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
    if (SendAll(conn.Get(), &record, sizeof record, kIoLimitMs) != IoStatus::Ok) return false;
    int32_t posted = 0;
    // False does not prove that nothing was posted: a reply that is lost or late gives false too.
    return ReceiveExact(conn.Get(), &posted, sizeof posted, kIoLimitMs) == IoStatus::Ok && posted == 1;
}

}  // namespace platform::ui
