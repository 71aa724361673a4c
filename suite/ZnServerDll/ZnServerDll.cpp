// libZnServerDll.so: the owner's end of the socket hand-over. One local connection to the daemon per
// registered service; one receiver thread takes the handed sockets from all of them, queues each under
// a handle of its own and posts one message per socket with that handle, so two connections arriving
// before the first message is handled stay two sockets with two messages. Handles are never reused
// (a descriptor number is, as soon as it is closed), so a late message never reaches a newer socket. The
// daemon counts the sockets it handed and this side reports each one taken or closed, which lets the daemon
// cap what an owner leaves untaken.
#include "suite/ZnServerDll/ZnServerDll.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "platform/ipc/socket.h"
#include "platform/ui/window.h"
#include "suite/ZnServerDll/handover_wire.h"

namespace znserver {
namespace {

using platform::IoStatus;
using platform::UniqueFd;

constexpr int kReplyWaitMs = 5000;
// Handles start far above any descriptor number: a handler that closes wParam by mistake closes
// nothing of ours.
constexpr uintptr_t kFirstHandle = uintptr_t{1} << 30;

struct Registration {
    uint8_t id = 0;
    uintptr_t window = 0;
    uint64_t serial = 0;        // tells a registration from a later one of the same id
    uint32_t unreleased = 0;    // sockets gone from the queue and not yet reported to the daemon
    uint32_t releaseBatch = 1;  // reported in batches of this many, an eighth of the daemon's cap
    UniqueFd conn;
};

struct QueuedSocket {
    uint8_t id = 0;
    uint64_t registration = 0;
    UniqueFd socket;
};

// The program's own windows get the message through the window model: the accept message is sent to
// the window on its own thread as part of its message loop, and the socket that its handler did not
// take is closed right after, as the message counts as handled then.
int PostToWindow(void*, uintptr_t window, const char* message, uintptr_t wParam, intptr_t lParam) {
    namespace ui = platform::ui;
    const ui::HWND hwnd = reinterpret_cast<ui::HWND>(window);
    static const ui::UINT accept = ui::RegisterWindowMessage(platform::FromUtf8(message));
    return ui::PostCall(hwnd,
                        [hwnd, wParam, lParam] {
                            ui::SendMessage(hwnd, accept, wParam, lParam);
                            ZnServerDll_MessageHandled(wParam);
                        })
               ? 1
               : 0;
}

class HandOver {
  public:
    ~HandOver() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        Wake();
        if (receiver_.joinable()) receiver_.join();
    }

    unsigned Register(uint8_t id, uintptr_t window) {
        {
            std::lock_guard lock(mutex_);
            if (registrations_.count(id)) {
                platform::DebugPrintf("[ZnServerDll] RegisterService(%d): already registered by this process",
                                      id);
                return 0;
            }
        }
        const std::string path = platform::LocalSocketPath(kRegisterSocketName);
        UniqueFd conn = platform::LocalConnect(path, platform::LocalKind::SeqPacket);
        if (!conn) {
            platform::DebugPrintf("[ZnServerDll] RegisterService(%d): socket service not reachable (%s)", id,
                                  std::strerror(errno));
            return 0;
        }
        // Sockets are only taken from a service that runs as our user or as root.
        if (!platform::PeerAllowed(conn.Get())) {
            platform::DebugPrintf("[ZnServerDll] RegisterService(%d): socket service runs as another user",
                                  id);
            return 0;
        }
        WireMessage request = MakeWireMessage(WireType::Register, id, 0);
        if (platform::SendDescriptor(conn.Get(), &request, sizeof request, -1) != IoStatus::Ok) return 0;
        WireMessage reply{};
        UniqueFd none;
        IoStatus st = platform::ReceiveDescriptor(conn.Get(), &reply, sizeof reply, none, kReplyWaitMs);
        if (st != IoStatus::Ok || none || !IsWellFormed(reply) ||
            reply.type != static_cast<uint16_t>(WireType::Registered) || reply.serviceId != id) {
            platform::DebugPrintf("[ZnServerDll] RegisterService(%d): refused (%u)", id,
                                  st == IoStatus::Ok && reply.type == static_cast<uint16_t>(WireType::Refused)
                                      ? reply.value
                                      : 0u);
            return 0;
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return 0;
            Registration& r = registrations_[id];
            r.id = id;
            r.window = window;
            r.serial = ++serials_;
            r.conn = std::move(conn);
            r.releaseBatch = std::max<uint32_t>(1, reply.value / 8);
            if (!receiver_.joinable()) {
                wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
                receiver_ = std::thread([this] { Receive(); });
            }
        }
        Wake();
        return 1;
    }

    int Unregister(uint8_t id) {
        {
            std::lock_guard lock(mutex_);
            auto it = registrations_.find(id);
            if (it == registrations_.end()) return 0;
            // The daemon sees the end at once; the receiver closes the descriptor, so it never
            // polls a number that has been reused meanwhile.
            ::shutdown(it->second.conn.Get(), SHUT_RDWR);
            retired_.push_back(std::move(it->second.conn));
            registrations_.erase(it);
            // Messages still on their way find nothing to take.
            for (auto q = queued_.begin(); q != queued_.end();) {
                if (q->second.id != id) {
                    ++q;
                    continue;
                }
                platform::ShutdownAndClose(q->second.socket);
                q = queued_.erase(q);
            }
        }
        Wake();
        return 1;
    }

    int Take(uint8_t id, uintptr_t wParam) {
        std::lock_guard lock(mutex_);
        auto it = queued_.find(wParam);
        if (it == queued_.end() || it->second.id != id) return -1;
        QueuedSocket q = std::move(it->second);
        queued_.erase(it);
        ReleaseLocked(q);
        return q.socket.Release();
    }

    void Handled(uintptr_t wParam) {
        std::lock_guard lock(mutex_);
        auto it = queued_.find(wParam);
        if (it == queued_.end()) return;
        ReleaseLocked(it->second);
        platform::ShutdownAndClose(it->second.socket);
        queued_.erase(it);
    }

    void SetPoster(ZnServerPostFn poster, void* context) {
        std::lock_guard lock(mutex_);
        poster_ = poster;
        posterContext_ = context;
    }

  private:
    void Wake() {
        uint64_t one = 1;
        if (wake_) [[maybe_unused]]
            auto n = ::write(wake_.Get(), &one, sizeof one);
    }

    // Tells the daemon that one socket of the registration left the queue.
    void ReleaseLocked(const QueuedSocket& q) {
        auto it = registrations_.find(q.id);
        if (it == registrations_.end() || it->second.serial != q.registration) return;
        Registration& r = it->second;
        // Reporting each socket would wake the daemon on every connection. In batches, the daemon
        // counts at most an eighth of its cap too many, and never enough to stop a service whose
        // sockets are all taken. A report the daemon cannot take now goes with the next one.
        if (++r.unreleased < r.releaseBatch) return;
        WireMessage m = MakeWireMessage(WireType::Release, q.id, r.unreleased);
        if (platform::SendDescriptor(r.conn.Get(), &m, sizeof m, -1, MSG_DONTWAIT) == IoStatus::Ok)
            r.unreleased = 0;
    }

    void Receive() {
        for (;;) {
            std::vector<pollfd> fds;
            std::vector<std::pair<uint8_t, uint64_t>> polled;
            {
                std::lock_guard lock(mutex_);
                retired_.clear();
                if (stopping_) return;
                fds.push_back({wake_.Get(), POLLIN, 0});
                for (auto& [id, r] : registrations_) {
                    fds.push_back({r.conn.Get(), POLLIN, 0});
                    polled.emplace_back(id, r.serial);
                }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[0].revents) {
                uint64_t count;
                [[maybe_unused]] auto n = ::read(wake_.Get(), &count, sizeof count);
            }
            for (size_t i = 0; i < polled.size(); ++i) {
                if (fds[i + 1].revents) ReadOne(polled[i].first, polled[i].second, fds[i + 1].fd);
            }
        }
    }

    void ReadOne(uint8_t id, uint64_t serial, int conn) {
        WireMessage m{};
        UniqueFd socket;
        IoStatus st;
        {
            // The registration must still be the one polled: Unregister may have retired it.
            std::lock_guard lock(mutex_);
            auto it = registrations_.find(id);
            if (it == registrations_.end() || it->second.serial != serial) return;
            st = platform::ReceiveDescriptor(conn, &m, sizeof m, socket, 0);
            if (st == IoStatus::Timeout) return;
            if (st == IoStatus::Error && errno == EBADMSG) {
                // A message that arrived cut, its descriptor lost: this process had no descriptor
                // free for it. Only that one connection is gone; the daemon counted it as handed.
                platform::DebugPrintf(
                    "[ZnServerDll] service %d: a handed connection arrived cut (no descriptor free), lost",
                    id);
                QueuedSocket lost{id, serial, {}};
                ReleaseLocked(lost);
                return;
            }
            if (st != IoStatus::Ok || !IsWellFormed(m) ||
                m.type != static_cast<uint16_t>(WireType::Connection) || m.serviceId != id || !socket) {
                if (st == IoStatus::Ok && socket) {
                    // A connection message we cannot use still counts at the daemon.
                    QueuedSocket unusable{id, serial, {}};
                    ReleaseLocked(unusable);
                }
                if (st != IoStatus::Ok) {
                    platform::DebugPrintf(
                        "[ZnServerDll] service %d: the socket service ended the registration", id);
                    ::shutdown(conn, SHUT_RDWR);
                    retired_.push_back(std::move(it->second.conn));
                    registrations_.erase(it);
                }
                return;
            }
        }
        Deliver(id, serial, std::move(socket));
    }

    void Deliver(uint8_t id, uint64_t serial, UniqueFd socket) {
        uintptr_t handle;
        ZnServerPostFn poster;
        void* context;
        uintptr_t window;
        {
            std::lock_guard lock(mutex_);
            auto reg = registrations_.find(id);
            poster = poster_;
            context = posterContext_;
            if (reg == registrations_.end() || reg->second.serial != serial) return;  // socket closes here
            window = reg->second.window;
            handle = nextHandle_++;
            QueuedSocket& q = queued_[handle];
            q.id = id;
            q.registration = serial;
            q.socket = std::move(socket);
        }
        bool posted = poster && poster(context, window, kZnServerAcceptMessage, handle, 0) != 0;
        if (!posted) {
            platform::DebugPrintf(
                "[ZnServerDll] service %d: no window took the accept message, connection closed", id);
            std::lock_guard lock(mutex_);
            auto it = queued_.find(handle);
            if (it != queued_.end()) {
                ReleaseLocked(it->second);
                platform::ShutdownAndClose(it->second.socket);
                queued_.erase(it);
            }
        }
    }

    std::mutex mutex_;
    bool stopping_ = false;
    uint64_t serials_ = 0;
    std::map<uint8_t, Registration> registrations_;
    std::map<uintptr_t, QueuedSocket> queued_;  // by the handle its message carries
    uintptr_t nextHandle_ = kFirstHandle;
    std::vector<UniqueFd> retired_;  // registration connections the receiver closes
    ZnServerPostFn poster_ = &PostToWindow;
    void* posterContext_ = nullptr;
    UniqueFd wake_;
    std::thread receiver_;
};

HandOver& Instance() {
    static HandOver instance;
    return instance;
}

}  // namespace
}  // namespace znserver

ZNSERVERDLL_API unsigned RegisterService(uint8_t serviceId, uintptr_t window) {
    return znserver::Instance().Register(serviceId, window);
}

ZNSERVERDLL_API int UnregisterService(uint8_t serviceId) {
    return znserver::Instance().Unregister(serviceId);
}

ZNSERVERDLL_API int TakeHandedSocket(uint8_t serviceId, uintptr_t wParam) {
    return znserver::Instance().Take(serviceId, wParam);
}

ZNSERVERDLL_API void ZnServerDll_SetPoster(ZnServerPostFn poster, void* context) {
    znserver::Instance().SetPoster(poster, context);
}

ZNSERVERDLL_API void ZnServerDll_MessageHandled(uintptr_t wParam) { znserver::Instance().Handled(wParam); }
