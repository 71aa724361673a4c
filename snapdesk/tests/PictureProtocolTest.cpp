// The picture-request protocol over real TLS on loopback: a client speaks to the request workers of
// a server dialog, with the TLS material made by the key tool and users in the user library's file.
// Requests that must fail end with the connection closed and no reply.
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fileio.h"
#include "platform/imaging/jpeg.h"
#include "platform/ipc/socket.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/window.h"
#include "snapdesk/CSnapdeskDlg.h"
#include "snapdesk/RequestGate.h"
#include "snapdesk/SnapdeskProtocol.h"
#include "snapdesk/tests/PictureClient.h"
#include "snapdesk/tests/SnapdeskFixture.h"
#include "suite/Usergate/UserStore.h"

namespace snapdesk {
namespace {

namespace ui = platform::ui;
using platform::testing::WaitUntil;
using testing::ClientResult;
using testing::ClientScript;
using testing::ExeFolder;
using testing::kCamera;
using testing::kIndex;
using testing::kWantedTime;
using testing::Utf16Bytes;

// The peer has acknowledged `bytes` of what was sent on `fd` (past the connection's own first byte):
// they have reached the other side's socket.
bool PeerAcked(int fd, uint64_t bytes) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_bytes_acked >= 1 + bytes;
}

class PictureProtocol : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing::MakeTlsMaterial(ZNKEY_TOOL, exe_.Path()));
        const auto users = usergate::UserFilePath();
        ASSERT_TRUE(usergate::AddUser(users, "op15", 15, "pw15"));
        ASSERT_TRUE(usergate::AddUser(users, "op7", 7, "pw7"));
        ASSERT_TRUE(usergate::AddUser(users, "viewer", 1, "pwv"));
        ASSERT_TRUE(usergate::AddUser(users, std::string(32, 'a'), 15, "long"));
        ASSERT_TRUE(dlg_.Create());
        // A line as long as a flood of the tests: the kernel drops a connect of a new address when the
        // accept line is full, and it comes again only a second later.
        listener_ = platform::TcpListen("127.0.0.1", 0, 4096);
        ASSERT_TRUE(listener_);
        port_ = platform::LocalPort(listener_.Get());
        acceptor_ = std::thread([this] {
            while (!stop_) {
                if (!platform::WaitReadable(listener_.Get(), 20)) continue;
                platform::UniqueFd client = platform::Accept(listener_.Get());
                if (!client) continue;
                lastAccepted_ = client.Get();
                {
                    std::lock_guard hold(acceptedLock_);
                    accepted_.push_back(client.Get());
                }
                QueueRequestWorker(dlg_.m_hWnd, client.Release());
            }
        });
    }
    void TearDown() override {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        SetSocketWaitLimitForTesting(0);
    }

    // Runs the client on its own thread while this one serves the dialog; the client connects to the
    // fixture's listener, or to `port` when given.
    ClientResult Run(ClientScript script, uint16_t port = 0) {
        script.certificate = (exe_.Path() / "ZnServer.cer").string();
        ClientResult result;
        std::atomic<bool> done{false};
        std::thread client([&] {
            result = testing::RunClient(port != 0 ? port : port_, script);
            done = true;
        });
        EXPECT_TRUE(WaitUntil(
            [&] {
                ui::PumpPending();
                return done.load();
            },
            120000));
        client.join();
        return result;
    }

    // Holds the gate's thread while `count` connections (each from `floodFrom(i)`) send a wrong command
    // word and then a client of 127.0.0.2 sends its command word and first frame; lets it go and tells
    // how many of the flood the gate had ended by the time the client's answer came (taken in the
    // kernel's order, the flood went first); -1 when that was never seen.
    long FloodEndedBeforeTheClient(size_t count, const std::function<std::string(size_t)>& floodFrom) {
        platform::RaiseOpenFileLimit(4 * count + 1024);
        SetSocketWaitLimitForTesting(600000);  // no wait of the flood's runs out while the test works
        std::vector<platform::UniqueFd> flood;
        for (size_t i = 0; i < count; ++i) {
            flood.push_back(platform::TcpConnect("127.0.0.1", port_, 10000, floodFrom(i)));
            if (!flood.back()) {
                ADD_FAILURE() << "connection " << i << " of the flood failed";
                return -1;
            }
        }
        const platform::UniqueFd client = platform::TcpConnect("127.0.0.1", port_, 10000, "127.0.0.2");
        if (!client || !WaitUntil([&] { return RequestGate::Instance().Held() == count + 1; }, 60000)) {
            ADD_FAILURE() << "the gate did not take the flood and the client";
            return -1;
        }

        // Held at its next round; once let go, each round's start notes how many of the flood the gate
        // has ended by the time the client's answer has come.
        std::mutex mutex;
        std::condition_variable changed;
        enum class State { Asked, Holding, LetGo } state = State::Asked;
        std::atomic<long> endedBeforeAnswer{-1};
        RequestGate::Instance().SetAfterWaitForTesting([&] {
            std::unique_lock lock(mutex);
            if (state == State::Asked) {
                state = State::Holding;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::minutes(2), [&] { return state == State::LetGo; });
                return;
            }
            int waiting = 0;
            if (endedBeforeAnswer >= 0 || ::ioctl(client.Get(), FIONREAD, &waiting) != 0 || waiting == 0)
                return;
            long ended = 0;
            for (const platform::UniqueFd& f : flood) ended += platform::PeerEnded(f.Get()) ? 1 : 0;
            endedBeforeAnswer = ended;
        });
        const auto letGo = [&] {
            std::lock_guard lock(mutex);
            state = State::LetGo;
            changed.notify_all();
        };
        struct Unhook {
            std::function<void()> letGo;
            ~Unhook() {
                letGo();
                RequestGate::Instance().SetAfterWaitForTesting(nullptr);
            }
        } unhook{letGo};
        const int32_t wrong = kPictureRequestCommand + 1;
        bool sent = platform::SendAll(flood[0].Get(), &wrong, sizeof wrong) == platform::IoStatus::Ok &&
                    WaitUntil([&] {
                        std::lock_guard lock(mutex);
                        return state == State::Holding;
                    });
        for (size_t i = 1; sent && i < count; ++i)
            sent = platform::SendAll(flood[i].Get(), &wrong, sizeof wrong) == platform::IoStatus::Ok;
        testing::ClientTls tls;
        bool whole = true;
        sent = sent && tls.CreateClient((exe_.Path() / "ZnServer.cer").string().c_str());
        if (sent) tls.Connect();
        sent = sent &&
               platform::SendAll(client.Get(), &kPictureRequestCommand, 4) == platform::IoStatus::Ok &&
               testing::SendFrame(client.Get(), tls.out, false, &whole);
        // Everything has reached the server before the gate goes on.
        if (!sent || !WaitUntil([&] {
                for (const platform::UniqueFd& f : flood)
                    if (!PeerAcked(f.Get(), sizeof wrong)) return false;
                return PeerAcked(client.Get(), 8 + tls.out.size());
            })) {
            ADD_FAILURE() << "the flood's or the client's step did not reach the gate";
            return -1;
        }
        letGo();
        EXPECT_TRUE(platform::WaitReadable(client.Get(), 120000));
        // A connection of another address wakes the gate's thread for a round of its own, should the
        // answer have come in its last.
        const platform::UniqueFd waker = platform::TcpConnect("127.0.0.1", port_, 10000, "127.0.0.3");
        EXPECT_TRUE(WaitUntil([&] { return endedBeforeAnswer >= 0; }, 60000));
        std::string answer;
        EXPECT_TRUE(testing::ReceiveFrame(client.Get(), answer));
        return endedBeforeAnswer.load();
    }

    ExeFolder exe_;
    CSnapdeskDlg dlg_;
    platform::UniqueFd listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> lastAccepted_{-1};  // the server's end of the last connection handed over
    std::mutex acceptedLock_;
    std::vector<int> accepted_;  // the server's ends of the connections handed over, in turn
    std::thread acceptor_;
};

TEST_F(PictureProtocol, RepliesWithTheRequestedPictureOverBothTlsVersions) {
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        ClientScript script;
        script.maxVersion = version;
        const ClientResult r = Run(script);
        EXPECT_EQ(r.version, version);
        ASSERT_GE(r.after.size(), sizeof(PictureReplyHeader));
        PictureReplyHeader header;
        std::memcpy(&header, r.after.data(), sizeof header);
        EXPECT_EQ(header.nCmd, kPictureRequestCommand);
        EXPECT_EQ(header.dReqTime, kWantedTime);
        EXPECT_EQ(header.nIndex, kIndex);
        EXPECT_EQ(header.nCam, kCamera);
        uint32_t n = 0;
        std::memcpy(&n, r.after.data() + 18, 4);
        ASSERT_EQ(r.after.size(), 22 + static_cast<size_t>(n));
        platform::imaging::Bitmap24 picture;
        ASSERT_TRUE(platform::imaging::DecodeJpeg(r.after.data() + 22, n, picture));
        const PlaytapeAnswer source;
        ASSERT_EQ(picture.Width(), source.width);
        ASSERT_EQ(picture.Height(), source.height);
        for (int y : {0, source.height - 1})
            for (int x = 0; x < source.width; x += 9) {
                uint8_t expected[3];
                PlaytapePixel(x, source.height - 1 - y, source.width, source.height, expected);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(picture.Row(y)[x * 3 + c], expected[c], 24) << x << "," << y;
            }
    }
}

TEST_F(PictureProtocol, ClosesWithoutAReplyWhenTheLogOnFails) {
    struct Case {
        const char* what;
        ClientScript script;
        int waitLimitMs;
    };
    ClientScript command5;
    command5.command = 5;
    ClientScript odd;
    odd.credentials = std::string("op15\n", 5);
    ClientScript oversize;
    oversize.firstFrameLength = kMaxLogonFrameBytes + 1;
    ClientScript twoFrames;
    twoFrames.framesToSend = 2;
    ClientScript slow;
    slow.feedSlowly = true;
    ClientScript group1;
    group1.credentials = Utf16Bytes(u"viewer\npwv\n");
    ClientScript wrongPassword;
    wrongPassword.credentials = Utf16Bytes(u"op15\nnope\n");
    ClientScript noPassword;
    noPassword.credentials = Utf16Bytes(u"op15\n");
    const Case cases[] = {{"command 5", command5, 0},           {"odd length", odd, 0},
                          {"frame above the cap", oversize, 0}, {"two frames, then silence", twoFrames, 400},
                          {"frames fed slowly", slow, 400},     {"group 1", group1, 0},
                          {"wrong password", wrongPassword, 0}, {"no password", noPassword, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetSocketWaitLimitForTesting(c.waitLimitMs);
        const ClientResult r = Run(c.script);
        EXPECT_TRUE(r.after.empty()) << r.after.size();
        if (c.script.feedSlowly) {
            EXPECT_FALSE(r.fedWholeFirstFrame);
        }
    }
    EXPECT_EQ(dlg_.RequestCount(), 0u);
}

// The TLS context is made once for unchanged files and phrase; a wrong phrase still fails after a good
// one, and renewed material is what the next connection presents.
TEST_F(PictureProtocol, ClosesBeforeTheLogOnWithTheWrongPassPhrase) {
    const auto settled = [&] {
        platform::FileStamp stamp;
        return platform::ReadFileStamp(exe_.Path() / "ZnServer.cer", stamp) && platform::IsSettled(stamp);
    };
    ASSERT_TRUE(WaitUntil(settled));
    EXPECT_GT(Run(ClientScript{}).after.size(), sizeof(PictureReplyHeader));

    const std::string phrase = [&] {
        std::ifstream in(exe_.Path() / "ZnServer.pass");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    { std::ofstream(exe_.Path() / "ZnServer.pass", std::ios::trunc) << "not the phrase\n"; }
    LoadCertificatePassPhrase();
    const ClientResult r = Run(ClientScript{});
    EXPECT_TRUE(r.after.empty());
    EXPECT_EQ(r.version, 0);

    { std::ofstream(exe_.Path() / "ZnServer.pass", std::ios::trunc) << phrase; }
    LoadCertificatePassPhrase();
    EXPECT_GT(Run(ClientScript{}).after.size(), sizeof(PictureReplyHeader));
    for (const char* name : {"ZnServer.cer", "ZnServer.pass"}) std::filesystem::remove(exe_.Path() / name);
    ASSERT_TRUE(testing::MakeTlsMaterial(ZNKEY_TOOL, exe_.Path()));
    LoadCertificatePassPhrase();
    ASSERT_TRUE(WaitUntil(settled));
    EXPECT_GT(Run(ClientScript{}).after.size(), sizeof(PictureReplyHeader));
}

// The request gate holds its connections to its bound by the rule of the bounded places: a flood from
// three addresses that stalls silent or after its command word fills it four times over and ends its own
// connections only; a client of another address is served, and the gate never holds more than its bound.
TEST_F(PictureProtocol, TheGateHoldsItsBoundAndAFloodEndsOnlyItsOwnConnections) {
    constexpr size_t kBound = 16;
    RequestGate::Instance().SetMaxHeld(kBound);
    for (const bool command : {false, true}) {
        SCOPED_TRACE(command ? "the command word, then nothing" : "silent");
        std::vector<platform::UniqueFd> flood;
        for (size_t i = 0; i < 4 * kBound; ++i) {
            const std::string from = "127.8.0." + std::to_string(i % 3 + 1);
            flood.push_back(platform::TcpConnect("127.0.0.1", port_, 10000, from));
            ASSERT_TRUE(flood.back());
            if (command) {
                ASSERT_EQ(platform::SendAll(flood.back().Get(), &kPictureRequestCommand, 4),
                          platform::IoStatus::Ok);
            }
        }
        size_t ended = 0;
        EXPECT_TRUE(WaitUntil([&] {
            ended = 0;
            for (const platform::UniqueFd& f : flood) ended += platform::PeerEnded(f.Get()) ? 1 : 0;
            return ended == flood.size() - kBound;
        })) << ended;
        EXPECT_LE(RequestGate::Instance().Held(), kBound);
        ClientScript valid;
        valid.from = "127.0.0.2";
        const ClientResult r = Run(valid);
        EXPECT_GE(r.after.size(), sizeof(PictureReplyHeader));
        EXPECT_LE(RequestGate::Instance().Held(), kBound);
        flood.clear();
        EXPECT_TRUE(WaitUntil([] { return RequestGate::Instance().Held() == 0; }));
    }
    RequestGate::Instance().SetMaxHeld(RequestGate::kDefaultMaxHeld);
}

// The gate's thread, held at its next round as a flood's steps would hold it (`Hold`), until let go;
// from then on `eachRound` (when given) runs at the start of each of its rounds.
class GateHold {
  public:
    explicit GateHold(std::function<void()> eachRound = {}) {
        RequestGate::Instance().SetAfterWaitForTesting([this, eachRound] {
            std::unique_lock lock(mutex_);
            if (state_ == State::LetGo && eachRound) eachRound();
            if (state_ != State::Asked) return;
            state_ = State::Holding;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::minutes(2), [&] { return state_ == State::LetGo; });
        });
    }
    ~GateHold() {
        LetGo();
        RequestGate::Instance().SetAfterWaitForTesting(nullptr);
    }
    bool Holding() {
        std::lock_guard lock(mutex_);
        return state_ == State::Holding;
    }
    void LetGo() {
        std::lock_guard lock(mutex_);
        state_ = State::LetGo;
        changed_.notify_all();
    }

  private:
    enum class State { Asked, Holding, LetGo };
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Asked;
};

// A client's command word comes while the gate's thread is held up in a round, as behind a flood's
// steps, until the client's wait has run out: the client sent in time, so the step that waits is read
// and the client is served; it is not ended for the deadline.
TEST_F(PictureProtocol, AStepThatCameWhileTheGateLaggedIsReadNotEndedAtItsDeadline) {
    // The connection's first wait is short; the log-on's waits after it are the usual ones again.
    constexpr int kWaitMs = 1000;
    SetSocketWaitLimitForTesting(kWaitMs);
    std::unique_ptr<GateHold> hold;
    std::thread letGo;
    ClientScript late;
    late.from = "127.0.0.2";
    late.connected = [&](int fd) {
        // The gate holds the connection (its wait has begun), then its thread is held at its next round.
        EXPECT_TRUE(WaitUntil([] { return RequestGate::Instance().Held() == 1; }));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        hold = std::make_unique<GateHold>();
        EXPECT_TRUE(WaitUntil([&] { return hold->Holding(); }, 30000));
        // Once the command word has reached the server and the wait has run out, the thread goes on.
        letGo = std::thread([&, fd, deadline] {
            EXPECT_TRUE(WaitUntil(
                [&] { return PeerAcked(fd, sizeof(int32_t)) && std::chrono::steady_clock::now() > deadline; },
                30000));
            SetSocketWaitLimitForTesting(0);
            hold->LetGo();
        });
    };
    const ClientResult r = Run(late);
    letGo.join();
    hold.reset();
    EXPECT_GE(r.after.size(), sizeof(PictureReplyHeader)) << (r.closed ? "the late client was ended" : "");
}

// A client's ClientHello comes while the gate's thread is held up in a round, as behind a flood's
// steps, until the wait for its log-on has run out: the gate answers it then, and the client, which
// could not go on before that answer, has the wait of a log-on for the rest of it; it is served.
TEST_F(PictureProtocol, AClientHelloThatCameWhileTheGateLaggedIsAnsweredAndTheLogOnGoesOn) {
    // The log-on's wait begins short; the waits after the gate's answer are the usual ones again.
    constexpr int kWaitMs = 1000;
    SetSocketWaitLimitForTesting(kWaitMs);
    std::unique_ptr<GateHold> hold;
    std::thread letGo;
    ClientScript late;
    late.from = "127.0.0.2";
    late.commandSent = [&](int fd) {
        // The gate has read the command word (the log-on's wait has begun), then its thread is held at its
        // next round, before it sees the ClientHello.
        EXPECT_TRUE(WaitUntil([&] {
            int unread = -1;
            return PeerAcked(fd, sizeof(int32_t)) && ::ioctl(lastAccepted_.load(), FIONREAD, &unread) == 0 &&
                   unread == 0;
        }));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        hold = std::make_unique<GateHold>();
        // Once the ClientHello waits whole at the server and the wait has run out, the thread goes on.
        const int server = lastAccepted_.load();
        const auto helloWaits = [server] {
            int32_t length = 0;
            int unread = 0;
            return ::recv(server, &length, sizeof length, MSG_PEEK | MSG_DONTWAIT) == sizeof length &&
                   length > 0 && ::ioctl(server, FIONREAD, &unread) == 0 &&
                   unread >= static_cast<int>(sizeof length) + length;
        };
        letGo = std::thread([&, helloWaits, deadline] {
            EXPECT_TRUE(WaitUntil([&] { return helloWaits() && std::chrono::steady_clock::now() > deadline; },
                                  30000));
            EXPECT_TRUE(WaitUntil([&] { return hold->Holding(); }, 30000));
            SetSocketWaitLimitForTesting(0);
            hold->LetGo();
        });
    };
    const ClientResult r = Run(late);
    letGo.join();
    hold.reset();
    EXPECT_GE(r.after.size(), sizeof(PictureReplyHeader)) << (r.closed ? "the late client was ended" : "");
}

// Clients that give up on a lagging gate and end their connection after their first log-on frame (their
// ClientHello), before it was answered, can never finish their log-on: each is closed without an
// answer, whether the gate's thread comes to it among the ready connections or when its wait has run
// out, so that the costly steps of the handshake go only to clients still there. The gate's thread is
// held while the frame comes and the client ends its side; in the second case until its wait has run
// out.
class GoneBeforeTheAnswer : public PictureProtocol, public ::testing::WithParamInterface<bool> {};

TEST_P(GoneBeforeTheAnswer, AClientThatEndedAfterItsClientHelloGetsNoAnswer) {
    const bool waitRunsOut = GetParam();
    constexpr int kWaitMs = 1000;
    SetSocketWaitLimitForTesting(waitRunsOut ? kWaitMs : 600000);
    const platform::UniqueFd client = platform::TcpConnect("127.0.0.1", port_, 10000, "127.0.0.2");
    ASSERT_TRUE(client);
    ASSERT_EQ(platform::SendAll(client.Get(), &kPictureRequestCommand, 4), platform::IoStatus::Ok);
    // The gate has read the command word: the log-on's wait has begun.
    ASSERT_TRUE(WaitUntil([&] {
        int unread = -1;
        return PeerAcked(client.Get(), 4) && ::ioctl(lastAccepted_.load(), FIONREAD, &unread) == 0 &&
               unread == 0;
    }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Another connection wakes the gate's thread, which is then held.
    GateHold hold;
    const platform::UniqueFd waker = platform::TcpConnect("127.0.0.1", port_, 10000, "127.0.0.3");
    ASSERT_TRUE(waker);
    ASSERT_TRUE(WaitUntil([&] { return hold.Holding(); }));
    testing::ClientTls tls;
    ASSERT_TRUE(tls.CreateClient((exe_.Path() / "ZnServer.cer").string().c_str()));
    tls.Connect();
    bool whole = true;
    ASSERT_TRUE(testing::SendFrame(client.Get(), tls.out, false, &whole));
    ::shutdown(client.Get(), SHUT_WR);
    // The frame and the end that follows it have reached the server (its end acknowledged: FIN-WAIT-2).
    constexpr uint8_t kFinWait2 = 5;
    ASSERT_TRUE(WaitUntil([&] {
        tcp_info info{};
        socklen_t size = sizeof info;
        return PeerAcked(client.Get(), 4 + 4 + tls.out.size()) &&
               ::getsockopt(client.Get(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               info.tcpi_state == kFinWait2;
    }));
    if (waitRunsOut) {
        ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() > deadline; }, 30000));
    }
    hold.LetGo();
    ASSERT_TRUE(platform::WaitReadable(client.Get(), 60000));
    int answer = -1;
    EXPECT_TRUE(::ioctl(client.Get(), FIONREAD, &answer) == 0 && answer == 0)
        << "the client that had ended got " << answer << " bytes of an answer";
}

INSTANTIATE_TEST_SUITE_P(Rounds, GoneBeforeTheAnswer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WhenItsWaitHasRunOut" : "AmongTheReady");
                         });

// Log-on frames (ClientHellos) that came in time while the gate's thread lagged past their wait are
// owed their turn, but a round of the thread still takes only its share of them: it never spends one
// long round on every late frame while the connections behind it wait, and the costly steps of a
// lagging thread so never come in one block. The thread is held while 200 clients send their first
// frame and their wait runs out; let go, the answers that come between two rounds' starts are counted.
TEST_F(PictureProtocol, LogOnFramesThatWaitedPastTheirWaitAreAnsweredARoundsShareAtATime) {
    constexpr size_t kLate = 200;
    constexpr int kWaitMs = 5000;
    SetSocketWaitLimitForTesting(kWaitMs);
    const std::string certificate = (exe_.Path() / "ZnServer.cer").string();
    std::vector<platform::UniqueFd> late;
    std::vector<std::string> hellos;
    for (size_t i = 0; i < kLate; ++i) {
        late.push_back(
            platform::TcpConnect("127.0.0.1", port_, 10000,
                                 "127.10." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)));
        ASSERT_TRUE(late.back()) << i;
        testing::ClientTls tls;
        ASSERT_TRUE(tls.CreateClient(certificate.c_str()));
        tls.Connect();
        hellos.push_back(tls.out);
        // The command word and the first frame's length: the gate then waits for the frame itself.
        const int32_t length = static_cast<int32_t>(tls.out.size());
        ASSERT_EQ(platform::SendAll(late.back().Get(), &kPictureRequestCommand, 4), platform::IoStatus::Ok);
        ASSERT_EQ(platform::SendAll(late.back().Get(), &length, 4), platform::IoStatus::Ok);
    }
    // The gate has read what came so far of each: their log-ons' waits have begun.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard hold(acceptedLock_);
            if (accepted_.size() < kLate) return false;
            for (int fd : accepted_) {
                int unread = -1;
                if (::ioctl(fd, FIONREAD, &unread) != 0 || unread != 0) return false;
            }
            return true;
        },
        60000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);

    // Held at its next round (woken by another connection); once let go, each round's start notes how
    // many have had their answer.
    const auto answered = [&] {
        size_t count = 0;
        for (const platform::UniqueFd& fd : late) {
            int waiting = 0;
            count += ::ioctl(fd.Get(), FIONREAD, &waiting) == 0 && waiting > 0 ? 1 : 0;
        }
        return count;
    };
    std::mutex roundsLock;
    std::vector<size_t> rounds;
    GateHold hold([&] {
        const size_t now = answered();
        std::lock_guard lock(roundsLock);
        rounds.push_back(now);
    });
    const platform::UniqueFd waker = platform::TcpConnect("127.0.0.1", port_, 10000, "127.0.0.3");
    ASSERT_TRUE(waker);
    ASSERT_TRUE(WaitUntil([&] { return hold.Holding(); }));
    for (size_t i = 0; i < kLate; ++i)
        ASSERT_EQ(platform::SendAll(late[i].Get(), hellos[i].data(), hellos[i].size()),
                  platform::IoStatus::Ok);
    ASSERT_TRUE(WaitUntil([&] {
        for (size_t i = 0; i < kLate; ++i)
            if (!PeerAcked(late[i].Get(), 8 + hellos[i].size())) return false;
        return true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() > deadline; }, 60000));
    hold.LetGo();
    // Every late client has had its answer (or, on a machine too busy for that, its end); one more round
    // counts the last answers.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const platform::UniqueFd& fd : late)
                if (!platform::WaitReadable(fd.Get(), 0)) return false;
            return true;
        },
        120000));
    const size_t roundsBefore = [&] {
        std::lock_guard lock(roundsLock);
        return rounds.size();
    }();
    std::vector<platform::UniqueFd> wakers;
    ASSERT_TRUE(WaitUntil([&] {
        wakers.push_back(platform::TcpConnect("127.0.0.1", port_, 10000, "127.0.0.4"));
        std::lock_guard lock(roundsLock);
        return rounds.size() > roundsBefore;
    }));
    std::lock_guard lock(roundsLock);
    ASSERT_GT(rounds.back(), 0u) << "no late client was answered";
    size_t most = rounds.front();
    for (size_t i = 1; i < rounds.size(); ++i) most = std::max(most, rounds[i] - rounds[i - 1]);
    EXPECT_LE(most, platform::HeldPlaces::kStepsPerRound)
        << "answers between two rounds' starts; " << rounds.back() << " of " << kLate << " answered";
}

// A client's connection is handed over while the gate's thread is held up in a round, as behind a
// flood's handshakes: the hand-over returns at once (the dialog's thread goes on with its next
// messages), and the client is served once the thread goes on.
TEST_F(PictureProtocol, AHandOverNeverWaitsForTheGatesWork) {
    GateHold hold;
    // Any connection wakes the gate's thread, which is then held.
    const platform::UniqueFd waker = platform::TcpConnect("127.0.0.1", port_, 10000, "127.0.0.3");
    ASSERT_TRUE(waker);
    ASSERT_TRUE(WaitUntil([&] { return hold.Holding(); }));

    // The client's connection comes to a listener of the test's, which hands it over itself.
    const platform::UniqueFd listener = platform::TcpListen("127.0.0.1", 0);
    bool handedAtOnce = false;
    std::thread handOver([&] {
        const bool came = platform::WaitReadable(listener.Get(), 30000);
        std::atomic<bool> returned{false};
        std::thread take([&] {
            if (came) RequestGate::Instance().Take(dlg_.m_hWnd, platform::Accept(listener.Get()).Release());
            returned = true;
        });
        handedAtOnce = came && WaitUntil([&] { return returned.load(); }, 20000);
        hold.LetGo();
        take.join();
    });
    ClientScript valid;
    valid.from = "127.0.0.2";
    const ClientResult r = Run(valid, platform::LocalPort(listener.Get()));
    handOver.join();
    EXPECT_TRUE(handedAtOnce) << "the hand-over waited for the gate";
    EXPECT_GE(r.after.size(), sizeof(PictureReplyHeader));
}

// A flood from one address whose steps are all ready at once does not go before a client of another
// address: let go, the gate answers the client's frame before it has ended a third of the flood.
TEST_F(PictureProtocol, AClientsStepGoesBeforeTheReadyStepsOfAFloodFromOneAddress) {
    constexpr size_t kFlood = 1500;
    const long ended = FloodEndedBeforeTheClient(kFlood, [](size_t) { return "127.8.0.1"; });
    EXPECT_GE(ended, 0);
    EXPECT_LT(ended, static_cast<long>(kFlood / 3));
}

// A crowd of as many addresses as it has connections, each holding as few as the client: the client's
// address passed its user check a moment before, so its next step is served in the first round, before
// the crowd's (by the count of each address and the wait alone it came after all of theirs).
TEST_F(PictureProtocol, AClientsStepGoesBeforeACrowdsWhenItsUserCheckPassedLately) {
    constexpr size_t kFlood = 1500;
    ClientScript earlier;
    earlier.from = "127.0.0.2";
    ASSERT_GE(Run(earlier).after.size(), sizeof(PictureReplyHeader));
    const long ended = FloodEndedBeforeTheClient(kFlood, [](size_t i) {
        return "127.10." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    });
    EXPECT_GE(ended, 0);
    EXPECT_LE(ended, static_cast<long>(platform::HeldPlaces::kStepsPerRound));
}

// A flood from one address that passed its user check a moment before (or asked with the password of
// a user who may not ask): its mark lifts no more of that address than a client holds, so the client
// of another address is served before the flood's steps, as it is beside any flood from one address.
TEST_F(PictureProtocol, AFloodFromAnAddressThatPassedItsCheckGoesBehindAClientOfAnotherAddress) {
    constexpr size_t kFlood = 1500;
    const struct {
        const char* what;
        const char16_t* credentials;
        std::string from;
        bool served;
    } cases[] = {
        {"a user who may ask", u"op15\npw15\n", "127.8.1.1", true},
        {"a user who may not", u"viewer\npwv\n", "127.8.1.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientScript earlier;
        earlier.from = c.from;
        earlier.credentials = Utf16Bytes(c.credentials);
        EXPECT_EQ(Run(earlier).after.size() >= sizeof(PictureReplyHeader), c.served);
        // The last case's connections have gone from the gate.
        ASSERT_TRUE(WaitUntil([] { return RequestGate::Instance().Held() == 0; }, 60000))
            << RequestGate::Instance().Held();
        const long ended = FloodEndedBeforeTheClient(kFlood, [&](size_t) { return c.from; });
        EXPECT_GE(ended, 0);
        EXPECT_LT(ended, static_cast<long>(kFlood / 3));
    }
}

TEST_F(PictureProtocol, GrantsGroupsSevenAndFifteenAndChecksTheFirstThirtyTwoBytesOfAName) {
    EXPECT_EQ(CheckUserPrivilege(L"op15", L"pw15"), 1);
    EXPECT_EQ(CheckUserPrivilege(L"op7", L"pw7"), 1);
    EXPECT_EQ(CheckUserPrivilege(L"viewer", L"pwv"), 0);
    EXPECT_EQ(CheckUserPrivilege(L"op15", L""), 0);
    EXPECT_EQ(CheckUserPrivilege(std::wstring(32, L'a') + L"beyond", L"long"), 1);
    ClientScript group7;
    group7.credentials = Utf16Bytes(u"op7\npw7\n");
    EXPECT_GT(Run(group7).after.size(), sizeof(PictureReplyHeader));
}

TEST(LogOnCredentials, TakesNameAndPasswordFromTheDecryptedText) {
    struct Case {
        std::u16string text;
        size_t bytes;  // 0: all of the text
        const wchar_t* user;
        const wchar_t* password;
        int failed;
    } cases[] = {{u"alice\n", 0, L"alice", L"", 0},
                 {u"bob\npw\nrest\nmore", 0, L"bob", L"pw", 0},
                 {u"nobreak", 0, L"", L"", 0},
                 {u"odd\nx\n", 5, L"", L"", 1}};
    for (const Case& c : cases) {
        COverviewSSL tls(INVALID_SOCKET);
        tls.OnDecrypted(c.text.data(), static_cast<int>(c.bytes ? c.bytes : c.text.size() * 2));
        EXPECT_EQ(tls.m_strUser, c.user);
        EXPECT_EQ(tls.m_strPassword, c.password);
        EXPECT_EQ(tls.m_bFailed, c.failed);
    }
}

}  // namespace
}  // namespace snapdesk
