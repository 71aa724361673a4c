// ZnServerDaemon: the recorder suite's socket hand-over service. It listens on one TCP port per
// numbered service (126, 127, 129, 130), lets one owner process register per service over a local
// socket below the runtime root, and hands every accepted connection to that owner as a descriptor.
// It never reads from a client connection: a connection without an owner is closed at once; one that
// comes while the owner holds its cap of untaken sockets waits here until the owner takes some, and
// when as many wait already, one goes by the rule of every bounded place (platform/ipc/held_places.h):
// of the peer address that holds the most, the one furthest behind by what waits unread (a whole first
// message is a step, trickled bytes are not), the longest waiting of those. Waiting connections are
// handed over in arrival order, those of the addresses the owner told as having given a right password
// lately (Prefer) first, as many of each as one client holds (hand_over_order.h).
//
// Usage: ZnServerDaemon [settings file]   (default: ZnServer.ini beside the program)
// Settings: [ServiceNNN] Address= (dotted IPv4, "0.0.0.0" any), Port= (0: any free port);
//           [General] MaxUntakenPerOwner= (default 1024).
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/program_options.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ipc/held_places.h"
#include "platform/ipc/socket.h"
#include "platform/proc/proc.h"
#include "suite/ZnServerDll/hand_over_order.h"
#include "suite/ZnServerDll/handover_wire.h"

namespace znserver {
namespace {

using platform::IoStatus;
using platform::UniqueFd;

struct ServiceDefault {
    uint8_t id;
    const char* address;
    uint16_t port;
};

// 126, 127 and 129 serve the LAN. The settings-file service (130) hands out the core's settings file
// without any key, so it listens on loopback only unless the settings say otherwise.
constexpr ServiceDefault kServiceDefaults[] = {
    {126, "0.0.0.0", 20126},
    {127, "0.0.0.0", 20127},
    {129, "0.0.0.0", 20129},
    {130, "127.0.0.1", 20130},
};
constexpr int kDefaultMaxUntaken = 1024;
// The descriptors the daemon asks for; the connections that wait for all services together stay within
// what it gets, beside the registrations and its own.
constexpr uint64_t kOpenFileLimit = 16384;
constexpr uint64_t kOwnDescriptors = 256;
// Connections the kernel completes before the daemon accepts them: a flood's burst does not make a
// client's connect wait for a retry.
constexpr int kListenBacklog = 4096;
// Registration connections at most, registered or not; a further one is closed at once.
constexpr size_t kMaxRegistrants = 64;
constexpr int kMaxMessagesPerRead = 1024;
// A registration connection that has not registered within this time is closed: an owner sends its
// Register at once, and idle connections must not hold the places of the real owners.
constexpr auto kRegisterWait = std::chrono::milliseconds(3000);
// Lines about refused registrants and client connections: at most this many per window; the rest
// are counted and the count is written with the next line let through.
constexpr int kLinesPerWindow = 20;
constexpr auto kLineWindow = std::chrono::seconds(10);

using Clock = std::chrono::steady_clock;

// Keeps what outside peers can make the daemon write to a bounded rate.
class LineBudget {
  public:
    bool Take() {
        const auto now = Clock::now();
        if (now - windowStart_ >= kLineWindow) {
            windowStart_ = now;
            used_ = 0;
        }
        if (used_ >= kLinesPerWindow) {
            ++skipped_;
            return false;
        }
        ++used_;
        if (skipped_ > 0) {
            platform::ErrorPrintf("[ZnServer] %lu similar lines left out", skipped_);
            skipped_ = 0;
        }
        return true;
    }

  private:
    Clock::time_point windowStart_{};
    int used_ = 0;
    unsigned long skipped_ = 0;
};

struct Registrant {
    UniqueFd conn;
    pid_t pid = 0;
    uid_t uid = 0;
    int serviceId = -1;  // -1 until registered
    uint32_t untaken = 0;
    // The registration socket took no more messages: the connections wait until it takes again.
    bool full = false;
    Clock::time_point registerBy;  // closed then if still unregistered
};

struct Service {
    uint8_t id = 0;
    UniqueFd listener;
    Registrant* owner = nullptr;
    uint32_t sequence = 0;
    // Accepted while the owner held its cap of untaken sockets, by a number of their own; handed over
    // in arrival order as the owner takes what it holds, those of preferred addresses first as far as a
    // client holds (HandOverOrder), and held in their place by the rule.
    std::map<uint64_t, UniqueFd> waiting;
    HandOverOrder order;
    platform::HeldPlaces places;
    uint64_t nextWaiting = 1;

    void Wait(uint64_t number, UniqueFd socket, const std::string& address) {
        places.Add(number, address);
        order.Add(number, address, Clock::now());
        waiting.emplace(number, std::move(socket));
    }
    // The connection is handed over or ended: its socket, which the caller closes.
    UniqueFd Leave(uint64_t number) {
        auto it = waiting.find(number);
        if (it == waiting.end()) return UniqueFd();
        UniqueFd socket = std::move(it->second);
        waiting.erase(it);
        places.Remove(number);
        order.Remove(number);
        return socket;
    }
    void ClearWaiting() {
        waiting.clear();
        order.ClearWaiting();
        while (places.Size() > 0) places.Remove(places.ToEnd());
    }
};

// What a client of the service sends first, whole: the step that the daemon can see without reading.
// The control's service (126) speaks TLS: its ClientHello record; the picture service (127) its 36-byte
// key; the snapshot server (129) the command word and its first log-on frame (length, then the frame);
// the settings-file service (130) its 4-byte request.
platform::HeldStep FirstStepSeen(uint8_t service, int fd) {
    const auto whole = [fd](size_t bytes) {
        std::vector<unsigned char> seen(bytes);
        return platform::PeekInput(fd, seen.data(), bytes) == bytes;
    };
    bool seen = false;
    switch (service) {
        case 126:
            seen = platform::TlsHelloWaiting(fd);
            break;
        case 127:
            seen = whole(36);
            break;
        case 129: {
            unsigned char head[8];
            if (platform::PeekInput(fd, head, sizeof head) == sizeof head) {
                int32_t length = 0;
                std::memcpy(&length, head + 4, sizeof length);
                seen = length > 0 && length <= 64 * 1024 && whole(sizeof head + static_cast<size_t>(length));
            }
            break;
        }
        default:
            seen = whole(4);
    }
    return seen ? platform::HeldStep::Hello : platform::HeldStep::None;
}

class Daemon {
  public:
    explicit Daemon(std::filesystem::path settings) : settings_(std::move(settings)) {}

    int Run() {
        registerPath_ = platform::LocalSocketPath(kRegisterSocketName);
        statePath_ = platform::RuntimePath(kServiceStateName);
        if (platform::LocalConnect(registerPath_, platform::LocalKind::SeqPacket)) {
            platform::ErrorPrintf("[ZnServer] another socket service already runs at %s",
                                  registerPath_.c_str());
            return 1;
        }
        std::error_code ec;
        std::filesystem::remove(statePath_, ec);

        maxUntaken_ = platform::IniReadInt(settings_, L"General", L"MaxUntakenPerOwner", kDefaultMaxUntaken);
        if (maxUntaken_ < 1) maxUntaken_ = kDefaultMaxUntaken;
        // Each service's waiting connections are descriptors of the daemon: as many wait as its budget
        // allows for all of them.
        const uint64_t limit = platform::RaiseOpenFileLimit(kOpenFileLimit);
        const uint64_t services = sizeof kServiceDefaults / sizeof kServiceDefaults[0];
        const uint64_t budget = limit > kOwnDescriptors ? (limit - kOwnDescriptors) / services : 1;
        maxWaiting_ = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(maxUntaken_, budget)));
        if (maxWaiting_ < static_cast<size_t>(maxUntaken_))
            platform::ErrorPrintf("[ZnServer] %llu descriptors: at most %zu connections wait per service",
                                  static_cast<unsigned long long>(limit), maxWaiting_);
        platform::IniBatch state(statePath_);
        for (const ServiceDefault& d : kServiceDefaults) {
            std::wstring section = L"Service" + std::to_wstring(d.id);
            std::string address = platform::ToUtf8(
                platform::IniReadString(settings_, section, L"Address", platform::FromUtf8(d.address)));
            int port = platform::IniReadInt(settings_, section, L"Port", d.port);
            auto service = std::make_unique<Service>();
            service->id = d.id;
            if (port >= 0 && port <= 65535)
                service->listener = platform::TcpListen(address, static_cast<uint16_t>(port), kListenBacklog);
            if (!service->listener) {
                platform::ErrorPrintf("[ZnServer] service %d: cannot listen on %s:%d (%s)", d.id,
                                      address.c_str(), port, std::strerror(errno));
                continue;
            }
            SetNonBlocking(service->listener.Get());
            state.Write(section, L"Address",
                        platform::FromUtf8(platform::LocalAddress(service->listener.Get())));
            state.Write(section, L"Port", std::to_wstring(platform::LocalPort(service->listener.Get())));
            platform::DebugPrintf("[ZnServer] service %d listens on %s:%u", d.id,
                                  platform::LocalAddress(service->listener.Get()).c_str(),
                                  platform::LocalPort(service->listener.Get()));
            services_[d.id] = std::move(service);
        }

        registerListener_ = platform::LocalListen(registerPath_, 0600, platform::LocalKind::SeqPacket);
        if (!registerListener_) {
            platform::ErrorPrintf("[ZnServer] cannot listen for owners at %s (%s)", registerPath_.c_str(),
                                  std::strerror(errno));
            return 1;
        }
        SetNonBlocking(registerListener_.Get());

        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGTERM);
        sigaddset(&mask, SIGINT);
        sigprocmask(SIG_BLOCK, &mask, nullptr);
        signals_.Reset(::signalfd(-1, &mask, SFD_CLOEXEC));
        ::signal(SIGPIPE, SIG_IGN);

        // Written last: its presence says the service is ready.
        state.Write(L"General", L"Pid", std::to_wstring(::getpid()));
        state.Commit();

        Loop();

        ::unlink(registerPath_.c_str());
        std::filesystem::remove(statePath_, ec);
        platform::DebugPrintf("[ZnServer] stopped");
        return 0;
    }

  private:
    static void SetNonBlocking(int fd) {
        int one = 1;
        ::ioctl(fd, FIONBIO, &one);
    }

    void Loop() {
        for (;;) {
            const int waitMs = DropIdleRegistrants();
            std::vector<pollfd> fds;
            fds.push_back({signals_.Get(), POLLIN, 0});
            fds.push_back({registerListener_.Get(), POLLIN, 0});
            std::vector<Service*> servicesPolled;
            for (auto& [id, s] : services_) {
                fds.push_back({s->listener.Get(), POLLIN, 0});
                servicesPolled.push_back(s.get());
            }
            std::vector<Registrant*> registrantsPolled;
            for (auto& r : registrants_) {
                fds.push_back({r->conn.Get(), static_cast<short>(POLLIN | (r->full ? POLLOUT : 0)), 0});
                registrantsPolled.push_back(r.get());
            }
            if (::poll(fds.data(), fds.size(), waitMs) < 0) {
                if (errno == EINTR) continue;
                platform::ErrorPrintf("[ZnServer] poll failed (%s)", std::strerror(errno));
                return;
            }
            if (fds[0].revents) return;
            // Owners' messages first: a release sent before a client connected is counted before
            // that client is handed over, so the cap never closes a connection it should not.
            const size_t firstRegistrant = 2 + servicesPolled.size();
            std::vector<Registrant*> ended;
            for (size_t k = 0; k < registrantsPolled.size(); ++k) {
                if (fds[firstRegistrant + k].revents && !ReadRegistrant(*registrantsPolled[k]))
                    ended.push_back(registrantsPolled[k]);
            }
            for (Registrant* r : ended) Drop(r);
            // What the owners took makes room for the connections that wait.
            for (auto& [id, service] : services_) HandOver(*service);
            if (fds[1].revents) AcceptRegistrants();
            for (size_t k = 0; k < servicesPolled.size(); ++k) {
                if (fds[2 + k].revents) AcceptClients(*servicesPolled[k]);
            }
        }
    }

    void AcceptRegistrants() {
        for (;;) {
            UniqueFd conn = platform::Accept(registerListener_.Get());
            if (!conn) return;
            auto peer = platform::PeerOf(conn.Get());
            if (!peer || !platform::PeerAllowed(conn.Get())) {
                if (lines_.Take())
                    platform::ErrorPrintf(
                        "[ZnServer] refused registrant pid %d uid %d: not this service's user",
                        peer ? peer->pid : 0, peer ? static_cast<int>(peer->uid) : -1);
                continue;
            }
            if (registrants_.size() >= kMaxRegistrants && !DropOldestUnregistered()) {
                if (lines_.Take())
                    platform::DebugPrintf(
                        "[ZnServer] refused registrant pid %d: too many registration connections", peer->pid);
                continue;
            }
            SetNonBlocking(conn.Get());
            auto r = std::make_unique<Registrant>();
            r->conn = std::move(conn);
            r->pid = peer->pid;
            r->uid = peer->uid;
            r->registerBy = Clock::now() + kRegisterWait;
            registrants_.push_back(std::move(r));
        }
    }

    void AcceptClients(Service& s) {
        for (;;) {
            UniqueFd client = platform::Accept(s.listener.Get());
            if (!client) return;
            if (!s.owner) {
                if (lines_.Take())
                    platform::DebugPrintf("[ZnServer] service %d: no owner, connection closed", s.id);
                continue;
            }
            const std::string address = platform::RemoteAddress(client.Get());
            s.Wait(s.nextWaiting++, std::move(client), address);
            if (s.waiting.size() > maxWaiting_) EndOneOfBusiestAddress(s);
            HandOver(s);
        }
    }

    // Hands the waiting connections to the owner while it holds fewer untaken sockets than its cap and
    // its socket takes the messages.
    void HandOver(Service& s) {
        while (s.owner && !s.waiting.empty()) {
            Registrant* owner = s.owner;
            if (owner->untaken >= static_cast<uint32_t>(maxUntaken_)) {
                // Releases may have come in since the poll: count them before leaving the rest waiting.
                if (!ReadRegistrant(*owner)) {
                    Drop(owner);
                    return;
                }
                if (owner->untaken >= static_cast<uint32_t>(maxUntaken_)) return;
            }
            const uint64_t number = s.order.Next(Clock::now());
            auto found = s.waiting.find(number);
            if (found == s.waiting.end()) return;
            WireMessage m = MakeWireMessage(WireType::Connection, s.id, s.sequence + 1);
            IoStatus st =
                platform::SendDescriptor(owner->conn.Get(), &m, sizeof m, found->second.Get(), MSG_DONTWAIT);
            if (st != IoStatus::Ok && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The owner's socket holds as many messages as it takes: the connection keeps its turn
                // and goes once the owner has read some.
                owner->full = true;
                return;
            }
            owner->full = false;
            const UniqueFd client = s.Leave(number);
            if (st == IoStatus::Ok) {
                ++s.sequence;
                ++owner->untaken;
            } else if (lines_.Take()) {
                platform::DebugPrintf(
                    "[ZnServer] service %d: cannot hand a connection to pid %d (%s), closed", s.id,
                    owner->pid, std::strerror(errno));
            }
            // Our copy goes either way: the owner holds its own now, or the client sees the close.
        }
    }

    // Ends a waiting connection by the rule of the bounded places: of the peer address that holds the
    // most of them, the one whose first message has not come whole (looked at, never read: that is the
    // owner's), the longest waiting of those; so a flood from one address ends its own, and a flood of
    // silent or trickling clients from many addresses its own.
    void EndOneOfBusiestAddress(Service& s) {
        const uint64_t number = s.places.ToEnd([&](uint64_t look) {
            auto it = s.waiting.find(look);
            return it == s.waiting.end() ? platform::HeldStep::None : FirstStepSeen(s.id, it->second.Get());
        });
        const bool behind = s.places.StepOf(number) == platform::HeldStep::None;
        if (lines_.Take())
            platform::DebugPrintf(
                "[ZnServer] service %d: %zu connections wait for the owner, one of the busiest address "
                "closed (%s)",
                s.id, s.waiting.size(), behind ? "its first message not whole" : "the longest waiting");
        s.Leave(number);
    }

    // Reads the messages waiting (a bounded number, so one busy registrant cannot hold the loop);
    // false when the registration connection is to be closed.
    bool ReadRegistrant(Registrant& r) {
        for (int i = 0; i < kMaxMessagesPerRead; ++i) {
            bool more = true;
            if (!ReadOneMessage(r, &more)) return false;
            if (!more) return true;
        }
        return true;
    }

    bool ReadOneMessage(Registrant& r, bool* more) {
        WireMessage m{};
        UniqueFd attached;
        IoStatus st = platform::ReceiveDescriptor(r.conn.Get(), &m, sizeof m, attached, 0);
        if (st == IoStatus::Timeout) {
            *more = false;
            return true;
        }
        if (st == IoStatus::Closed) {
            if (r.serviceId >= 0)
                platform::DebugPrintf("[ZnServer] service %d: owner pid %d went away", r.serviceId, r.pid);
            return false;
        }
        if (st != IoStatus::Ok || attached || !IsWellFormed(m))
            return Refuse(r, kRefusedMalformed, m.serviceId);

        switch (static_cast<WireType>(m.type)) {
            case WireType::Register: {
                if (r.serviceId >= 0) return Refuse(r, kRefusedMalformed, m.serviceId);
                auto it =
                    m.serviceId <= 255 ? services_.find(static_cast<uint8_t>(m.serviceId)) : services_.end();
                if (it == services_.end()) return Refuse(r, kRefusedUnknownService, m.serviceId);
                if (it->second->owner) return Refuse(r, kRefusedAlreadyOwned, m.serviceId);
                // The cap tells the owner how often to report released sockets.
                WireMessage reply =
                    MakeWireMessage(WireType::Registered, m.serviceId, static_cast<uint32_t>(maxUntaken_));
                if (platform::SendDescriptor(r.conn.Get(), &reply, sizeof reply, -1, MSG_DONTWAIT) !=
                    IoStatus::Ok)
                    return false;
                it->second->owner = &r;
                r.serviceId = static_cast<int>(m.serviceId);
                platform::DebugPrintf("[ZnServer] service %d registered by pid %d", r.serviceId, r.pid);
                return true;
            }
            case WireType::Release:
                if (r.serviceId < 0 || static_cast<uint32_t>(r.serviceId) != m.serviceId ||
                    m.value > r.untaken)
                    return Refuse(r, kRefusedMalformed, m.serviceId);
                r.untaken -= m.value;
                return true;
            case WireType::Prefer:
            case WireType::Unprefer: {
                if (r.serviceId < 0 || static_cast<uint32_t>(r.serviceId) != m.serviceId)
                    return Refuse(r, kRefusedMalformed, m.serviceId);
                auto it = services_.find(static_cast<uint8_t>(r.serviceId));
                if (it == services_.end() || it->second->owner != &r) return true;
                const std::string address = DottedAddress(m.value);
                if (m.type == static_cast<uint16_t>(WireType::Prefer))
                    it->second->order.Mark(address, Clock::now());
                else
                    it->second->order.Unmark(address);
                return true;
            }
            default:
                return Refuse(r, kRefusedMalformed, m.serviceId);
        }
    }

    bool Refuse(Registrant& r, RefuseReason reason, uint32_t serviceId) {
        static const char* const kReasons[] = {"", "unknown service", "already owned", "malformed message"};
        if (lines_.Take())
            platform::ErrorPrintf("[ZnServer] refused registrant pid %d for service %u: %s", r.pid, serviceId,
                                  kReasons[reason]);
        WireMessage reply = MakeWireMessage(WireType::Refused, serviceId, reason);
        platform::SendDescriptor(r.conn.Get(), &reply, sizeof reply, -1, MSG_DONTWAIT);
        return false;
    }

    // Closes the registration connections whose time to register has passed; the poll's wait until
    // the next such time (-1: none).
    int DropIdleRegistrants() {
        const auto now = Clock::now();
        std::vector<Registrant*> idle;
        Clock::time_point next = Clock::time_point::max();
        for (auto& r : registrants_) {
            if (r->serviceId >= 0) continue;
            if (r->registerBy <= now)
                idle.push_back(r.get());
            else
                next = std::min(next, r->registerBy);
        }
        for (Registrant* r : idle) {
            if (lines_.Take())
                platform::DebugPrintf("[ZnServer] registrant pid %d sent nothing in time, closed", r->pid);
            Drop(r);
        }
        if (next == Clock::time_point::max()) return -1;
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) +
               1;
    }

    // Makes room for a new registration connection by closing the oldest one that has not registered;
    // false when every place holds a registered owner.
    bool DropOldestUnregistered() {
        for (auto& r : registrants_) {
            if (r->serviceId >= 0) continue;
            Drop(r.get());
            return true;
        }
        return false;
    }

    void Drop(Registrant* r) {
        if (r->serviceId >= 0) {
            auto it = services_.find(static_cast<uint8_t>(r->serviceId));
            if (it != services_.end() && it->second->owner == r) {
                it->second->owner = nullptr;
                it->second->ClearWaiting();  // without an owner they are closed, as new ones are
                it->second->order.ClearMarks();  // the next owner tells its own
                platform::DebugPrintf("[ZnServer] service %d is free again", r->serviceId);
            }
        }
        std::erase_if(registrants_, [r](const std::unique_ptr<Registrant>& p) { return p.get() == r; });
    }

    std::filesystem::path settings_;
    std::string registerPath_;
    std::string statePath_;
    int maxUntaken_ = kDefaultMaxUntaken;
    size_t maxWaiting_ = kDefaultMaxUntaken;
    UniqueFd registerListener_;
    UniqueFd signals_;
    LineBudget lines_;
    std::map<uint8_t, std::unique_ptr<Service>> services_;
    std::vector<std::unique_ptr<Registrant>> registrants_;
};

}  // namespace
}  // namespace znserver

int main(int argc, char** argv) {
    if (const auto end = platform::AnswerStandardOptions(
            argc, argv, "ZnServerDaemon",
            "usage: ZnServerDaemon [SETTINGS-FILE]\n"
            "The socket hand-over service: listens on one TCP port per numbered service and hands each\n"
            "accepted connection to the process registered for it. Settings (default: ZnServer.ini beside\n"
            "the program): [ServiceNNN] Address=, Port= (NNN 126, 127, 129, 130); [General]\n"
            "MaxUntakenPerOwner= (default 1024).\n",
            [](const std::vector<std::string>& args, size_t at) -> size_t {
                return at == 0 && args[at].rfind("-", 0) != 0 ? 1 : 0;
            }))
        return *end;
    std::filesystem::path settings =
        argc > 1 ? std::filesystem::path(argv[1]) : platform::ExecutableFolder() / "ZnServer.ini";
    znserver::Daemon daemon(settings);
    return daemon.Run();
}
