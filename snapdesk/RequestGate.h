// The connections of service 129 from their hand-over until their request reaches the server dialog,
// held by one thread without a thread of their own: it reads each step (the command word, the three
// log-on frames, the request body) only once the step has come whole, puts the user check in its
// address's line and waits for its answer without a thread, and hands each whole request to the
// dialog. The connections it holds are bounded by the rule of every bounded place
// (platform/ipc/held_places.h), so a flood of any kind ends its own connections, not a client's. A
// handed-over socket is only passed to that thread, which takes it between any two of its steps: the
// hand-over (the dialog's thread) never waits for a flood's handshakes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/logon_throttle.h"
#include "platform/ipc/held_places.h"
#include "platform/ipc/socket.h"
#include "platform/ui/types.h"
#include "snapdesk/SnapdeskRequest.h"

namespace snapdesk {

class RequestGate {
  public:
    // Connections held at most by default; the program's descriptors hold these beside the request
    // table's (kMaxRequests) and the sockets the hand-over library queues.
    static constexpr size_t kDefaultMaxHeld = 4096;

    // The process's gate, started on first use and never destroyed: checks in line may still report
    // while the process exits.
    static RequestGate& Instance();

    // Takes a handed-over socket whose request goes to `dialog`, without waiting for the gate's work;
    // false (the socket closed) when the gate's thread took nothing for a whole socket wait.
    bool Take(platform::ui::HWND dialog, SOCKET socket);
    // Connections held now (the ones handed over and not yet taken by the gate's thread aside).
    size_t Held();
    void SetMaxHeld(size_t max);
    // Runs `hook` on the gate's thread, holding the gate, each time its wait for ready connections has
    // returned, before it takes what was reported or handed over (null: none); a test holds the
    // thread there as a flood's work would.
    void SetAfterWaitForTesting(std::function<void()> hook);

  private:
    struct Connection;
    struct CheckState;
    struct Handed {
        platform::ui::HWND dialog;
        SOCKET socket;
    };
    // Handed-over sockets waiting for the gate's thread at most: their descriptors come on top of the
    // connections held.
    static constexpr size_t kMaxHanded = 32;
    // What the line tells of a connection's check: it has begun (it ends after one hash), it ended with
    // its answer, or the attempt left the line unchecked.
    struct Checked {
        enum Kind { Began, Answered, Unchecked } kind = Unchecked;
        uint64_t id = 0;
        bool granted = false;
    };
    RequestGate();
    void Run();
    // Under mutex_: takes the sockets handed over meanwhile, one by one as Take once did.
    void AdoptHanded();
    void Adopt(platform::ui::HWND dialog, SOCKET socket);
    // Under mutex_: one connection's readiness, and each further step that has come whole meanwhile.
    void Serve(uint64_t id, short events, std::vector<TriggerQPSnapShot>& whole);
    // Under mutex_: one connection's readiness; true when it took a whole step. Requests made whole are
    // added to `whole`.
    bool Step(Connection& c, short events, std::vector<TriggerQPSnapShot>& whole);
    void TakeStep(Connection& c, const std::vector<uint8_t>& bytes, std::vector<TriggerQPSnapShot>& whole);
    // The bytes of the step the connection waits for have all come.
    static bool WholeStepWaits(const Connection& c);
    // The client must still send a log-on frame after the step it waits for: one whose peer has ended
    // the connection can never finish its log-on.
    static bool LogOnFramesToCome(const Connection& c);
    void Answered(const Checked& answer);
    // Sets what the connection waits for: `bytes` whole bytes, or (0) only its peer's end.
    void Await(Connection& c, size_t bytes, std::chrono::steady_clock::time_point deadline);
    // Ends the connection: closes its socket and takes its check out of line.
    void End(uint64_t id, bool failedLogOn = false);
    void Submit(Connection& c);

    std::mutex mutex_;
    std::map<uint64_t, std::unique_ptr<Connection>> connections_;
    platform::HeldPlaces places_;
    // Addresses whose user check passed lately: their steps go first in a round, as many as one client
    // holds (under mutex_).
    platform::LogOnThrottle rightLogOns_;
    std::set<std::pair<std::chrono::steady_clock::time_point, uint64_t>> deadlines_;
    uint64_t next_ = 1;
    size_t maxHeld_ = kDefaultMaxHeld;
    platform::ReadySet ready_;
    platform::UniqueFd wake_;
    // Answers of the checks, handed over from the checking threads without mutex_.
    std::mutex checkedMutex_;
    std::vector<Checked> checked_;
    std::function<void()> afterWait_;
    // Sockets handed over, not yet taken by the gate's thread (handedMutex_); their count, read
    // between the thread's steps without the lock.
    std::mutex handedMutex_;
    std::condition_variable handedRoom_;
    std::vector<Handed> handed_;
    std::atomic<size_t> handedCount_{0};
    std::thread thread_;
};

}  // namespace snapdesk
