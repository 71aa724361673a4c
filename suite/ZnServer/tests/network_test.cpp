// The control's network thread on its own, fed connections accepted here over loopback with real TLS:
// log-ons that wait for their answer keep their places beside connections that have made less
// progress, up to a bound of their own; past it, the log-on of the address holding the most of them
// that has waited longest goes, and a client of another address keeps its place.
#include "suite/ZnServer/zn_network.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/socket.h"
#include "platform/ipc/tls.h"
#include "platform/testing/wait_until.h"
#include "suite/ZnServer/tests/owner_fixture.h"
#include "suite/ZnServer/zn_client.h"

namespace zntest::network {
namespace {

using platform::testing::WaitUntil;
using znclient::Client;
using znclient::Status;

TEST(ZnNetwork, LogOnsWaitingForTheirAnswerAreBoundedAndTheBusiestAddressLosesItsLongestWaiting) {
    const TlsFiles tls = MakeTlsFiles("network-tls");
    platform::TlsServerSettings server;
    server.certificate = tls.certificate;
    server.privateKey = tls.key;
    std::getline(std::ifstream(tls.passFile), server.passPhrase);
    std::string error;
    platform::TlsContext context = platform::TlsContext::Server(server, &error);
    ASSERT_TRUE(context.IsValid()) << error;

    std::mutex mutex;
    std::set<int32_t> calling;  // clients whose frame (their log-on) arrived, never answered
    std::set<int32_t> closed;
    zncontrol::NetworkCallbacks callbacks;
    callbacks.message = [&](int32_t id, znwire::Message) {
        std::lock_guard lock(mutex);
        calling.insert(id);
    };
    callbacks.closed = [&](int32_t id) {
        std::lock_guard lock(mutex);
        closed.insert(id);
    };
    zncontrol::NetworkLimits limits;
    limits.maxAwaitingAnswer = 3;
    std::atomic<int32_t> nextId{1};
    zncontrol::Network network(std::move(context), limits, callbacks, nextId);

    platform::UniqueFd listener = platform::TcpListen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    const uint16_t port = platform::LocalPort(listener.Get());
    // A client from `from` that has sent its log-on; true once the network has handed the frame on.
    std::vector<std::unique_ptr<Client>> clients;
    const auto logOn = [&](const std::string& from) {
        clients.push_back(std::make_unique<Client>());
        Client& client = *clients.back();
        std::thread adopt([&] {
            if (platform::WaitReadable(listener.Get(), 10000)) network.Adopt(platform::Accept(listener.Get()));
        });
        const Status connected = client.Connect("127.0.0.1", port, tls.certificate, 10000, from);
        adopt.join();
        if (connected != Status::Ok || client.Call("log-on") != Status::Ok) return false;
        return WaitUntil([&] {
            std::lock_guard lock(mutex);
            return calling.size() == clients.size();
        });
    };
    // One of another address first, then the crowd's: three places for the five log-ons.
    ASSERT_TRUE(logOn("127.0.0.2"));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(logOn("127.0.0.3")) << i;
    // The crowd's two that waited longest went, each as a further log-on came (nothing else ends a
    // connection here); the client of the other address, there first, kept its place.
    EXPECT_TRUE(clients[1]->WaitClosed(10000));
    EXPECT_TRUE(clients[2]->WaitClosed(10000));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return closed.size() >= 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(closed, (std::set<int32_t>{2, 3}));
}

}  // namespace
}  // namespace zntest::network
