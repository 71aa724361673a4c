// The keep-alive of the running program on its real timers: five SDK clients and the manager answer
// every "_IPCEventName_CheckAlive" with a call of their own, and stay connected for five minutes.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lanekeeper/remote/tests/program/RemoteProgramStage.h"

namespace lanekeeper::remote::programstage {
namespace {

using znclient::Status;

TEST_F(RemoteProgram, ClientsAnsweringEveryKeepAliveStayConnectedForFiveMinutes) {
    constexpr int kClients = 6;  // the manager, then five SDK clients
    std::vector<znclient::Client> clients(kClients);
    for (int i = 0; i < kClients; ++i) {
        ASSERT_EQ(Connect(clients[i]), Status::Ok) << i;
        ASSERT_EQ(LogOn(clients[i], i == 0 ? kManagerUser : kSdkUser, kPassword, i == 0 ? "Manager" : "SDK"),
                  0)
            << i;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::vector<int> answered(kClients, 0);
    std::vector<int> closed(kClients, 0);
    std::vector<std::thread> answering;
    for (int i = 0; i < kClients; ++i) {
        answering.emplace_back([&, i] {
            znclient::Client& c = clients[i];
            while (std::chrono::steady_clock::now() < end) {
                znwire::Message event;
                const Status st = c.NextEvent(event, 1000);
                if (st == Status::Timeout) continue;
                if (st != Status::Ok) {
                    closed[i] = 1;
                    return;
                }
                if (event.name != "_IPCEventName_CheckAlive") continue;
                if (c.Call("_IPCEventName_CheckAlive") != Status::Ok) {
                    closed[i] = 1;
                    return;
                }
                ++answered[i];
            }
        });
    }
    for (std::thread& t : answering) t.join();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(closed[i], 0) << "client " << i << " was closed";
        // A keep-alive every 30 s: nine or ten in five minutes.
        EXPECT_GE(answered[i], 9) << "client " << i;
    }
    EXPECT_TRUE(Running()) << Output();
}

}  // namespace
}  // namespace lanekeeper::remote::programstage
