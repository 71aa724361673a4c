// libZnServerDll.so: the owner's end of the socket hand-over. One local connection to the daemon per
// registered service; one receiver thread takes the handed sockets from all of them, queues each under
// a handle of its own and posts one message per socket with that handle, so two connections arriving
// before the first message is handled stay two sockets with two messages. Handles are never reused
// (a descriptor number is, as soon as it is closed), so a late message never reaches a newer socket. The
// daemon counts the sockets it handed and this side reports each one taken or closed, which lets the daemon
// cap what an owner leaves untaken. A registration whose daemon went away stays the process's: the
// receiver registers it again with the next daemon, so a restarted daemon serves without the owner
// restarting. Only so many messages of a service are posted and not yet handled at a time; the sockets
// beyond wait here unannounced and are announced in arrival order, those of the addresses the owner
// told as having given a right password lately first, as many of each as one client holds (the daemon
// is told too and does the same: hand_over_order.h), so that such a client's connection never waits
// behind a crowd's that came before it, and a flood from its address lifts nothing.
#include "suite/ZnServerDll/ZnServerDll.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ipc/socket.h"
#include "platform/ui/window.h"
#include "suite/ZnServerDll/hand_over_order.h"
#include "suite/ZnServerDll/handover_wire.h"
#include "suite/hold_while_asked.h"

namespace znserver {
namespace {

using platform::IoStatus;
using platform::UniqueFd;

using Clock = std::chrono::steady_clock;

constexpr int kReplyWaitMs = 5000;
// Handles start far above any descriptor number: a handler that closes wParam by mistake closes
// nothing of ours.
constexpr uintptr_t kFirstHandle = uintptr_t{1} << 30;
// Once the daemon has gone, the receiver looks for the next one soon at first (a daemon restarted by
// its unit is back within moments), then once a second: a look reads the daemon's state file and at
// most connects to the register socket, never waiting for either.
constexpr auto kFirstLook = std::chrono::milliseconds(100);
constexpr auto kLookEvery = std::chrono::milliseconds(1000);
// Messages of a service posted and neither taken nor handled at most (fewer when the daemon's cap is
// lower). A message not done with within kPostedFor counts no more, so that a message its loop lost
// never holds the others back for longer.
constexpr size_t kMaxPosted = 64;
constexpr auto kPostedFor = std::chrono::seconds(5);
// A preferred address is told to the daemon again only when its last telling is this old.
constexpr auto kTellAgainAfter = std::chrono::seconds(60);

enum class Link {
    Held,    // the daemon that runs holds the registration
    Lost,    // the daemon went away; the next one is asked when it is there
    Asking,  // Register sent to the next daemon, its answer due
};

struct Registration {
    uint8_t id = 0;
    uintptr_t window = 0;
    uint64_t serial = 0;        // tells a registration from a later one of the same id
    uint32_t unreleased = 0;    // sockets gone from the queue and not yet reported to the daemon
    uint32_t releaseBatch = 1;  // reported in batches of this many, an eighth of the daemon's cap
    UniqueFd conn;
    Link link = Link::Held;
    // Held: the daemon's pid. Lost: the daemon that ended the registration or refused it last, which is
    // not asked again. Asking: the daemon asked.
    pid_t daemon = 0;
    pid_t asked = 0;
    Clock::time_point due;  // Lost: the next look for a daemon; Asking: the end of the wait for its answer
    Clock::duration pause = kFirstLook;
    size_t maxPosted = kMaxPosted;
    // Sockets queued and not announced yet, by handle, in the order they are to be announced.
    HandOverOrder unposted;
    std::map<uintptr_t, Clock::time_point> posted;  // announced and not handled yet, with when
};

struct QueuedSocket {
    uint8_t id = 0;
    uint64_t registration = 0;
    UniqueFd socket;
};

// A library that never hands a socket over, for the owners' tests of a stop that must not wait for it:
// LPR_ZNSERVERDLL_HOLD names a folder; while the file "take<id>" (the service's id) is in it, each take
// of a socket of that service is held in the library (see suite/hold_while_asked.h).
void HoldTakeWhileAsked(uint8_t id) {
    suite_hold::HoldWhileAsked("LPR_ZNSERVERDLL_HOLD", "take" + std::to_string(id));
}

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

// The pid of the daemon at the other end of a registration connection (0 when unknown).
pid_t DaemonOf(const UniqueFd& conn) {
    auto peer = platform::PeerOf(conn.Get());
    return peer ? peer->pid : 0;
}

// The daemon named ready in its state file, when that process is alive (0 otherwise).
pid_t ReadyDaemon() {
    const int pid = platform::IniReadInt(platform::RuntimePath(kServiceStateName), L"General", L"Pid", 0);
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM) ? static_cast<pid_t>(pid) : 0;
}

// Connects to the register socket and asks the daemon for the id. Invalid when no daemon takes the
// connection or the request, or when it runs as another user (*foreign): sockets are only taken from
// a service that runs as our user or as root. `why` names the failure. Without `wait` nothing blocks:
// a daemon that does not accept at once is asked again later.
UniqueFd AskDaemon(uint8_t id, bool wait, bool* foreign, std::string* why) {
    *foreign = false;
    UniqueFd conn = platform::LocalConnect(platform::LocalSocketPath(kRegisterSocketName),
                                           platform::LocalKind::SeqPacket, !wait);
    if (!conn) {
        *why = std::string("socket service not reachable (") + std::strerror(errno) + ")";
        return {};
    }
    if (!platform::PeerAllowed(conn.Get())) {
        *foreign = true;
        *why = "socket service runs as another user";
        return {};
    }
    WireMessage request = MakeWireMessage(WireType::Register, id, 0);
    if (platform::SendDescriptor(conn.Get(), &request, sizeof request, -1, wait ? 0 : MSG_DONTWAIT) !=
        IoStatus::Ok) {
        *why = std::string("cannot send the request (") + std::strerror(errno) + ")";
        return {};
    }
    return conn;
}

// What the daemon answered to Register for the id: Registered, Refused, or nothing usable (None).
enum class Answer { Registered, Refused, None };
Answer ReadAnswer(IoStatus st, const WireMessage& reply, const UniqueFd& attached, uint8_t id) {
    if (st != IoStatus::Ok || attached || !IsWellFormed(reply) || reply.serviceId != id) return Answer::None;
    if (reply.type == static_cast<uint16_t>(WireType::Registered)) return Answer::Registered;
    if (reply.type == static_cast<uint16_t>(WireType::Refused)) return Answer::Refused;
    return Answer::None;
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
        bool foreign = false;
        std::string why;
        UniqueFd conn = AskDaemon(id, true, &foreign, &why);
        if (!conn) {
            platform::DebugPrintf("[ZnServerDll] RegisterService(%d): %s", id, why.c_str());
            return 0;
        }
        WireMessage reply{};
        UniqueFd none;
        IoStatus st = platform::ReceiveDescriptor(conn.Get(), &reply, sizeof reply, none, kReplyWaitMs);
        const Answer answer = ReadAnswer(st, reply, none, id);
        if (answer != Answer::Registered) {
            platform::DebugPrintf("[ZnServerDll] RegisterService(%d): refused (%u)", id,
                                  answer == Answer::Refused ? reply.value : 0u);
            return 0;
        }
        std::thread ended;  // a receiver that ended when the process held no registration
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return 0;
            Registration& r = registrations_[id];
            r.id = id;
            r.window = window;
            r.conn = std::move(conn);
            HoldLocked(r, reply.value, DaemonOf(r.conn));
            if (!receiving_) {
                if (!wake_) wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
                ended = std::move(receiver_);
                receiving_ = true;
                receiver_ = std::thread([this] { Receive(); });
            }
        }
        if (ended.joinable()) ended.join();
        Wake();
        return 1;
    }

    int Unregister(uint8_t id) {
        {
            std::lock_guard lock(mutex_);
            auto it = registrations_.find(id);
            if (it == registrations_.end()) return 0;
            // The daemon sees the end at once; the receiver closes the descriptor, so it never
            // polls a number that has been reused meanwhile. A registration waiting for the next
            // daemon ends here too: nothing asks for it any more.
            RetireLocked(it->second);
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
        int fd;
        {
            std::lock_guard lock(mutex_);
            auto it = queued_.find(wParam);
            if (it == queued_.end() || it->second.id != id) return -1;
            QueuedSocket q = std::move(it->second);
            queued_.erase(it);
            ReleaseLocked(q);
            fd = q.socket.Release();
            // Its message is done with as far as the queue goes, whether or not its loop reports it
            // handled: the next socket is announced now.
            auto reg = registrations_.find(id);
            if (reg != registrations_.end()) reg->second.unposted.Remove(wParam);
            if (reg == registrations_.end() || !reg->second.posted.erase(wParam)) return fd;
        }
        PostDue(id);
        return fd;
    }

    void Handled(uintptr_t wParam) {
        int service = -1;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, r] : registrations_) {
                r.unposted.Remove(wParam);
                if (r.posted.erase(wParam)) service = id;
            }
            auto it = queued_.find(wParam);
            if (it != queued_.end()) {
                ReleaseLocked(it->second);
                platform::ShutdownAndClose(it->second.socket);
                queued_.erase(it);
            }
        }
        if (service >= 0) PostDue(static_cast<uint8_t>(service));
    }

    // The owner's word on an address: it gave a right password lately (its sockets are announced
    // first, and the daemon hands its connections over first), or no longer. Only dotted IPv4 addresses
    // travel to the daemon.
    void Prefer(uint8_t id, const std::string& address, bool prefer) {
        std::lock_guard lock(mutex_);
        auto it = registrations_.find(id);
        const auto wire = WireAddress(address);
        if (it == registrations_.end() || !wire) return;
        Registration& r = it->second;
        const auto now = Clock::now();
        const auto markedAt = r.unposted.MarkedAt(address, now);
        if (prefer) {
            // Told again only once the last telling is a while old: a client's every log-on need not
            // wake the daemon, and the two marks lapse together.
            if (markedAt && now - *markedAt < kTellAgainAfter) return;
            r.unposted.Mark(address, now);
        } else if (!r.unposted.Unmark(address)) {
            return;
        }
        if (r.link != Link::Held) return;
        // A word the daemon's socket cannot take now is lost; the next right log-on tells it again.
        WireMessage m = MakeWireMessage(prefer ? WireType::Prefer : WireType::Unprefer, id, *wire);
        platform::SendDescriptor(r.conn.Get(), &m, sizeof m, -1, MSG_DONTWAIT);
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

    // The registration is now held by the daemon `daemon` over r.conn, under a serial of its own: the
    // sockets that an earlier daemon handed are never reported to this one.
    void HoldLocked(Registration& r, uint32_t cap, pid_t daemon) {
        r.serial = ++serials_;
        r.link = Link::Held;
        r.daemon = daemon;
        r.unreleased = 0;
        r.releaseBatch = std::max<uint32_t>(1, cap / 8);
        r.maxPosted = std::clamp<size_t>(cap, 1, kMaxPosted);
        r.pause = kFirstLook;
        // This daemon knows none of the addresses told to another: they are told again as they log on.
        r.unposted.ClearMarks();
    }

    // The next socket of the registration to announce (HandOverOrder), out of the order; 0 when none
    // waits.
    uintptr_t NextUnpostedLocked(Registration& r, Clock::time_point now) {
        for (;;) {
            const uintptr_t handle = r.unposted.Next(now);
            if (handle == 0) return 0;
            r.unposted.Remove(handle);
            if (queued_.count(handle) != 0) return handle;
        }
    }

    // Announces the registration's waiting sockets while fewer than its share of messages are posted
    // and not handled (those posted longer ago than kPostedFor count no more). The receiver and the
    // threads that take or finish messages all post: one at a time, so that messages are posted in
    // the order their sockets were chosen.
    void PostDue(uint8_t id) {
        std::lock_guard posting(postMutex_);
        std::vector<uintptr_t> due;
        ZnServerPostFn poster;
        void* context;
        uintptr_t window;
        {
            std::lock_guard lock(mutex_);
            auto it = registrations_.find(id);
            if (it == registrations_.end()) return;
            Registration& r = it->second;
            const auto now = Clock::now();
            std::erase_if(r.posted, [&](const auto& p) { return p.second + kPostedFor <= now; });
            while (r.posted.size() < r.maxPosted) {
                const uintptr_t handle = NextUnpostedLocked(r, now);
                if (handle == 0) break;
                r.posted[handle] = now;
                due.push_back(handle);
            }
            poster = poster_;
            context = posterContext_;
            window = r.window;
        }
        for (uintptr_t handle : due) {
            if (poster && poster(context, window, kZnServerAcceptMessage, handle, 0) != 0) continue;
            platform::DebugPrintf(
                "[ZnServerDll] service %d: no window took the accept message, connection closed", id);
            std::lock_guard lock(mutex_);
            auto reg = registrations_.find(id);
            if (reg != registrations_.end()) reg->second.posted.erase(handle);
            auto it = queued_.find(handle);
            if (it != queued_.end()) {
                ReleaseLocked(it->second);
                platform::ShutdownAndClose(it->second.socket);
                queued_.erase(it);
            }
        }
    }

    void RetireLocked(Registration& r) {
        if (!r.conn) return;
        ::shutdown(r.conn.Get(), SHUT_RDWR);
        retired_.push_back(std::move(r.conn));
    }

    // Closes the registration's connection; the receiver looks for a daemon to ask after a pause that
    // grows up to kLookEvery.
    void LookLaterLocked(Registration& r) {
        RetireLocked(r);
        r.link = Link::Lost;
        r.due = Clock::now() + r.pause;
        r.pause = std::min<Clock::duration>(r.pause * 2, kLookEvery);
    }

    // Tells the daemon that one socket of the registration left the queue.
    void ReleaseLocked(const QueuedSocket& q) {
        auto it = registrations_.find(q.id);
        if (it == registrations_.end() || it->second.serial != q.registration ||
            it->second.link != Link::Held)
            return;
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
            std::vector<std::pair<uint8_t, uint64_t>> looks;  // lost registrations due for a look
            std::vector<uint8_t> unposted;                    // registrations with sockets to announce
            int waitMs = -1;
            {
                std::lock_guard lock(mutex_);
                retired_.clear();
                // With no registration left the receiver ends; the next RegisterService starts one.
                if (stopping_ || registrations_.empty()) {
                    receiving_ = false;
                    return;
                }
                const auto now = Clock::now();
                fds.push_back({wake_.Get(), POLLIN, 0});
                const auto waitUntil = [&](Clock::time_point due) {
                    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
                    const int at = static_cast<int>(std::max<int64_t>(0, ms));
                    waitMs = waitMs < 0 ? at : std::min(waitMs, at);
                };
                for (auto& [id, r] : registrations_) {
                    // Sockets that wait to be announced: the next due once the oldest message posted
                    // counts no more, if none is handled before.
                    if (r.unposted.Waiting() > 0) {
                        unposted.push_back(id);
                        if (!r.posted.empty()) {
                            auto oldest = std::min_element(
                                r.posted.begin(), r.posted.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
                            waitUntil(oldest->second + kPostedFor);
                        }
                    }
                    // A daemon that has not answered in time is asked again after the pause.
                    if (r.link == Link::Asking && r.due <= now) LookLaterLocked(r);
                    if (r.link == Link::Lost && r.due <= now) {
                        looks.emplace_back(id, r.serial);
                        continue;
                    }
                    if (r.link != Link::Held) waitUntil(r.due);
                    if (r.link == Link::Lost) continue;
                    fds.push_back({r.conn.Get(), POLLIN, 0});
                    polled.emplace_back(id, r.serial);
                }
            }
            for (uint8_t id : unposted) PostDue(id);
            if (!looks.empty()) {
                for (auto [id, serial] : looks) LookForDaemon(id, serial);
                continue;
            }
            if (::poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) {
                std::lock_guard lock(mutex_);
                receiving_ = false;
                return;
            }
            if (fds[0].revents) {
                uint64_t count;
                [[maybe_unused]] auto n = ::read(wake_.Get(), &count, sizeof count);
            }
            for (size_t i = 0; i < polled.size(); ++i) {
                if (fds[i + 1].revents) ReadOne(polled[i].first, polled[i].second, fds[i + 1].fd);
            }
        }
    }

    // A lost registration asks the daemon that its state file names ready, unless that is the daemon
    // that ended or refused it. Nothing here waits: the answer comes through the receiver's poll.
    void LookForDaemon(uint8_t id, uint64_t serial) {
        pid_t lost;
        {
            std::lock_guard lock(mutex_);
            auto it = registrations_.find(id);
            if (it == registrations_.end() || it->second.serial != serial || it->second.link != Link::Lost)
                return;
            lost = it->second.daemon;
        }
        const pid_t ready = ReadyDaemon();
        UniqueFd conn;
        bool foreign = false;
        std::string why;
        if (ready != 0 && ready != lost) conn = AskDaemon(id, false, &foreign, &why);
        std::lock_guard lock(mutex_);
        auto it = registrations_.find(id);
        if (it == registrations_.end() || it->second.serial != serial || it->second.link != Link::Lost)
            return;  // unregistered meanwhile: the connection closes here and the daemon frees the id
        Registration& r = it->second;
        if (foreign) r.daemon = ready;  // never asked again
        if (!conn) {
            LookLaterLocked(r);
            return;
        }
        r.conn = std::move(conn);
        r.link = Link::Asking;
        r.asked = DaemonOf(r.conn);
        r.due = Clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    }

    // The answer of the daemon asked for a lost registration.
    void ReadAnswerLocked(Registration& r) {
        WireMessage reply{};
        UniqueFd attached;
        const IoStatus st = platform::ReceiveDescriptor(r.conn.Get(), &reply, sizeof reply, attached, 0);
        if (st == IoStatus::Timeout) return;
        switch (ReadAnswer(st, reply, attached, r.id)) {
            case Answer::Registered:
                HoldLocked(r, reply.value, r.asked);
                platform::ErrorPrintf("[ZnServerDll] service %d: registered again with the socket service",
                                      r.id);
                return;
            case Answer::Refused:
                r.daemon = r.asked;  // it keeps refusing: the next daemon is asked
                break;
            case Answer::None:
                break;
        }
        LookLaterLocked(r);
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
            Registration& r = it->second;
            if (r.link == Link::Asking) {
                ReadAnswerLocked(r);
                return;
            }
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
                    // The registration stays this process's: once a daemon is there again (not the
                    // one that ended it), it is asked for the id. The queued sockets stay takeable.
                    platform::ErrorPrintf(
                        "[ZnServerDll] service %d: the socket service ended the registration; registering "
                        "again once it is back",
                        id);
                    LookLaterLocked(r);
                }
                return;
            }
        }
        Deliver(id, serial, std::move(socket));
    }

    void Deliver(uint8_t id, uint64_t serial, UniqueFd socket) {
        const std::string address = platform::RemoteAddress(socket.Get());
        {
            std::lock_guard lock(mutex_);
            auto reg = registrations_.find(id);
            if (reg == registrations_.end() || reg->second.serial != serial) return;  // socket closes here
            Registration& r = reg->second;
            const uintptr_t handle = nextHandle_++;
            r.unposted.Add(handle, address, Clock::now());
            QueuedSocket& q = queued_[handle];
            q.id = id;
            q.registration = serial;
            q.socket = std::move(socket);
        }
        PostDue(id);
    }

    std::mutex postMutex_;  // taken before mutex_, never while holding it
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
    bool receiving_ = false;  // the receiver runs (and has not begun to end)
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
    znserver::HoldTakeWhileAsked(serviceId);
    return znserver::Instance().Take(serviceId, wParam);
}

ZNSERVERDLL_API void ZnServerDll_SetPoster(ZnServerPostFn poster, void* context) {
    znserver::Instance().SetPoster(poster, context);
}

ZNSERVERDLL_API void ZnServerDll_MessageHandled(uintptr_t wParam) { znserver::Instance().Handled(wParam); }

ZNSERVERDLL_API void ZnServerDll_PreferAddress(uint8_t serviceId, const char* address, int prefer) {
    if (address) znserver::Instance().Prefer(serviceId, address, prefer != 0);
}
