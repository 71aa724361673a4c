// Gate-open requests of parking lanes on a fake clock: one pending request per lane, the manager's
// answers (late, repeated, "no answer"), the re-trigger of an unanswered request, the release when the
// manager goes, and lane-operation records completed by a frame or after one second without one.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "lanekeeper/core/FKLPRLogCtrl.h"
#include "lanekeeper/core/ParkingLogCtrl.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "platform/base/clock.h"

namespace lanekeeper::testing {
namespace {

// Every time-out is driven by hand: use_ installs clock_ before ctrl_ is built, and members die in
// reverse order, so the fake clock is still there when ctrl_ goes. Requests leave through window_,
// answers come in through Answer, and Ready or ProcPendingRequests stands in for the result
// thread.
class ParkingRequestTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        ParkingLogCtrl::Host host;
        // The lambda reads connected_ at each call, so a test makes the manager go or come back by
        // assigning the member.
        host.isManagerConnected = [this] { return connected_; };
        host.triggerRecog = [this](int lane, int user) { triggers_.push_back({lane, user}); };
        // Four engine lanes per lane: lane 1 with local camera 1 gives 1 * 4 + 1 = 5, the number
        // the frame test relies on.
        host.engineLaneOf = [](int lane, int localCam) { return lane * 4 + localCam; };
        ctrl_.SetHost(std::move(host));
    }
    // Both plates get the same text, so an answer that carries another plate shows up as a changed
    // MatchPlateID.
    Recognition_Log Decided(int lane, const wchar_t* plate, int msgId = 21) {
        Recognition_Log log;
        log.LaneID = lane;
        log.MessageID = msgId;
        SetRecordText(log.RecogPlateID, plate);
        SetRecordText(log.MatchPlateID, plate);
        return log;
    }
    bool Request(const Recognition_Log& log) { return ctrl_.SendRequestToDoorward(log, nullptr, &window_); }
    // The lane is fixed at 0. A test that answers another lane calls SetResponse itself.
    void Answer(int serial, int msgId, int open, const wchar_t* plate = L"") {
        ctrl_.SetResponse(0, serial, msgId, plate, open, platform::SystemTime{}, platform::SystemTime{});
    }
    // Counting takes the records out, so a second call returns 0 unless something new was queued.
    // The same calls also let the controller notice requests that waited too long, which is why
    // tests call it after moving the clock.
    int Ready() {
        int n = 0;
        ParkingLog item;
        while (ctrl_.ProcPendingRequests(item)) ++n;
        return n;
    }

    platform::FakeClock clock_;
    platform::ScopedClock use_{clock_};
    RecordingWindow window_;
    ParkingLogCtrl ctrl_;
    int connected_ = 1;
    std::vector<std::pair<int, int>> triggers_;
};

TEST_F(ParkingRequestTest, SecondRequestWithinTenSecondsIsRefused) {
    EXPECT_TRUE(Request(Decided(0, L"ABC123")));
    // The 0 and 1 in the message are the lane and the serial under which FindLog finds the record
    // below.
    EXPECT_EQ(window_.Messages(), (std::vector<RecordingWindow::Msg>{{kMsgRequestOpenGate, 0, 1}}));
    clock_.Advance(5000);
    EXPECT_FALSE(Request(Decided(0, L"XYZ789")));
    // The first request took serial 1 and the refused one took none, so 2 is still the next
    // serial. Lane 1 then gets it.
    EXPECT_EQ(ctrl_.GetRequestCounter(), 2);
    EXPECT_EQ(window_.Messages().size(), 1u);
    EXPECT_TRUE(Request(Decided(1, L"XYZ789"))) << "another lane has its own request";
    Recognition_Log pending;
    ASSERT_EQ(ctrl_.FindLog(0, 1, pending), 1);
    EXPECT_EQ(RecordText(pending.RecogPlateID), L"ABC123");
    // Serial 2 exists but belongs to lane 1; a record is found by lane and serial together.
    EXPECT_EQ(ctrl_.FindLog(0, 2, pending), 0);
}

TEST_F(ParkingRequestTest, AnswersDecideWhatTheResultThreadGets) {
    // An open answer queues the record with the manager's id and plate; the lane is free at once.
    ASSERT_TRUE(Request(Decided(0, L"ABC123")));
    // The fields run year, month, day of week, day, then the time: Wednesday 1 May 2024,
    // 07:08:09.999.
    platform::SystemTime utc{2024, 5, 3, 1, 7, 8, 9, 999};
    ctrl_.SetResponse(0, 1, 1, L"ABC12X", 1, utc, utc);
    ParkingLog item;
    ASSERT_TRUE(ctrl_.ProcPendingRequests(item));
    EXPECT_EQ(item.nOpenGate, 1);
    EXPECT_EQ(item.pLog->MessageID, 1);
    // The answer's plate replaces the request's ABC123, and its message id 1 replaces the default
    // 21.
    EXPECT_EQ(RecordText(item.pLog->MatchPlateID), L"ABC12X");
    EXPECT_EQ(item.pLog->RecogEventUTCTime, utc);
    clock_.Advance(1000);
    // Only one second has passed since the first request, well inside its ten seconds, so it is
    // the answer that frees the lane. This request gets serial 2.
    EXPECT_TRUE(Request(Decided(0, L"ABC123")));

    // "No answer" (1000) is stored as answered but never queued.
    Answer(2, 1000, 0);
    EXPECT_EQ(Ready(), 0);

    // The same plate denied twice within 60 s: processed once.
    clock_.Advance(1000);
    ASSERT_TRUE(Request(Decided(0, L"QQQ111")));
    Answer(3, 21, 0);
    EXPECT_EQ(Ready(), 1);
    clock_.Advance(20000);
    // Twenty seconds after the first denial of QQQ111, so the second denial falls within the 60 s
    // and is not queued.
    ASSERT_TRUE(Request(Decided(0, L"QQQ111")));
    Answer(4, 21, 0);
    EXPECT_EQ(Ready(), 0);
    // Serial 4 was answered already, yet it can be answered again: a denial that was dropped as a
    // repeat does not stop a later open answer.
    Answer(4, 21, 1);
    EXPECT_EQ(Ready(), 1) << "an open answer is always processed";

    // An answer after 11 s only marks the request: nothing is processed, the lane is free again.
    clock_.Advance(1000);
    ASSERT_TRUE(Request(Decided(0, L"LATE11")));
    clock_.Advance(11000);
    Answer(5, 1, 1);
    EXPECT_EQ(Ready(), 0);
    // This request takes serial 6, so the next answer, still carrying 5, matches no current
    // request of the lane.
    EXPECT_TRUE(Request(Decided(0, L"LATE11")));
    Answer(5, 1, 1);
    EXPECT_EQ(Ready(), 0) << "an answer for an older serial is ignored";
}

// The wait ends after 10 s, not at 10 s: a poll at 10,000 ms does nothing and the one at 11,000 ms
// triggers the lane.
TEST_F(ParkingRequestTest, UnansweredRequestRetriggersItsLaneOnce) {
    ASSERT_TRUE(Request(Decided(2, L"ABC123")));
    clock_.Advance(10000);
    EXPECT_EQ(Ready(), 0);
    EXPECT_TRUE(triggers_.empty()) << "10 s are still within the wait";
    clock_.Advance(1000);
    EXPECT_EQ(Ready(), 0);
    // The pair is the lane and the user value the controller passes to triggerRecog. The next poll
    // adds no second pair.
    EXPECT_EQ(triggers_, (std::vector<std::pair<int, int>>{{2, 700}}));
    EXPECT_EQ(Ready(), 0);
    EXPECT_EQ(triggers_.size(), 1u);

    // The manager goes and comes back: a request younger than 60 s is not triggered again.
    connected_ = 0;
    // Polls on both sides of the change let the controller see the link go and return. The request
    // is 11 s old by then, far below the 60 s.
    EXPECT_EQ(Ready(), 0);
    connected_ = 1;
    EXPECT_EQ(Ready(), 0);
    EXPECT_EQ(triggers_.size(), 1u);
    EXPECT_TRUE(Request(Decided(2, L"ABC123"))) << "a released request no longer blocks its lane";
}

TEST_F(ParkingRequestTest, ReleaseDropsOldRequestsAndIgnoresTheirAnswers) {
    ASSERT_TRUE(Request(Decided(0, L"OLD111")));
    clock_.Advance(61000);
    // After this request lane 0's record is 61 s old and lane 1's is new, so one release call
    // meets both sides of the 60 s limit.
    ASSERT_TRUE(Request(Decided(1, L"NEW222")));
    ctrl_.ReleasePendingRequests();
    Recognition_Log log;
    EXPECT_EQ(ctrl_.FindLog(0, 1, log), 0) << "older than 60 s: removed";
    EXPECT_EQ(ctrl_.FindLog(1, 2, log), 1) << "younger: kept";
    // The record can still be found, but an open answer that would otherwise be queued no longer
    // has an effect.
    ctrl_.SetResponse(1, 2, 1, L"", 1, platform::SystemTime{}, platform::SystemTime{});
    EXPECT_EQ(Ready(), 0) << "a released request takes no answer";
}

TEST_F(ParkingRequestTest, LaneOperationWaitsOneSecondForAFrame) {
    Recognition_Log op = Decided(1, L"OPER01", 1);
    op.RecogFKLocalCamID = 1;  // engine lane 5 by the host
    ctrl_.AddLog(op);
    // 999 ms and then one more put the two checks on either side of the limit: the record is
    // completed at exactly 1000 ms.
    clock_.Advance(999);
    ctrl_.CheckTimeout();
    EXPECT_EQ(ctrl_.ReadyCount(), 0u);
    clock_.Advance(1);
    ctrl_.CheckTimeout();
    ParkingLog item;
    ASSERT_TRUE(ctrl_.ProcPendingRequests(item));
    EXPECT_EQ(item.nImageSize, 0);
    EXPECT_EQ(item.nOpenGate, 1);
    // The fake clock stands still between the time-out and this line, so the two times can be
    // compared for equality.
    EXPECT_EQ(item.pLog->RecogEventUTCTime, platform::ClockNowUtc());

    ctrl_.AddLog(op);
    // Two bytes per pixel: 4 x 2 pixels make 16 bytes.
    const std::vector<uint8_t> frame(4 * 2 * 2, 9);
    ctrl_.SetLaneFrame(4, 4, 2, frame.data(), platform::ClockNowUtc());
    EXPECT_EQ(ctrl_.ReadyCount(), 0u) << "another engine lane's frame";
    // The matching frame completes the record at once; the clock has not moved since AddLog and
    // CheckTimeout is not called.
    ctrl_.SetLaneFrame(5, 4, 2, frame.data(), platform::ClockNowUtc());
    ASSERT_TRUE(ctrl_.ProcPendingRequests(item));
    EXPECT_EQ(item.nImageSize, 16);
    EXPECT_EQ(item.pLog->ImageWidth, 4);
    EXPECT_EQ(std::vector<uint8_t>(item.pImage.get(), item.pImage.get() + 16), frame);
    EXPECT_EQ(ctrl_.GetMaxImageSize(), 16);
}

TEST_F(ParkingRequestTest, LaneOperationCallbackRecordTakesTheNextFrame) {
    FKLPRLogCtrl records;
    E_RecogCallback_Data record;
    // The initialiser runs first, so that the lane and plate set after it are not overwritten.
    InitRecogCBData(&record);
    record.nEngineLane = 3;
    SetRecordText(record.szPlate, L"OPER02");
    records.SetLaneRecord(record);
    FKLPRLog out;
    EXPECT_FALSE(records.PopLaneRecord(out)) << "waits for a frame, without a time-out";
    const std::vector<uint8_t> frame(2 * 2 * 2, 7);
    const platform::SystemTime utc{2024, 5, 3, 1, 7, 8, 9, 0};
    records.SetLaneFrame(3, 2, 2, frame.data(), utc);
    ASSERT_TRUE(records.PopLaneRecord(out));
    EXPECT_EQ(RecordText(out.pRecord->szPlate), L"OPER02");
    EXPECT_EQ(out.pRecord->nCBFlag1, 1);
    // Both times come from the frame, since the record was handed in without any.
    EXPECT_EQ(out.pRecord->stEventUTCTime, utc);
    EXPECT_EQ(out.pRecord->stCBUTCTime, utc);
    EXPECT_EQ(out.nImageSize, 8);
    // Popping removes the record; a completed one is delivered once.
    EXPECT_FALSE(records.PopLaneRecord(out));
}

}  // namespace
}  // namespace lanekeeper::testing
