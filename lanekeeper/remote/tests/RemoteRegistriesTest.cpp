// The remote side's registries on their own: the caps of both client lists, acknowledgements taken
// once, the link version's number, and the link file that follows the manager's link with every peer
// text kept to one line.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "lanekeeper/remote/RemoteClientRegistries.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"

namespace lanekeeper::remote {
namespace {

// The cap is 1024 clients: ids 1 to 1024 go in, the next add is refused, and the refused id can
// then be neither found nor touched.
TEST(RemoteRegistriesTest, ListsStopAtTheirCapsAndKeepTheirOrder) {
    CGeneralZNClientList general;
    for (int id = 1; id <= 1024; ++id) ASSERT_TRUE(general.AddClient(id));
    EXPECT_FALSE(general.AddClient(5000));
    tagGeneralZNClientInfo info;
    EXPECT_FALSE(general.FindClient(5000, info));
    ASSERT_TRUE(general.FindClient(7, info));
    EXPECT_EQ(info.nType, kZnClientNotLoggedOn);
    EXPECT_EQ(info.dwLastTick, 0u);
    EXPECT_EQ(general.TouchClient(7), 1);
    EXPECT_EQ(general.TouchClient(5000), 0);
    general.RemoveClient(1);
    // The vector starts with two elements to show that GetClientIds replaces what it is given:
    // 1024 clients less the removed id 1 leave 1023 entries, not 1025, from 2 to 1024 in the order
    // they were added.
    std::vector<int32_t> ids(2);
    ASSERT_EQ(general.GetClientIds(ids), 1023);
    EXPECT_EQ(ids.size(), 1023u);
    EXPECT_EQ(ids.front(), 2);
    EXPECT_EQ(ids.back(), 1024);

    CSDKClientList sdk;
    for (int id = 1; id <= 16; ++id) ASSERT_TRUE(sdk.AddClient(id));
    EXPECT_FALSE(sdk.AddClient(17));
    EXPECT_EQ(sdk.SetAck(17), 0);
    EXPECT_EQ(sdk.SetAck(3), 1);
    // GetAck only looks, while TakeAck reads the acknowledgement and clears it, so the first take
    // returns 1 and the second 0.
    EXPECT_EQ(sdk.GetAck(3), 1);
    EXPECT_EQ(sdk.TakeAck(3), 1);
    EXPECT_EQ(sdk.TakeAck(3), 0);
    tagVyrSDK_ClientInfo client;
    ASSERT_TRUE(sdk.FindClient(4, client));
    EXPECT_EQ(client.nRemotePort, -1);
    EXPECT_EQ(client.lFirstRid, -1);
}

// A delivery step writes only the state it read: a stop, a new request or a send that lands between
// its read and its write wins, and a record posted before any of them is not sent.
TEST(RemoteRegistriesTest, DeliveryStepLosesToWhatChangedTheRequestSinceItsRead) {
    const platform::SystemTime t{};
    const struct {
        const char* what;
        std::function<void(CSDKClientList&)> meanwhile;
    } cases[] = {
        {"nothing", [](CSDKClientList&) {}},
        {"a stop", [](CSDKClientList& l) { l.ResetLogRequest(1); }},
        {"a new request", [&t](CSDKClientList& l) { l.SetLogRequestSpan(1, t, 2, 0, t, 0, 0); }},
        {"a send", [](CSDKClientList& l) { l.ClaimLogToSend(1, 5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSDKClientList list;
        ASSERT_TRUE(list.AddClient(1));
        list.SetLogRequestSpan(1, t, 1, 0, t, 0, 0);
        list.SetAck(1);
        tagVyrSDK_ClientInfo seen;
        ASSERT_TRUE(list.FindClient(1, seen));
        ASSERT_EQ(list.AdvanceLogRequest(1, seen, 5, 9, 5, 0, 1), 1);
        // Read again after the first step: that step changed the request, so the earlier copy
        // would be out of date and the second step would be refused even where nothing happens in
        // between.
        ASSERT_TRUE(list.FindClient(1, seen));
        c.meanwhile(list);
        const bool unchanged = std::string(c.what) == "nothing";
        EXPECT_EQ(list.AdvanceLogRequest(1, seen, 5, 9, 6, 0, 0), unchanged ? 1 : 0);
        tagVyrSDK_ClientInfo now;
        ASSERT_TRUE(list.FindClient(1, now));
        // The step that wins moves lCurRid to 6. After a send it stays at 5, where the first step
        // put it, and after a stop or a new request it is back at -1.
        EXPECT_EQ(now.lCurRid, unchanged ? 6 : std::string(c.what) == "a send" ? 5 : -1);
        // The record read before the change goes only while the request still names it.
        EXPECT_EQ(list.ClaimLogToSend(1, 6), unchanged ? 1 : 0);
    }
}

TEST(RemoteRegistriesTest, LinkVersionNumbers) {
    const struct {
        std::wstring text;
        int32_t number;
    } cases[] = {
        {L"4.1.0.0", 4100},
        {L"5.1.0.0", 5100},
        {L"10.0.0.0", 10000},
        {L"3.9.9.9", 4000},
        {L"", 4000},
        {L"3.0.0.0", 4000},
        {std::wstring(30, L'9'), INT32_MAX},
        {L"4.1.0.0 beta", 4100},
    };
    CDispatchRemoteLogCtrl link(platform::FromUtf8(platform::RuntimePath("versions/")));
    for (const auto& c : cases) {
        EXPECT_EQ(LinkVersionNumber(c.text), c.number) << platform::ToUtf8(c.text);
        link.SetLinkVersion(c.text);
        EXPECT_EQ(link.GetLinkVersion().nVersion, c.number);
        EXPECT_EQ(link.GetLinkVersion().strVersion, c.text);
    }
}

TEST(RemoteRegistriesTest, LinkFileFollowsTheLinkOnOneLinePerKey) {
    const std::string exe = platform::RuntimePath("linkfile/");
    std::filesystem::create_directories(exe + "LPR");
    CDispatchRemoteLogCtrl link(platform::FromUtf8(exe));
    const std::filesystem::path file = exe + "LPR/LanekeeperConnectStatus.ini";

    // Each line break character becomes one space, so these two leave two spaces, and the
    // RemotePort=1 behind them stays part of the address value instead of becoming a key of its
    // own.
    link.SetRemoteAddr(L"10.0.0.9\r\nRemotePort=1", 4321);
    link.SetRemoteName(L"Gate house\nRemoteName=forged\r");
    link.SetLMConnectStatus(true, 12);
    link.SetLinkVersion(L"5.0.0.0");
    link.SetLogRequestFlag(1);
    int id = 0;
    EXPECT_EQ(link.GetLMClientId(id), 1);
    EXPECT_EQ(id, 12);
    EXPECT_EQ(link.GetLogRequestFlag(), 1);
    EXPECT_EQ(platform::IniReadString(file, L"ZNServer", L"RemoteAddr", L"?"), L"10.0.0.9  RemotePort=1");
    EXPECT_EQ(platform::IniReadString(file, L"ZNServer", L"RemotePort", L"?"), L"4321");
    EXPECT_EQ(platform::IniReadString(file, L"ZNServer", L"RemoteName", L"?"),
              L"Gate house RemoteName=forged ");
    // The raw text is searched because the final carriage return must have become a space too:
    // forged directly before a line end would mean it was dropped.
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("forged\n"), std::string::npos);

    link.SetLMConnectStatus(false, 12);
    EXPECT_EQ(link.IsLMConnected(), 0);
    EXPECT_EQ(link.GetLogRequestFlag(), 0);
    link.SetLogRequestFlag(1);  // only while linked
    EXPECT_EQ(link.GetLogRequestFlag(), 0);
    EXPECT_EQ(link.GetLinkVersion().nVersion, 4000);
    EXPECT_EQ(link.GetLinkVersion().strVersion, L"4.0.0.0");
    // The fallback ? tells an emptied key from a missing one: after the link ends the keys are
    // still there, holding empty text or 0.
    EXPECT_EQ(platform::IniReadString(file, L"ZNServer", L"RemoteAddr", L"?"), L"");
    EXPECT_EQ(platform::IniReadString(file, L"ZNServer", L"RemotePort", L"?"), L"0");
    EXPECT_EQ(platform::IniReadString(file, L"ZNServer", L"RemoteName", L"?"), L"");
}

TEST(RemoteRegistriesTest, SupportTextIsCompactWithALineFeed) {
    EXPECT_EQ(BuildLogOnSupportText(), "{\"special_day\":8}\n");
}

}  // namespace
}  // namespace lanekeeper::remote
