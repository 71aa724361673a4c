// The gate of the picture requests: one readiness loop over the connections that have not yet handed
// their request to the server dialog. A connection wakes the loop only once the bytes of its next step
// have all come (or its peer has gone); its waits are deadlines in one ordered set.
#include "snapdesk/RequestGate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/logon_checks.h"
#include "platform/base/workitem.h"
#include "platform/ui/window.h"
#include "snapdesk/SnapdeskProtocol.h"

namespace snapdesk {
namespace {

namespace ui = platform::ui;
using Clock = std::chrono::steady_clock;
using platform::HeldStep;

constexpr short kPeerGone = POLLRDHUP | POLLHUP | POLLERR;
constexpr size_t kBodyBytes = 14;  // time, index, camera

// The user checks of every request of the process, in line per remote address under the back-off of
// failed log-ons. Never destroyed: checks may still report while the process exits.
platform::LogOnChecks& LogOnChecks() {
    static auto* checks = new platform::LogOnChecks;
    return *checks;
}

std::chrono::milliseconds WaitLimit() { return std::chrono::milliseconds(SocketWaitLimitMs()); }

// Hands a whole request to the dialog, synchronously as the dialog expects, on a pool thread of its
// own (the dialog's thread may be busy); the table owns the socket from then, else it is closed here.
void HandToDialog(const TriggerQPSnapShot& request) {
    auto copy = std::make_shared<TriggerQPSnapShot>(request);
    const bool queued = platform::QueueLongWorkItem([copy] {
        bool delivered = false;
        ui::SendMessage(copy->hWnd, ui::RegisterWindowMessage(kTriggerSnapShotMessage),
                        reinterpret_cast<ui::WPARAM>(copy.get()), 0, &delivered);
        if (!delivered) platform::ShutdownAndClose(copy->hSocket);
    });
    if (!queued) platform::ShutdownAndClose(request.hSocket);
}

}  // namespace

// Shared by a connection and its check in line: the checking thread reads only this, never the socket.
struct RequestGate::CheckState {
    std::atomic<bool> gone{false};
    std::wstring user, password;
    ~CheckState() { std::fill(password.begin(), password.end(), L'\0'); }
};

struct RequestGate::Connection {
    enum class Stage { Command, FrameLength, Frame, Check, Body };
    uint64_t id = 0;
    SOCKET fd = INVALID_SOCKET;
    ui::HWND dialog = nullptr;
    std::string address;
    Stage stage = Stage::Command;
    int32_t command = 0;
    int frames = 0;  // log-on frames done
    size_t need = 0;
    Clock::time_point deadline;
    Clock::time_point logOnDeadline;  // the whole log-on (its three frames) is in by then
    std::unique_ptr<COverviewSSL> tls;
    std::shared_ptr<CheckState> check;
    uint64_t ticket = 0;
    bool checking = false;  // its check has begun: it ends after one hash
    bool owed = false;      // its log-on frame came whole in time but waited past its wait for this thread
};

RequestGate& RequestGate::Instance() {
    static auto* gate = new RequestGate;
    return *gate;
}

RequestGate::RequestGate() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    ready_.Add(wake_.Get(), 0, POLLIN);  // connection ids start at 1
    places_.SetFirstTier([this](const std::string& address) { return rightLogOns_.HasSucceeded(address); });
    thread_ = std::thread([this] { Run(); });
    thread_.detach();  // lives as long as the process
}

size_t RequestGate::Held() {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

void RequestGate::SetMaxHeld(size_t max) {
    std::lock_guard lock(mutex_);
    maxHeld_ = std::max<size_t>(1, max);
}

void RequestGate::SetAfterWaitForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    afterWait_ = std::move(hook);
}

bool RequestGate::Take(ui::HWND dialog, SOCKET socket) {
    platform::SetNoDelay(socket);  // small log-on frames and the reply header go out at once
    {
        std::unique_lock lock(handedMutex_);
        // The gate's thread takes what was handed between any two of its steps: room comes within one
        // step's work, unless the thread has stopped.
        if (!handedRoom_.wait_for(lock, WaitLimit(), [&] { return handed_.size() < kMaxHanded; })) {
            lock.unlock();
            platform::ShutdownAndClose(socket);
            return false;
        }
        handed_.push_back(Handed{dialog, socket});
        handedCount_ = handed_.size();
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wake_.Get(), &one, sizeof one);
    return true;
}

void RequestGate::AdoptHanded() {
    std::vector<Handed> handed;
    {
        std::lock_guard lock(handedMutex_);
        handed.swap(handed_);
        handedCount_ = 0;
    }
    handedRoom_.notify_all();
    for (const Handed& h : handed) Adopt(h.dialog, h.socket);
}

void RequestGate::Adopt(ui::HWND dialog, SOCKET socket) {
    auto c = std::make_unique<Connection>();
    c->id = next_++;
    c->fd = socket;
    c->dialog = dialog;
    c->address = platform::RemoteAddress(socket);
    const uint64_t id = c->id;
    if (!ready_.Add(socket, id, POLLIN)) {
        platform::ShutdownAndClose(socket);
        return;
    }
    places_.Add(id, c->address);
    Connection& held = *c;
    connections_[id] = std::move(c);
    Await(held, sizeof(int32_t), Clock::now() + WaitLimit());
    while (connections_.size() > maxHeld_) {
        const uint64_t chosen = places_.ToEnd();
        if (chosen != id)
            platform::DebugPrintf("[Snapdesk] %zu connections held: one of the busiest address ended",
                                  connections_.size());
        End(chosen);
        if (chosen == id) return;
    }
}

void RequestGate::Await(Connection& c, size_t bytes, Clock::time_point deadline) {
    deadlines_.erase({c.deadline, c.id});
    c.deadline = deadline;
    deadlines_.emplace(deadline, c.id);
    c.need = bytes;
    if (bytes > 0) platform::SetReceiveLowWater(c.fd, bytes);
    ready_.Change(c.fd, c.id, bytes > 0 ? POLLIN : 0);
}

void RequestGate::End(uint64_t id, bool failedLogOn) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    if (failedLogOn) places_.Failed(c.address);
    if (c.check) {
        c.check->gone = true;  // a check that has not begun is dropped when its turn comes
        if (c.ticket != 0 && !c.checking) LogOnChecks().Withdraw(c.ticket);
    }
    deadlines_.erase({c.deadline, id});
    places_.Remove(id);
    ready_.Remove(c.fd);
    platform::ShutdownAndClose(c.fd);
    connections_.erase(it);
}

void RequestGate::Submit(Connection& c) {
    c.check = std::make_shared<CheckState>();
    c.check->user = std::move(c.tls->m_strUser);
    c.check->password = std::move(c.tls->m_strPassword);
    c.tls.reset();
    std::shared_ptr<CheckState> state = c.check;
    const uint64_t id = c.id;
    const auto tell = [this, id](Checked::Kind kind, bool granted) {
        {
            std::lock_guard lock(checkedMutex_);
            checked_.push_back(Checked{kind, id, granted});
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(wake_.Get(), &one, sizeof one);
    };
    auto granted = std::make_shared<std::atomic<bool>>(false);
    c.ticket = LogOnChecks().Submit(
        c.address, [state] { return !state->gone.load(); },
        [state, granted, tell] {
            tell(Checked::Began, false);  // no longer to be taken out of line
            const int ok = CheckUserPrivilege(state->user, state->password);
            std::fill(state->password.begin(), state->password.end(), L'\0');
            granted->store(ok != 0);
            return ok != 0;
        },
        [granted, tell](platform::LogOnChecks::Outcome outcome) {
            tell(outcome == platform::LogOnChecks::Outcome::Checked ? Checked::Answered : Checked::Unchecked,
                 granted->load());
        });
    c.stage = Connection::Stage::Check;
    // Guessers of its address may stand in line before it, each behind a back-off wait: a client still
    // waiting after two socket waits is let go. Meanwhile only the end of its peer is watched.
    Await(c, 0, Clock::now() + 2 * WaitLimit());
    if (c.ticket == 0) End(c.id);  // its address's line is full, or all lines are and it holds its share
}

void RequestGate::Answered(const Checked& answer) {
    auto it = connections_.find(answer.id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    if (c.stage != Connection::Stage::Check) return;
    switch (answer.kind) {
        case Checked::Began:
            c.checking = true;
            c.ticket = 0;
            return Await(c, 0, Clock::now() + WaitLimit());
        case Checked::Unchecked:
            c.ticket = 0;
            return End(c.id);  // taken out of line for an address that held less than its share
        case Checked::Answered:
            c.ticket = 0;
            if (answer.granted)
                rightLogOns_.Succeeded(c.address);
            else
                rightLogOns_.Refused(c.address);
            places_.Recheck(c.address);
            if (!answer.granted) return End(c.id, true);
            places_.Stepped(c.id, HeldStep::LogOn);
            c.stage = Connection::Stage::Body;
            // The body may be there already: it is taken at the next readiness report.
            return Await(c, kBodyBytes, Clock::now() + WaitLimit());
    }
}

bool RequestGate::WholeStepWaits(const Connection& c) {
    std::vector<uint8_t> waiting(c.need);
    return platform::PeekInput(c.fd, waiting.data(), waiting.size()) == waiting.size();
}

bool RequestGate::LogOnFramesToCome(const Connection& c) {
    switch (c.stage) {
        case Connection::Stage::Command:
        case Connection::Stage::FrameLength:
            return true;
        case Connection::Stage::Frame:
            return c.frames + 1 < kLogonFrames;
        default:
            return false;
    }
}

void RequestGate::Serve(uint64_t id, short events, std::vector<TriggerQPSnapShot>& whole) {
    // The steps that have come whole already are taken in one turn: a client that sent its command
    // word and its first frame together waits for one turn, not three.
    for (;;) {
        auto it = connections_.find(id);
        if (it == connections_.end() || !Step(*it->second, events, whole)) return;
        it = connections_.find(id);
        if (it == connections_.end() || it->second->need == 0) return;
    }
}

bool RequestGate::Step(Connection& c, short events, std::vector<TriggerQPSnapShot>& whole) {
    const uint64_t id = c.id;
    if (c.stage == Connection::Stage::Check) {
        // Only the peer's end is watched: a client that leaves while its log-on waits gave it up.
        if (events & kPeerGone) End(id, true);
        return false;
    }
    // A client that ended its connection before its last log-on frame can never send it: it ends at
    // once, without the costly steps of the handshake, so that a thread lagging behind a crowd whose
    // clients give up spends them on those still there.
    if ((events & kPeerGone) && LogOnFramesToCome(c)) {
        End(id);
        return false;
    }
    std::vector<uint8_t> bytes(c.need);
    if (!platform::TakeWaiting(c.fd, bytes.data(), bytes.size())) {
        if (events & kPeerGone) End(id);
        return false;  // woken early (memory pressure), or the next step has not come whole yet
    }
    TakeStep(c, bytes, whole);
    return true;
}

void RequestGate::TakeStep(Connection& c, const std::vector<uint8_t>& bytes,
                           std::vector<TriggerQPSnapShot>& whole) {
    const uint64_t id = c.id;
    switch (c.stage) {
        case Connection::Stage::Command:
            std::memcpy(&c.command, bytes.data(), sizeof c.command);
            if (c.command != kPictureRequestCommand) return End(id);
            c.stage = Connection::Stage::FrameLength;
            c.logOnDeadline = Clock::now() + WaitLimit();
            return Await(c, sizeof(int32_t), c.logOnDeadline);
        case Connection::Stage::FrameLength: {
            int32_t length = 0;
            std::memcpy(&length, bytes.data(), sizeof length);
            if (length <= 0 || length > kMaxLogonFrameBytes) return End(id);
            c.stage = Connection::Stage::Frame;
            return Await(c, static_cast<size_t>(length), c.logOnDeadline);
        }
        case Connection::Stage::Frame: {
            c.owed = false;
            // The TLS object is made only for a whole first frame: connections that send less cost none.
            if (!c.tls) {
                c.tls = MakeLogOnTls(c.fd);
                if (!c.tls) return End(id);
            }
            const int sent = c.tls->m_nSent;
            c.tls->Decrypt(bytes.data(), static_cast<int>(bytes.size()));
            if (c.tls->m_bFailed) return End(id);
            ++c.frames;
            // The client's next frame can come only after our answer, however long this thread took to
            // give it: the rest of its log-on is counted from the answer.
            if (c.tls->m_nSent != sent) c.logOnDeadline = Clock::now() + WaitLimit();
            places_.Stepped(id, c.frames == 1 ? HeldStep::Hello : HeldStep::Handshake);
            if (c.frames < kLogonFrames) {
                c.stage = Connection::Stage::FrameLength;
                return Await(c, sizeof(int32_t), c.logOnDeadline);
            }
            places_.Stepped(id, HeldStep::LogOn);
            return Submit(c);
        }
        case Connection::Stage::Body: {
            TriggerQPSnapShot request;
            double time = 0.0;
            std::memcpy(&time, bytes.data(), sizeof time);
            std::memcpy(&request.nIndex, bytes.data() + 8, sizeof request.nIndex);
            std::memcpy(&request.nCam, bytes.data() + 10, sizeof request.nCam);
            if (!platform::OleDateToSystemTime(time, request.stReqTime)) return End(id);
            request.nCmd = c.command;
            request.dReqTime = time;
            request.hWnd = c.dialog;
            request.hSocket = c.fd;
            request.stRecv = platform::ClockNowLocal();
            // The connection leaves the gate; the dialog's table owns it from the hand-over on.
            platform::SetReceiveLowWater(c.fd, 1);
            ready_.Remove(c.fd);
            deadlines_.erase({c.deadline, id});
            places_.Remove(id);
            connections_.erase(id);
            whole.push_back(request);
            return;
        }
        case Connection::Stage::Check:
            return;
    }
}

void RequestGate::Run() {
    std::vector<platform::ReadySet::Ready> ready;
    for (;;) {
        int timeoutMs = platform::kNoTimeout;
        size_t held = 0;
        {
            std::lock_guard lock(mutex_);
            held = connections_.size() + handedCount_;
            if (!deadlines_.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadlines_.begin()->first - Clock::now())
                                      .count() +
                                  1;
                timeoutMs = static_cast<int>(std::max<int64_t>(0, left));
            }
        }
        // Everything ready, so that the round can choose by the rule.
        ready_.Wait(ready, timeoutMs, held + 1);
        std::vector<TriggerQPSnapShot> whole;
        {
            std::lock_guard lock(mutex_);
            if (afterWait_) afterWait_();
            // The wake is taken before what it announced: a hand-over or an answer that comes later
            // wakes the next wait again.
            uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
            // Connections handed over meanwhile are taken first, and again between the steps of the
            // round: a flood's steps (a TLS handshake each) never hold up the hand-over of a client.
            AdoptHanded();
            std::vector<Checked> answers;
            {
                std::lock_guard hold(checkedMutex_);
                answers.swap(checked_);
            }
            // The connections of addresses whose user check passed lately go first (while such an
            // address holds no more than one client does), then those of addresses without failed
            // log-ons, each the addresses that hold the fewest first, and a round serves only so many:
            // the rest are still ready at the next wait, where a client's step that came meanwhile goes
            // before them. A crowd's ready connections so hold back a client's step for one round at
            // most, however many of them wait and whatever password their address knows, and not at all
            // where the client's address passed its check lately, however many addresses the crowd has.
            places_.InServingOrder(ready, [](const platform::ReadySet::Ready& r) { return r.key; });
            size_t served = 0;
            for (const platform::ReadySet::Ready& r : ready) {
                if (r.key == 0) continue;  // the wake, taken above
                if (served++ == platform::HeldPlaces::kStepsPerRound) break;
                Serve(r.key, r.events, whole);
                if (handedCount_ != 0) AdoptHanded();
            }
            for (const Checked& answer : answers) Answered(answer);
            // Waits that ran out: a step that did not come whole in time, a line too long, a check
            // that did not end. A step that waits whole came in time while this thread was busy (it
            // came after the wait above returned, or beyond the connections one wait reports): a cheap
            // one is taken first, and the connection ends only if its next step has not come whole
            // either. A log-on frame (a costly step of the handshake) is owed its turn: it keeps its
            // place among the ready connections, taken in the rounds' serving order, for one more wait;
            // still not taken then, this thread is too far behind for it and it ends. No round so takes
            // every late frame at once, and no client waits without an overall deadline. One whose
            // client ended the connection before its last frame can never finish: it ends.
            const auto now = Clock::now();
            while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
                const uint64_t id = deadlines_.begin()->second;
                deadlines_.erase(deadlines_.begin());
                auto it = connections_.find(id);
                if (it == connections_.end()) continue;
                Connection& c = *it->second;
                if (c.need > 0 && LogOnFramesToCome(c) && platform::PeerEnded(c.fd)) {
                    End(id);
                    continue;
                }
                if (c.need > 0 && c.stage == Connection::Stage::Frame && !c.owed && WholeStepWaits(c)) {
                    c.owed = true;
                    Await(c, c.need, c.deadline + WaitLimit());
                    continue;
                }
                if (c.need > 0 && !c.owed) {
                    Step(c, 0, whole);
                    it = connections_.find(id);
                    // Gone (ended, or its request handed on), or waiting anew: its step was taken.
                    if (it == connections_.end() || deadlines_.count({it->second->deadline, id}) != 0)
                        continue;
                }
                if (c.stage == Connection::Stage::Check && !c.checking && c.ticket != 0 &&
                    !LogOnChecks().Withdraw(c.ticket)) {
                    // Its check began meanwhile: it ends after one hash.
                    c.checking = true;
                    c.ticket = 0;
                    Await(c, 0, now + WaitLimit());
                    continue;
                }
                c.ticket = 0;  // out of line already
                End(id);
            }
        }
        for (const TriggerQPSnapShot& request : whole) HandToDialog(request);
    }
}

}  // namespace snapdesk
