// Attacks on service 126 of the running program, each with valid clients served during and after it
// and no process ended: idle connections by the hundred (plain TCP that never speaks, TLS left idle),
// a frame of many fields before any log-on, a flood of connections from one address, and password
// guessers: in parallel from one address, giving up and coming again, or leaving before their answer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/remote/tests/program/RemoteProgramStage.h"
#include "platform/ipc/socket.h"
#include "platform/testing/process_usage.h"
#include "platform/testing/wait_until.h"
#include "suite/ZnServer/zn_wire.h"

namespace lanekeeper::remote::programstage {
namespace {

using platform::testing::WaitUntil;
using znclient::Status;
using SteadyClock = std::chrono::steady_clock;

TEST_F(RemoteProgram, IdleConnectionsAndAHugeFrameBeforeLogOnLeaveTheServiceServing) {
    // 900 connections that never speak and 40 that finish TLS and then say nothing.
    std::vector<platform::UniqueFd> silent;
    for (int i = 0; i < 900; ++i) {
        silent.push_back(platform::TcpConnect("127.0.0.1", port_));
        ASSERT_TRUE(silent.back()) << i;
    }
    std::vector<std::unique_ptr<znclient::Client>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<znclient::Client>());
        Connect(*idle.back());
    }
    znclient::Client during;
    ASSERT_EQ(Connect(during), Status::Ok);
    EXPECT_EQ(LogOn(during, kSdkUser, kPassword, "SDK"), 0);

    // One frame of 295,000 fields before any log-on ends only its own connection.
    znwire::Message many;
    many.name = "_IPCEventName_LOG_ON";
    for (int i = 0; i < 295000; ++i) many.fields.push_back(znwire::Field::Int("f" + std::to_string(i), i));
    const std::string big = znwire::Encode(many);
    ASSERT_FALSE(big.empty());
    znclient::Client flooder;
    ASSERT_EQ(Connect(flooder), Status::Ok);
    flooder.SendRaw(big);
    EXPECT_TRUE(flooder.WaitClosed(60000));
    znclient::Client next;
    ASSERT_EQ(Connect(next), Status::Ok);
    EXPECT_EQ(LogOn(next, kManagerUser, kPassword, "Manager"), 0);

    // After the attackers have gone the service still takes clients.
    silent.clear();
    idle.clear();
    znclient::Client after;
    ASSERT_EQ(Connect(after), Status::Ok);
    EXPECT_EQ(LogOn(after, kSdkUser, kPassword, "SDK"), 0);
    EXPECT_TRUE(Running()) << Output();
}

TEST_F(RemoteProgram, GuessersAreSlowedWithoutLockingOutOrHoldingUpOthers) {
    // Guessers on one address at once, each trying a password of a known user; the user check runs
    // off the main dialog's thread, so they hold up nobody else.
    constexpr int kGuessers = 6;
    std::atomic<int> refused{0};
    std::mutex sentMutex;
    SteadyClock::time_point firstGuessSent = SteadyClock::time_point::max(), lastGuessSent{};
    std::vector<std::thread> guessers;
    for (int g = 0; g < kGuessers; ++g) {
        guessers.emplace_back([&, g] {
            znclient::Client guess;
            if (Connect(guess, "127.0.0.1") != Status::Ok) return;
            {
                std::lock_guard lock(sentMutex);
                const auto now = SteadyClock::now();
                firstGuessSent = std::min(firstGuessSent, now);
                lastGuessSent = std::max(lastGuessSent, now);
            }
            if (LogOn(guess, kSdkUser, "guess-" + std::to_string(g), "SDK") == 1) ++refused;
        });
    }
    // Meanwhile a user on another address logs on as usual.
    znclient::Client valid;
    ASSERT_EQ(Connect(valid, "127.0.0.2"), Status::Ok);
    EXPECT_EQ(LogOn(valid, kManagerUser, kPassword, "Manager"), 0);
    for (std::thread& t : guessers) t.join();
    EXPECT_EQ(refused, kGuessers);

    // The guessers' address waits before its next check, however right the password; then it passes.
    // The checks of one address run one after another, each after its guess was sent: the fourth to
    // sixth failures cost 1, 2 and 4 s from their checks' starts, so the answer comes at least 7 s
    // after the first guess and 4 s after the last, however long the refusals took to come back.
    znclient::Client later;
    ASSERT_EQ(Connect(later, "127.0.0.1"), Status::Ok);
    EXPECT_EQ(LogOn(later, kSdkUser, kPassword, "SDK"), 0);
    const auto answered = SteadyClock::now();
    EXPECT_GE(answered - firstGuessSent, std::chrono::seconds(7));
    EXPECT_GE(answered - lastGuessSent, std::chrono::seconds(4));
    EXPECT_TRUE(Running()) << Output();
}

// A flood of silent connections from one address ends only its own connections: every valid log-on
// from another address meanwhile succeeds, while the flood fills the control's 128 waiting places
// many times over.
TEST_F(RemoteProgram, AConnectFloodFromOneAddressCostsNoValidClientItsLogOn) {
    ConnectFlood flood(port_, 2, kFloodSpan);
    LogOnsBeside(flood, 20 * 128);
    EXPECT_TRUE(Running()) << Output();
}

// Guessers of one address, each logging on with wrong passwords again and again until the test ends;
// one that has waited `patienceMs` for its answer gives up and connects anew.
class RemoteGuessers : public RemoteProgram {
  protected:
    struct Crowd {
        std::atomic<bool> stop{false};
        std::atomic<int> attempts{0};
        std::mutex mutex;
        std::vector<SteadyClock::time_point> refusals;
        std::vector<std::thread> threads;

        ~Crowd() {
            stop = true;
            for (std::thread& t : threads) t.join();
        }
        size_t Refusals() {
            std::lock_guard lock(mutex);
            return refusals.size();
        }
        SteadyClock::time_point Refusal(size_t i) {
            std::lock_guard lock(mutex);
            return refusals.at(i);
        }
    };

    void StartGuessers(Crowd& crowd, int count, const std::string& from, int patienceMs) {
        for (int g = 0; g < count; ++g) {
            crowd.threads.emplace_back([this, &crowd, from, patienceMs, g] {
                while (!crowd.stop) {
                    znclient::Client guess;
                    if (Connect(guess, from) != Status::Ok) continue;
                    const int result = Guess(crowd, guess, "guess-" + std::to_string(g), patienceMs);
                    if (result == 1) {
                        std::lock_guard lock(crowd.mutex);
                        crowd.refusals.push_back(SteadyClock::now());
                    }
                }
            });
        }
    }

    // Sends one log-on and waits for its answer in short steps; the result, or -1 when none came.
    static int Guess(Crowd& crowd, znclient::Client& client, const std::string& password, int patienceMs) {
        client.SetText("_IPCField_Username", kSdkUser);
        client.SetText("_IPCField_Password", password);
        client.SetText("_IPCField_Role", "SDK");
        if (client.Call("_IPCEventName_LOG_ON") != Status::Ok) return -1;
        ++crowd.attempts;
        const auto giveUp = SteadyClock::now() + std::chrono::milliseconds(patienceMs);
        while (!crowd.stop && SteadyClock::now() < giveUp) {
            znwire::Message answer;
            const Status st = client.WaitEvent("_IPCEventName_LOG_ON", answer, 100);
            if (st == Status::Ok) {
                const znwire::Field* result = answer.Find("_IPCField_Result");
                return result ? result->intValue : -1;
            }
            if (st != Status::Timeout) return -1;
        }
        return -1;
    }
};

// Sixty guessers of one address at once get no more tries than one guesser after the other: three
// failures are free, then the address waits 1 s, 2 s, 4 s... counted from each try's start, so the
// seventh refusal comes no sooner than 7 s after the first try. Meanwhile a user of another address
// logs on without waiting for them.
TEST_F(RemoteGuessers, ParallelGuessersGetNoMoreTriesThanOneAndOthersLogOnMeanwhile) {
    Crowd crowd;
    const auto start = SteadyClock::now();
    StartGuessers(crowd, 60, "127.0.0.3", 120000);
    ASSERT_TRUE(WaitUntil([&] { return crowd.Refusals() >= 7; }, 120000)) << crowd.Refusals();
    EXPECT_GE(crowd.Refusal(6) - start, std::chrono::seconds(7));
    // The guessers' address now waits 8 s for its next try; the user's log-on does not wait for it.
    const size_t refused = crowd.Refusals();
    znclient::Client valid;
    ASSERT_EQ(Connect(valid, "127.0.0.2"), Status::Ok);
    EXPECT_EQ(LogOn(valid, kManagerUser, kPassword, "Manager"), 0);
    EXPECT_LE(crowd.Refusals(), refused + 1);
    EXPECT_TRUE(Running()) << Output();
}

// A log-on whose client has gone by its turn costs no password hash: a hundred log-ons on connections
// closed at once cost, beyond what a hundred connections closed without a log-on cost, a quarter of
// what their checks would, measured in the program's CPU time against three real checks (only a
// check that began before its client's end was seen runs, and those few run under the back-off). The
// connections without a log-on are measured over as long a window as the log-ons took, back-off
// included, so the lane's own work meanwhile counts alike in both. And guessers that give up on their
// answer and come again, 130 at a time, add no threads to the program.
TEST_F(RemoteGuessers, GoneClientsCostNoCheckAndGuessersWhoGiveUpAddNoThreads) {
    const int pid = program_.Id();
    double before = platform::testing::CpuSecondsOf(pid);
    for (const char* from : {"127.0.0.10", "127.0.0.11", "127.0.0.12"}) {
        znclient::Client wrong;
        ASSERT_EQ(Connect(wrong, from), Status::Ok);
        ASSERT_EQ(LogOn(wrong, kSdkUser, "not-the-password", "SDK"), 1);
    }
    const double check = (platform::testing::CpuSecondsOf(pid) - before) / 3;
    // A hundred connections from one address, each closed at once, with or without a log-on; a last
    // log-on of that address is checked after every one of them.
    const auto hundred = [&](const char* from, bool logOn) {
        for (int i = 0; i < 100; ++i) {
            znclient::Client gone;
            EXPECT_EQ(Connect(gone, from), Status::Ok);
            if (!logOn) continue;
            gone.SetText("_IPCField_Username", kSdkUser);
            gone.SetText("_IPCField_Password", "gone-" + std::to_string(i));
            gone.SetText("_IPCField_Role", "SDK");
            EXPECT_EQ(gone.Call("_IPCEventName_LOG_ON"), Status::Ok);
        }
        znclient::Client last;
        EXPECT_EQ(Connect(last, from), Status::Ok);
        EXPECT_EQ(LogOn(last, kSdkUser, kPassword, "SDK"), 0);
    };
    const platform::testing::CpuWindow gone =
        platform::testing::CpuWhile(pid, [&] { hundred("127.0.0.5", true); });
    const platform::testing::CpuWindow withoutLogOn =
        platform::testing::CpuWhile(pid, [&] { hundred("127.0.0.6", false); }, gone.wall);
    EXPECT_LT(gone.seconds - withoutLogOn.seconds, 25 * check)
        << gone.seconds << " s of CPU against " << withoutLogOn.seconds
        << " s without log-ons over as long; one check costs " << check << " s";

    const int threads = platform::testing::ThreadsOf(pid);
    Crowd crowd;
    StartGuessers(crowd, 130, "127.0.0.4", 2000);
    bool came = false;
    const int most = platform::testing::MostThreadsUntil(
        pid, [&] { return crowd.attempts >= 3 * 130; }, 120000, came);
    EXPECT_TRUE(came) << crowd.attempts;
    EXPECT_LE(most, threads + 16) << "threads before the guessers: " << threads;
    // A user of another address still logs on.
    znclient::Client valid;
    ASSERT_EQ(Connect(valid, "127.0.0.2"), Status::Ok);
    EXPECT_EQ(LogOn(valid, kSdkUser, kPassword, "SDK"), 0);
    EXPECT_TRUE(Running()) << Output();
}

}  // namespace
}  // namespace lanekeeper::remote::programstage
