// The server dialog's request table on the test's clock: its limit, the 180-s clean-up (with and
// without the recorded-video library), late and double answers, replies that are being written, and
// bitmaps that fail their checks. Each request's connection is one end of a socket pair; the test
// holds the other end and sees what the client would.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ipc/socket.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/window.h"
#include "snapdesk/CSnapdeskDlg.h"
#include "snapdesk/tests/PictureClient.h"
#include "snapdesk/tests/SnapdeskFixture.h"

namespace snapdesk {
namespace {

namespace ui = platform::ui;
using platform::testing::WaitUntil;
using testing::ExeFolder;
using testing::PlaytapeControls;

// A dialog that also notes the reasons of failure reports.
class RecordingDlg : public CSnapdeskDlg {
  public:
    void OnFailed(const wchar_t* reason, const SnapShotRequest* request) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reasons_.push_back(reason ? reason : L"");
        }
        CSnapdeskDlg::OnFailed(reason, request);
    }
    void OnDestroy() override {
        destroying = true;
        CSnapdeskDlg::OnDestroy();
    }
    std::atomic<bool> destroying{false};
    std::vector<std::wstring> Reasons() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reasons_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::wstring> reasons_;
};

struct Connection {
    SOCKET server = INVALID_SOCKET;  // the table's, once entered
    platform::UniqueFd client;
};

Connection MakeConnection() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return Connection{fds[0], platform::UniqueFd(fds[1])};
}

// True once the server end is closed and nothing was sent before.
bool ClosedEmpty(const Connection& c) {
    char byte = 0;
    return ::recv(c.client.Get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

bool Open(const Connection& c) {
    char byte = 0;
    const ssize_t n = ::recv(c.client.Get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class RequestTable : public ::testing::Test {
  protected:
    void SetUp() override { StartDialog(true); }
    void TearDown() override {
        dlg_.reset();
        if (controls_.setAnswer) controls_.setAnswer(kPlaytapeAnyCamera, nullptr);
    }

    void StartDialog(bool withPlaytape) {
        dlg_.reset();
        exe_.reset();
        exe_ = std::make_unique<ExeFolder>(withPlaytape);
        dlg_ = std::make_unique<RecordingDlg>();
        ASSERT_TRUE(dlg_->Create());
    }

    void Enter(SOCKET socket, int camera) {
        TriggerQPSnapShot request;
        request.nCmd = kPictureRequestCommand;
        request.nCam = camera;
        request.dReqTime = 45413.34375;
        platform::OleDateToSystemTime(request.dReqTime, request.stReqTime);
        request.hWnd = dlg_->m_hWnd;
        request.hSocket = socket;
        ui::SendMessage(dlg_->m_hWnd, ui::RegisterWindowMessage(kTriggerSnapShotMessage),
                        reinterpret_cast<WPARAM>(&request));
    }

    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            clock_.Advance(CSnapdeskDlg::kReleaseTimerMs);
            ui::PumpPending();
        }
    }

    bool PumpUntilTrue(const std::function<bool()>& condition) {
        return WaitUntil([&] {
            ui::PumpPending();
            return condition();
        });
    }

    // Reads the reply on another thread while this one serves the dialog.
    std::vector<uint8_t> ReadWhilePumping(const Connection& c) {
        std::atomic<bool> read{false};
        std::vector<uint8_t> bytes;
        std::thread reader([&] {
            bytes = testing::ReadToEnd(c.client.Get());
            read = true;
        });
        EXPECT_TRUE(PumpUntilTrue([&] { return read.load(); }));
        reader.join();
        return bytes;
    }

    // A request whose reply is larger than the connection's buffers: its sender is left writing
    // until the client reads.
    Connection StartBlockedReply(int camera) {
        PlaytapeAnswer big;
        big.width = 1280;
        big.height = 960;
        controls_.Set(camera, big);
        Connection c = MakeConnection();
        const int small = 4096;
        ::setsockopt(c.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(c.client.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const int answeredBefore = controls_.answerCount();
        Enter(c.server, camera);
        EXPECT_TRUE(PumpUntilTrue([&] { return controls_.answerCount() > answeredBefore; }));
        return c;
    }

    platform::FakeClock clock_;
    platform::ScopedClock scoped_{clock_};
    PlaytapeControls controls_;
    std::unique_ptr<ExeFolder> exe_;
    std::unique_ptr<RecordingDlg> dlg_;
};

TEST_F(RequestTable, RefusesARequestBeyondTenThousandAndOneEntries) {
    PlaytapeAnswer none;
    none.kind = kPlaytapeNone;
    controls_.Set(kPlaytapeAnyCamera, none);
    for (int camera = 0; camera <= static_cast<int>(CSnapdeskDlg::kMaxRequests); ++camera)
        Enter(INVALID_SOCKET, camera);
    ASSERT_EQ(dlg_->RequestCount(), CSnapdeskDlg::kMaxRequests + 1);

    Connection refused = MakeConnection();
    Enter(refused.server, 20000);
    EXPECT_TRUE(ClosedEmpty(refused));
    EXPECT_EQ(dlg_->RequestCount(), CSnapdeskDlg::kMaxRequests + 1);

    SYSTEMTIME t{};
    platform::OleDateToSystemTime(45413.34375, t);
    dlg_->RemoveRequest(CSnapdeskDlg::MakeRequestKey(INVALID_SOCKET, 0, t));
    Connection accepted = MakeConnection();
    Enter(accepted.server, 20001);
    EXPECT_TRUE(Open(accepted));
    EXPECT_EQ(dlg_->RequestCount(), CSnapdeskDlg::kMaxRequests + 1);
}

// An unanswered request lives 360 ticks and ends at the 361st: after 180 s, before 180.5 s.
TEST_F(RequestTable, EndsAnUnansweredRequestAfterOneHundredAndEightySeconds) {
    for (bool withPlaytape : {true, false}) {
        SCOPED_TRACE(withPlaytape ? "library held back" : "no library");
        StartDialog(withPlaytape);
        EXPECT_EQ(dlg_->OwnedClient()->IsBound(), withPlaytape);
        PlaytapeAnswer held;
        held.delayMs = -1;
        controls_.Set(7, held);
        const int answeredBefore = controls_.answerCount();
        Connection c = MakeConnection();
        Enter(c.server, 7);
        Ticks(CSnapdeskDlg::kMaxAge);
        EXPECT_TRUE(Open(c));
        EXPECT_EQ(dlg_->RequestCount(), 1u);
        Ticks(1);
        EXPECT_TRUE(ClosedEmpty(c));
        EXPECT_EQ(dlg_->RequestCount(), 0u);
        if (withPlaytape) {
            // The late answer finds no entry: nothing is sent, nothing is entered again.
            controls_.releaseHeld();
            ASSERT_TRUE(PumpUntilTrue([&] { return controls_.answerCount() > answeredBefore; }));
            ui::PumpPending();
            EXPECT_TRUE(ClosedEmpty(c));
            EXPECT_EQ(dlg_->RequestCount(), 0u);
        }
        controls_.setAnswer(7, nullptr);
    }
}

void ExpectOneReply(const std::vector<uint8_t>& bytes, int camera) {
    ASSERT_GE(bytes.size(), sizeof(PictureReplyHeader));
    PictureReplyHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.nCmd, kPictureRequestCommand);
    EXPECT_EQ(header.nCam, camera);
    EXPECT_GT(header.nSize, 0u);
    EXPECT_EQ(bytes.size(), sizeof header + header.nSize);
}

TEST_F(RequestTable, SendsOneReplyForADoubleAnswer) {
    PlaytapeAnswer twice;
    twice.answers = 2;
    controls_.Set(4, twice);
    Connection c = MakeConnection();
    Enter(c.server, 4);
    ExpectOneReply(ReadWhilePumping(c), 4);
    EXPECT_EQ(dlg_->RequestCount(), 0u);
    controls_.setAnswer(4, nullptr);
}

TEST_F(RequestTable, LeavesARequestWhoseReplyIsBeingWrittenToItsSender) {
    Connection c = StartBlockedReply(5);
    Ticks(CSnapdeskDlg::kMaxAge + 20);
    EXPECT_EQ(dlg_->RequestCount(), 1u);
    EXPECT_FALSE(ClosedEmpty(c));
    ExpectOneReply(ReadWhilePumping(c), 5);
    EXPECT_EQ(dlg_->RequestCount(), 0u);
    controls_.setAnswer(5, nullptr);
}

// At the dialog's end a reply that is being written is finished by its sender, which closes the
// connection itself.
TEST_F(RequestTable, LeavesAReplyBeingWrittenToItsSenderAtTheEnd) {
    Connection c = StartBlockedReply(6);
    std::vector<uint8_t> bytes;
    std::thread reader([&] {
        WaitUntil([&] { return dlg_->destroying.load(); });
        bytes = testing::ReadToEnd(c.client.Get());
    });
    dlg_->DestroyWindow();
    reader.join();
    ExpectOneReply(bytes, 6);
    EXPECT_EQ(dlg_->RequestCount(), 0u);
    controls_.setAnswer(6, nullptr);
}

TEST_F(RequestTable, EndsARequestWhoseBitmapFailsItsChecks) {
    struct Case {
        int bitCount, padding;
        const wchar_t* reason;
    } cases[] = {{32, 0, L"[biBitCount != 24]"}, {24, 2, L"[biWidth*biHeight*3 != biSizeImage]"}};
    int camera = 10;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bitCount);
        PlaytapeAnswer bad;
        bad.bitCount = k.bitCount;
        bad.rowPadding = k.padding;
        controls_.Set(camera, bad);
        const size_t reasonsBefore = dlg_->Reasons().size();
        Connection c = MakeConnection();
        Enter(c.server, camera);
        ASSERT_TRUE(PumpUntilTrue([&] { return dlg_->Reasons().size() > reasonsBefore; }));
        const std::wstring reason = dlg_->Reasons().back();
        EXPECT_NE(reason.find(k.reason), std::wstring::npos) << reason;
        EXPECT_NE(reason.find(L"[OverviewCam = " + std::to_wstring(camera) + L"]"), std::wstring::npos)
            << reason;
        // The reason is written as the answer is checked; the entry and its connection end after it.
        EXPECT_TRUE(PumpUntilTrue([&] { return dlg_->RequestCount() == 0 && !Open(c); }));
        EXPECT_TRUE(ClosedEmpty(c));
        EXPECT_EQ(dlg_->RequestCount(), 0u);
        controls_.setAnswer(camera, nullptr);
        ++camera;
    }
}

}  // namespace
}  // namespace snapdesk
