// The picture-request protocol over real TLS on loopback: a client speaks to the request workers of
// a server dialog, with the TLS material made by the key tool and users in the user library's file.
// Requests that must fail end with the connection closed and no reply.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/imaging/jpeg.h"
#include "platform/ipc/socket.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/window.h"
#include "snapdesk/CSnapdeskDlg.h"
#include "snapdesk/SnapdeskProtocol.h"
#include "snapdesk/tests/SnapdeskFixture.h"
#include "suite/Usergate/UserStore.h"

namespace snapdesk {
namespace {

namespace ui = platform::ui;
using platform::testing::WaitUntil;
using testing::ExeFolder;

constexpr double kWantedTime = 45413.34375;  // 2024-05-01 08:15
constexpr int16_t kIndex = 0x1234;
constexpr int32_t kCamera = 3;

bool MakeTlsMaterial(const std::filesystem::path& folder) {
    std::vector<std::string> line = {
        "sh", "-c", "exec \"$@\" >/dev/null 2>&1", "znkey", ZNKEY_TOOL, "--combined", folder.string()};
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.commandLine = platform::JoinCommandLine(line);
    platform::ChildProcess child = platform::SpawnProcess(options);
    return child && child.Wait(60000).value_or(-1) == 0;
}

std::string Utf16Bytes(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

struct ClientScript {
    int32_t command = kPictureRequestCommand;
    int maxVersion = 0;
    std::string credentials = Utf16Bytes(u"op15\npw15\n");
    int framesToSend = kLogonFrames;  // fewer: silence afterwards
    int32_t firstFrameLength = 0;     // not 0: this length goes out instead of the first frame
    bool feedSlowly = false;          // the first frame a byte at a time
    std::string certificate;          // trusted by the client
};

struct ClientResult {
    std::vector<uint8_t> after;  // what came after the client's log-on and request
    int version = 0;
    bool fedWholeFirstFrame = true;
};

// The client side: the log-on frames as the TLS engine makes them.
class ClientTls : public CZnSSL {
  public:
    void OnSend(const void* data, int length) override {
        out.append(static_cast<const char*>(data), static_cast<size_t>(length));
    }
    std::string out;
};

bool PeerClosed(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

bool SendFrame(int fd, const std::string& data, bool slowly, bool* whole) {
    std::string frame(4, '\0');
    const int32_t length = static_cast<int32_t>(data.size());
    std::memcpy(frame.data(), &length, 4);
    frame += data;
    if (!slowly) return platform::SendAll(fd, frame.data(), frame.size()) == platform::IoStatus::Ok;
    // A peer that feeds its bytes well within each wait, until the server gives up on it.
    for (size_t i = 0; i < frame.size(); ++i) {
        if (PeerClosed(fd)) {
            *whole = false;
            return false;
        }
        if (platform::SendAll(fd, &frame[i], 1) != platform::IoStatus::Ok) {
            *whole = false;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool ReceiveFrame(int fd, std::string& data) {
    int32_t length = 0;
    if (platform::ReceiveExact(fd, &length, 4, 30000) != platform::IoStatus::Ok || length <= 0) return false;
    data.assign(static_cast<size_t>(length), '\0');
    return platform::ReceiveExact(fd, data.data(), data.size(), 30000) == platform::IoStatus::Ok;
}

ClientResult RunClient(uint16_t port, const ClientScript& script) {
    ClientResult result;
    platform::UniqueFd fd = platform::TcpConnect("127.0.0.1", port);
    if (!fd) return result;
    const int s = fd.Get();
    platform::SendAll(s, &script.command, 4);
    if (script.firstFrameLength != 0) {
        platform::SendAll(s, &script.firstFrameLength, 4);
    } else if (script.command == kPictureRequestCommand) {
        ClientTls tls;
        tls.CreateClient(script.certificate.c_str(), script.maxVersion);
        tls.Connect();
        int sent = 0;
        bool credentialsSent = false;
        auto flush = [&](bool slowly) {
            if (tls.out.empty() || sent >= script.framesToSend) return true;
            const bool ok = SendFrame(s, tls.out, slowly, &result.fedWholeFirstFrame);
            tls.out.clear();
            ++sent;
            return ok;
        };
        bool ok = flush(script.feedSlowly);
        while (ok && sent < script.framesToSend) {
            if (!tls.HandshakeDone()) {
                std::string frame;
                if (!ReceiveFrame(s, frame)) break;
                tls.Decrypt(frame.data(), static_cast<int>(frame.size()));
                ok = flush(false);
            } else if (!credentialsSent) {
                credentialsSent = true;
                tls.Encrypt(script.credentials.data(), static_cast<int>(script.credentials.size()));
                ok = flush(false);
            } else {
                break;
            }
        }
        result.version = tls.ProtocolVersion();
        if (ok && sent == kLogonFrames) {
            uint8_t body[14];
            std::memcpy(body, &kWantedTime, 8);
            std::memcpy(body + 8, &kIndex, 2);
            std::memcpy(body + 10, &kCamera, 4);
            platform::SendAll(s, body, sizeof body);
        }
    }
    result.after = testing::ReadToEnd(s);
    return result;
}

class PictureProtocol : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(MakeTlsMaterial(exe_.Path()));
        const auto users = usergate::UserFilePath();
        ASSERT_TRUE(usergate::AddUser(users, "op15", 15, "pw15"));
        ASSERT_TRUE(usergate::AddUser(users, "op7", 7, "pw7"));
        ASSERT_TRUE(usergate::AddUser(users, "viewer", 1, "pwv"));
        ASSERT_TRUE(usergate::AddUser(users, std::string(32, 'a'), 15, "long"));
        ASSERT_TRUE(dlg_.Create());
        listener_ = platform::TcpListen("127.0.0.1", 0);
        ASSERT_TRUE(listener_);
        port_ = platform::LocalPort(listener_.Get());
        acceptor_ = std::thread([this] {
            while (!stop_) {
                if (!platform::WaitReadable(listener_.Get(), 20)) continue;
                platform::UniqueFd client = platform::Accept(listener_.Get());
                if (client) QueueRequestWorker(dlg_.m_hWnd, client.Release());
            }
        });
    }
    void TearDown() override {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        SetSocketWaitLimitForTesting(0);
    }

    // Runs the client on its own thread while this one serves the dialog.
    ClientResult Run(ClientScript script) {
        script.certificate = (exe_.Path() / "ZnServer.cer").string();
        ClientResult result;
        std::atomic<bool> done{false};
        std::thread client([&] {
            result = RunClient(port_, script);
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

    ExeFolder exe_;
    CSnapdeskDlg dlg_;
    platform::UniqueFd listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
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

TEST_F(PictureProtocol, ClosesBeforeTheLogOnWithTheWrongPassPhrase) {
    { std::ofstream(exe_.Path() / "ZnServer.pass", std::ios::trunc) << "not the phrase\n"; }
    LoadCertificatePassPhrase();
    const ClientResult r = Run(ClientScript{});
    EXPECT_TRUE(r.after.empty());
    EXPECT_EQ(r.version, 0);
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
