// Floods against service 126 of the running program from one address that has logged on once, as an
// attacker who knows a password does: with the password of a user who may log on, and with that of one
// who may not. Silent connections, the 5-byte head of a TLS record, a whole ClientHello, a finished
// handshake and wrong passwords, each from sixteen threads at the highest rate they reach: a right
// password lifts a client and never a flood from its address, so a client of another address logging
// on for the first time and a client that logged on lately both log on meanwhile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "lanekeeper/remote/tests/program/RemoteProgramStage.h"
#include "platform/ipc/tls.h"
#include "platform/testing/flood_threads.h"
#include "platform/testing/wait_until.h"
#include "suite/ZnServer/tests/flood_fixture.h"

namespace lanekeeper::remote::programstage {
namespace {

using platform::testing::WaitUntil;
using znclient::Status;
using SteadyClock = std::chrono::steady_clock;

// The floods' kinds: a stalled connection of the flood fixture, or (none) a guess of a wrong password.
const struct {
    const char* what;
    std::optional<zntest::Stall> stall;
} kFloods[] = {{"silent connections", zntest::Stall::Silent},
               {"the 5-byte head of a record", zntest::Stall::Head},
               {"a whole ClientHello", zntest::Stall::Hello},
               {"a finished handshake", zntest::Stall::Handshake},
               {"wrong passwords", std::nullopt}};

// One connection of a flood that stalls as `stall` says (none: a guess) from `from`, held open until
// dropped; null when it could not be made. A guess sends its wrong log-on and leaves the answer unread.
std::shared_ptr<void> FloodConnectionOf(std::optional<zntest::Stall> stall, const std::string& from,
                                        uint16_t port, const std::string& certificate,
                                        const platform::TlsContext& context, long i) {
    if (!stall) {
        auto guess = std::make_shared<znclient::Client>();
        if (guess->Connect("127.0.0.1", port, certificate, static_cast<int>(kConnectWait.count()), from) !=
            Status::Ok)
            return nullptr;
        guess->SetText("_IPCField_Username", kSdkUser);
        guess->SetText("_IPCField_Password", "guess-" + std::to_string(i));
        guess->SetText("_IPCField_Role", "SDK");
        return guess->Call("_IPCEventName_LOG_ON") == Status::Ok ? guess : nullptr;
    }
    auto c =
        std::make_shared<zntest::FloodConnection>(zntest::Stalled(*stall, from, port, certificate, context));
    return c->Made() ? c : nullptr;
}

// Each flood comes from an address of its own that has logged on once just before (a user who may log
// on, answered 0, or one who may not, answered 3). While it goes on, a client logs on from an address
// never used before and the client of 127.0.0.2, which logged on before the floods, logs on again, one
// as an SDK user and the other as a Manager, the roles changing from one flood to the next. Each must
// succeed; how long the slowest took is printed. The floods last as long as their clients may wait,
// and stop once they are done.
TEST_F(RemoteProgram, AFloodFromAnAddressThatLoggedOnCostsNoNewOrReturningClientItsLogOn) {
    constexpr int kThreads = 16;
    constexpr size_t kHeldEach = 375;
    constexpr int kClients = 2;
    const std::string lately = "127.0.0.2";
    {
        znclient::Client before;
        ASSERT_EQ(Connect(before, lately), Status::Ok) << before.ConnectError();
        ASSERT_EQ(LogOn(before, kSdkUser, kPassword, "SDK"), 0);
    }
    const struct {
        const char* who;
        const char* user;
        int answer;
    } passwords[] = {{"a user who may log on", kSdkUser, 0}, {"a user who may not", kViewerUser, 3}};
    const platform::TlsContext context = platform::TlsContext::Client(certificate_);
    const auto since = [](SteadyClock::time_point from) {
        return std::chrono::duration<double>(SteadyClock::now() - from).count();
    };
    double slowest = 0;
    int round = 0;
    for (const auto& password : passwords) {
        for (const auto& kind : kFloods) {
            SCOPED_TRACE(std::string(kind.what) + " from an address that logged on as " + password.who);
            ++round;
            const std::string attacker = "127.4.0." + std::to_string(round);
            {
                znclient::Client once;
                ASSERT_EQ(Connect(once, attacker), Status::Ok) << once.ConnectError();
                ASSERT_EQ(LogOn(once, password.user, kPassword, "SDK"), password.answer);
            }
            // Under way once it has made a few thousand connections, as many as it holds (the guessers'
            // and the handshakes', each a handshake of the program's, a few dozen); each connection is
            // held while its thread makes 375 more, long enough to reach the program's thread.
            const long warm = !kind.stall || kind.stall == zntest::Stall::Handshake ? 40 : 3000;
            constexpr std::chrono::milliseconds kWarmLimit = std::chrono::minutes(2);
            platform::testing::FloodThreads flood(
                kThreads, kHeldEach,
                platform::testing::CrowdSpan(kWarmLimit, kClients, kConnectWait + kFloodLogOnWait),
                [&](long i) {
                    return FloodConnectionOf(kind.stall, attacker, port_, certificate_, context, i);
                });
            ASSERT_TRUE(WaitUntil([&] { return flood.Made() >= warm; }, static_cast<int>(kWarmLimit.count())))
                << flood.Made();
            const bool managerFirst = round % 2 == 0;
            const std::string firstTime = "127.5.0." + std::to_string(round);
            for (int c = 0; c < kClients; ++c) {
                const std::string& from = c == 0 ? firstTime : lately;
                const bool manager = (c == 0) == managerFirst;
                const std::string who =
                    std::string(c == 0 ? "a first-time client" : "the client that logged on lately") +
                    (manager ? " (Manager)" : " (SDK)");
                znclient::Client valid;
                const auto start = SteadyClock::now();
                ASSERT_EQ(Connect(valid, from), Status::Ok)
                    << who << ": connect " << since(start) << " s, after " << flood.Made()
                    << " flood connections: " << valid.ConnectError();
                const double connected = since(start);
                std::string why;
                EXPECT_EQ(
                    LogOn(valid, manager ? kManagerUser : kSdkUser, kPassword, manager ? "Manager" : "SDK",
                          static_cast<int>(kFloodLogOnWait.count()), nullptr, &why),
                    0)
                    << who << ": " << why << " (connect " << connected << " s, in all " << since(start)
                    << " s, after " << flood.Made() << " flood connections)";
                slowest = std::max(slowest, since(start));
            }
            ASSERT_TRUE(Running()) << Output();
        }
    }
    std::printf("the slowest log-on beside the floods took %.2f s\n", slowest);
}

// A right password of a user who may not log on (answered 3) is no client's log-on: it neither lifts
// its address nor clears its failures, so the address is slowed as a guesser's is. Three log-ons cost
// no wait, then the address waits 1 s, 2 s, 4 s... counted from each check's start: the seventh answer
// comes no sooner than 7 s after the first log-on was sent.
TEST_F(RemoteProgram, AUserWhoMayNotLogOnIsSlowedAsAGuesserIs) {
    const auto first = SteadyClock::now();
    for (int i = 0; i < 7; ++i) {
        znclient::Client viewer;
        ASSERT_EQ(Connect(viewer, "127.0.0.9"), Status::Ok) << viewer.ConnectError();
        ASSERT_EQ(LogOn(viewer, kViewerUser, kPassword, "SDK"), 3) << "log-on " << i;
    }
    EXPECT_GE(SteadyClock::now() - first, std::chrono::seconds(7));
    EXPECT_TRUE(Running()) << Output();
}

}  // namespace
}  // namespace lanekeeper::remote::programstage
