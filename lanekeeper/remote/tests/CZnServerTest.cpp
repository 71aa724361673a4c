// The core's wrapper of the remote-server control against the fake control: every operation reaches
// its dispatch id with its arguments, and the control's three events reach the owner's handlers, the
// accept flag answered within the event.
#include <gtest/gtest.h>

#include <cstring>

#include "lanekeeper/remote/CZnServer.h"
#include "suite/ZnServer/zn_fake_control.h"

namespace lanekeeper::remote {
namespace {

TEST(CZnServerTest, OperationsReachTheControlAndEventsReachTheOwner) {
    auto fake = zncontrol::FakeControl::Create();
    CZnServer server;
    ASSERT_TRUE(server.Attach(fake.Get()));

    std::vector<std::string> seen;
    bool refuseNext = false;
    CZnServer::Handlers handlers;
    handlers.connectionRequest = [&](int32_t id, bool& accept) {
        seen.push_back("connect " + std::to_string(id) + (accept ? " offered" : " withheld"));
        if (refuseNext) accept = false;
    };
    handlers.methodCall = [&](const std::wstring& name, int32_t id) {
        // Fields of the current call, read through the wrapper while the event runs.
        seen.push_back("call " + std::string(name.begin(), name.end()) + " " + std::to_string(id) + " " +
                       std::to_string(server.GetFieldInt(L"_IPCField_NeedAck")) + " " +
                       std::to_string(server.GetFieldDate(L"when")) + " [" +
                       std::string(server.GetFieldString(L"_IPCField_Role").size(), '*') + "]");
        server.SetFieldString(L"_IPCField_Role", L"Core");
        server.SetFieldDate(L"when", 45000.25);
        server.SendEvent(L"_IPCEventName_ACK", id);
    };
    handlers.close = [&](int32_t id) { seen.push_back("close " + std::to_string(id)); };
    server.SetHandlers(handlers);

    EXPECT_TRUE(server.RegisterService(126));
    EXPECT_TRUE(fake->Registered());
    EXPECT_TRUE(fake->InjectConnection(3));
    refuseNext = true;
    EXPECT_FALSE(fake->InjectConnection(4));
    znwire::Message call;
    call.name = "_IPCEventName_CheckAlive";
    call.Set(znwire::Field::Int("_IPCField_NeedAck", 1));
    call.Set(znwire::Field::Text("_IPCField_Role", "SDK"));
    fake->InjectCall(3, call);
    EXPECT_TRUE(server.CloseClient(3));
    EXPECT_FALSE(server.CloseClient(3));
    fake->InjectClose(3);
    EXPECT_EQ(server.GetRemotePort(3), 40003);
    EXPECT_EQ(server.GetRemoteAddress(3), L"127.0.0.1");
    EXPECT_TRUE(server.BroadcastEvent(L"_IPCEventName_Status"));
    EXPECT_TRUE(server.UnregisterService());

    const std::vector<std::string> expected = {"connect 3 offered", "connect 4 offered",
                                               "call _IPCEventName_CheckAlive 3 1 0.000000 [***]", "close 3"};
    EXPECT_EQ(seen, expected);
    const auto sends = fake->Sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].client, 3);
    EXPECT_EQ(sends[0].message.name, "_IPCEventName_ACK");
    ASSERT_EQ(sends[0].message.fields.size(), 2u);
    EXPECT_EQ(sends[0].message.fields[0].text, "Core");
    EXPECT_EQ(sends[0].message.fields[1].dateValue, 45000.25);
    EXPECT_EQ(sends[1].client, 0);
    EXPECT_TRUE(sends[1].message.fields.empty());
    EXPECT_EQ(fake->ClosedByHost(), std::vector<int32_t>{3});

    server.Destroy();
    // Events after the wrapper let go reach nobody.
    seen.clear();
    fake->InjectClose(5);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace lanekeeper::remote
