// The result thread's passes on the test's own thread, with the platform's fake clock: unique event
// times, the decisions of the four authentication modes, the plate-and-card pairing and time-out,
// and post-processing into the backup log (ids stay unique when the log refuses a record).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/imaging/bitmap.h"
#include "platform/imaging/jpeg.h"
#include "platform/testing/wait_until.h"

namespace lanekeeper::testing {
namespace {

constexpr int kPicW = 64, kPicH = 32;

// The access-control manager connected with its log request on, so that every finished record also
// lands in the live log buffer, where the test reads it back with its recognition id.
class ResultLogManager : public CoreRemoteSide {
  public:
    int IsLMConnected() override { return 1; }
};

// Keeps the records the core hands to the viewer (event times already made unique); `onShow` looks at
// the core as the viewer gets each record.
class LiveLogWindow : public RecordingWindow {
  public:
    void SendLiveLog(const Recognition_Log& log) override {
        if (onShow) onShow(log);
        std::lock_guard<std::mutex> hold(mutex_);
        logs_.push_back(log);
    }
    std::function<void(const Recognition_Log&)> onShow;
    std::vector<Recognition_Log> Logs() {
        std::lock_guard<std::mutex> hold(mutex_);
        return logs_;
    }

  private:
    std::mutex mutex_;
    std::vector<Recognition_Log> logs_;
};

platform::SystemTime ResultUtc(int y, int mo, int d, int h, int mi, int s, int ms) {
    platform::SystemTime t{};
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(s);
    t.wMilliseconds = static_cast<uint16_t>(ms);
    t.wDayOfWeek = static_cast<uint16_t>(platform::DayOfWeek(y, mo, d));
    return t;
}

class ResultThreadTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        clock_ = std::make_unique<platform::FakeClock>(ResultUtc(2024, 5, 1, 10, 0, 0, 0));
        useClock_ = std::make_unique<platform::ScopedClock>(*clock_);
        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
        core_->m_RegInfoAccess.ResetFreeRegIDList();
        core_->SetRemoteSide(std::make_unique<ResultLogManager>());
        core_->m_LMLogRequest.bActive = 1;
        core_->SetMainDlg(&window_);
        picture_.assign(kPicW * kPicH * 2, 0x80);
    }
    void TearDown() override {
        core_.reset();
        useClock_.reset();
        CoreFixture::TearDown();
    }

    void Register(const wchar_t* plate, const wchar_t* card = L"") {
        tagRegistered_Info_inner info;
        info.RegPlateID = plate;
        info.EnDeactivationTime = 0;
        for (int& schedule : info.ScheduleID_OPGate) schedule = 255;
        info.CardNo = card;
        info.CardNoIntCode = card;
        info.CardCode = 34;
        core_->m_RegInfoAccess.AddRegPlate(info);
    }
    // The lane's authentication mode at every hour of every day type.
    void SetMode(int lane, int mode) {
        for (auto& day : core_->m_AuthSchedule[lane])
            for (uint8_t& b : day) b = static_cast<uint8_t>(mode << 4 | mode);
    }
    // A result (event 0) or card read (event 1) of lane 0 queued as the result callback queues it; the
    // callback times are the clock's now.
    void Push(const wchar_t* plate, int eventType = 0, const wchar_t* card = L"",
              platform::SystemTime utc = platform::SystemTime{}, int lane = 0) {
        if (utc.wYear == 0) utc = clock_->NowUtc();
        E_RecogCallback_Data d;
        InitRecogCBData(&d);
        d.nLaneID = lane;
        d.nCamIndex = 0;
        SetRecordText(d.szPlate, plate);
        d.nPlateLen = static_cast<int32_t>(wcslen(plate));
        d.stEventUTCTime = utc;
        ASSERT_TRUE(platform::UtcToLocal(utc, d.stEventLocalTime));
        d.stCBUTCTime = clock_->NowUtc();
        d.stCBLocalTime = clock_->NowLocal();
        d.nImageWidth = kPicW;
        d.nImageHeight = kPicH;
        d.nEventType = eventType;
        SetRecordText(d.szCardNoIntRecog, card);
        d.nCardCodeRecog = 34;
        ASSERT_EQ(core_->m_pRecogCBDataList->PushCBDataToList(d, picture_.data(), int(picture_.size())), 0);
    }
    // Passes until the list is empty, and one more (the time-outs run at the end of a pass).
    void Drain() {
        for (int guard = 0; guard < 100 && core_->m_pRecogCBDataList->GetQueuedCount() > 0; ++guard)
            core_->ProcRecogResultPass(state_);
        core_->ProcRecogResultPass(state_);
    }
    // Finished records, oldest first, as the manager's log buffer received them.
    std::vector<Recognition_Log> Finished() {
        std::vector<Recognition_Log> out;
        Recognition_Log log;
        while (core_->m_LiveLogBuf.PopLog(log) == 0) out.push_back(log);
        return out;
    }
    static size_t FilesIn(const std::wstring& folder) {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(platform::NativePath(folder), ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    std::unique_ptr<platform::FakeClock> clock_;
    std::unique_ptr<platform::ScopedClock> useClock_;
    LiveLogWindow window_;
    std::unique_ptr<CVCoreProc> core_;
    CVCoreProc::RecogResultPassState state_;
    std::vector<uint8_t> picture_;
};

TEST_F(ResultThreadTest, EqualEventTimesBecomeOneMillisecondApart) {
    state_ = core_->BeginRecogResultProcessing();
    const platform::SystemTime t = ResultUtc(2024, 5, 1, 9, 30, 0, 250);
    Push(L"ABC123", 0, L"", t);
    Push(L"ABC124", 0, L"", t);
    Drain();
    const auto logs = window_.Logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].RecogEventUTCTime, t);
    EXPECT_EQ(logs[1].RecogEventUTCTime, ResultUtc(2024, 5, 1, 9, 30, 0, 251));
    platform::SystemTime local{};
    ASSERT_TRUE(platform::UtcToLocal(logs[1].RecogEventUTCTime, local));
    EXPECT_EQ(logs[1].RecogEventLocalTime, local) << "the local time follows";

    // The last millisecond of a year, taken: the record moves into the next day, month and year.
    Recognition_Log first, second;
    first.RecogEventUTCTime = second.RecogEventUTCTime = ResultUtc(2024, 12, 31, 23, 59, 59, 999);
    core_->AdjustLogEventTime(first);
    core_->AdjustLogEventTime(second);
    EXPECT_EQ(first.RecogEventUTCTime, ResultUtc(2024, 12, 31, 23, 59, 59, 999));
    EXPECT_EQ(second.RecogEventUTCTime, ResultUtc(2025, 1, 1, 0, 0, 0, 0));
}

TEST_F(ResultThreadTest, ModesDropTheEventsTheyDoNotTake) {
    Register(L"ABC123", L"77");
    struct Case {
        int mode;
        int eventType;
        size_t finished;
    } cases[] = {{0, 0, 1}, {0, 1, 0}, {3, 1, 1}, {3, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " event " + std::to_string(c.eventType));
        SetMode(0, c.mode);
        Push(L"ABC123", c.eventType, L"77");
        Drain();
        EXPECT_EQ(Finished().size(), c.finished);
    }
}

TEST_F(ResultThreadTest, PlateOrCardModeDropsARepeatWithinTheFilterTime) {
    Register(L"ABC123");
    SetMode(0, 1);
    state_ = core_->BeginRecogResultProcessing();
    ASSERT_EQ(state_.nFilterSecsForOrMode, 5);
    Push(L"ABC123");
    Drain();
    clock_->Advance(3000);
    Push(L"ABC123");
    Drain();
    clock_->Advance(3000);
    Push(L"ABC123");
    Drain();
    const auto logs = Finished();
    ASSERT_EQ(logs.size(), 2u) << "the repeat 3 s later is dropped, the one 6 s later is kept";
    EXPECT_EQ(logs[0].MessageID, 1);
    EXPECT_EQ(logs[1].MessageID, 1);
}

// The filter time's boundary: a repeat at the filter time itself is dropped, half a second later it is
// a new vehicle (elapsed times are whole seconds, rounded).
TEST_F(ResultThreadTest, PlateOrCardRepeatExactlyAtTheFilterTimeIsDropped) {
    Register(L"ABC123");
    SetMode(0, 1);
    const struct Case {
        uint32_t afterMs;
        size_t kept;
    } cases[] = {{5000, 0}, {5499, 0}, {5500, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afterMs);
        core_->m_paLastOpenGateLog[0].reset();
        state_ = core_->BeginRecogResultProcessing();
        ASSERT_EQ(state_.nFilterSecsForOrMode, 5);
        Push(L"ABC123");
        Drain();
        ASSERT_EQ(Finished().size(), 1u);
        clock_->Advance(c.afterMs);
        Push(L"ABC123");
        Drain();
        EXPECT_EQ(Finished().size(), c.kept);
    }
}

TEST_F(ResultThreadTest, PlateAndCardModePairsWaitsAndTimesOut) {
    Register(L"ABC123", L"77");
    Register(L"XYZ999", L"55");
    SetMode(0, 2);
    state_ = core_->BeginRecogResultProcessing();

    // The right card within the time: one record with the card's number and the gate decision.
    Push(L"ABC123");
    Drain();
    EXPECT_TRUE(Finished().empty()) << "the plate waits for its card";
    clock_->Advance(2000);
    Push(L"ABC123", 1, L"77");
    Drain();
    auto logs = Finished();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(RecordText(logs[0].RecogPlateID), L"ABC123");
    EXPECT_EQ(RecordText(logs[0].szCardNoIntRecog), L"77");
    EXPECT_EQ(logs[0].MessageID, 1);
    EXPECT_FALSE(core_->m_paLPRCacheLog[0]);
    EXPECT_TRUE(core_->m_mapCardCache[0].empty());
    EXPECT_EQ(core_->m_naAuthTimerOn[0], 0);

    // A wrong card: the plate goes out with 3 and waits on; the card is not compared again.
    Push(L"ABC123");
    Push(L"XYZ999", 1, L"55");
    Drain();
    Drain();
    logs = Finished();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].MessageID, 3);
    EXPECT_EQ(RecordText(logs[0].szCardNoIntRecog), L"55");
    EXPECT_TRUE(core_->m_paLPRCacheLog[0]);

    // A lone plate: kept until AuthTimeSec (10 s) has passed, then finished with 99.
    core_->m_mapCardCache[0].clear();
    Push(L"ABC123");
    Drain();
    clock_->Advance(10000);
    Drain();
    EXPECT_TRUE(Finished().empty());
    clock_->Advance(1000);
    Drain();
    logs = Finished();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].MessageID, 99);
    EXPECT_FALSE(core_->m_paLPRCacheLog[0]);
}

TEST_F(ResultThreadTest, BackupLogHoldsTheRecordWithItsPictures) {
    ASSERT_EQ(core_->m_pBKRecogLog->OpenBKLogFile(), 1);
    Register(L"ABC123");
    state_ = core_->BeginRecogResultProcessing();
    // The viewer is shown a record only once the backup log keeps it.
    std::vector<int> keptWhenShown;
    window_.onShow = [&](const Recognition_Log& log) {
        BKRecogLogEntry entry{};
        keptWhenShown.push_back(core_->m_pBKRecogLog->GetBKLogByRecogID(log.RecogID, entry) == 1 &&
                                std::u16string(entry.RecogPlateID) == u"ABC123");
    };
    Push(L"ABC123");
    Drain();
    EXPECT_EQ(keptWhenShown, std::vector<int>{1});
    const auto logs = Finished();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].RecogID, 0) << "the first record of a fresh log";
    BKRecogLogEntry entry{};
    ASSERT_EQ(core_->m_pBKRecogLog->GetBKLogByRecogID(0, entry), 1);
    EXPECT_EQ(entry.ValidLog, 1);
    EXPECT_EQ(entry.HasBKImage, 1);
    EXPECT_EQ(entry.LaneID, 0);
    EXPECT_EQ(entry.MessageID, 1);
    EXPECT_EQ(std::u16string(entry.RecogPlateID), u"ABC123");
    EXPECT_EQ(FilesIn(core_->m_pRecogCBDataBackup->BackupImageFolder()), 1u);
    EXPECT_TRUE(std::filesystem::exists(
        platform::NativePath(core_->m_pRecogCBDataBackup->HardLinkImageFolder() + L"/0.jpg")));

    // The conversion back gives the record's fields.
    Recognition_Log back;
    BKRecogLogToRecognitionLog(entry, back);
    EXPECT_EQ(RecordText(back.RecogPlateID), L"ABC123");
    EXPECT_EQ(FormatSystemTimeText(back.RecogEventUTCTime), FormatSystemTimeText(logs[0].RecogEventUTCTime));
    EXPECT_EQ(back.RecogID, 0);
}

// A plate of a plate-and-card lane waits for its card while a plain lane's records go through with their
// own pictures; when the waiting record is decided (its card came, or its time ran out) it is kept with
// its own picture, not with the picture of the record that was popped last.
TEST_F(ResultThreadTest, WaitingRecordKeepsItsOwnPicture) {
    ASSERT_EQ(core_->m_pBKRecogLog->OpenBKLogFile(), 1);
    Register(L"ABC123", L"77");
    Register(L"XYZ999");
    SetMode(0, 2);
    SetMode(1, 0);
    state_ = core_->BeginRecogResultProcessing();
    // Grey pictures told apart by their brightness: lane 0's vehicle dark, lane 1's bright.
    auto paint = [&](uint8_t luma) {
        for (size_t i = 0; i < picture_.size(); i += 2) {
            picture_[i] = luma;
            picture_[i + 1] = 0x80;
        }
    };
    const platform::SystemTime now{};
    auto brightnessOf = [&](int recogId) {
        BKRecogLogEntry entry{};
        if (core_->m_pBKRecogLog->GetBKLogByRecogID(recogId, entry) != 1) return -1;
        std::ifstream in(platform::NativePath(core_->m_pBKRecogLog->PicturePathOf(entry)), std::ios::binary);
        const std::string jpeg((std::istreambuf_iterator<char>(in)), {});
        platform::imaging::Bitmap24 bgr;
        if (!platform::imaging::DecodeJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), bgr))
            return -1;
        return int(bgr.Row(bgr.Height() / 2)[3 * (bgr.Width() / 2) + 1]);
    };

    // Lane 0's dark plate waits while lane 1's bright record passes.
    auto plateWaitsWhileTheOtherLanePasses = [&] {
        paint(0x30);
        Push(L"ABC123", 0, L"", now, 0);
        Drain();
        paint(0xD0);
        Push(L"XYZ999", 0, L"", now, 1);
        Drain();
    };

    // Matched by its card.
    plateWaitsWhileTheOtherLanePasses();
    Push(L"ABC123", 1, L"77", now, 0);  // the card read comes with a picture of its own
    Drain();
    auto logs = Finished();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].LaneID, 1);
    EXPECT_EQ(logs[1].LaneID, 0);
    EXPECT_GT(brightnessOf(logs[0].RecogID), 0x90) << "lane 1's own picture";
    EXPECT_LT(brightnessOf(logs[1].RecogID), 0x70) << "lane 0's plate keeps its picture until its card";

    // Timed out without a card.
    plateWaitsWhileTheOtherLanePasses();
    clock_->Advance(11000);
    Drain();
    logs = Finished();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].MessageID, 99);
    EXPECT_LT(brightnessOf(logs[1].RecogID), 0x70) << "the timed-out plate keeps its picture";
}

TEST_F(ResultThreadTest, RefusedRecordsKeepUniqueIdsAndLeaveNoPictures) {
    // No backup log is open, so every entry is refused; the user copy is on as well.
    const std::wstring userFolder = Exe() + L"user";
    core_->m_pRecogCBDataBackup->SetUserBackupImage(userFolder, 1);
    Register(L"ABC123");
    state_ = core_->BeginRecogResultProcessing();
    for (const wchar_t* plate : {L"ABC123", L"ABC124", L"ABC125"}) Push(plate);
    Drain();
    const auto logs = Finished();
    ASSERT_EQ(logs.size(), 3u);
    for (size_t i = 0; i < logs.size(); ++i) {
        EXPECT_EQ(logs[i].RecogID, static_cast<int>(i)) << "each record keeps an id of its own";
        EXPECT_EQ(RecordText(logs[i].RecogPhotoPath), L"");
    }
    EXPECT_EQ(FilesIn(core_->m_pRecogCBDataBackup->BackupImageFolder()), 0u);
    EXPECT_EQ(FilesIn(core_->m_pRecogCBDataBackup->HardLinkImageFolder()), 0u);
    EXPECT_EQ(FilesIn(userFolder), 0u);
}

// A backup log that could not be opened at the start is tried again before a record would be refused,
// at most once a minute of the program's clock; once open it keeps the next records, each in the slot of
// its id, and the ids go on without one given out twice.
TEST_F(ResultThreadTest, BackupLogThatCouldNotBeOpenedOpensAgainAndKeepsTheNextRecords) {
    CBKRecogLogBAcc& bk = *core_->m_pBKRecogLog;
    const std::filesystem::path file = platform::NativePath(bk.LogFilePath());
    std::filesystem::create_directories(file / "inside");  // a folder in the log's place: no file opens
    ASSERT_EQ(bk.OpenBKLogFile(), 1);
    ASSERT_FALSE(bk.IsOpen());
    Register(L"ABC123");
    state_ = core_->BeginRecogResultProcessing();
    Push(L"ABC123");
    Drain();
    std::filesystem::remove_all(file);  // room is back
    clock_->Advance(CBKRecogLogBAcc::kReopenIntervalMs / 2);
    Push(L"ABC123");
    Drain();
    EXPECT_FALSE(bk.IsOpen()) << "not tried again within the minute";
    clock_->Advance(CBKRecogLogBAcc::kReopenIntervalMs / 2);
    for (int i = 0; i < 2; ++i) Push(L"ABC123");
    Drain();
    ASSERT_TRUE(bk.IsOpen());
    const auto logs = Finished();
    ASSERT_EQ(logs.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(logs[size_t(i)].RecogID, i);
        BKRecogLogEntry entry{};
        ASSERT_EQ(bk.GetBKLogByRecogID(i, entry), 1);
        EXPECT_EQ(entry.ValidLog, i >= 2 ? 1 : 0) << "record " << i;
        if (i >= 2) {
            EXPECT_EQ(entry.RecogID, i);
        }
    }
    EXPECT_EQ(bk.GetLogCount(), 2);
    EXPECT_TRUE(std::filesystem::exists(
        platform::NativePath(core_->m_pRecogCBDataBackup->HardLinkImageFolder() + L"/3.jpg")));
    EXPECT_FALSE(std::filesystem::exists(
        platform::NativePath(core_->m_pRecogCBDataBackup->HardLinkImageFolder() + L"/1.jpg")));
}

TEST_F(ResultThreadTest, ThreadRunsUntilItsStopEventAndCgiEventsOfDisabledLanesAreIgnored) {
    Register(L"ABC123");
    Push(L"ABC123");
    platform::Thread thread;
    ASSERT_TRUE(thread.Start([this] { core_->ThFunc2_ProcRecogCBDataFromBuf(); }));
    EXPECT_TRUE(platform::testing::WaitUntil([this] { return core_->m_LiveLogBuf.GetCount() == 1; }));
    core_->m_hStopRecogResult.Set();
    thread.Join();

    int msgId = -7;
    const platform::SystemTime now = clock_->NowUtc();
    EXPECT_EQ(core_->ProcCgiPlateEvent(0, L"ABC123", now, now, msgId), 0);
    EXPECT_EQ(msgId, -7);
    core_->m_LaneBasicInfo[0].EnLane = 1;
    EXPECT_EQ(core_->ProcCgiPlateEvent(0, L"ABC123", now, now, msgId), 1);
    EXPECT_EQ(msgId, 1);
    EXPECT_EQ(core_->m_LiveLogBuf.GetCount(), 1) << "a CGI plate event is not post-processed";
}

}  // namespace
}  // namespace lanekeeper::testing
