// The socket hand-over across real processes over loopback: the daemon, owner programs, clients, and
// this test process as an owner itself (through the library and a stand-in message loop). Covers one
// socket per message, one owner per service, ownership freed by a killed owner, connections without
// an owner, hostile registrants, the cap of untaken sockets, refusals and unregistration leaving no
// descriptor open.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ipc/socket.h"
#include "platform/proc/proc.h"
#include "platform/testing/test_account.h"
#include "platform/ui/window.h"
#include "suite/ZnServerDll/ZnServerDll.h"
#include "suite/ZnServerDll/handover_wire.h"
#include "suite/ZnServerDll/tests/test_message_loop.h"

namespace znserver {
namespace {

using platform::IoStatus;
using platform::UniqueFd;

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The descriptors this process (or the one whose descriptor folder is named) holds open.
size_t OpenDescriptorCount(const std::string& folder = "/proc/self/fd") {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

// True when the connection ends without a byte arriving.
bool SeesEndOfStream(const UniqueFd& fd) {
    char c;
    IoStatus st = platform::ReceiveExact(fd.Get(), &c, 1, 10000);
    return st == IoStatus::Closed;
}

bool Echoes(const UniqueFd& fd, uint32_t number) {
    if (platform::SendAll(fd.Get(), &number, sizeof number) != IoStatus::Ok) return false;
    uint32_t back = 0;
    return platform::ReceiveExact(fd.Get(), &back, sizeof back, 10000) == IoStatus::Ok && back == number;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HandOverTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (auto& o : owners_) o.Terminate();
        StopDaemon();
    }

    // Starts the daemon with every service on a free port and the given extra settings; of the loopback
    // address unless `defaultAddresses` (a free port on every address can be missing while flood tests'
    // connections from many addresses hold ports).
    void StartDaemon(const std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>& extra = {},
                     bool defaultAddresses = false) {
        const std::string settings = platform::RuntimePath("test/ZnServer.ini");
        std::filesystem::remove(settings);
        for (int id : {126, 127, 129, 130}) {
            if (!defaultAddresses)
                platform::IniWriteString(settings, L"Service" + std::to_wstring(id), L"Address", L"127.0.0.1");
            platform::IniWriteInt(settings, L"Service" + std::to_wstring(id), L"Port", 0);
        }
        for (auto& [section, key, value] : extra)
            platform::IniWriteString(settings, section, key, value.c_str());
        log_ = platform::RuntimePath("test/daemon.log");
        platform::SpawnOptions options;
        options.program = "/bin/sh";
        options.commandLine = platform::JoinCommandLine(
            {"/bin/sh", "-c", "LPR_DEBUG_OUTPUT=stderr exec \"$0\" \"$1\" 2>>\"$2\"", ZNSERVER_DAEMON,
             settings, log_});
        options.endWithParent = true;
        daemon_ = platform::SpawnProcess(options);
        ASSERT_TRUE(daemon_);
        state_ = platform::RuntimePath(kServiceStateName);
        ASSERT_TRUE(WaitUntil([&] {
            return platform::IniReadInt(state_, L"General", L"Pid", 0) == daemon_.Id();
        })) << ReadFile(log_);
    }
    void StopDaemon() {
        if (daemon_) {
            daemon_.Terminate();
            daemon_.Wait(0xFFFFFFFF);
        }
    }

    uint16_t Port(int id) {
        return static_cast<uint16_t>(
            platform::IniReadInt(state_, L"Service" + std::to_wstring(id), L"Port", 0));
    }
    std::string Address(int id) {
        return platform::ToUtf8(
            platform::IniReadString(state_, L"Service" + std::to_wstring(id), L"Address", L""));
    }
    UniqueFd Connect(int id) { return platform::TcpConnect("127.0.0.1", Port(id)); }

    // Starts an owner program; true once it has registered, false when it was refused.
    bool StartOwner(int id, size_t batch = 0) {
        const std::string ready =
            platform::RuntimePath("test/owner" + std::to_string(owners_.size()) + ".ready");
        std::vector<std::string> args = {OWNER_HELPER, std::to_string(id), ready};
        if (batch) {
            args.push_back("batch");
            args.push_back(std::to_string(batch));
        }
        platform::SpawnOptions options;
        options.commandLine = platform::JoinCommandLine(args);
        owners_.push_back(platform::SpawnProcess(options));
        platform::ChildProcess& owner = owners_.back();
        bool ended = false;
        EXPECT_TRUE(WaitUntil([&] {
            if (platform::FileExists(ready)) return true;
            ended = owner.Wait(0).has_value();
            return ended;
        }));
        return !ended && platform::FileExists(ready);
    }

    platform::ChildProcess daemon_;
    std::vector<platform::ChildProcess> owners_;
    std::string state_, log_;
};

TEST_F(HandOverTest, ConnectionsArrivingTogetherStayOneSocketPerMessage) {
    StartDaemon();
    constexpr int kClients = 20;
    // The owner handles nothing until all 20 accept messages are queued.
    ASSERT_TRUE(StartOwner(127, kClients));
    std::vector<UniqueFd> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(Connect(127));
        ASSERT_TRUE(clients.back());
    }
    for (int i = 0; i < kClients; ++i) EXPECT_TRUE(Echoes(clients[i], 1000 + i)) << "client " << i;
}

// Without a poster of its own, a program's window of the window model gets each accept message on its
// own thread and takes the socket there; a message its handler leaves alone closes its socket.
TEST_F(HandOverTest, WindowModelOwnerTakesEachConnectionOnItsOwnThread) {
    namespace ui = platform::ui;
    StartDaemon();
    const ui::UINT accept = ui::RegisterWindowMessage(platform::FromUtf8(kZnServerAcceptMessage));
    std::atomic<bool> refuseNext{false};
    std::atomic<std::thread::id> handlerThread;
    std::promise<ui::HWND> made;
    std::thread loop([&] {
        ui::CreateParams params;
        params.kind = ui::WindowKind::Foreign;
        params.caption = L"hand-over owner";
        params.foreignProc = [&](ui::HWND, ui::UINT message, ui::WPARAM wParam, ui::LPARAM) -> ui::LRESULT {
            if (message != accept) return 0;
            handlerThread = std::this_thread::get_id();
            if (refuseNext.exchange(false)) return 0;  // left alone: the library closes it
            UniqueFd socket(TakeHandedSocket(127, wParam));
            uint32_t number = 0;
            if (platform::ReceiveExact(socket.Get(), &number, sizeof number, 10000) == IoStatus::Ok)
                platform::SendAll(socket.Get(), &number, sizeof number);
            return 0;
        };
        made.set_value(ui::CreateWindowModel(params));
        ui::MSG msg;
        while (ui::GetMessage(msg)) ui::DispatchMessage(msg);
    });
    const ui::HWND window = made.get_future().get();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(RegisterService(127, reinterpret_cast<uintptr_t>(window)), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        UniqueFd client = Connect(127);
        EXPECT_TRUE(Echoes(client, 40 + i)) << "client " << i;
    }
    EXPECT_EQ(handlerThread.load(), loop.get_id());
    refuseNext = true;
    UniqueFd refused = Connect(127);
    EXPECT_TRUE(SeesEndOfStream(refused));
    EXPECT_NE(UnregisterService(127), 0);
    ui::PostCall(window, [] { ui::PostQuitMessage(0); });
    loop.join();
}

TEST_F(HandOverTest, OneOwnerPerServiceAndAKilledOwnerFreesIt) {
    StartDaemon();
    ASSERT_TRUE(StartOwner(127));
    EXPECT_FALSE(StartOwner(127)) << "a second owner of 127";
    EXPECT_TRUE(StartOwner(129)) << "another service stays free";

    ::kill(owners_[0].Id(), SIGKILL);
    owners_[0].Wait(0xFFFFFFFF);
    // The daemon frees 127 once it sees the registration connection end.
    bool registered = false;
    ASSERT_TRUE(WaitUntil([&] {
        registered = StartOwner(127);
        return registered;
    }));
    UniqueFd client = Connect(127);
    EXPECT_TRUE(Echoes(client, 7));
}

TEST_F(HandOverTest, ConnectionWithoutOwnerEndsAtOnce) {
    StartDaemon();
    for (int id : {126, 127, 129, 130}) {
        SCOPED_TRACE(id);
        UniqueFd client = Connect(id);
        ASSERT_TRUE(client);
        EXPECT_TRUE(SeesEndOfStream(client));
    }
}

TEST_F(HandOverTest, SettingsFileServiceListensOnLoopbackUnlessSet) {
    StartDaemon({}, true);
    EXPECT_EQ(Address(130), "127.0.0.1");
    for (int id : {126, 127, 129}) EXPECT_EQ(Address(id), "0.0.0.0") << id;
    StopDaemon();

    StartDaemon({{L"Service130", L"Address", L"0.0.0.0"}, {L"Service127", L"Address", L"127.0.0.1"}}, true);
    EXPECT_EQ(Address(130), "0.0.0.0");
    EXPECT_EQ(Address(127), "127.0.0.1");
}

TEST_F(HandOverTest, MalformedRegistrantsAreRefusedWhileServicesGoOn) {
    StartDaemon();
    ASSERT_TRUE(StartOwner(127));
    const std::string path = platform::LocalSocketPath(kRegisterSocketName);

    struct Case {
        const char* what;
        std::string bytes;
        bool withDescriptor;
    };
    auto message = [](WireType type, uint32_t id, uint32_t value, uint32_t magic = kWireMagic) {
        WireMessage m = MakeWireMessage(type, id, value);
        m.magic = magic;
        return std::string(reinterpret_cast<const char*>(&m), sizeof m);
    };
    const Case cases[] = {
        {"garbage", "hello daemon", false},
        {"oversized", std::string(8192, 'x'), false},
        {"wrong magic", message(WireType::Register, 129, 0, 0x12345678), false},
        {"unknown service", message(WireType::Register, 5, 0), false},
        {"service already owned", message(WireType::Register, 127, 0), false},
        {"release without registration", message(WireType::Release, 129, 1), false},
        {"a descriptor sent to the daemon", message(WireType::Register, 129, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueFd conn = platform::LocalConnect(path, platform::LocalKind::SeqPacket);
        ASSERT_TRUE(conn);
        if (c.withDescriptor)
            platform::SendDescriptor(conn.Get(), c.bytes.data(), c.bytes.size(), 0);
        else
            ::send(conn.Get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        // At most a refusal comes back, then the daemon closes the connection.
        WireMessage reply{};
        UniqueFd none;
        IoStatus st = platform::ReceiveDescriptor(conn.Get(), &reply, sizeof reply, none, 10000);
        if (st == IoStatus::Ok) {
            EXPECT_EQ(reply.type, static_cast<uint16_t>(WireType::Refused));
            st = platform::ReceiveDescriptor(conn.Get(), &reply, sizeof reply, none, 10000);
        }
        EXPECT_EQ(st, IoStatus::Closed);
        UniqueFd client = Connect(127);
        EXPECT_TRUE(Echoes(client, 42));
    }
    // 129 was never taken by any of them.
    EXPECT_TRUE(StartOwner(129));
}

TEST_F(HandOverTest, RegistrantOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a registrant as another user";
    auto account = platform::testing::OtherUserAccount();
    if (!account) GTEST_SKIP() << "cannot create the test account";
    const uid_t uid = account->uid;
    const gid_t gid = account->gid;

    StartDaemon();
    ASSERT_TRUE(StartOwner(127));
    const std::string path = platform::LocalSocketPath(kRegisterSocketName);
    // The registrant has to reach the socket file and run the helper from the build tree.
    const std::filesystem::path root = platform::RuntimeRoot();
    for (auto p = std::filesystem::path(path).parent_path(); p.string().size() >= root.string().size();
         p = p.parent_path())
        std::filesystem::permissions(p, std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);

    struct Case {
        const char* what;
        mode_t socketMode;
    };
    // 0600 stops the other user at the file; with the file opened wider the peer check still refuses.
    for (const Case& c : {Case{"socket file 0600", 0600}, Case{"socket file opened to all", 0666}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(path.c_str(), c.socketMode), 0);
        const std::string ready = platform::RuntimePath("test/foreign.ready");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
            const char* helper = OWNER_HELPER;
            ::execl(helper, helper, "129", ready.c_str(), static_cast<char*>(nullptr));
            ::_exit(91);
        }
        int status = 0;
        bool ended = WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ASSERT_TRUE(ended) << "the foreign registrant was not refused";
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        UniqueFd client = Connect(127);
        EXPECT_TRUE(Echoes(client, 3));
    }
    EXPECT_NE(ReadFile(log_).find("not this service's user"), std::string::npos) << ReadFile(log_);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_TRUE(StartOwner(129));
}

// The daemon dies (SIGKILL, as in a crash) and its unit starts a new one: an owner program and this
// process serve again through the new daemon without restarting, and an id unregistered while no
// daemon ran stays free for another owner.
TEST_F(HandOverTest, OwnersServeAgainOnceARestartedDaemonIsBack) {
    StartDaemon();
    ASSERT_TRUE(StartOwner(127));
    testing::TestMessageLoop loop([](uintptr_t wParam) {
        UniqueFd socket(TakeHandedSocket(130, wParam));
        uint32_t number = 0;
        if (socket && platform::ReceiveExact(socket.Get(), &number, sizeof number) == IoStatus::Ok)
            platform::SendAll(socket.Get(), &number, sizeof number);
    });
    // Whatever the outcome, this process gives its ids up: a registration left behind would be
    // registered again with the daemon of the next test in this process.
    struct GivenUp {
        ~GivenUp() {
            for (uint8_t id : {129, 130}) UnregisterService(id);
        }
    } givenUp;
    ASSERT_NE(RegisterService(130, 1), 0u);
    ASSERT_NE(RegisterService(129, 1), 0u);
    for (int id : {127, 130}) {
        UniqueFd client = Connect(id);
        ASSERT_TRUE(Echoes(client, 1)) << id;
    }

    ::kill(daemon_.Id(), SIGKILL);
    ASSERT_TRUE(daemon_.Wait(10000).has_value());
    EXPECT_EQ(UnregisterService(129), 1) << "the registration was still this process's";
    StartDaemon();
    int unserved = 0;
    EXPECT_TRUE(WaitUntil([&] {
        for (int id : {127, 130}) {
            UniqueFd client = Connect(id);
            if (!client || !Echoes(client, 2)) {
                unserved = id;
                return false;
            }
        }
        return true;
    })) << unserved
        << " not served again\n"
        << ReadFile(log_);
    EXPECT_FALSE(owners_[0].Wait(0).has_value()) << "the owner program ended";
    EXPECT_TRUE(StartOwner(129)) << "129 was unregistered and is free";
}

// This process as the owner, through the library and a stand-in message loop.
TEST_F(HandOverTest, RefusalsCapAndUnregisterLeaveNoDescriptorOpen) {
    constexpr int kCap = 4;
    StartDaemon({{L"General", L"MaxUntakenPerOwner", std::to_wstring(kCap)}});
    enum class Mode { Refuse, Leave, Answer };
    std::atomic<Mode> mode{Mode::Refuse};
    testing::TestMessageLoop loop([&](uintptr_t wParam) {
        if (mode == Mode::Leave) return;  // not taken: the library closes it once handled
        int fd = TakeHandedSocket(127, wParam);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(TakeHandedSocket(127, wParam), -1) << "a socket is handed over once";
        if (mode == Mode::Refuse) {
            platform::ShutdownAndClose(fd);
            return;
        }
        UniqueFd socket(fd);
        char number[4];
        if (platform::ReceiveExact(fd, number, 4) == IoStatus::Ok) platform::SendAll(fd, number, 4);
    });
    ASSERT_NE(RegisterService(127, 1), 0u);
    EXPECT_EQ(RegisterService(127, 1), 0u) << "already ours";
    const size_t baseline = OpenDescriptorCount();
    size_t messages = 0;

    // Refused by the handler: each client sees the end, nothing stays open.
    for (int i = 0; i < 5; ++i) {
        UniqueFd client = Connect(127);
        EXPECT_TRUE(SeesEndOfStream(client));
        ++messages;
    }
    ASSERT_TRUE(loop.WaitHandled(messages));
    EXPECT_EQ(OpenDescriptorCount(), baseline);

    // Past the cap of untaken sockets, connections wait in the daemon, as many again, and are handed
    // over in order as the owner takes what it holds; one more ends a waiting connection of the address
    // holding the most of them, never the one of another address: of the flood's, none of which has sent
    // its whole first message (a key), the longest waiting.
    const auto ask = [](const UniqueFd& fd, uint32_t number) {
        return platform::SendAll(fd.Get(), &number, sizeof number) == IoStatus::Ok;
    };
    const auto answered = [](const UniqueFd& fd, uint32_t number) {
        uint32_t back = 0;
        return platform::ReceiveExact(fd.Get(), &back, sizeof back, 10000) == IoStatus::Ok && back == number;
    };
    mode = Mode::Answer;
    loop.Hold(true);
    std::vector<UniqueFd> held;
    for (int i = 0; i < kCap; ++i) {
        held.push_back(Connect(127));
        ASSERT_TRUE(ask(held.back(), 100 + i));
    }
    ASSERT_TRUE(loop.WaitPosted(messages + kCap));
    UniqueFd other = platform::TcpConnect("127.0.0.1", Port(127), 10000, "127.0.0.2");
    ASSERT_TRUE(ask(other, 200));
    std::vector<UniqueFd> flood;
    for (int i = 0; i < 2 * kCap; ++i) {
        flood.push_back(Connect(127));
        ASSERT_TRUE(ask(flood.back(), 300 + i));
    }
    // The other address's and the flood's last kCap - 1 hold the places that wait; the rest were ended.
    for (int i = 0; i <= kCap; ++i) EXPECT_TRUE(SeesEndOfStream(flood[i])) << "the flood's waiting " << i;
    EXPECT_EQ(loop.Posted(), messages + kCap) << "nothing more while the owner holds its cap";
    loop.Hold(false);
    for (int i = 0; i < kCap; ++i) EXPECT_TRUE(answered(held[i], 100 + i)) << i;
    EXPECT_TRUE(answered(other, 200)) << "the other address's connection waited and was handed over";
    for (int i = kCap + 1; i < 2 * kCap; ++i) EXPECT_TRUE(answered(flood[i], 300 + i)) << i;
    messages += 2 * kCap;
    ASSERT_TRUE(loop.WaitHandled(messages));
    held.clear();
    flood.clear();
    other.Reset();
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == baseline; }));

    // The owner goes on once its sockets are gone.
    mode = Mode::Answer;
    {
        UniqueFd client = Connect(127);
        EXPECT_TRUE(Echoes(client, 99));
        ++messages;
    }
    ASSERT_TRUE(loop.WaitHandled(messages));

    // Unregistering closes what is still queued; the messages still due take nothing.
    loop.Hold(true);
    held.clear();
    for (int i = 0; i < 3; ++i) held.push_back(Connect(127));
    ASSERT_TRUE(loop.WaitPosted(messages + 3));
    messages += 3;
    EXPECT_EQ(UnregisterService(127), 1);
    EXPECT_EQ(UnregisterService(127), 0);
    for (auto& c : held) EXPECT_TRUE(SeesEndOfStream(c));
    held.clear();
    mode = Mode::Leave;
    loop.Hold(false);
    ASSERT_TRUE(loop.WaitHandled(messages));
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == baseline - 1; }))
        << "open: " << OpenDescriptorCount() << ", registered with " << baseline;

    // Registered again, the service serves again.
    mode = Mode::Answer;
    ASSERT_NE(RegisterService(127, 1), 0u);
    {
        UniqueFd client = Connect(127);
        EXPECT_TRUE(Echoes(client, 5));
    }
    EXPECT_EQ(UnregisterService(127), 1);
    // The id is free for the next owner.
    EXPECT_TRUE(StartOwner(127));
}

// Floods that wait in the daemon while the owner holds its cap: silent connections, ones that sent part
// of their first message (20 bytes of a 36-byte key), and ones that sent it whole, each from one
// address and from five. A client of another address that connected among them and has sent nothing
// yet (as a client has not when the daemon looks) keeps its place: every flood connection beyond the
// places is ended, and the client is handed over once the owner takes again.
TEST_F(HandOverTest, AFloodWaitingInTheDaemonEndsItsOwnAndNeverAClientOfAnotherAddress) {
    constexpr size_t kCap = 16;
    StartDaemon({{L"General", L"MaxUntakenPerOwner", std::to_wstring(kCap)}});
    testing::TestMessageLoop loop([&](uintptr_t wParam) {
        UniqueFd socket(TakeHandedSocket(127, wParam));
        char number[4];
        if (platform::ReceiveExact(socket.Get(), number, 4) == IoStatus::Ok)
            platform::SendAll(socket.Get(), number, 4);
    });
    ASSERT_NE(RegisterService(127, 1), 0u);
    size_t messages = 0;
    const std::string key(36, 'k');
    for (size_t sent : {size_t{0}, size_t{20}, key.size()}) {
        for (int addresses : {1, 5}) {
            SCOPED_TRACE(std::to_string(sent) + " bytes sent, from " + std::to_string(addresses) +
                         " addresses");
            loop.Hold(true);
            std::vector<UniqueFd> held;
            for (size_t i = 0; i < kCap; ++i) held.push_back(Connect(127));
            ASSERT_TRUE(loop.WaitPosted(messages + kCap));
            std::vector<UniqueFd> flood;
            const auto more = [&](size_t count) {
                for (size_t i = 0; i < count; ++i) {
                    const std::string from = "127.6.0." + std::to_string(flood.size() % addresses + 1);
                    flood.push_back(platform::TcpConnect("127.0.0.1", Port(127), 10000, from));
                    ASSERT_TRUE(flood.back());
                    if (sent > 0) {
                        ASSERT_EQ(platform::SendAll(flood.back().Get(), key.data(), sent), IoStatus::Ok);
                    }
                }
            };
            more(kCap);
            UniqueFd valid = platform::TcpConnect("127.0.0.1", Port(127), 10000, "127.0.0.2");
            ASSERT_TRUE(valid);
            more(3 * kCap);
            size_t ended = 0;
            EXPECT_TRUE(WaitUntil([&] {
                ended = static_cast<size_t>(std::count_if(flood.begin(), flood.end(), [](const UniqueFd& f) {
                    return platform::PeerEnded(f.Get());
                }));
                return ended >= flood.size() - (kCap - 1);
            })) << ended
                << " of " << flood.size() << " flood connections ended";
            ASSERT_FALSE(platform::PeerEnded(valid.Get())) << "the client was ended for the flood";
            // The owner takes again: what waits is handed over; the client is answered.
            const size_t waiting = flood.size() - ended + 1;
            held.clear();
            flood.clear();
            loop.Hold(false);
            EXPECT_TRUE(Echoes(valid, 42));
            messages += kCap + waiting;
            ASSERT_TRUE(loop.WaitHandled(messages));
        }
    }
    EXPECT_EQ(UnregisterService(127), 1);
}

// Where the connections of a hand-over wait while the owner does not take them: in the library (beyond
// the messages posted and not handled) or in the daemon (beyond the owner's cap). The library posts 64
// messages at most: with a cap of 256 a crowd waits in the library; with a cap of 16 the owner holds
// its cap and the crowd waits in the daemon.
struct WaitingStage {
    const char* where;
    size_t cap;   // the daemon's cap of untaken sockets
    size_t held;  // connections whose messages are posted and held unhandled
};
constexpr WaitingStage kWaitingStages[] = {{"library", 256, 64}, {"daemon", 16, 16}};

// With the daemon started for the stage (service 127 on `port`): registers service 127, holds `stage.held`
// messages unhandled, runs `before`, connects from each of `arrivals` in turn (they wait where the stage
// says), runs `whileWaiting` once all have come as far as they can, lets the owner take them and tells the
// peer address of each connection after the held ones, in the order the owner took them.
std::vector<std::string> TakenInOrder(const WaitingStage& stage, uint16_t port, const std::string& daemonFds,
                                      const std::function<void()>& before,
                                      const std::vector<std::string>& arrivals,
                                      const std::function<void()>& whileWaiting) {
    std::mutex lock;
    std::vector<std::string> order;  // the peer of each connection, as the owner takes it
    testing::TestMessageLoop loop([&](uintptr_t wParam) {
        UniqueFd socket(TakeHandedSocket(127, wParam));
        std::lock_guard hold(lock);
        order.push_back(socket ? platform::RemoteAddress(socket.Get()) : "none");
    });
    loop.Hold(true);
    const auto unregister = [] { EXPECT_EQ(UnregisterService(127), 1); };
    if (RegisterService(127, 1) == 0) {
        ADD_FAILURE() << "service 127 could not be registered";
        return {};
    }
    std::vector<UniqueFd> clients;
    for (size_t i = 0; i < stage.held; ++i) clients.push_back(platform::TcpConnect("127.0.0.1", port));
    if (!loop.WaitPosted(stage.held)) {
        ADD_FAILURE() << "the held messages were not posted";
        unregister();
        return {};
    }
    const size_t ownFds = OpenDescriptorCount();
    const size_t daemonBase = OpenDescriptorCount(daemonFds);
    before();
    for (const std::string& from : arrivals) {
        clients.push_back(platform::TcpConnect("127.0.0.1", port, 10000, from));
        EXPECT_TRUE(clients.back()) << from;
    }
    // Everything has come as far as it can: into the library (each socket there a descriptor of this
    // process beside the client's end) or into the daemon.
    const size_t waiting = arrivals.size();
    EXPECT_TRUE(WaitUntil([&] {
        return stage.cap > stage.held ? OpenDescriptorCount() >= ownFds + 2 * waiting
                                      : OpenDescriptorCount(daemonFds) >= daemonBase + waiting;
    }));
    whileWaiting();
    loop.Hold(false);
    EXPECT_TRUE(loop.WaitHandled(stage.held + waiting));
    std::vector<std::string> taken;
    {
        std::lock_guard hold(lock);
        if (order.size() >= stage.held)
            taken.assign(order.begin() + static_cast<std::ptrdiff_t>(stage.held), order.end());
    }
    unregister();
    return taken;
}

// A client whose address the owner told as having given a right password lately is handed over before
// the connections that came before it, whether they wait in the library (beyond the messages posted
// and not handled) or in the daemon (beyond the owner's cap), and whether the word came before the
// connections or while they waited; once the word is withdrawn, it waits its turn again.
TEST_F(HandOverTest, AnAddressThatLoggedOnLatelyIsHandedOverBeforeTheConnectionsWaitingAheadOfIt) {
    enum class Told { Before, While, Withdrawn };
    int client = 2;
    for (const WaitingStage& stage : kWaitingStages) {
        StartDaemon({{L"General", L"MaxUntakenPerOwner", std::to_wstring(stage.cap)}});
        const std::string daemonFds = "/proc/" + std::to_string(daemon_.Id()) + "/fd";
        // The crowd's connections that wait ahead of the client.
        const size_t ahead = stage.cap > stage.held ? 100 : 12;
        for (Told told : {Told::Before, Told::While, Told::Withdrawn}) {
            const std::string from = "127.0.0." + std::to_string(client++);
            SCOPED_TRACE(std::string("waiting in the ") + stage.where + ", word " +
                         (told == Told::Before ? "before" : told == Told::While ? "while waiting" : "withdrawn"));
            std::vector<std::string> arrivals;
            for (size_t i = 0; i < ahead; ++i) arrivals.push_back("127.6.0." + std::to_string(i % 5 + 1));
            arrivals.push_back(from);
            const std::vector<std::string> taken = TakenInOrder(
                stage, Port(127), daemonFds,
                [&] {
                    if (told != Told::While) ZnServerDll_PreferAddress(127, from.c_str(), 1);
                    if (told == Told::Withdrawn) ZnServerDll_PreferAddress(127, from.c_str(), 0);
                },
                arrivals,
                [&] {
                    if (told == Told::While) ZnServerDll_PreferAddress(127, from.c_str(), 1);
                });
            const auto at = std::find(taken.begin(), taken.end(), from);
            ASSERT_NE(at, taken.end());
            if (told == Told::Withdrawn)
                EXPECT_EQ(at - taken.begin(), static_cast<std::ptrdiff_t>(ahead))
                    << "the client went before the crowd without the word";
            else
                EXPECT_EQ(at - taken.begin(), 0) << "the client waited behind the crowd's connections";
        }
        StopDaemon();
    }
}

// The owner's word lifts as many of an address's waiting connections as one client holds, no more: a
// crowd sent from an address that logged on (an attacker who knows a password) waits in arrival order,
// in the library and in the daemon, whether the word came before the crowd or while it waited. A
// newcomer of another address that came before the crowd goes before it, and a client of a third
// address that logged on lately goes first, though it came last.
TEST_F(HandOverTest, AWordOnAnAddressLiftsAsManyOfItsConnectionsAsAClientHoldsNeverACrowd) {
    int address = 2;
    for (const WaitingStage& stage : kWaitingStages) {
        StartDaemon({{L"General", L"MaxUntakenPerOwner", std::to_wstring(stage.cap)}});
        const std::string daemonFds = "/proc/" + std::to_string(daemon_.Id()) + "/fd";
        const size_t crowd = stage.cap > stage.held ? 100 : 12;
        for (const bool wordWhileWaiting : {false, true}) {
            SCOPED_TRACE(std::string("waiting in the ") + stage.where + ", the crowd's word " +
                         (wordWhileWaiting ? "while waiting" : "before"));
            const std::string marked = "127.7.0." + std::to_string(address++);
            const std::string newcomer = "127.7.1." + std::to_string(address++);
            const std::string client = "127.7.2." + std::to_string(address++);
            std::vector<std::string> arrivals = {newcomer};
            for (size_t i = 0; i < crowd; ++i) arrivals.push_back(marked);
            arrivals.push_back(client);
            const std::vector<std::string> taken = TakenInOrder(
                stage, Port(127), daemonFds,
                [&] {
                    ZnServerDll_PreferAddress(127, client.c_str(), 1);
                    if (!wordWhileWaiting) ZnServerDll_PreferAddress(127, marked.c_str(), 1);
                },
                arrivals,
                [&] {
                    if (wordWhileWaiting) ZnServerDll_PreferAddress(127, marked.c_str(), 1);
                });
            ASSERT_EQ(taken.size(), arrivals.size());
            EXPECT_EQ(taken[0], client) << "the client that logged on lately waited behind the crowd";
            EXPECT_EQ(taken[1], newcomer)
                << "the newcomer waited behind the crowd of an address with the word";
        }
        StopDaemon();
    }
}

// Each handler closes its socket before its message is done, and the next connection arrives in
// between (taking the same descriptor number): the late end of one message must not touch the next
// connection.
TEST_F(HandOverTest, LateEndOfAMessageLeavesTheNextConnectionAlone) {
    StartDaemon();
    constexpr size_t kClients = 5;
    testing::TestMessageLoop* loop = nullptr;
    std::atomic<size_t> handled{0};
    testing::TestMessageLoop owner([&](uintptr_t wParam) {
        UniqueFd socket(TakeHandedSocket(127, wParam));
        ASSERT_TRUE(socket);
        char number[4];
        if (platform::ReceiveExact(socket.Get(), number, 4) == IoStatus::Ok)
            platform::SendAll(socket.Get(), number, 4);
        socket.Reset();
        // Hold this message open until the next connection has been queued.
        if (++handled < kClients) {
            EXPECT_TRUE(loop->WaitPosted(handled + 1));
        }
    });
    loop = &owner;
    ASSERT_NE(RegisterService(127, 1), 0u);
    for (size_t i = 0; i < kClients; ++i) {
        UniqueFd client = Connect(127);
        EXPECT_TRUE(Echoes(client, static_cast<uint32_t>(i))) << "client " << i;
    }
    ASSERT_TRUE(owner.WaitHandled(kClients));
    EXPECT_EQ(UnregisterService(127), 1);
}

// A hand-over that arrives while the owner has no descriptor free comes cut, its socket lost: that one
// connection ends, and the registration goes on serving the next.
TEST_F(HandOverTest, AHandOverArrivingWithoutAFreeDescriptorLosesOnlyThatConnection) {
    StartDaemon();
    testing::TestMessageLoop owner([](uintptr_t wParam) {
        UniqueFd socket(TakeHandedSocket(127, wParam));
        char number[4];
        if (socket && platform::ReceiveExact(socket.Get(), number, 4) == IoStatus::Ok)
            platform::SendAll(socket.Get(), number, 4);
    });
    ASSERT_NE(RegisterService(127, 1), 0u);
    UniqueFd before = Connect(127);
    ASSERT_TRUE(Echoes(before, 1));

    // Fill the table, keeping one place for the client's own socket.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(e.path().filename().string()));
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<UniqueFd> fillers;
    for (;;) {
        UniqueFd f(::dup(0));
        if (!f) break;
        fillers.push_back(std::move(f));
    }
    ASSERT_EQ(errno, EMFILE);
    ASSERT_FALSE(fillers.empty());
    fillers.pop_back();
    UniqueFd cut = Connect(127);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(SeesEndOfStream(cut));
    fillers.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    // The service is still this process's: the next client is served, so is the one from before.
    UniqueFd after = Connect(127);
    EXPECT_TRUE(Echoes(after, 2));
    EXPECT_EQ(ReadFile(log_).find("service 127 is free again"), std::string::npos) << ReadFile(log_);
    EXPECT_EQ(UnregisterService(127), 1);
}

// Registration connections that say nothing are closed within a few seconds, and a full set of them
// gives way to the owner that does register.
TEST_F(HandOverTest, SilentRegistrantsNeitherStayNorLockTheOwnerOut) {
    StartDaemon();
    const std::string path = platform::LocalSocketPath(kRegisterSocketName);
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 64; ++i) {
        silent.push_back(platform::LocalConnect(path, platform::LocalKind::SeqPacket));
        ASSERT_TRUE(silent.back());
    }
    ASSERT_TRUE(StartOwner(129));
    UniqueFd client = Connect(129);
    EXPECT_TRUE(Echoes(client, 7));
    // All of them within one deadline (the daemon gives them 3 s): a daemon that kept them fails here
    // in seconds, not after a wait per connection.
    size_t open = silent.size();
    EXPECT_TRUE(WaitUntil([&] {
        open = std::count_if(silent.begin(), silent.end(),
                             [](const UniqueFd& c) { return !platform::PeerEnded(c.Get()); });
        return open == 0;
    })) << open
        << " registration connections still open";
}

// A flood of malformed registrations writes a bounded number of lines; the services go on.
TEST_F(HandOverTest, MalformedRegistrationFloodWritesBoundedLines) {
    StartDaemon();
    ASSERT_TRUE(StartOwner(127));
    const std::string path = platform::LocalSocketPath(kRegisterSocketName);
    constexpr int kAttempts = 400;
    for (int i = 0; i < kAttempts; ++i) {
        UniqueFd conn = platform::LocalConnect(path, platform::LocalKind::SeqPacket);
        ASSERT_TRUE(conn);
        ::send(conn.Get(), "junk", 4, MSG_NOSIGNAL);
        char c;
        platform::ReceiveExact(conn.Get(), &c, 1, 10000);  // until the daemon closes it
    }
    UniqueFd client = Connect(127);
    EXPECT_TRUE(Echoes(client, 9));
    const std::string log = ReadFile(log_);
    size_t lines = 0;
    for (size_t at = log.find("refused registrant"); at != std::string::npos;
         at = log.find("refused registrant", at + 1))
        ++lines;
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, static_cast<size_t>(kAttempts / 4)) << "lines written: " << lines;
}

}  // namespace
}  // namespace znserver
