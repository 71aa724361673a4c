// Stored-log requests and the delivery of recognition records, across processes: the hand-over daemon
// serves the control, the manager and SDK clients speak the client library over TLS, and the core's
// three remote worker threads run as they do in a started core. The backup log is made by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/remote/tests/RemoteTlsStage.h"
#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/window.h"
#include "suite/ZnServer/zn_client.h"

namespace lanekeeper::remote {
namespace {

namespace ui = platform::ui;

constexpr char kDeliveryPassword[] = "L0g s3cret";
// OLE dates count in days, so times in these tests are shifted by multiples of this fraction.
constexpr double kSecondAsDays = 1.0 / 86400.0;

// The maintenance window's share of log delivery: it hands messages 27137 to 27139 to the remote side
// and counts each kind it handled.
class DeliveryWindow : public ui::CWnd {
  public:
    explicit DeliveryWindow(RemoteClientSide& side) : side_(side) {}

    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message >= kMsgFireLogToClient && message <= kMsgFireRequestOpenGate) {
            side_.OnLogDeliveryMessage(message, wParam, lParam);
            // The window's thread counts while the test's thread reads. Counting after the remote
            // side has returned means that a counted message is fully handled.
            std::lock_guard hold(mutex_);
            // For 27137 wParam names the kind of delivery and is kept in the key. For the other
            // two it carries data, so it is replaced by 0 and their counts run over all clients
            // and lanes.
            ++handled_[{message, message == kMsgFireLogToClient ? wParam : 0}];
            return 0;
        }
        // The rest of the message range, keep-alive timers included, is swallowed, so these tests
        // run without it.
        if (message >= kMsgFireLogToClient && message <= kMsgKillKeepAliveTimer) return 0;
        return CWnd::WindowProc(message, wParam, lParam);
    }
    // An unseen key is inserted with 0, so asking for a message that did not come is fine. This
    // also makes the read a write, which needs the lock.
    int Handled(uint32_t msg, uintptr_t wParam = 0) {
        std::lock_guard hold(mutex_);
        return handled_[{msg, wParam}];
    }

  private:
    RemoteClientSide& side_;
    std::mutex mutex_;
    std::map<std::pair<uint32_t, uintptr_t>, int> handled_;
};

// Stands between the core and the window, so the core can be given its main window before that
// window exists. Until hwnd_ is set, and after it is cleared, posting returns false.
class DeliveryPoster : public CoreMainWindow {
  public:
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        return hwnd_ && ui::PostMessage(hwnd_, msg, wParam, lParam);
    }
    // Atomic, because the callbacks that set and clear it need not run on the thread that posts.
    std::atomic<ui::HWND> hwnd_{nullptr};
};

// A date that does not convert marks the test as failed but still returns a value, because a fatal
// assertion cannot be used in a function with a result.
platform::SystemTime UtcAt(double oleDate) {
    platform::SystemTime t{};
    EXPECT_TRUE(platform::OleDateToSystemTime(oleDate, t));
    return t;
}

double OleOf(const platform::SystemTime& t) {
    double d = 0;
    EXPECT_TRUE(platform::SystemTimeToOleDate(t, d));
    return d;
}

// A record stamped at a UTC time (local time one hour later unless given).
Recognition_Log MakeDeliveryRecord(int id, const platform::SystemTime& utc,
                                   const wchar_t* plate = L"AB1234") {
    Recognition_Log log;
    log.ValidLog = 1;
    log.RecogID = id;
    SetRecordText(log.RecogPlateID, plate);
    log.RecogEventUTCTime = utc;
    // One hour is 1/24 of a day, added to the date as a number so that a change of day or year
    // needs no special case.
    log.RecogEventLocalTime = UtcAt(OleOf(utc) + 1.0 / 24);
    log.RecogCBLocalTime = log.RecogEventLocalTime;
    // Recorder cameras count from 1 and are sent counting from 0, so clients see this one as 0.
    log.RecogCamID = 1;
    log.ExtValid = 1;
    log.LogVersion = kLogVersionCurrent;
    return log;
}

// -1 stands for a message without an id; the records stored here count from 0.
int IdOf(const znwire::Message& m) {
    const znwire::Field* f = m.Find("_IPCField_LogID");
    return f ? f->intValue : -1;
}

// Runs the whole delivery path. Records wait in the backup log or the live ring, the three workers
// pick them up and post messages through poster_, and the window hands these to the remote side,
// which sends to the clients. A client gets its next record after it has acknowledged the last
// one, so the tests steer the flow with Ack.
class LogDeliveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        exeDir_ = folder_.Path();
        tlsstage::AddUser("gatemanager", 15, kDeliveryPassword);
        tlsstage::AddUser("sdkclient", 7, kDeliveryPassword);
        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
        core_->m_bCoreStarted = 1;
        // Store writes to this log, so it has to be open before a test begins.
        ASSERT_EQ(core_->m_pBKRecogLog->OpenBKLogFile(), 1);
        auto side = std::make_unique<RemoteClientSide>(platform::FromUtf8(exeDir_));
        side_ = side.get();
        core_->SetRemoteSide(std::move(side));
        // The window does not exist yet; poster_ refuses messages until the start callback below
        // gives it a handle.
        core_->SetMainDlg(&poster_);

        control_ = std::make_unique<tlsstage::TlsControl>();
        // The log-on hands out picture keys through the general-server dialog.
        dialog_.Start(*side_, true);

        ASSERT_TRUE(ui_.Start(
            *side_, [this] { return std::make_unique<DeliveryWindow>(*side_); },
            [this](ui::CWnd& window) {
                // The window belongs to ui_. This pointer is good from here until the stop
                // callback clears it.
                window_ = static_cast<DeliveryWindow*>(&window);
                poster_.hwnd_ = window.m_hWnd;
                return side_->CreateZNServer(window.m_hWnd);
            },
            [this](ui::CWnd&) {
                poster_.hwnd_ = nullptr;
                window_ = nullptr;
            }));

        // Each worker has its own event. With auto reset one Set is used up by one wait, so a
        // shared event would stop just one of them.
        for (auto& stop : stops_) stop = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
        // The workers start last, when the side, the control and the window they depend on are all
        // up.
        workers_.emplace_back([this] {
            side_->ThFunc2_LMBKLogReqProc(stops_[0]);
            // Set once the function has returned, so a test can wait for the thread's end with a
            // time limit, which join does not offer.
            managerThreadEnded_ = true;
        });
        workers_.emplace_back([this] { side_->ThFunc2_GeneralClientLogReqProc(stops_[1]); });
        workers_.emplace_back([this] { side_->ThFunc2_PostSendLog2LMProc(stops_[2]); });
    }

    void TearDown() override {
        // The workers go first, since they use the side and post to the window. Setting the stop
        // again for a thread that has already ended does no harm, and its join returns at once.
        for (auto& stop : stops_) stop.Set();
        for (auto& worker : workers_) worker.join();
        ui_.Stop();
        dialog_.Stop();
        // poster_ is a member of the fixture and not owned by the core, so it is detached before
        // the core goes.
        core_->SetMainDlg(nullptr);
        core_.reset();
        control_.reset();
    }

    znclient::Client LogOnAs(const std::string& user, const std::string& role) {
        // The function returns a client, so the check cannot be fatal; a failed log-on still
        // yields a client, and later steps fail as well.
        znclient::Client client = control_->Connect();
        EXPECT_EQ(tlsstage::LogOnResult(tlsstage::LogOn(client, user, kDeliveryPassword, role)), kLogOnOk);
        return client;
    }
    znclient::Client Manager() { return LogOnAs("gatemanager", "Manager"); }
    znclient::Client Sdk() { return LogOnAs("sdkclient", "SDK"); }

    // Stores a record in the backup log as the result thread does (its id is its slot).
    void Store(const Recognition_Log& log) {
        BKRecogLogEntry entry{};
        // The fields below are written after the conversion, so they hold the record's values
        // whatever the conversion put there.
        RecognitionLogToBKRecogLog(entry, log);
        entry.ExtValid = log.ExtValid;
        entry.LogVersion = log.LogVersion;
        entry.RecogFKLocalCamID = log.RecogFKLocalCamID;
        entry.nCardCode = static_cast<uint16_t>(log.nCardCode);
        entry.nCardCodeRecog = static_cast<uint16_t>(log.nCardCodeRecog);
        // Zeroes the whole field and copies at most size - 1 bytes, so a terminating zero remains.
        // "C-REG" gives five bytes followed by zeros; a text that is too long is cut.
        auto ansi = [](char* field, size_t size, std::wstring_view text) {
            const std::string bytes = platform::ToUtf8(text);
            std::memset(field, 0, size);
            std::memcpy(field, bytes.data(), std::min(bytes.size(), size - 1));
        };
        ansi(entry.szCardNoInt, sizeof(entry.szCardNoInt), RecordText(log.szCardNoInt));
        ansi(entry.szCardNoIntRecog, sizeof(entry.szCardNoIntRecog), RecordText(log.szCardNoIntRecog));
        ansi(entry.szCardNoReg, sizeof(entry.szCardNoReg), RecordText(log.szCardNoReg));
        entry.nRecogResult = log.nRecogResult;
        ASSERT_EQ(core_->m_pBKRecogLog->WriteBKLog(entry), 1);
    }
    // Stores `count` records one second apart from `first`, ids from the log's next slot.
    void StoreSpan(int firstId, int count, double first) {
        // StoreSpan(3, 2, base + 3 s), for example, stores id 3 at base + 3 s and id 4 at base + 4
        // s. The caller must pass the next free slot as firstId, or ids and slots drift apart.
        for (int i = 0; i < count; ++i)
            Store(MakeDeliveryRecord(firstId + i, UtcAt(first + i * kSecondAsDays)));
    }

    // An end of 0 asks for an open-ended span, which goes on with records that are stored later.
    static void Request(znclient::Client& client, double start, double end, int startMs = 0, int endMs = 0) {
        client.SetDate("_IPCField_ReqRecogLog_Start_DateTime", start);
        client.SetInt("_IPCField_ReqRecogLog_Start_MilliSec", startMs);
        client.SetDate("_IPCField_ReqRecogLog_End_DateTime", end);
        client.SetInt("_IPCField_ReqRecogLog_End_MilliSec", endMs);
        ASSERT_EQ(client.Call("_IPCEventName_ReqRecogLog"), znclient::Status::Ok);
    }
    static void Ack(znclient::Client& client) {
        ASSERT_EQ(client.Call("_IPCEventName_ACK"), znclient::Status::Ok);
    }
    // Matches the stored, live and gate-open events by a part of their name.
    // "_IPCEventName_LaneRecogCamera" has no "RecogLog" in it and is passed over, like the mode
    // announcements.
    static bool IsDelivery(const std::string& name) {
        return name.find("RecogLog") != std::string::npos || name.find("OpenGate") != std::string::npos;
    }
    // The next record event (other events are passed over), checked for its name.
    static int Next(znclient::Client& client, const std::string& name) {
        // Does not acknowledge, so the caller decides when the next record may come. A wrong event
        // name is reported but its id is still returned; when nothing arrives the result is -1.
        znwire::Message m;
        while (client.NextEvent(m) == znclient::Status::Ok) {
            if (!IsDelivery(m.name)) continue;
            EXPECT_EQ(m.name, name);
            return IdOf(m);
        }
        ADD_FAILURE() << "no record arrived";
        return -1;
    }
    // After a round trip through the dialog's thread, what the client holds beside that answer.
    static std::vector<std::string> Drain(znclient::Client& client) {
        // The answer comes from the same thread that sends the records, so what that thread sent
        // earlier has arrived by then. The records read here are used up: their names are
        // returned, their ids are lost.
        client.SetInt("_IPCField_NeedAck", 1);
        EXPECT_EQ(client.Call("_IPCEventName_RoundTrip"), znclient::Status::Ok);
        znwire::Message m;
        EXPECT_EQ(client.WaitEvent("_IPCEventName_ACK", m), znclient::Status::Ok);
        std::vector<std::string> names;
        // A wait of 0 takes what is already there and does not hold the test up for more.
        while (client.NextEvent(m, 0) == znclient::Status::Ok)
            if (IsDelivery(m.name)) names.push_back(m.name);
        return names;
    }
    // Lets the sender thread offer at least `passes` more manager records to the dialog.
    void LetSenderPass(int passes = 3) {
        // Counts from the present total, so passes made before the call do not help. Stored and
        // live offers are added up, because either kind shows that the sender has tried again.
        const int seen = window_->Handled(kMsgFireLogToClient, kFireBKLogToLM) +
                         window_->Handled(kMsgFireLogToClient, kFireBufferLogToLM);
        ASSERT_TRUE(platform::testing::WaitUntil([&] {
            return window_->Handled(kMsgFireLogToClient, kFireBKLogToLM) +
                       window_->Handled(kMsgFireLogToClient, kFireBufferLogToLM) >=
                   seen + passes;
        }));
    }
    platform::SystemTime NowUtc() { return platform::ClockNowUtc(); }
    // Now in whole seconds: request times lose their milliseconds to the separate field.
    double WholeSecondsNow() {
        platform::SystemTime t = NowUtc();
        t.wMilliseconds = 0;
        return OleOf(t);
    }

    // Declared first and so destroyed last, after the members that were given its path.
    tlsstage::ExeFolder folder_;
    std::string exeDir_;
    std::unique_ptr<CVCoreProc> core_;
    RemoteClientSide* side_ = nullptr;
    DeliveryPoster poster_;
    DeliveryWindow* window_ = nullptr;
    std::unique_ptr<tlsstage::TlsControl> control_;
    tlsstage::GeneralSvrDialog dialog_;
    tlsstage::ControlWindowThread ui_;
    platform::NamedEvent stops_[3];
    std::vector<std::thread> workers_;
    std::atomic<bool> managerThreadEnded_{false};
};

TEST_F(LogDeliveryTest, ManagerGetsStoredRecordsOnePerAckThenLiveOnes) {
    // One hour back is far beyond the 10 s limit for live records, so these go out as stored ones.
    const double base = WholeSecondsNow() - 3600 * kSecondAsDays;
    StoreSpan(0, 5, base);
    znclient::Client manager = Manager();

    // Linked and acknowledging but without a request: nothing flows, whatever waits in the rings.
    core_->m_LiveLogBuf.PushLog(MakeDeliveryRecord(90, NowUtc()));
    core_->m_StoredLogBuf.PushLog(MakeDeliveryRecord(91, NowUtc()));
    Ack(manager);
    EXPECT_TRUE(Drain(manager).empty());
    // The second round trip catches a record that was still on its way during the first.
    EXPECT_TRUE(Drain(manager).empty());
    // Both rings are emptied before the request; otherwise records 90 and 91 would be mixed into
    // the ids expected below.
    core_->m_StoredLogBuf.Clear();
    core_->m_LiveLogBuf.Clear();
    EXPECT_EQ(window_->Handled(kMsgFireLogToClient, kFireBKLogToLM), 0);
    EXPECT_EQ(window_->Handled(kMsgFireLogToClient, kFireBufferLogToLM), 0);

    // The start lies one second before the first record, because a record exactly at the start
    // would be left out.
    Request(manager, base - kSecondAsDays, 0);
    for (int id = 0; id < 5; ++id) {
        EXPECT_EQ(Next(manager, "_IPCEventName_BackupRecogLog"), id);
        if (id == 1) {
            // Record 1 is still unacknowledged here. Without waiting for further offers, an empty
            // result could just mean that the sender had not tried yet.
            LetSenderPass();
            EXPECT_TRUE(Drain(manager).empty()) << "a record moved while its predecessor was unacknowledged";
        }
        Ack(manager);
    }
    // The flag turns 1 when the stored span has been gone through, and live records are let
    // through after that.
    ASSERT_TRUE(platform::testing::WaitUntil(
        [&] { return side_->m_DispatchRemoteLogCtrl.GetLogRequestFlag() == 1; }));

    // Live records follow; one 10 s old goes as a stored record, at 9.999 s still live.
    platform::FakeClock clock(NowUtc());
    platform::ScopedClock installed(clock);
    struct AgeCase {
        int id;
        uint32_t ageMs;
        const char* event;
    } cases[] = {{10, 0, "_IPCEventName_LiveRecogLog"},
                 {11, 9999, "_IPCEventName_LiveRecogLog"},
                 {12, 10000, "_IPCEventName_BackupRecogLog"}};
    for (const AgeCase& c : cases) {
        SCOPED_TRACE(c.id);
        platform::FileTime now = 0;
        ASSERT_TRUE(platform::SystemTimeToFileTime(clock.NowUtc(), now));
        platform::SystemTime stamped{};
        // File times count in units of 100 ns, 10000 to the millisecond, so 9999 ms is taken off
        // as 99,990,000 units.
        ASSERT_TRUE(platform::FileTimeToSystemTime(now - uint64_t{c.ageMs} * 10000, stamped));
        core_->m_LiveLogBuf.PushLog(MakeDeliveryRecord(c.id, stamped));
        EXPECT_EQ(Next(manager, c.event), c.id);
        Ack(manager);
    }
}

TEST_F(LogDeliveryTest, SpanWithEndDropsLiveRecordsAfterItAndStopAbandonsALongSpan) {
    const double base = WholeSecondsNow() - 7200 * kSecondAsDays;
    StoreSpan(0, 3, base);
    znclient::Client manager = Manager();
    // The span ends at base + 60 s, which decides the fate of the two live records below.
    Request(manager, base - kSecondAsDays, base + 60 * kSecondAsDays);
    for (int id = 0; id < 3; ++id) {
        EXPECT_EQ(Next(manager, "_IPCEventName_BackupRecogLog"), id);
        Ack(manager);
    }
    ASSERT_TRUE(platform::testing::WaitUntil(
        [&] { return side_->m_DispatchRemoteLogCtrl.GetLogRequestFlag() == 1; }));
    core_->m_LiveLogBuf.PushLog(MakeDeliveryRecord(20, UtcAt(base + 120 * kSecondAsDays)));  // after the end
    core_->m_LiveLogBuf.PushLog(MakeDeliveryRecord(21, UtcAt(base + 30 * kSecondAsDays)));
    // Record 20 at 120 s lies beyond the end and is dropped; 21 at 30 s lies within. It comes from
    // the live ring but is about two hours old, so it goes as a stored record.
    EXPECT_EQ(Next(manager, "_IPCEventName_BackupRecogLog"), 21);
    Ack(manager);

    // A long span: the stop takes effect within five batches and leaves the request incomplete.
    StoreSpan(3, 3000, base + 10 * kSecondAsDays);
    // Starting at base + 5 s leaves out ids 0 to 2, which end at base + 2 s, so the first record
    // has to be 3.
    Request(manager, base + 5 * kSecondAsDays, 0);
    EXPECT_EQ(Next(manager, "_IPCEventName_BackupRecogLog"), 3);
    ASSERT_EQ(manager.Call("_IPCEventName_StopRecogLogReq"), znclient::Status::Ok);
    int received = 1 + static_cast<int>(Drain(manager).size());
    // The condition does work of its own: each try takes what has arrived and acknowledges it, so
    // the records left in the ring can flow out. It holds when the stop has been taken back and
    // the ring is empty.
    ASSERT_TRUE(platform::testing::WaitUntil([&] {
        znwire::Message m;
        while (manager.NextEvent(m, 0) == znclient::Status::Ok)
            if (m.name == "_IPCEventName_BackupRecogLog") ++received;
        Ack(manager);
        return side_->m_LMLogReqStop.Get() == 0 && core_->m_StoredLogBuf.GetCount() == 0;
    }));
    EXPECT_LT(received, 3000);
    // Staying 0 is what sets an abandoned request apart from one that was completed.
    EXPECT_EQ(side_->m_DispatchRemoteLogCtrl.GetLogRequestFlag(), 0);
    // A record already in flight may still arrive; after it nothing flows, live records included.
    core_->m_LiveLogBuf.PushLog(MakeDeliveryRecord(4000, NowUtc()));
    for (const std::string& name : Drain(manager)) EXPECT_EQ(name, "_IPCEventName_BackupRecogLog");
    // Acknowledges a record that may have come last, so that the silence below is not merely owed
    // to a missing acknowledgement.
    Ack(manager);
    EXPECT_TRUE(Drain(manager).empty());

    // A start date that does not convert drops the request: the flow stays shut.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          1e12};
    for (double date : bad) {
        Request(manager, date, 0);
        // The round trip makes sure that the request has been handled before the flag is read.
        Drain(manager);
        EXPECT_EQ(side_->m_LMLogReqActive.Get(), 0);
    }
    core_->m_LiveLogBuf.PushLog(MakeDeliveryRecord(4001, NowUtc()));
    EXPECT_TRUE(Drain(manager).empty());
}

// The core's stop resets itself when a wait sees it: seen by the wait of a full stored-log ring (the
// manager withholds its acknowledgement), it still ends the manager's thread.
TEST_F(LogDeliveryTest, StopSeenWhileTheManagersThreadWaitsForRoomEndsIt) {
    const double base = WholeSecondsNow() - 3600 * kSecondAsDays;
    // More records than the ring takes, so the thread still has some to put in when it runs out of
    // room.
    StoreSpan(0, 300, base);
    znclient::Client manager = Manager();
    Request(manager, base - kSecondAsDays, 0);
    EXPECT_EQ(Next(manager, "_IPCEventName_BackupRecogLog"), 0);
    // Record 0 has been sent but not acknowledged, so the ring fills up and the thread has to wait
    // for room.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return core_->m_StoredLogBuf.GetCount() >= 251; }));
    stops_[0].Set();
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return managerThreadEnded_.load(); }));
}

TEST_F(LogDeliveryTest, SdkClientsAreServedIndependentlyAndSkipAnEmptiedSlot) {
    const double base = WholeSecondsNow() - 600 * kSecondAsDays;
    StoreSpan(0, 2, base);
    Recognition_Log emptied = MakeDeliveryRecord(2, UtcAt(base + 2 * kSecondAsDays));
    // The emptied record still takes up slot 2, so the next ones keep ids 3 and 4.
    emptied.ValidLog = 0;
    Store(emptied);
    StoreSpan(3, 2, base + 3 * kSecondAsDays);

    znclient::Client a = Sdk();
    znclient::Client b = Sdk();
    Request(a, base - kSecondAsDays, 0);  // open-ended
    // A record stamped exactly at either end of a span is left out: ids 1 .. 3.
    Request(b, base, base + 4 * kSecondAsDays);
    EXPECT_EQ(Next(a, "_IPCEventName_BackupRecogLog"), 0);
    EXPECT_EQ(Next(b, "_IPCEventName_BackupRecogLog"), 1);
    // The count covers both clients. Neither has acknowledged, so these offers must have been
    // turned down apart from the first record of each.
    ASSERT_TRUE(
        platform::testing::WaitUntil([&] { return window_->Handled(kMsgFireBKLogToSDKClient) >= 6; }));
    EXPECT_TRUE(Drain(a).empty()) << "a record went without the acknowledgement of the previous one";
    // Client a goes on while b still withholds its acknowledgement, so neither holds up the other;
    // id 2 is skipped.
    for (int id : {1, 3, 4}) {
        Ack(a);
        EXPECT_EQ(Next(a, "_IPCEventName_BackupRecogLog"), id);
    }
    Ack(b);
    EXPECT_EQ(Next(b, "_IPCEventName_BackupRecogLog"), 3);
    Ack(b);
    // The open-ended request follows a record stored later; the ended one does not.
    Ack(a);
    // Record 5 lies one second after the end of b's span and within a's open one.
    StoreSpan(5, 1, base + 5 * kSecondAsDays);
    EXPECT_EQ(Next(a, "_IPCEventName_BackupRecogLog"), 5);
    // b has acknowledged its last record, so nothing but the end of its span keeps record 5 back.
    EXPECT_TRUE(Drain(b).empty());

    // The manager skips the emptied slot too.
    znclient::Client manager = Manager();
    Request(manager, base - kSecondAsDays, 0);
    for (int id : {0, 1, 3, 4, 5}) {
        EXPECT_EQ(Next(manager, "_IPCEventName_BackupRecogLog"), id);
        Ack(manager);
    }
    ASSERT_TRUE(platform::testing::WaitUntil(
        [&] { return side_->m_DispatchRemoteLogCtrl.GetLogRequestFlag() == 1; }));
    EXPECT_TRUE(Drain(manager).empty());
}

// Changes the time zone of the whole process and puts the old one back at the end of the scope,
// also when an assertion leaves the test early.
class TimeZoneGuard {
  public:
    explicit TimeZoneGuard(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied, because the text that getenv points to may change with the next setenv.
        if (old) old_ = old;
        Set(zone);
    }
    ~TimeZoneGuard() {
        // A variable that was not set has to be removed again, which is not the same as setting it
        // to an empty text.
        if (had_)
            Set(old_.c_str());
        else {
            unsetenv("TZ");
            tzset();
        }
    }
    static void Set(const char* zone) {
        setenv("TZ", zone, 1);
        // The C library takes over a changed TZ for its local time when tzset is called.
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

TEST_F(LogDeliveryTest, RecordFieldsInOrderWithTheirValues) {
    // In this notation the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs from
    // the last Sunday of March to the last Sunday of October, so January is outside it and July
    // inside.
    TimeZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Noon UTC of 4 January and of 3 July 2026, each case an hour later than the one before.
    const int64_t winterNoon = 20457LL * 86400 + 12 * 3600, summerNoon = 20637LL * 86400 + 12 * 3600;

    struct FieldCase {
        const wchar_t* plate;
        // The digits become the version text, 4999 giving 4.9.9.9. Both 10000 and 0 are expected
        // as 4.0.0.0.
        int version;
        // altMsgId goes into nRecogResult and, if not 0, is sent in place of msgId: 7 with 21
        // gives 21, 3 with 0 gives 3.
        int msgId, altMsgId;
        bool summer;
        const char* versionText;
        int msgSent;
        int inDst;
    } cases[] = {
        {L"", 10000, 7, 21, false, "4.0.0.0", 21, 0},
        {L"Q", 4999, 3, 0, false, "4.9.9.9", 3, 0},
        {L"ABC1234", 4000, 7, 0, true, "4.0.0.0", 7, 1},
        {L"XY9", 0, 3, 0, true, "4.0.0.0", 3, 1},
    };
    auto utcOf = [&](int i) {
        return platform::UnixToSystemTime((cases[i].summer ? summerNoon : winterNoon) + i * 3600);
    };
    for (int i = 0; i < 4; ++i) {
        const FieldCase& c = cases[i];
        Recognition_Log log = MakeDeliveryRecord(i, platform::UnixToSystemTime(0), c.plate);
        // The 250 ms are sent in a field of their own, which is why the date is compared below
        // with utcOf, which has none.
        log.RecogEventUTCTime =
            platform::UnixToSystemTime((c.summer ? summerNoon : winterNoon) + i * 3600, 250);
        // Local time is two hours ahead of UTC in summer and one in winter, to agree with the zone
        // set above.
        log.RecogEventLocalTime = platform::UnixToSystemTime((c.summer ? summerNoon : winterNoon) + i * 3600 +
                                                             (c.summer ? 7200 : 3600));
        SetRecordText(log.MatchPlateID, L"REG1");
        // Left, top, right and bottom. The zone text is made of width and height with five digits
        // each: 130 - 10 = 120 and 50 - 20 = 30 give 00120-00030.
        log.PlateIDZone[0] = 10;
        log.PlateIDZone[1] = 20;
        log.PlateIDZone[2] = 130;
        log.PlateIDZone[3] = 50;
        const int rates[] = {98, 100, 7, 55, 60, 70, 80};
        for (int r = 0; r < 7; ++r) log.PlateIDRecogRate[r] = rates[r];
        log.MessageID = c.msgId;
        log.nRecogResult = c.altMsgId;
        log.LaneID = 3;
        log.RecogCamID = 1;
        log.RecogFKLocalCamID = 2;
        log.LogVersion = c.version;
        log.ExportRS232 = 1;
        log.nCardCode = 77;
        log.nCardCodeRecog = 78;
        SetRecordText(log.szCardNoReg, L"C-REG");
        SetRecordText(log.szCardNoInt, L"C-INT");
        SetRecordText(log.szCardNoIntRecog, L"C-RECOG");
        Store(log);
    }

    znclient::Client client = Sdk();
    // One day before the first record, and open-ended, so that the record stored at the end of the
    // test still falls under this request.
    Request(client, OleOf(utcOf(0)) - 1, 0);
    for (int i = 0; i < 4; ++i) {
        const FieldCase& c = cases[i];
        SCOPED_TRACE(i);
        znwire::Message m;
        ASSERT_EQ(client.WaitEvent("_IPCEventName_BackupRecogLog", m), znclient::Status::Ok);
        const std::string plate = platform::ToUtf8(c.plate);
        std::vector<std::string> names = {"_IPCField_LogID",
                                          "_IPCField_PlateNo_Recognition",
                                          "_IPCField_PlateNo_Register",
                                          "PlateIDZone",
                                          "_IPCField_PlatePosLeft",
                                          "_IPCField_PlatePosTop",
                                          "_IPCField_PlatePosRight",
                                          "_IPCField_PlatePosBottom",
                                          "PlateIDRecogRate"};
        // One rate field for each character of the plate: none for the empty plate, seven for
        // ABC1234.
        for (size_t ch = 0; ch < plate.size(); ++ch)
            names.push_back("_IPCField_RecogRate_Char" + std::to_string(ch));
        for (const char* n :
             {"_IPCField_MsgID", "_IPCField_LaneID", "_IPCField_CamID", "_IPCField_UTCTime",
              "_IPCField_MilliSec", "_IPCField_LocalTime", "_IPCField_InDst", "_IPCField_RecogLocalCamNo",
              "_IPCField_PlateNo_Old", "_IPCField_Operator", "_IPCField_CardNo", "_IPCField_CardNoIntCode",
              "_IPCField_CardCode", "_IPCField_CardNoIntCode_Recog", "_IPCField_CardCode_Recog",
              "_IPCField_ExportRS232", "_IPCField_Version", "_IPCField_NeedAck"})
            names.push_back(n);
        std::vector<std::string> got;
        for (const auto& f : m.fields) got.push_back(f.name);
        // Compares the whole list, so a field that is missing, added or out of place fails the
        // test.
        EXPECT_EQ(got, names);
        EXPECT_EQ(m.Find("_IPCField_LogID")->intValue, i);
        EXPECT_EQ(m.Find("_IPCField_PlateNo_Recognition")->text, plate);
        EXPECT_EQ(m.Find("_IPCField_PlateNo_Register")->text, "REG1");
        EXPECT_EQ(m.Find("PlateIDZone")->text, "00120-00030");
        EXPECT_EQ(m.Find("_IPCField_PlatePosBottom")->intValue, 50);
        const std::string rates = "098100007055060070080";
        // Three digits for each character: Q gives 098 and XY9 gives 098100007, while an empty
        // plate gives a plain 0.
        EXPECT_EQ(m.Find("PlateIDRecogRate")->text, plate.empty() ? "0" : rates.substr(0, plate.size() * 3));
        if (!plate.empty()) {
            EXPECT_EQ(m.Find("_IPCField_RecogRate_Char0")->intValue, 98);
        }
        EXPECT_EQ(m.Find("_IPCField_MsgID")->intValue, c.msgSent);
        EXPECT_EQ(m.Find("_IPCField_LaneID")->intValue, 3);
        EXPECT_EQ(m.Find("_IPCField_CamID")->intValue, 0);
        EXPECT_DOUBLE_EQ(m.Find("_IPCField_UTCTime")->dateValue, OleOf(utcOf(i)));
        EXPECT_EQ(m.Find("_IPCField_MilliSec")->intValue, 250);
        EXPECT_EQ(m.Find("_IPCField_InDst")->intValue, c.inDst);
        EXPECT_EQ(m.Find("_IPCField_RecogLocalCamNo")->intValue, 2);
        EXPECT_EQ(m.Find("_IPCField_CardNo")->text, "C-REG");
        EXPECT_EQ(m.Find("_IPCField_CardNoIntCode")->text, "C-INT");
        EXPECT_EQ(m.Find("_IPCField_CardCode")->intValue, 77);
        EXPECT_EQ(m.Find("_IPCField_CardNoIntCode_Recog")->text, "C-RECOG");
        EXPECT_EQ(m.Find("_IPCField_CardCode_Recog")->intValue, 78);
        EXPECT_EQ(m.Find("_IPCField_ExportRS232")->intValue, 0)
            << "the backup log keeps no serial-export mark";
        EXPECT_EQ(m.Find("_IPCField_Version")->text, c.versionText);
        EXPECT_EQ(m.Find("_IPCField_NeedAck")->intValue, 1);
        Ack(client);
    }

    // Under UTC the summer record carries no daylight saving.
    TimeZoneGuard::Set("UTC0");
    // A day after the summer noon, so it is later than the four cases.
    const platform::SystemTime later = platform::UnixToSystemTime(summerNoon + 86400);
    Recognition_Log utcLog = MakeDeliveryRecord(4, later);
    utcLog.RecogEventLocalTime = later;
    Store(utcLog);
    znwire::Message m;
    ASSERT_EQ(client.WaitEvent("_IPCEventName_BackupRecogLog", m), znclient::Status::Ok);
    EXPECT_EQ(IdOf(m), 4);
    EXPECT_EQ(m.Find("_IPCField_InDst")->intValue, 0);
}

TEST_F(LogDeliveryTest, ParkingLaneGateOpenAndAuthModeGoToTheManagerOnly) {
    // Access lane 2, camera slot 0 is engine lane 7, a parking lane since `parkingStart`.
    const double parkingStart = OleOf(NowUtc()) - 60 * kSecondAsDays;
    {
        // The lane tables are shared with the core's threads, so both entries are made under one
        // hold of their lock.
        platform::ScopedLock<platform::CriticalSection> hold(core_->m_csLaneCfg);
        tagFKLaneCamMapp2EngineLaneInfo row;
        row.EngineLane = 7;
        row.FKLane = 2;
        row.LocalCam = 0;
        row.ParkingId = 1;
        row.ParkingTime = {parkingStart, 0};
        // The key is the access lane times 1000 plus the camera slot, here 2000. The second table
        // holds the way back from engine lane 7, and the two must agree.
        core_->m_FKLaneCamMapp2EngineLane[2 * 1000 + 0] = row;
        tagEngineLaneMapp2FKLane eng;
        eng.FKLane = 2;
        eng.LocalCam = 0;
        core_->m_EngineLaneMapp2FKLane.set(7, eng);
    }
    auto parked = [&](int id, double at) {
        Recognition_Log log = MakeDeliveryRecord(id, UtcAt(at));
        log.LaneID = 2;
        log.RecogFKLocalCamID = 0;
        return log;
    };
    Store(parked(0, parkingStart - 30 * kSecondAsDays));  // before the parking start: dropped
    Store(parked(1, parkingStart + 5 * kSecondAsDays));

    znclient::Client manager = Manager();
    znclient::Client sdk = Sdk();
    // Starts an hour before the parking start, so record 0 lies within the span and is held back
    // by the parking start alone.
    Request(manager, parkingStart - 3600 * kSecondAsDays, 0);
    EXPECT_EQ(Next(manager, "_IPCEventName_BackupRecogLog"), 1);
    Ack(manager);
    ASSERT_TRUE(platform::testing::WaitUntil(
        [&] { return side_->m_DispatchRemoteLogCtrl.GetLogRequestFlag() == 1; }));

    // A gate-open request goes to the manager without asking for an acknowledgement, once pending.
    ParkingLogCtrl::Host host;
    // The host answers for the connected manager and for the engine lane, so that the request can
    // be made without a real gate.
    host.isManagerConnected = [] { return 1; };
    host.engineLaneOf = [](int, int) { return 7; };
    core_->m_ParkingLogCtrl.SetHost(host);
    Recognition_Log gate = parked(30, OleOf(NowUtc()));
    gate.MessageID = 5;
    ASSERT_TRUE(core_->m_ParkingLogCtrl.SendRequestToDoorward(gate, nullptr, &poster_));
    znwire::Message m;
    ASSERT_EQ(manager.WaitEvent("_IPCEventName_RequestOpenGate", m), znclient::Status::Ok);
    EXPECT_EQ(m.Find("_IPCField_MsgID")->intValue, 5);
    EXPECT_EQ(m.Find("_IPCField_LaneID")->intValue, 2);
    EXPECT_EQ(m.Find("_IPCField_NeedAck")->intValue, 0);
    // The request is known by this number, and a message sent for it has to name the same one.
    const int serial = m.Find("_IPCField_LogID")->intValue;
    // Not pending under another number: nothing goes.
    ui::PostMessage(poster_.hwnd_, kMsgFireRequestOpenGate, 2, serial + 1);

    // 27137 with wParam 3 announces lane 5 mode 2.
    ui::PostMessage(poster_.hwnd_, kMsgFireLogToClient, kFireAuthModeChanged, 2 * 65536 + 5);
    do {  // the log-ons announced every lane's mode first
        ASSERT_EQ(manager.WaitEvent("_IPCEventName_LPRAuthMode", m), znclient::Status::Ok);
    } while (m.Find("_IPCField_AuthMode")->intValue != 2);
    EXPECT_EQ(m.Find("_IPCField_LaneID")->intValue, 5);
    EXPECT_EQ(m.Find("_IPCField_AuthMode")->intValue, 2);
    EXPECT_EQ(m.Find("_IPCField_NeedAck")->intValue, 0);
    EXPECT_TRUE(Drain(manager).empty());
    EXPECT_TRUE(Drain(sdk).empty());

    // A live record before the parking start is dropped, the next one goes.
    core_->m_LiveLogBuf.PushLog(parked(40, parkingStart - kSecondAsDays));
    core_->m_LiveLogBuf.PushLog(parked(41, parkingStart + kSecondAsDays));
    // Record 41 is about a minute old, past the 10 s limit, so it goes as a stored record although
    // it came through the live ring.
    EXPECT_EQ(Next(manager, "_IPCEventName_BackupRecogLog"), 41);
}

}  // namespace
}  // namespace lanekeeper::remote
