// The control's network thread on its own, fed connections accepted here over loopback with real TLS:
// log-ons that wait for their answer keep their places beside connections that have made less
// progress, up to a bound of their own; past it, the newest log-on of the address holding the most of
// them goes (addresses with failed log-ons first), so a log-on already in line stays, also when a
// crowd of a thousand addresses, one log-on each, ties with it. Log-ons beyond what the owner may hold
// unanswered wait for their turn, handed on by address, those whose password the owner's answers found
// right lately first, and no address holding one takes another while half are taken. A log-on waiting
// unread is a step made where connections without a frame wait.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ipc/socket.h"
#include "platform/ipc/tls.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"
#include "suite/ZnServer/tests/flood_fixture.h"
#include "suite/ZnServer/tests/owner_fixture.h"
#include "suite/ZnServer/zn_client.h"
#include "suite/ZnServer/zn_network.h"

namespace zntest::network {
namespace {

using platform::testing::WaitUntil;
using znclient::Client;
using znclient::Status;

// Whether the peer has acknowledged all the socket sent (on loopback: it waits in the peer's socket).
bool Acknowledged(int fd) {
    int unacked = 0;
    return ::ioctl(fd, SIOCOUTQ, &unacked) == 0 && unacked == 0;
}

// A network fed from a listener here, recording which clients' frames arrived and which closed.
class NetworkStage {
  public:
    explicit NetworkStage(size_t maxAwaitingAnswer, zncontrol::NetworkLimits limits = {}) {
        platform::RaiseOpenFileLimit(16384);  // both ends of every connection are this process's
        tls_ = MakeTlsFiles("network-tls");
        platform::TlsServerSettings server;
        server.certificate = tls_.certificate;
        server.privateKey = tls_.key;
        std::getline(std::ifstream(tls_.passFile), server.passPhrase);
        std::string error;
        platform::TlsContext context = platform::TlsContext::Server(server, &error);
        EXPECT_TRUE(context.IsValid()) << error;
        zncontrol::NetworkCallbacks callbacks;
        callbacks.connected = [this](int32_t id, const zncontrol::Endpoints&) {
            std::lock_guard lock(mutex_);
            announced_.insert(id);
        };
        // The frame is noted and the hold decided at once: a test that has seen the frame and asks for
        // a hold next is never held on that frame's own call.
        callbacks.message = [this](int32_t id, znwire::Message) {
            std::unique_lock lock(mutex_);
            if (calling_.insert(id).second) handedOn_.push_back(id);
            changed_.notify_all();
            HoldIfAsked(lock);
        };
        callbacks.closed = [this](int32_t id) {
            std::lock_guard lock(mutex_);
            closed_.insert(id);
            changed_.notify_all();
        };
        callbacks.logOnVerdict = [this](const std::string& address, bool right) {
            std::lock_guard lock(mutex_);
            verdicts_.emplace_back(address, right);
        };
        limits.maxAwaitingAnswer = maxAwaitingAnswer;
        network_ = std::make_unique<zncontrol::Network>(std::move(context), limits, callbacks, nextId_);
        listener_ = platform::TcpListen("127.0.0.1", 0, 1024);
        EXPECT_TRUE(listener_);
        port_ = platform::LocalPort(listener_.Get());
    }
    // A client from `from` that has sent its log-on; its id once the network has handed the frame on,
    // else 0.
    int32_t LogOn(const std::string& from) {
        const int32_t id = SendLogOn(from);
        std::unique_lock lock(mutex_);
        return id != 0 && changed_.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return calling_.count(id) != 0; })
                   ? id
                   : 0;
    }
    // A client from `from` done with its handshake, silent; its id, else 0.
    int32_t Connect(const std::string& from) {
        clients_.push_back(std::make_unique<Client>());
        Client& client = *clients_.back();
        std::thread adopt([&] {
            if (platform::WaitReadable(listener_.Get(), 10000))
                network_->Adopt(platform::Accept(listener_.Get()));
        });
        const Status connected = client.Connect("127.0.0.1", port_, tls_.certificate, 30000, from);
        adopt.join();
        return connected == Status::Ok ? nextId_ - 1 : 0;
    }
    // A client from `from` whose log-on waits in the network for its turn; its id, else 0.
    int32_t LogOnWaiting(const std::string& from) {
        const size_t before = network_->LogOnsWaiting();
        const int32_t id = SendLogOn(from);
        return id != 0 && WaitUntil([&] { return network_->LogOnsWaiting() > before; }) ? id : 0;
    }
    // The owner answers the client's log-on.
    void Answer(int32_t id) {
        network_->Accept(id, true);
        znwire::Message answer;
        answer.name = "answer";
        network_->Send(id, znwire::Encode(answer));
    }
    // The same with the host's log-on answer and its result (0 logged on, 1 refused, ...).
    void AnswerLogOn(int32_t id, int32_t result) {
        network_->Accept(id, true);
        znwire::Message answer;
        answer.name = "_IPCEventName_LOG_ON";
        answer.Set(znwire::Field::Int("_IPCField_Result", result));
        answer.Set(znwire::Field::Text("_IPCField_Role", "Core"));
        network_->Send(id, znwire::Encode(answer));
    }
    // The client whose log-on was handed on `count` others after the first; 0 when none came.
    int32_t HandedOn(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return handedOn_.size() > count; })
                   ? handedOn_[count]
                   : 0;
    }
    // What the network told of the owner's verdicts on log-ons: each address and whether it was right.
    std::vector<std::pair<std::string, bool>> Verdicts() {
        std::lock_guard lock(mutex_);
        return verdicts_;
    }
    size_t HandedOnCount() {
        std::lock_guard lock(mutex_);
        return handedOn_.size();
    }
    bool Announced(int32_t id) {
        std::lock_guard lock(mutex_);
        return announced_.count(id) != 0;
    }
    // The socket that comes next to the listener, handed to the network.
    void AdoptNext() {
        if (platform::WaitReadable(listener_.Get(), 10000))
            network_->Adopt(platform::Accept(listener_.Get()));
    }
    uint16_t Port() const { return port_; }
    const std::string& Certificate() const { return tls_.certificate; }
    int32_t LastId() const { return nextId_ - 1; }
    // The network's thread, at the next frame it hands on, stays in that call until let go, as a thread
    // that lags behind a flood.
    void HoldAtNextFrame() {
        std::lock_guard lock(mutex_);
        hold_ = Hold::Asked;
    }
    bool Holding() {
        std::lock_guard lock(mutex_);
        return hold_ == Hold::Holding;
    }
    void LetGo() {
        std::lock_guard lock(mutex_);
        hold_ = Hold::None;
        changed_.notify_all();
    }
    Client& ClientOf(int32_t id) { return *clients_.at(static_cast<size_t>(id - 1)); }
    bool Calling(int32_t id) {
        std::lock_guard lock(mutex_);
        return calling_.count(id) != 0;
    }
    bool Closed(int32_t id) {
        std::lock_guard lock(mutex_);
        return closed_.count(id) != 0;
    }
    std::set<int32_t> ClosedSet() {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    zncontrol::Network& Net() { return *network_; }

    // A client from `from` that has sent its log-on; its id, else 0.
    int32_t SendLogOn(const std::string& from) {
        const int32_t id = Connect(from);
        return id != 0 && clients_.back()->Call("log-on") == Status::Ok ? id : 0;
    }

  private:
    enum class Hold { None, Asked, Holding };
    void HoldIfAsked(std::unique_lock<std::mutex>& lock) {
        if (hold_ != Hold::Asked) return;
        hold_ = Hold::Holding;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::minutes(2), [&] { return hold_ == Hold::None; });
    }

    TlsFiles tls_;
    Hold hold_ = Hold::None;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int32_t> calling_;      // clients whose frame (their log-on) arrived
    std::vector<int32_t> handedOn_;  // the same, in the order they were handed on
    std::set<int32_t> announced_;
    std::set<int32_t> closed_;
    std::vector<std::pair<std::string, bool>> verdicts_;
    std::atomic<int32_t> nextId_{1};
    platform::UniqueFd listener_;
    uint16_t port_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;  // client i has id i + 1
    std::unique_ptr<zncontrol::Network> network_;   // stopped first
};

TEST(ZnNetwork, LogOnsWaitingForTheirAnswerAreBoundedAndTheBusiestAddressLosesItsNewest) {
    NetworkStage stage(3);
    // One of another address first, then the crowd's: three places for the five log-ons.
    const int32_t valid = stage.LogOn("127.0.0.2");
    ASSERT_NE(valid, 0);
    std::vector<int32_t> crowd;
    for (int i = 0; i < 4; ++i) {
        crowd.push_back(stage.LogOn("127.0.0.3"));
        ASSERT_NE(crowd.back(), 0) << i;
    }
    // The crowd's log-on that made one too many went each time, as it came (nothing else ends a
    // connection here); those in line before it, and the client of the other address, kept their places.
    EXPECT_TRUE(stage.ClientOf(crowd[2]).WaitClosed(10000));
    EXPECT_TRUE(stage.ClientOf(crowd[3]).WaitClosed(10000));
    ASSERT_TRUE(WaitUntil([&] { return stage.ClosedSet().size() >= 2; }));
    EXPECT_EQ(stage.ClosedSet(), (std::set<int32_t>{crowd[2], crowd[3]}));
}

// A crowd of a thousand addresses, one log-on in line each, ties with a client that waits in line
// already: the crowd's newer ones go, never it. Once the crowd's log-ons were refused (answered and
// ended by the owner), its addresses pay before those without failed log-ons: a client that comes while
// the crowd fills the line again takes a place of theirs and keeps it.
TEST(ZnNetwork, ACrowdOfAThousandAddressesTyingWithAClientInLineNeverEndsIt) {
    constexpr size_t kLine = 768;
    constexpr int kCrowd = 1000;
    zncontrol::NetworkLimits limits;
    limits.maxHandedOn = 2048;  // every log-on is handed on as it comes
    NetworkStage stage(kLine, limits);
    const auto crowdAddress = [](int i) {
        return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    };
    const int32_t first = stage.LogOn("127.0.0.2");
    ASSERT_NE(first, 0);
    std::vector<int32_t> crowd;
    for (int i = 0; i < kCrowd; ++i) {
        crowd.push_back(stage.LogOn(crowdAddress(i)));
        ASSERT_NE(crowd.back(), 0) << i;
        ASSERT_FALSE(stage.Closed(first)) << "ended for the crowd's log-on " << i;
    }
    // The line is at its bound: the crowd's newest ones went.
    ASSERT_TRUE(WaitUntil([&] { return stage.ClosedSet().size() == kCrowd + 1 - kLine; }));
    EXPECT_FALSE(stage.Closed(first));

    // The owner refuses the crowd's log-ons still in line: answered, then ended.
    for (int32_t id : crowd) {
        if (stage.Closed(id)) continue;
        stage.Net().Accept(id, true);
        znwire::Message answer;
        answer.name = "answer";
        stage.Net().Send(id, znwire::Encode(answer));
        stage.Net().Close(id);
    }
    ASSERT_TRUE(WaitUntil([&] { return stage.ClosedSet().size() == kCrowd; }));
    // The crowd comes again, and once it fills the line, a client of another address.
    int32_t second = 0;
    for (int i = 0; i < kCrowd; ++i) {
        if (i == static_cast<int>(kLine) + 100) {
            second = stage.LogOn("127.0.0.4");
            ASSERT_NE(second, 0);
        }
        ASSERT_NE(stage.LogOn(crowdAddress(i)), 0) << i;
        ASSERT_FALSE(stage.Closed(first)) << "the first client ended for the crowd's log-on " << i;
        if (second != 0) {
            ASSERT_FALSE(stage.Closed(second)) << "the second client ended for the crowd's log-on " << i;
        }
    }
    EXPECT_FALSE(stage.ClientOf(first).WaitClosed(0));
    EXPECT_FALSE(stage.ClientOf(second).WaitClosed(0));
}

// The owner may hold two unanswered log-ons: those that come meanwhile wait for their turn,
// unannounced and never ended, and go on one at a time as the owner answers: of the addresses without
// failed log-ons first, the one with the fewest handed on, its longest waiting; an address that holds
// one of the two, half of them, takes no other while it does.
TEST(ZnNetwork, LogOnsBeyondWhatTheOwnerMayHoldWaitForTheirTurnByAddress) {
    zncontrol::NetworkLimits limits;
    limits.maxHandedOn = 2;
    NetworkStage stage(2048, limits);
    // 127.0.0.3 has a failed log-on: the owner ended it unanswered.
    const int32_t refused = stage.LogOn("127.0.0.3");
    ASSERT_NE(refused, 0);
    stage.Net().Close(refused);
    ASSERT_TRUE(WaitUntil([&] { return stage.Closed(refused); }));
    // The owner holds two unanswered, one of 127.0.0.4.
    const int32_t b0 = stage.LogOn("127.0.0.4");
    const int32_t other = stage.LogOn("127.0.0.9");
    ASSERT_NE(b0, 0);
    ASSERT_NE(other, 0);
    const size_t before = stage.HandedOnCount();
    // These wait, in the order they came.
    const char* const from[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.4", "127.0.0.6"};
    std::vector<int32_t> waiting;
    for (const char* address : from) {
        waiting.push_back(stage.LogOnWaiting(address));
        ASSERT_NE(waiting.back(), 0) << address;
    }
    const int32_t f1 = waiting[0], b1 = waiting[1], c1 = waiting[2], b2 = waiting[3], d1 = waiting[4];
    for (int32_t id : waiting) EXPECT_FALSE(stage.Announced(id)) << id;
    EXPECT_EQ(stage.HandedOnCount(), before);

    // Each answer makes room for one; the table gives the answer and who goes next.
    const struct {
        int32_t answered, next;
        const char* why;
    } turns[] = {
        {other, c1, "none handed on, the longest waiting, before b's that came first"},
        {c1, d1, "none handed on"},
        {d1, f1, "b holds one of the two: its others wait, and the failed address, holding none, goes"},
        {b0, b1, "b holds none now: its first waiting"},
        {b1, b2, "b holds none again"},
    };
    size_t count = before;
    for (const auto& turn : turns) {
        stage.Answer(turn.answered);
        EXPECT_EQ(stage.HandedOn(count), turn.next) << turn.why;
        EXPECT_TRUE(stage.Announced(turn.next)) << turn.why;
        ++count;
    }
    EXPECT_EQ(stage.Net().LogOnsWaiting(), 0u);
    EXPECT_EQ(stage.ClosedSet(), std::set<int32_t>{refused});
}

// A refused client that hangs up on its answer before the owner ends it (a guesser waits for no end)
// counts as a failed log-on of its address all the same: the owner's end after the client's tells the
// refusal. A client that logged on and left, never ended by the owner, does not. So the refused
// address's next log-on waits behind those of addresses without failed log-ons, though it came first.
TEST(ZnNetwork, ARefusedClientThatHungUpBeforeTheOwnerEndedItCountsAgainstItsAddress) {
    zncontrol::NetworkLimits limits;
    limits.maxHandedOn = 1;
    NetworkStage stage(2048, limits);
    const auto answeredAndGone = [&](const std::string& from) {
        const int32_t id = stage.LogOn(from);
        if (id == 0) return 0;
        stage.Answer(id);
        znwire::Message answer;
        if (stage.ClientOf(id).WaitEvent("answer", answer) != Status::Ok) return 0;
        stage.ClientOf(id).Close();
        return WaitUntil([&] { return stage.Closed(id); }) ? id : 0;
    };
    const int32_t refused = answeredAndGone("127.0.0.3");
    ASSERT_NE(refused, 0);
    stage.Net().Close(refused);  // after the client's own end
    ASSERT_NE(answeredAndGone("127.0.0.4"), 0);

    // The owner holds one unanswered; the next of each address waits, the refused address's first.
    const int32_t held = stage.LogOn("127.0.0.9");
    ASSERT_NE(held, 0);
    const size_t before = stage.HandedOnCount();
    const int32_t again = stage.LogOnWaiting("127.0.0.3");
    const int32_t servedAgain = stage.LogOnWaiting("127.0.0.4");
    const int32_t other = stage.LogOnWaiting("127.0.0.5");
    ASSERT_NE(again, 0);
    ASSERT_NE(servedAgain, 0);
    ASSERT_NE(other, 0);
    const struct {
        int32_t answered, next;
        const char* why;
    } turns[] = {
        {held, servedAgain, "a client that logged on and left has no failed log-on"},
        {servedAgain, other, "the refused address waits behind every address without failed log-ons"},
        {other, again, "the refused address last, though it came first"},
    };
    size_t count = before;
    for (const auto& turn : turns) {
        stage.Answer(turn.answered);
        EXPECT_EQ(stage.HandedOn(count), turn.next) << turn.why;
        ++count;
    }
}

// The owner's answers to log-ons tell the network which passwords were right: the address of a client
// that logged on a moment before goes before a first wave of addresses without failed log-ons that
// came before its next log-on, as the owner's own checks take it, so a client that reconnects never
// waits behind a crowd's first wave. A refused password since, or ten minutes without a right one
// (lapsing while it waits), puts it back among the others; a right password of a user who may not log
// on lifts nothing and is told as a refusal.
TEST(ZnNetwork, AnAddressWhosePasswordWasRightLatelyGoesBeforeAFirstWaveInLine) {
    constexpr size_t kCrowd = 6;
    const struct {
        const char* what;
        std::vector<int32_t> results;  // the owner's answers to the address's log-ons before, in order
        uint32_t whileWaitingMs;       // how far the clock moves while its next log-on waits
        size_t place;                  // where that log-on is handed on among the crowd's
        std::vector<bool> told;        // the verdicts told on (for the hand-over's order before the control)
    } cases[] = {
        {"logged on a moment before", {0}, 0, 0, {true}},
        {"a right password of a user not allowed: no client, refused", {3}, 0, kCrowd, {false}},
        {"logged on, then a wrong password", {0, 1}, 0, kCrowd, {true, false}},
        {"logged on, then ten minutes pass", {0}, 10 * 60 * 1000, kCrowd, {true}},
        {"a manager was linked already: nothing said of the password", {2}, 0, kCrowd, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::FakeClock clock;
        platform::ScopedClock useClock(clock);
        zncontrol::NetworkLimits limits;
        limits.maxHandedOn = 1;
        NetworkStage stage(2048, limits);
        for (int32_t result : c.results) {
            const int32_t id = stage.LogOn("127.0.0.2");
            ASSERT_NE(id, 0);
            stage.AnswerLogOn(id, result);
            if (result == 0) continue;
            stage.Net().Close(id);  // the owner ends a refused client
            ASSERT_TRUE(WaitUntil([&] { return stage.Closed(id); }));
        }
        // The owner holds one unanswered; the crowd's first wave waits, then the client's next log-on.
        const int32_t held = stage.LogOn("127.0.0.9");
        ASSERT_NE(held, 0);
        const size_t before = stage.HandedOnCount();
        for (size_t i = 0; i < kCrowd; ++i)
            ASSERT_NE(stage.LogOnWaiting("127.1.0." + std::to_string(i + 1)), 0);
        const int32_t client = stage.LogOnWaiting("127.0.0.2");
        ASSERT_NE(client, 0);
        clock.Advance(c.whileWaitingMs);
        int32_t answered = held;
        size_t place = 0;
        for (size_t turn = 0; turn <= kCrowd; ++turn) {
            stage.Answer(answered);
            answered = stage.HandedOn(before + turn);
            ASSERT_NE(answered, 0) << turn;
            if (answered == client) place = turn;
        }
        EXPECT_EQ(place, c.place);
        // The crowd's answers say nothing of passwords; the address's verdicts were told as they came.
        std::vector<std::pair<std::string, bool>> told;
        for (bool right : c.told) told.emplace_back("127.0.0.2", right);
        EXPECT_EQ(stage.Verdicts(), told);
    }
}

// An owner that never answers, and a crowd of log-ons from one address, more than the owner may hold
// unanswered: the crowd takes half the places and the rest of its log-ons wait, none ended; a client's
// log-on from another address is handed on at once. So also when the crowd's handshakes finished before
// its log-ons came: a silent connection told to the owner early holds its place from then on.
TEST(ZnNetwork, ACrowdFromOneAddressNeverHoldsEveryPlaceOfTheOwnersChecks) {
    constexpr size_t kCrowd = 80;
    const struct {
        const char* what;
        bool handshakesFirst;
    } cases[] = {
        {"log-ons sent as the handshakes finish", false},
        {"every handshake finished before the log-ons", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NetworkStage stage(2048);
        std::vector<int32_t> crowd;
        for (size_t i = 0; i < kCrowd; ++i) {
            crowd.push_back(c.handshakesFirst ? stage.Connect("127.0.0.2") : stage.SendLogOn("127.0.0.2"));
            ASSERT_NE(crowd.back(), 0) << i;
        }
        if (c.handshakesFirst) {
            for (int32_t id : crowd) ASSERT_EQ(stage.ClientOf(id).Call("log-on"), Status::Ok);
        }
        ASSERT_TRUE(WaitUntil([&] { return stage.HandedOnCount() + stage.Net().LogOnsWaiting() == kCrowd; }));
        const size_t crowdHandedOn = stage.HandedOnCount();
        EXPECT_LT(crowdHandedOn, zncontrol::NetworkLimits{}.maxHandedOn);
        const int32_t client = stage.LogOn("127.0.0.3");
        ASSERT_NE(client, 0);
        EXPECT_EQ(stage.HandedOn(crowdHandedOn), client);
        EXPECT_EQ(stage.Net().LogOnsWaiting(), kCrowd - crowdHandedOn);
        EXPECT_TRUE(stage.ClosedSet().empty());
    }
}

// A client done with its handshake sends its log-on while the network's thread is busy with a first
// wave of finished handshakes from as many addresses as the place for connections without a frame
// holds: the wave ties with it at one connection each, and it is the longest waiting there, but its
// log-on waiting unread is the step it has made. The longest silent one of the wave is ended instead,
// and the client's log-on is handed on.
TEST(ZnNetwork, AClientWhoseLogOnWaitsUnreadIsNotEndedForAWaveOfFinishedHandshakes) {
    constexpr size_t kSilent = 8;
    zncontrol::NetworkLimits limits;
    limits.maxSilent = kSilent;
    limits.handshakeTimeoutMs = 600000;  // no handshake's wait runs out while the test works
    NetworkStage stage(2048, limits);
    const platform::TlsContext context = platform::TlsContext::Client(stage.Certificate());
    // A connection from `from`, adopted, its ClientHello sent.
    const auto hello = [&](const std::string& from) {
        platform::UniqueFd plain = platform::TcpConnect("127.0.0.1", stage.Port(), 10000, from);
        stage.AdoptNext();
        platform::TlsConnection tls(context, std::move(plain), false);
        tls.Handshake();
        return tls;
    };
    // A connection whose handshake the network has finished; its id.
    const auto finished = [&](const std::string& from, platform::TlsConnection& tls) {
        tls = hello(from);
        if (tls.HandshakeStatusWithin(30000) != platform::IoStatus::Ok) return 0;
        const int32_t id = stage.LastId();
        return WaitUntil([&] { return stage.Announced(id); }) ? id : 0;
    };
    // The client first, then the wave's first part: the place holds them and two more.
    platform::TlsConnection client;
    const int32_t clientId = finished("127.0.0.2", client);
    ASSERT_NE(clientId, 0);
    std::vector<platform::TlsConnection> wave(kSilent - 2);
    for (size_t i = 0; i < wave.size(); ++i)
        ASSERT_NE(finished("127.1.0." + std::to_string(i + 1), wave[i]), 0);
    // The wave's last two send their ClientHellos while another client's log-on holds the thread (so
    // that neither sees its answer within that first step), are answered, and send their last flights
    // while a third client's log-on holds it.
    std::vector<platform::TlsConnection> last;
    stage.HoldAtNextFrame();
    ASSERT_NE(stage.LogOn("127.0.0.3"), 0);
    ASSERT_TRUE(WaitUntil([&] { return stage.Holding(); }));
    for (size_t i = 0; i < 2; ++i) last.push_back(hello("127.2.0." + std::to_string(i + 1)));
    stage.LetGo();
    for (platform::TlsConnection& tls : last) ASSERT_TRUE(platform::WaitReadable(tls.Fd(), 30000));
    stage.HoldAtNextFrame();
    ASSERT_NE(stage.LogOn("127.0.0.4"), 0);
    ASSERT_TRUE(WaitUntil([&] { return stage.Holding(); }));
    for (platform::TlsConnection& tls : last)
        ASSERT_EQ(tls.HandshakeStatusWithin(30000), platform::IoStatus::Ok);
    ASSERT_TRUE(WaitUntil([&] { return Acknowledged(last[0].Fd()) && Acknowledged(last[1].Fd()); }));
    // The client's log-on comes once the thread's wait has seen those flights, before it serves them.
    znwire::Message logOn;
    logOn.name = "log-on";
    const std::string frame = znwire::Encode(logOn);
    std::atomic<bool> armed{true}, sent{false};
    stage.Net().SetAfterWaitForTesting([&] {
        if (!armed.exchange(false)) return;
        sent = client.SendAll(frame.data(), frame.size()) == platform::IoStatus::Ok &&
               WaitUntil([&] { return Acknowledged(client.Fd()); });
    });
    struct Unhook {
        zncontrol::Network& net;
        ~Unhook() { net.SetAfterWaitForTesting(nullptr); }
    } unhook{stage.Net()};
    stage.LetGo();

    ASSERT_TRUE(
        WaitUntil([&] { return stage.Calling(clientId) || platform::PeerEnded(client.Fd()); }, 30000));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(stage.Calling(clientId)) << "the client was ended for the wave";
    EXPECT_TRUE(WaitUntil([&] { return platform::PeerEnded(wave[0].Fd()); }))
        << "the wave's longest silent connection is still open";
}

// A hop between a client and a port that passes everything back at once and the client's first record
// (its ClientHello) forward, and holds what the client sends after it until let go.
class HoldingHop {
  public:
    explicit HoldingHop(uint16_t to) : listener_(platform::TcpListen("127.0.0.1", 0, 4)) {
        port_ = platform::LocalPort(listener_.Get());
        thread_ = std::thread([this, to] { Run(to); });
    }
    ~HoldingHop() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return port_; }
    // The client's first record has passed and more waits here.
    bool HoldsMore() const { return holdsMore_; }
    void LetGo() { letGo_ = true; }
    // Let go, and all the client had sent has passed.
    bool Passed() const { return passed_; }

  private:
    void Run(uint16_t to) {
        if (!platform::WaitReadable(listener_.Get(), 30000)) return;
        const platform::UniqueFd client = platform::Accept(listener_.Get());
        const platform::UniqueFd server = platform::TcpConnect("127.0.0.1", to, 10000);
        if (!client || !server) return;
        std::string held;
        bool helloPassed = false;
        std::vector<char> buffer(64 * 1024);
        while (!stop_) {
            pollfd fds[2] = {{client.Get(), POLLIN, 0}, {server.Get(), POLLIN, 0}};
            if (::poll(fds, 2, 20) < 0) return;
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::recv(server.Get(), buffer.data(), buffer.size(), 0);
                if (n <= 0) return;
                platform::SendAll(client.Get(), buffer.data(), static_cast<size_t>(n));
            }
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::recv(client.Get(), buffer.data(), buffer.size(), 0);
                if (n <= 0) return;
                held.append(buffer.data(), static_cast<size_t>(n));
            }
            if (!helloPassed && held.size() >= 5) {
                const size_t record = 5 + (static_cast<size_t>(static_cast<unsigned char>(held[3])) << 8 |
                                           static_cast<unsigned char>(held[4]));
                if (held.size() >= record) {
                    platform::SendAll(server.Get(), held.data(), record);
                    held.erase(0, record);
                    helloPassed = true;
                }
            }
            holdsMore_ = helloPassed && !held.empty();
            if (letGo_ && helloPassed) {
                if (!held.empty()) platform::SendAll(server.Get(), held.data(), held.size());
                held.clear();
                passed_ = !(fds[0].revents & POLLIN);
            }
        }
    }

    platform::UniqueFd listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false}, letGo_{false}, holdsMore_{false}, passed_{false};
    std::thread thread_;
};

// Holds the network's thread while `count` connections (each from `floodFrom(i)`) and then a client of
// 127.0.0.2 send their ClientHellos, lets it go and tells how many of the flood's the network had
// answered by the time the client's answer came (in the kernel's order the whole flood went first);
// -1 when that was never seen.
long FloodAnsweredBeforeTheClient(NetworkStage& stage, size_t count,
                                  const std::function<std::string(size_t)>& floodFrom) {
    stage.HoldAtNextFrame();
    if (stage.LogOn("127.0.0.3") == 0 || !WaitUntil([&] { return stage.Holding(); })) {
        ADD_FAILURE() << "the network's thread was not held";
        stage.LetGo();
        return -1;
    }
    const platform::TlsContext context = platform::TlsContext::Client(stage.Certificate());
    std::thread adopt([&] {
        for (size_t i = 0; i <= count; ++i) stage.AdoptNext();
    });
    std::vector<FloodConnection> flood;
    for (size_t i = 0; i < count; ++i)
        flood.push_back(Stalled(Stall::Hello, floodFrom(i), stage.Port(), stage.Certificate(), context));
    FloodConnection client = Stalled(Stall::Hello, "127.0.0.2", stage.Port(), stage.Certificate(), context);
    adopt.join();
    // Every ClientHello has reached the network before its thread goes on.
    if (client.Fd() < 0 || !WaitUntil([&] {
            for (const FloodConnection& f : flood)
                if (f.Fd() < 0 || !Acknowledged(f.Fd())) return false;
            return Acknowledged(client.Fd());
        })) {
        ADD_FAILURE() << "the flood's or the client's ClientHello did not reach the network";
        stage.LetGo();
        return -1;
    }

    // Each round's start notes how many of the flood the network has answered by the time the client's
    // answer has come.
    std::atomic<long> answeredBefore{-1};
    const auto answered = [](int fd) {
        int waiting = 0;
        return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
    };
    stage.Net().SetAfterWaitForTesting([&] {
        if (answeredBefore >= 0 || !answered(client.Fd())) return;
        long seen = 0;
        for (const FloodConnection& f : flood) seen += answered(f.Fd()) ? 1 : 0;
        answeredBefore = seen;
    });
    struct Unhook {
        zncontrol::Network& net;
        ~Unhook() { net.SetAfterWaitForTesting(nullptr); }
    } unhook{stage.Net()};
    stage.LetGo();
    EXPECT_TRUE(platform::WaitReadable(client.Fd(), 120000));
    // A connection of another address wakes the network's thread for a round of its own, should the
    // answer have come in its last.
    std::thread wake([&] { stage.AdoptNext(); });
    const platform::UniqueFd waker = platform::TcpConnect("127.0.0.1", stage.Port(), 10000, "127.0.0.4");
    wake.join();
    EXPECT_TRUE(WaitUntil([&] { return answeredBefore >= 0; }, 60000));
    return answeredBefore.load();
}

// A flood from one address whose ClientHellos are all ready at once does not go before a client of
// another address: let go, the network answers the client's before it has answered half the flood's.
TEST(ZnNetwork, AClientsHandshakeGoesBeforeTheReadyOnesOfAFloodFromOneAddress) {
    constexpr size_t kFlood = 400;
    zncontrol::NetworkLimits limits;
    limits.handshakeTimeoutMs = 600000;  // no handshake's wait runs out while the test works
    NetworkStage stage(768, limits);
    const long before = FloodAnsweredBeforeTheClient(stage, kFlood, [](size_t) { return "127.8.0.1"; });
    EXPECT_GE(before, 0);
    EXPECT_LT(before, static_cast<long>(kFlood / 2));
}

// A crowd of as many addresses as it has connections, each holding as few as the client: the client's
// address gave a right password a moment before, so its next handshake is answered in the first round,
// before the crowd's (by the count of each address and the wait alone it came after all of theirs).
TEST(ZnNetwork, AClientsHandshakeGoesBeforeACrowdsWhenItsAddressLoggedOnLately) {
    constexpr size_t kFlood = 400;
    zncontrol::NetworkLimits limits;
    limits.handshakeTimeoutMs = 600000;
    NetworkStage stage(768, limits);
    const int32_t earlier = stage.LogOn("127.0.0.2");
    ASSERT_NE(earlier, 0);
    stage.AnswerLogOn(earlier, 0);
    const long before = FloodAnsweredBeforeTheClient(stage, kFlood, [](size_t i) {
        return "127.9." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
    });
    EXPECT_GE(before, 0);
    EXPECT_LT(before, static_cast<long>(platform::HeldPlaces::kStepsPerRound));
}

// A flood of ClientHellos, all ready at once, from one address that logged on a moment before (with the
// password of a user who may log on, or of one who may not): the mark lifts no more of that address
// than a client holds, so a newcomer of another address is answered in the first round, before the
// flood's, and so is a client of a third address that logged on lately.
TEST(ZnNetwork, AFloodFromAnAddressThatLoggedOnGoesBehindANewcomerAndAClientThatLoggedOnLately) {
    constexpr size_t kFlood = 400;
    const struct {
        const char* what;
        int32_t floodsAnswer;  // the owner's answer to the flood address's log-on before
        bool clientLoggedOn;   // the client's address logged on before too
    } cases[] = {
        {"a user who may log on, a newcomer", 0, false},
        {"a user who may not, a newcomer", 3, false},
        {"a user who may log on, a client that logged on lately", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zncontrol::NetworkLimits limits;
        limits.handshakeTimeoutMs = 600000;
        NetworkStage stage(768, limits);
        const int32_t flooder = stage.LogOn("127.8.0.1");
        ASSERT_NE(flooder, 0);
        stage.AnswerLogOn(flooder, c.floodsAnswer);
        if (c.clientLoggedOn) {
            const int32_t earlier = stage.LogOn("127.0.0.2");
            ASSERT_NE(earlier, 0);
            stage.AnswerLogOn(earlier, 0);
        }
        const long before = FloodAnsweredBeforeTheClient(stage, kFlood, [](size_t) { return "127.8.0.1"; });
        EXPECT_GE(before, 0);
        EXPECT_LT(before, static_cast<long>(platform::HeldPlaces::kStepsPerRound));
    }
}

// The last flight of a client's handshake (and its log-on) comes while the network's thread is held
// up, as behind a flood, until the handshake's deadline has passed: the client sent in time, so its
// handshake is finished with what waits, and its log-on is handed on; it is not ended for the
// deadline.
TEST(ZnNetwork, AHandshakeWhoseLastFlightCameWhileTheThreadLaggedIsFinishedNotEnded) {
    zncontrol::NetworkLimits limits;
    limits.handshakeTimeoutMs = 10000;
    NetworkStage stage(768, limits);
    HoldingHop hop(stage.Port());
    Client late;
    std::thread adopt([&] { stage.AdoptNext(); });
    // The client's side of the handshake is done once the network's flight came back through the hop;
    // its deadline began before that.
    ASSERT_EQ(late.Connect("127.0.0.1", hop.Port(), stage.Certificate(), 30000), Status::Ok);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.handshakeTimeoutMs);
    adopt.join();
    const int32_t lateId = stage.LastId();
    ASSERT_EQ(late.Call("log-on"), Status::Ok);
    ASSERT_TRUE(WaitUntil([&] { return hop.HoldsMore(); }));

    // Another client's log-on holds the network's thread; meanwhile the late client's last flight and
    // log-on come, and its deadline passes.
    stage.HoldAtNextFrame();
    ASSERT_NE(stage.LogOn("127.0.0.3"), 0);
    ASSERT_TRUE(WaitUntil([&] { return stage.Holding(); }));
    hop.LetGo();
    ASSERT_TRUE(WaitUntil([&] { return hop.Passed(); }));
    ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() > deadline; }, 30000));
    stage.LetGo();

    ASSERT_TRUE(WaitUntil([&] { return stage.Calling(lateId) || late.WaitClosed(0); }, 30000));
    EXPECT_TRUE(stage.Calling(lateId)) << "the late client was ended";
}

// Every place for connections in their handshake is taken by clients of as many addresses as
// connections, each with its ClientHello answered, when a late client's last flight and log-on come
// while the network's thread lags behind: the late client, the longest waiting, has made the further
// step, though its flight is still unread, so one of the crowd goes when newcomers need places, not it.
TEST(ZnNetwork, AClientWhoseLastFlightWaitsUnreadIsNotEndedForACrowdOfAnsweredClientHellos) {
    zncontrol::NetworkLimits limits;
    limits.handshakeTimeoutMs = 600000;
    limits.maxUntrusted = 5;  // the late client, the crowd and the holder's handshake
    NetworkStage stage(768, limits);
    HoldingHop hop(stage.Port());
    Client late;
    std::thread adopt([&] { stage.AdoptNext(); });
    ASSERT_EQ(late.Connect("127.0.0.1", hop.Port(), stage.Certificate(), 30000), Status::Ok);
    adopt.join();
    const int32_t lateId = stage.LastId();
    ASSERT_EQ(late.Call("log-on"), Status::Ok);
    ASSERT_TRUE(WaitUntil([&] { return hop.HoldsMore(); }));

    // The crowd's ClientHellos are answered after the late client's.
    const platform::TlsContext context = platform::TlsContext::Client(stage.Certificate());
    const auto answered = [](int fd) {
        int waiting = 0;
        return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
    };
    const auto hello = [&](const std::string& from) {
        FloodConnection c = Stalled(Stall::Hello, from, stage.Port(), stage.Certificate(), context);
        EXPECT_TRUE(c.Fd() >= 0 && WaitUntil([&] { return Acknowledged(c.Fd()); }));
        stage.AdoptNext();
        return c;
    };
    std::vector<FloodConnection> crowd;
    for (int i = 1; i <= 3; ++i) {
        crowd.push_back(hello("127.11.0." + std::to_string(i)));
        ASSERT_TRUE(WaitUntil([&] { return answered(crowd.back().Fd()); }));
    }

    // Another client's log-on holds the network's thread; meanwhile the late client's last flight and
    // log-on come, and two newcomers of other addresses are handed to the network.
    stage.HoldAtNextFrame();
    ASSERT_NE(stage.LogOn("127.0.0.3"), 0);
    ASSERT_TRUE(WaitUntil([&] { return stage.Holding(); }));
    hop.LetGo();
    ASSERT_TRUE(WaitUntil([&] { return hop.Passed(); }));
    std::vector<FloodConnection> newcomers;
    for (int i = 1; i <= 2; ++i) newcomers.push_back(hello("127.11.1." + std::to_string(i)));
    stage.LetGo();

    ASSERT_TRUE(WaitUntil([&] { return stage.Calling(lateId) || late.WaitClosed(0); }, 30000));
    EXPECT_TRUE(stage.Calling(lateId)) << "the late client was ended";
    EXPECT_TRUE(WaitUntil([&] { return crowd.front().Ended(); })) << "the crowd's longest waiting stayed";
}

// A client's ClientHello comes while the network's thread is held up, as behind a flood, until the
// handshake's deadline has passed: the network answers it then, and the client, which could not go on
// before that answer, has the time of a handshake for the rest of its own; it finishes and logs on.
TEST(ZnNetwork, AClientHelloThatCameWhileTheThreadLaggedPastTheDeadlineIsAnsweredAndTheHandshakeFinished) {
    zncontrol::NetworkLimits limits;
    limits.handshakeTimeoutMs = 5000;
    NetworkStage stage(768, limits);
    const platform::TlsContext context = platform::TlsContext::Client(stage.Certificate());
    // The client's connection is adopted before its ClientHello: its deadline runs from then.
    platform::UniqueFd plain = platform::TcpConnect("127.0.0.1", stage.Port(), 10000, "127.0.0.2");
    ASSERT_TRUE(plain);
    stage.AdoptNext();
    ASSERT_TRUE(WaitUntil([&] { return stage.LastId() == 1; }));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.handshakeTimeoutMs);

    // Another client's log-on holds the network's thread; meanwhile the ClientHello comes whole and the
    // deadline passes.
    stage.HoldAtNextFrame();
    ASSERT_NE(stage.LogOn("127.0.0.3"), 0);
    ASSERT_TRUE(WaitUntil([&] { return stage.Holding(); }));
    platform::TlsConnection late(context, std::move(plain), false);
    late.Handshake();
    ASSERT_TRUE(WaitUntil([&] { return Acknowledged(late.Fd()); }));
    ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() > deadline; }, 30000));
    // The client goes on only once the thread has taken its ClientHello and is done with what it does
    // at the deadline (it waits again, woken here), as a client that is slower than the network.
    std::atomic<int> waits{0};
    stage.Net().SetAfterWaitForTesting([&] { ++waits; });
    struct Unhook {
        zncontrol::Network& net;
        ~Unhook() { net.SetAfterWaitForTesting(nullptr); }
    } unhook{stage.Net()};
    stage.LetGo();
    stage.Net().Broadcast(std::string());
    ASSERT_TRUE(WaitUntil([&] { return waits > 0; }, 30000));

    znwire::Message logOn;
    logOn.name = "log-on";
    const std::string frame = znwire::Encode(logOn);
    const bool sent = late.HandshakeStatusWithin(30000) == platform::IoStatus::Ok &&
                      late.SendAll(frame.data(), frame.size()) == platform::IoStatus::Ok;
    ASSERT_TRUE(
        WaitUntil([&] { return stage.Calling(1) || !sent || platform::PeerEnded(late.Fd()); }, 30000));
    EXPECT_TRUE(stage.Calling(1)) << "the late client was ended";
}

// ClientHellos that came in time while the network's thread lagged past their deadline are owed an
// answer, but a round of the thread still takes only its share of them: it never spends one long round
// answering every late ClientHello while the connections behind it (new ones, log-ons, the rest of the
// handshakes) wait, and the costly steps of a lagging thread so never come in one block. The thread is
// held (by another client's log-on) while 200 ClientHellos come and their deadline passes; let go,
// the answers that come between two rounds' starts are counted.
TEST(ZnNetwork, ClientHellosThatWaitedPastTheirDeadlineAreAnsweredARoundsShareAtATime) {
    constexpr size_t kLate = 200;
    zncontrol::NetworkLimits limits;
    limits.handshakeTimeoutMs = 5000;
    NetworkStage stage(768, limits);
    const platform::TlsContext context = platform::TlsContext::Client(stage.Certificate());
    std::vector<platform::UniqueFd> plain;
    for (size_t i = 0; i < kLate; ++i) {
        plain.push_back(
            platform::TcpConnect("127.0.0.1", stage.Port(), 10000,
                                 "127.10." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)));
        ASSERT_TRUE(plain.back()) << i;
        stage.AdoptNext();
    }
    ASSERT_TRUE(WaitUntil([&] { return stage.LastId() == static_cast<int32_t>(kLate); }));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.handshakeTimeoutMs);

    stage.HoldAtNextFrame();
    ASSERT_NE(stage.LogOn("127.0.0.3"), 0);
    ASSERT_TRUE(WaitUntil([&] { return stage.Holding(); }));
    std::vector<platform::TlsConnection> late;
    for (platform::UniqueFd& fd : plain) {
        late.emplace_back(context, std::move(fd), false);
        late.back().Handshake();
    }
    ASSERT_TRUE(WaitUntil([&] {
        for (const platform::TlsConnection& c : late)
            if (!Acknowledged(c.Fd())) return false;
        return true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() > deadline; }, 60000));

    // At each round's start: how many have had their answer by then.
    const auto answered = [&] {
        size_t count = 0;
        for (const platform::TlsConnection& c : late) {
            int waiting = 0;
            count += ::ioctl(c.Fd(), FIONREAD, &waiting) == 0 && waiting > 0 ? 1 : 0;
        }
        return count;
    };
    std::mutex roundsLock;
    std::vector<size_t> rounds;
    stage.Net().SetAfterWaitForTesting([&] {
        const size_t now = answered();
        std::lock_guard hold(roundsLock);
        rounds.push_back(now);
    });
    struct Unhook {
        zncontrol::Network& net;
        ~Unhook() { net.SetAfterWaitForTesting(nullptr); }
    } unhook{stage.Net()};
    stage.LetGo();
    // Every late client has had its answer (or, on a machine too busy for that, its end); one more round
    // counts the last answers.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const platform::TlsConnection& c : late)
                if (!platform::WaitReadable(c.Fd(), 0)) return false;
            return true;
        },
        120000));
    const size_t roundsBefore = [&] {
        std::lock_guard hold(roundsLock);
        return rounds.size();
    }();
    ASSERT_TRUE(WaitUntil([&] {
        stage.Net().Broadcast(std::string());
        std::lock_guard hold(roundsLock);
        return rounds.size() > roundsBefore;
    }));
    std::lock_guard hold(roundsLock);
    ASSERT_GT(rounds.back(), 0u) << "no late client was answered";
    size_t most = rounds.front();
    for (size_t i = 1; i < rounds.size(); ++i) most = std::max(most, rounds[i] - rounds[i - 1]);
    EXPECT_LE(most, platform::HeldPlaces::kStepsPerRound)
        << "answers between two rounds' starts; " << rounds.back() << " of " << kLate << " answered";
}

// Clients that give up on a lagging network and end their connection after their ClientHello, before
// it was answered, can never finish their handshake: each is closed without an answer, so that the
// costly first step of the server's handshake goes only to clients still there, whether the network's
// thread comes to them among the ready connections or at their deadline; a client that stayed
// meanwhile is answered. The thread is held (by another client's log-on) while the ClientHellos come
// and the crowd ends its side; in the second case until their deadline has passed.
struct GoneBeforeTheAnswer {
    const char* name;
    int handshakeTimeoutMs;
    bool deadlinePasses;
};
void PrintTo(const GoneBeforeTheAnswer& round, std::ostream* out) { *out << round.name; }

class ZnNetworkGoneBeforeTheAnswer : public ::testing::TestWithParam<GoneBeforeTheAnswer> {};

TEST_P(ZnNetworkGoneBeforeTheAnswer, AClientThatEndedBeforeItsClientHelloWasAnsweredGetsNoAnswer) {
    constexpr int kGone = 16;
    zncontrol::NetworkLimits limits;
    limits.handshakeTimeoutMs = GetParam().handshakeTimeoutMs;
    NetworkStage stage(768, limits);
    const platform::TlsContext context = platform::TlsContext::Client(stage.Certificate());
    // Adopted before their ClientHellos, so that their deadlines run from then.
    std::vector<platform::UniqueFd> plain;
    for (int i = 0; i <= kGone; ++i) {
        const std::string from = i == kGone ? "127.0.0.2" : "127.9.0." + std::to_string(i + 1);
        plain.push_back(platform::TcpConnect("127.0.0.1", stage.Port(), 10000, from));
        ASSERT_TRUE(plain.back());
        stage.AdoptNext();
    }
    ASSERT_TRUE(WaitUntil([&] { return stage.LastId() == kGone + 1; }));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.handshakeTimeoutMs);

    stage.HoldAtNextFrame();
    ASSERT_NE(stage.LogOn("127.0.0.3"), 0);
    ASSERT_TRUE(WaitUntil([&] { return stage.Holding(); }));
    std::vector<platform::TlsConnection> clients;
    for (int i = 0; i <= kGone; ++i) {
        clients.emplace_back(context, std::move(plain[static_cast<size_t>(i)]), false);
        clients.back().Handshake();
        if (i < kGone) ::shutdown(clients.back().Fd(), SHUT_WR);
    }
    // Every ClientHello, and each end that follows it, has reached the network.
    const auto allAcked = [](int fd, bool ended) {
        tcp_info info{};
        socklen_t size = sizeof info;
        return Acknowledged(fd) && (!ended || (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
                                               info.tcpi_state == TCP_FIN_WAIT2));
    };
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i <= kGone; ++i)
            if (!allAcked(clients[static_cast<size_t>(i)].Fd(), i < kGone)) return false;
        return true;
    }));
    if (GetParam().deadlinePasses) {
        ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() > deadline; }, 60000));
    }
    stage.LetGo();

    // The stayed client's answer comes; each gone client sees its connection end with nothing before.
    ASSERT_TRUE(platform::WaitReadable(clients[kGone].Fd(), 60000));
    int answer = 0;
    EXPECT_TRUE(::ioctl(clients[kGone].Fd(), FIONREAD, &answer) == 0 && answer > 0);
    for (int i = 0; i < kGone; ++i) {
        const int fd = clients[static_cast<size_t>(i)].Fd();
        ASSERT_TRUE(platform::WaitReadable(fd, 60000)) << i;
        int waiting = -1;
        EXPECT_TRUE(::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0)
            << "client " << i << " that had ended got " << waiting << " bytes of an answer";
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, ZnNetworkGoneBeforeTheAnswer,
                         ::testing::Values(GoneBeforeTheAnswer{"AmongTheReady", 600000, false},
                                           GoneBeforeTheAnswer{"AtTheirDeadline", 3000, true}),
                         [](const ::testing::TestParamInfo<GoneBeforeTheAnswer>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zntest::network
