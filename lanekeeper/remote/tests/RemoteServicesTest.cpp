// The socket services over real loopback through the hand-over daemon: the picture service on its
// hidden dialog, the settings-file service on a test window, and the discovery responder over UDP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/remote/CGeneralSvrProcDlg.h"
#include "lanekeeper/remote/CoreIniService.h"
#include "lanekeeper/remote/DiscoveryResponder.h"
#include "lanekeeper/remote/RemoteServiceSide.h"
#include "lanekeeper/remote/RemoteSockets.h"
#include "lanekeeper/stores/RecogCBDataBackup.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/base/workitem.h"
#include "platform/ipc/socket.h"
#include "platform/proc/proc.h"
#include "platform/ui/window.h"
#include "suite/ZnServerDll/ZnServerDll.h"
#include "suite/ZnServerDll/handover_wire.h"

namespace lanekeeper::remote {
namespace {

namespace ui = platform::ui;
using platform::IoStatus;
using platform::UniqueFd;

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Everything the server sends until it ends the connection.
std::string ReadToEnd(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        if (!platform::WaitReadable(fd, 20000)) return out + "<timeout>";
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

template <typename T>
void Append(std::string& s, T value) {
    s.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The hand-over daemon on free ports and a program folder of our own.
class RemoteServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        exeDir_ = platform::RuntimePath("exe/");
        std::filesystem::create_directories(exeDir_);
        SetExeDirectoryOverride(platform::FromUtf8(exeDir_));
        ResetImageDataPathForTesting();
        SetSocketWaitMsForTesting(5000);
        SetMaxServedConnections(kDefaultMaxServedConnections);

        const std::string settings = platform::RuntimePath("test/ZnServer.ini");
        // Free ports of the loopback address: one free on every address can be missing while flood
        // tests' connections from many addresses hold ports.
        for (int id : {126, 127, 129, 130}) {
            platform::IniWriteString(settings, L"Service" + std::to_wstring(id), L"Address", L"127.0.0.1");
            platform::IniWriteInt(settings, L"Service" + std::to_wstring(id), L"Port", 0);
        }
        platform::SpawnOptions options;
        options.program = ZNSERVER_DAEMON;
        options.commandLine = platform::JoinCommandLine({ZNSERVER_DAEMON, settings});
        options.endWithParent = true;
        daemon_ = platform::SpawnProcess(options);
        ASSERT_TRUE(daemon_);
        state_ = platform::RuntimePath(znserver::kServiceStateName);
        ASSERT_TRUE(
            WaitUntil([&] { return platform::IniReadInt(state_, L"General", L"Pid", 0) == daemon_.Id(); }));
    }
    void TearDown() override {
        ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 0; }));
        daemon_.Terminate();
        daemon_.Wait(0xFFFFFFFF);
        SetExeDirectoryOverride(L"");
        ResetImageDataPathForTesting();
    }

    UniqueFd Connect(int service) {
        auto port = static_cast<uint16_t>(
            platform::IniReadInt(state_, L"Service" + std::to_wstring(service), L"Port", 0));
        return platform::TcpConnect("127.0.0.1", port);
    }
    // A connection from another loopback address (127.0.0.2, ...), as a peer of its own.
    UniqueFd ConnectFrom(const char* source, int service) {
        return platform::TcpConnect("127.0.0.1",
                                    static_cast<uint16_t>(platform::IniReadInt(
                                        state_, L"Service" + std::to_wstring(service), L"Port", 0)),
                                    10000, source);
    }

    std::string exeDir_;
    std::string state_;
    platform::ChildProcess daemon_;
};

// ---- picture service ----

class PictureServiceTest : public RemoteServicesTest {
  protected:
    static constexpr const char* kKey = "0123ABCD-4567-89ef-0123-456789ABCDEF";

    void SetUp() override {
        RemoteServicesTest::SetUp();
        thread_ = std::thread([this] { side_.ThFunc2_GeneralSvrProc(); });
        ASSERT_TRUE(WaitUntil(
            [&] { return side_.GeneralSvrProcDlg() && side_.GeneralSvrProcDlg()->IsRegistered(); }));
        side_.AddClientKey(7, kKey);

        // A saved recognition picture under the backup's name.
        eventTime_ = {2024, 3, 2, 5, 7, 8, 9, 45};
        Recognition_Log log;
        log.RecogEventUTCTime = eventTime_;
        CRecogCBDataBackup backup;
        jpeg_ = "\xFF\xD8\xFF\xE0" + Pattern(5000) + "\xFF\xD9";
        const std::wstring root = GetImageDataPath(L"LPR/Lanekeeper.ini", L"General", L"ImageDataPath");
        picture_ = platform::ToUtf8(root + L"LPR/BKRecogImg/" + backup.GetRecogImgFileName(log));
        WriteFile(picture_, jpeg_);
        ASSERT_TRUE(platform::SystemTimeToOleDate(eventTime_, oleDate_));
    }
    void TearDown() override {
        CloseDialog();
        RemoteServicesTest::TearDown();
    }
    void CloseDialog() {
        if (!thread_.joinable()) return;
        ui::HWND hwnd = ui::FindWindowByCaption(kGeneralSvrProcCaption);
        ASSERT_NE(hwnd, nullptr);
        ui::PostMessage(hwnd, ui::WM_CLOSE);
        thread_.join();
    }

    static std::string Request(const std::string& key, int32_t command, double date, uint16_t ms) {
        std::string r = key;
        Append(r, command);
        Append(r, date);
        Append(r, ms);
        return r;
    }
    static std::string Head(double date, uint16_t ms, uint32_t size) {
        std::string r;
        Append(r, int32_t{2});
        Append(r, date);
        Append(r, ms);
        Append(r, size);
        return r;
    }
    std::string Ask(const std::string& request, const char* from = nullptr) {
        UniqueFd fd = from ? ConnectFrom(from, kPictureServiceId) : Connect(kPictureServiceId);
        EXPECT_TRUE(fd);
        EXPECT_EQ(platform::SendAll(fd.Get(), request.data(), request.size()), IoStatus::Ok);
        ::shutdown(fd.Get(), SHUT_WR);  // a cut request ends at once instead of after the wait
        return ReadToEnd(fd.Get());
    }

    RemoteServiceSide side_;
    std::thread thread_;
    platform::SystemTime eventTime_;
    double oleDate_ = 0;
    std::string jpeg_;
    std::string picture_;
};

TEST_F(PictureServiceTest, KnownKeyGetsTheHeadAndTheFilesExactBytes) {
    const std::string request = Request(kKey, 2, oleDate_, 45);
    ASSERT_EQ(request.size(), kPhotoRequestSize);
    EXPECT_EQ(Ask(request), Head(oleDate_, 45, static_cast<uint32_t>(jpeg_.size())) + jpeg_);

    // The key in two pieces of 20 and 16 bytes.
    UniqueFd fd = Connect(kPictureServiceId);
    ASSERT_EQ(platform::SendAll(fd.Get(), request.data(), 20), IoStatus::Ok);
    ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 1; }));
    ASSERT_EQ(platform::SendAll(fd.Get(), request.data() + 20, request.size() - 20), IoStatus::Ok);
    EXPECT_EQ(ReadToEnd(fd.Get()), Head(oleDate_, 45, static_cast<uint32_t>(jpeg_.size())) + jpeg_);
}

TEST_F(PictureServiceTest, MissingPictureOrNoDateGivesTheEmptyHead) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double date;
        uint16_t ms;
    } cases[] = {{oleDate_, 46}, {oleDate_, 1500}, {0.0, 0}, {nan, 45}};
    for (const Case& c : cases) {
        std::string reply = Ask(Request(kKey, 2, c.date, c.ms));
        ASSERT_EQ(reply.size(), kPhotoReplyHeadSize) << c.ms;
        std::string expected = Head(c.date, c.ms, 0);
        EXPECT_EQ(std::memcmp(reply.data(), expected.data(), 4), 0);
        EXPECT_EQ(reply.substr(12), expected.substr(12)) << c.ms;
        if (!std::isnan(c.date)) {
            EXPECT_EQ(reply, expected);
        }
    }
}

TEST_F(PictureServiceTest, RefusedKeysAndCommandsEndWithoutAByte) {
    // A key handed out after the hand-over is not in that connection's copy.
    const std::string late = "LATE0000-0000-0000-0000-000000000000";
    UniqueFd early = Connect(kPictureServiceId);
    ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 1; }));
    side_.AddClientKey(8, late);
    std::string request = Request(late, 2, oleDate_, 45);
    ASSERT_EQ(platform::SendAll(early.Get(), request.data(), request.size()), IoStatus::Ok);
    EXPECT_EQ(ReadToEnd(early.Get()), "");
    // ... while a new connection has it.
    EXPECT_EQ(Ask(request).size(), kPhotoReplyHeadSize + jpeg_.size());

    side_.RemoveClientKey(8);
    const std::string cases[] = {
        Request(late, 2, oleDate_, 45),                                   // removed
        Request("unknown-key-00000000000000000000000", 2, oleDate_, 45),  // never handed out
        Request(std::string(kKey).substr(0, 35) + "f", 2, oleDate_, 45),  // letter case counts
        Request(kKey, 3, oleDate_, 45),                                   // unknown command
        std::string(kKey) + "\x02",                                       // cut command
    };
    for (const auto& r : cases) EXPECT_EQ(Ask(r), "");
}

TEST_F(PictureServiceTest, EmptyPictureOrAPausePastTheWaitCloses) {
    WriteFile(picture_, "");
    EXPECT_EQ(Ask(Request(kKey, 2, oleDate_, 45)), "");

    SetSocketWaitMsForTesting(200);
    UniqueFd fd = Connect(kPictureServiceId);
    const std::string request = Request(kKey, 2, oleDate_, 45);
    ASSERT_EQ(platform::SendAll(fd.Get(), request.data(), 20), IoStatus::Ok);
    ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 1; }));
    ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 0; }));  // the wait ran out
    platform::SendAll(fd.Get(), request.data() + 20, request.size() - 20);
    EXPECT_EQ(ReadToEnd(fd.Get()), "");
}

// A client that feeds its request a byte at a time, never pausing as long as one wait, is cut at the
// request's deadline long before its request is complete.
TEST_F(PictureServiceTest, ATricklingRequestIsCutAtItsDeadline) {
    SetSocketWaitMsForTesting(1000);
    UniqueFd fd = Connect(kPictureServiceId);
    const std::string request = Request(kKey, 2, oleDate_, 45);
    size_t sent = 0;
    for (; sent < request.size(); ++sent) {
        // The server ending the connection shows as the end of its stream.
        char c;
        if (platform::WaitReadable(fd.Get(), 0) && ::recv(fd.Get(), &c, 1, MSG_DONTWAIT) <= 0) break;
        if (platform::SendAll(fd.Get(), request.data() + sent, 1) != IoStatus::Ok) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the attack's pace
    }
    EXPECT_LT(sent, request.size());
    EXPECT_EQ(ReadToEnd(fd.Get()), "");
}

TEST_F(PictureServiceTest, EitherSwitchOffRefusesTheConnection) {
    const std::string request = Request(kKey, 2, oleDate_, 45);
    side_.m_AcceptFKReqRecogImg.Set(0);
    EXPECT_EQ(Ask(request), "");
    side_.m_AcceptFKReqRecogImg.Set(1);

    ui::HWND hwnd = ui::FindWindowByCaption(kGeneralSvrProcCaption);
    ui::PostMessage(hwnd, ui::RegisterWindowMessage(kAllowAcceptMessage), 0);
    ASSERT_TRUE(WaitUntil([&] { return side_.GeneralSvrProcDlg()->IsAcceptAllowed() == 0; }));
    EXPECT_EQ(Ask(request), "");
    ui::PostMessage(hwnd, ui::RegisterWindowMessage(kAllowAcceptMessage), 1);
    ASSERT_TRUE(WaitUntil([&] { return side_.GeneralSvrProcDlg()->IsAcceptAllowed() == 1; }));
    EXPECT_EQ(Ask(request).size(), kPhotoReplyHeadSize + jpeg_.size());
    EXPECT_FALSE(ui::IsWindowVisible(hwnd));
}

// Beyond the cap a connection takes the place of one by the rule: of the address holding the most, the
// one furthest behind, the longest waiting of those. A silent holder goes for a client at work; one
// that has logged on with its key stays, and a newcomer of its address that has sent nothing goes.
TEST_F(PictureServiceTest, BeyondTheCapTheConnectionFurthestBehindOfTheBusiestAddressGoes) {
    SetMaxServedConnections(1);
    SetSocketWaitMsForTesting(60000);  // holders keep their places for the whole test
    UniqueFd holder = Connect(kPictureServiceId);
    ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 1; }));
    EXPECT_EQ(Ask(Request(kKey, 2, oleDate_, 45)).size(), kPhotoReplyHeadSize + jpeg_.size());
    EXPECT_EQ(ReadToEnd(holder.Get()), "") << "the silent holder was ended for the client";
    ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 0; }));

    UniqueFd loggedOn = Connect(kPictureServiceId);
    ASSERT_EQ(platform::SendAll(loggedOn.Get(), kKey, 36), IoStatus::Ok);
    // Its key, whole and known, is its log-on; a newcomer that has sent nothing is the one furthest
    // behind and goes at once.
    ASSERT_TRUE(
        WaitUntil([] { return ServedConnections(kPictureServiceId, platform::HeldStep::LogOn) == 1; }));
    UniqueFd newcomer = Connect(kPictureServiceId);
    EXPECT_EQ(ReadToEnd(newcomer.Get()), "");
    const std::string rest = Request("", 2, oleDate_, 45);
    ASSERT_EQ(platform::SendAll(loggedOn.Get(), rest.data(), rest.size()), IoStatus::Ok);
    EXPECT_EQ(ReadToEnd(loggedOn.Get()).size(), kPhotoReplyHeadSize + jpeg_.size());
}

// The picture service's places filled with silent connections from ten and from a hundred addresses:
// a client of another address still takes a place (one of the busiest address's silent ones goes) and
// is served, each time.
TEST_F(PictureServiceTest, PlacesFilledFromTenOrAHundredAddressesStillServeAClientOfAnother) {
    platform::RaiseOpenFileLimit(8192);  // both ends of the flood are this process's
    SetSocketWaitMsForTesting(60000);    // the flood's connections keep their places
    for (int addresses : {10, 100}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        std::vector<UniqueFd> flood;
        for (size_t i = 0; i < kDefaultMaxServedConnections; ++i) {
            const std::string from = "127.4." + std::to_string(i % addresses / 250) + "." +
                                     std::to_string(i % addresses % 250 + 1);
            flood.push_back(ConnectFrom(from.c_str(), kPictureServiceId));
            ASSERT_TRUE(flood.back());
        }
        ASSERT_TRUE(
            WaitUntil([] { return ServedConnections(kPictureServiceId) == kDefaultMaxServedConnections; }));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Ask(Request(kKey, 2, oleDate_, 45), "127.0.0.2").size(),
                      kPhotoReplyHeadSize + jpeg_.size())
                << "request " << i;
        flood.clear();
        ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 0; }));
    }
}

TEST_F(PictureServiceTest, ClosingTheDialogByCaptionEndsItsThreadAndFreesTheService) {
    CloseDialog();
    EXPECT_EQ(side_.GeneralSvrProcDlg()->IsRegistered(), 0);
    EXPECT_NE(RegisterService(kPictureServiceId, 1), 0u);
    UnregisterService(kPictureServiceId);
}

// ---- settings-file service ----

// A window of a thread of its own that serves the accept messages of service 130.
class CoreIniServiceTest : public RemoteServicesTest {
  protected:
    class AcceptWindow : public ui::CWnd {
      public:
        ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
            if (message == ui::RegisterWindowMessage(kAcceptMessage)) {
                side.OnCoreIniSocketAccept(wParam);
                return 0;
            }
            return ui::CWnd::WindowProc(message, wParam, lParam);
        }
        RemoteServiceSide side;
    };

    void SetUp() override {
        RemoteServicesTest::SetUp();
        thread_ = std::thread([this] {
            window_.CreateEx(ui::WindowKind::Frame, L"core ini test", 0, {}, nullptr, 0);
            InstallHandOverPoster();
            registered_ =
                RegisterService(kCoreIniServiceId, reinterpret_cast<uintptr_t>(window_.m_hWnd)) != 0;
            ready_ = true;
            ui::PumpUntil([&] { return stop_.load(); });
            UnregisterService(kCoreIniServiceId);
            ui::DestroyWindow(window_.m_hWnd);
        });
        ASSERT_TRUE(WaitUntil([&] { return ready_.load(); }));
        ASSERT_TRUE(registered_);
    }
    void TearDown() override {
        if (picture_.joinable()) {
            ui::PostMessage(ui::FindWindowByCaption(kGeneralSvrProcCaption), ui::WM_CLOSE);
            picture_.join();
        }
        stop_ = true;
        ui::PostMessage(window_.m_hWnd, ui::WM_NULL);
        thread_.join();
        RemoteServicesTest::TearDown();
    }
    // The picture service beside it, on its dialog.
    void StartPictureService() {
        picture_ = std::thread([this] { window_.side.ThFunc2_GeneralSvrProc(); });
        ASSERT_TRUE(WaitUntil([&] {
            return window_.side.GeneralSvrProcDlg() && window_.side.GeneralSvrProcDlg()->IsRegistered();
        }));
    }
    std::string AskIni(UniqueFd fd) {
        const int32_t code = 1;
        if (!fd || platform::SendAll(fd.Get(), &code, 4) != IoStatus::Ok) return "<not sent>";
        return ReadToEnd(fd.Get());
    }

    AcceptWindow window_;
    std::thread thread_;
    std::thread picture_;
    std::atomic<bool> ready_{false}, registered_{false}, stop_{false};
};

TEST_F(CoreIniServiceTest, CodeOneInPiecesGetsTheSizeAndTheFile) {
    const std::string ini = Pattern(1234);
    WriteFile(exeDir_ + "LPR/Lanekeeper.ini", ini);
    UniqueFd fd = Connect(kCoreIniServiceId);
    const int32_t code = 1;
    ASSERT_EQ(platform::SendAll(fd.Get(), &code, 2), IoStatus::Ok);
    ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 1; }));
    ASSERT_EQ(platform::SendAll(fd.Get(), reinterpret_cast<const char*>(&code) + 2, 2), IoStatus::Ok);
    std::string reply = ReadToEnd(fd.Get());
    ASSERT_EQ(reply.size(), 1238u);
    std::string expected;
    Append(expected, uint32_t{1234});
    EXPECT_EQ(reply, expected + ini);
}

TEST_F(CoreIniServiceTest, OtherCodesOrNoFileCloseWithoutAReply) {
    WriteFile(exeDir_ + "LPR/Lanekeeper.ini", "[General]\n");
    for (int32_t code : {2, 16777216, 0, -1}) {
        UniqueFd fd = Connect(kCoreIniServiceId);
        ASSERT_EQ(platform::SendAll(fd.Get(), &code, 4), IoStatus::Ok);
        EXPECT_EQ(ReadToEnd(fd.Get()), "") << code;
    }
    WriteFile(exeDir_ + "LPR/Lanekeeper.ini", "");
    UniqueFd fd = Connect(kCoreIniServiceId);
    const int32_t code = 1;
    ASSERT_EQ(platform::SendAll(fd.Get(), &code, 4), IoStatus::Ok);
    EXPECT_EQ(ReadToEnd(fd.Get()), "");
}

// Peers that hold every place of the picture service leave the settings-file service its own; a ninth
// peer takes the place of the longest waiting silent one, and a peer may hold more than one place.
TEST_F(CoreIniServiceTest, EachServiceHasItsOwnPlacesAndANewPeerTakesOneOfTheLongestSilent) {
    const std::string ini = "[General]\nImageDataPath=\n";
    WriteFile(exeDir_ + "LPR/Lanekeeper.ini", ini);
    std::string expected;
    Append(expected, static_cast<uint32_t>(ini.size()));
    expected += ini;
    StartPictureService();
    SetSocketWaitMsForTesting(60000);  // idle holders keep their places for the whole test
    SetMaxServedConnections(8);

    std::vector<UniqueFd> holders;
    for (int peer = 2; peer < 10; ++peer) {
        const std::string address = "127.0.0." + std::to_string(peer);
        holders.push_back(ConnectFrom(address.c_str(), kPictureServiceId));
        ASSERT_TRUE(holders.back());
        ASSERT_TRUE(WaitUntil([&] { return ServedConnections(kPictureServiceId) == holders.size(); }));
    }
    // The picture service is full: a ninth peer takes the first holder's place.
    UniqueFd ninth = ConnectFrom("127.0.0.10", kPictureServiceId);
    ASSERT_TRUE(ninth);
    EXPECT_EQ(ReadToEnd(holders.front().Get()), "");
    EXPECT_EQ(ServedConnections(kPictureServiceId), 8u);
    // The settings-file service serves on.
    EXPECT_EQ(AskIni(Connect(kCoreIniServiceId)), expected);

    // A peer that holds a place of the settings-file service is served again while there is room.
    UniqueFd idle = ConnectFrom("127.0.0.2", kCoreIniServiceId);
    ASSERT_TRUE(WaitUntil([] { return ServedConnections(kCoreIniServiceId) == 1; }));
    EXPECT_EQ(AskIni(ConnectFrom("127.0.0.2", kCoreIniServiceId)), expected);
    EXPECT_EQ(AskIni(ConnectFrom("127.0.0.3", kCoreIniServiceId)), expected);

    holders.clear();
    ninth.Reset();
    idle.Reset();
    ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 0; }));
    EXPECT_EQ(AskIni(ConnectFrom("127.0.0.2", kCoreIniServiceId)), expected);
}

TEST_F(CoreIniServiceTest, AClientThatNeverReadsIsClosed) {
    const std::string ini = Pattern(4999999);
    WriteFile(exeDir_ + "LPR/Lanekeeper.ini", ini);
    SetSocketWaitMsForTesting(200);
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int small = 2048;
    ASSERT_EQ(::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(platform::IniReadInt(state_, L"Service130", L"Port", 0)));
    ASSERT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int32_t code = 1;
    ASSERT_EQ(platform::SendAll(fd.Get(), &code, 4), IoStatus::Ok);
    ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 1; }));
    ASSERT_TRUE(WaitUntil([] { return ServedConnections() == 0; }));  // gave up on the stalled client
    EXPECT_LT(ReadToEnd(fd.Get()).size(), ini.size() + 4);
}

// ---- discovery ----

class DiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetAdapterSourceForTesting([this](std::vector<platform::NetworkAdapter>& out) {
            out = adapters_;
            return true;
        });
        ASSERT_EQ(StartDiscoveryResponder(0), 1);
        client_ = platform::UdpBind("127.0.0.1", 0);
        ASSERT_TRUE(client_);
        to_.address = htonl(INADDR_LOOPBACK);
        to_.port = htons(DiscoveryPort());
    }
    void TearDown() override {
        StopDiscoveryResponder();
        EXPECT_TRUE(WaitUntil([] { return !IsDiscoveryRunning(); }));
        SetAdapterSourceForTesting(nullptr);
    }
    void Send(const std::string& bytes) {
        ASSERT_TRUE(platform::SendDatagram(client_.Get(), bytes.data(), bytes.size(), to_));
    }
    std::string Receive() {
        if (!platform::WaitReadable(client_.Get(), 20000)) return "<timeout>";
        char buf[2048];
        platform::DatagramSender from;
        ssize_t n = platform::ReceiveDatagram(client_.Get(), buf, sizeof buf, from);
        return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
    }
    bool NothingPending() {
        char c;
        return ::recv(client_.Get(), &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }
    static std::string Field(const std::string& reply, size_t offset) {
        return std::string(reply.c_str() + offset);
    }

    std::vector<platform::NetworkAdapter> adapters_{
        {3, "eth0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "10.0.0.5", "255.255.255.0", "10.0.0.1"}};
    UniqueFd client_;
    platform::DatagramSender to_;
};

TEST_F(DiscoveryTest, InfoGetsTheRecordOfTheFirstAdapter) {
    Send("info");
    std::string reply = Receive();
    ASSERT_EQ(reply.size(), kDiscoveryReplySize);
    EXPECT_EQ(Field(reply, 0), "ZN-BENCHREAD");
    EXPECT_EQ(Field(reply, 100), "10.0.0.5");
    EXPECT_EQ(Field(reply, 150), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(Field(reply, 168), "255.255.255.0");
    EXPECT_EQ(Field(reply, 188), "10.0.0.1");
    EXPECT_EQ(Field(reply, 208), "v6.0.0.0");
    EXPECT_EQ(Field(reply, 228), "ZN-BENCHREAD");
    EXPECT_EQ(reply.substr(258), std::string(24, '\0'));

    SetDiscoveryEdition(true);
    Send("info");
    reply = Receive();
    SetDiscoveryEdition(false);
    EXPECT_EQ(Field(reply, 0), "ZN-MORROW-LPR");
    EXPECT_EQ(Field(reply, 228), "ZN-MORROW-LPR");
}

TEST_F(DiscoveryTest, OnlyTheExactFourBytesAreAnswered) {
    for (const std::string& bad :
         {std::string("info\n"), std::string("INFO"), std::string(9000, 'i'), std::string("inf")})
        Send(bad);
    Send("info");
    Send("info");  // within the pause after the first answer
    EXPECT_EQ(Field(Receive(), 208), "v6.0.0.0");
    EXPECT_EQ(Field(Receive(), 208), "v6.0.0.0");
    // Answers come in order, so an answer to a wrong datagram would have come first or be waiting.
    EXPECT_TRUE(NothingPending());
}

TEST_F(DiscoveryTest, WithoutAnAdapterTheBroadcastEntryAnswersAndStoppingEndsTheItem) {
    adapters_.clear();
    adapters_.push_back({4, "eth1", {1, 2, 3, 4, 5, 6}, "0.0.0.0", "0.0.0.0", "0.0.0.0"});
    Send("info");
    std::string reply = Receive();
    ASSERT_EQ(reply.size(), kDiscoveryReplySize);
    EXPECT_EQ(Field(reply, 100), "255.255.255.255");
    EXPECT_EQ(Field(reply, 150), "");
    EXPECT_EQ(Field(reply, 188), "0.0.0.0");

    EXPECT_EQ(StopDiscoveryResponder(), 1);
    EXPECT_TRUE(WaitUntil([] { return !IsDiscoveryRunning(); }));
}

TEST(AdapterListTest, SystemListEndsWithTheBroadcastEntry) {
    std::vector<AdapterInfo> list;
    ASSERT_EQ(GetAdapterList(list), 1);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().description, "Broadcast");
    EXPECT_EQ(list.back().index, -1);
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        EXPECT_NE(list[i].ipAddress, "127.0.0.1");
        EXPECT_EQ(list[i].macText.size(), 17u);
    }
}

}  // namespace
}  // namespace lanekeeper::remote
