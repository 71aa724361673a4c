// Attacks on service 126 of the running program, each with valid clients served during and after it
// and no process ended: idle connections by the hundred (plain TCP that never speaks, TLS left idle),
// a frame of many fields before any log-on, a flood of connections from one address, and password
// guessers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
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
    std::vector<std::thread> guessers;
    for (int g = 0; g < kGuessers; ++g) {
        guessers.emplace_back([&, g] {
            znclient::Client guess;
            if (Connect(guess, "127.0.0.1") == Status::Ok &&
                LogOn(guess, kSdkUser, "guess-" + std::to_string(g), "SDK") == 1)
                ++refused;
        });
    }
    // Meanwhile a user on another address logs on as usual.
    znclient::Client valid;
    ASSERT_EQ(Connect(valid, "127.0.0.2"), Status::Ok);
    EXPECT_EQ(LogOn(valid, kManagerUser, kPassword, "Manager"), 0);
    for (std::thread& t : guessers) t.join();
    EXPECT_EQ(refused, kGuessers);

    // The guessers' address waits before its next check, however right the password; then it passes.
    znclient::Client later;
    ASSERT_EQ(Connect(later, "127.0.0.1"), Status::Ok);
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(LogOn(later, kSdkUser, kPassword, "SDK"), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    EXPECT_TRUE(Running()) << Output();
}

// Connects at full speed from 127.0.0.1 and never speaks, holding each thread's newest few hundred
// connections, until stopped; it counts its connections.
class ConnectFlood {
  public:
    ConnectFlood(uint16_t port, int threads) {
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, port] {
                std::deque<platform::UniqueFd> held;
                while (!stop_) {
                    platform::UniqueFd fd = platform::TcpConnect("127.0.0.1", port, 10000);
                    if (!fd) continue;
                    ++connects_;
                    held.push_back(std::move(fd));
                    if (held.size() > 300) held.pop_front();
                }
            });
        }
    }
    ~ConnectFlood() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    long Connects() const { return connects_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> connects_{0};
    std::vector<std::thread> threads_;
};

// A flood of silent connections from one address ends only its own connections: every valid log-on
// from another address meanwhile succeeds, while the flood fills the control's 128 waiting places
// many times over.
TEST_F(RemoteProgram, AConnectFloodFromOneAddressCostsNoValidClientItsLogOn) {
    ConnectFlood flood(port_, 2);
    int logOns = 0;
    while (logOns < 8 || flood.Connects() < 20 * 128) {
        znclient::Client valid;
        ASSERT_EQ(Connect(valid, "127.0.0.2"), Status::Ok) << "log-on " << logOns;
        ASSERT_EQ(LogOn(valid, kSdkUser, kPassword, "SDK"), 0) << "log-on " << logOns;
        ++logOns;
        ASSERT_TRUE(Running()) << Output();
    }
    EXPECT_TRUE(Running()) << Output();
}

}  // namespace
}  // namespace lanekeeper::remote::programstage
