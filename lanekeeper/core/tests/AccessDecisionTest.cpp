// The access decision on a core object: classes against the registered list (exact, within the lane's
// tolerance, unrecognised, card events), the gate decision written by the first action, the lane's
// authentication mode on the clock, the action array, and the hand-over of parking decisions.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "platform/base/clock.h"

namespace lanekeeper::testing {
namespace {

// The access-control manager as the remote side reports it.
class ManagerDouble : public CoreRemoteSide {
  public:
    int IsLMConnected() override { return connected.load(); }
    // Starts at 0, so a test meets a disconnected manager until it sets this through the fixture's
    // manager_ pointer.
    std::atomic<int> connected{0};
};

// The date is fixed and the caller chooses the time of day. Fields not assigned here stay zero
// from the empty braces.
platform::SystemTime LocalTime(int h, int m, int s) {
    platform::SystemTime t{};
    t.wYear = 2024;
    t.wMonth = 5;
    t.wDay = 1;  // a Wednesday: day type 2
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(m);
    t.wSecond = static_cast<uint16_t>(s);
    return t;
}

// The fake clock is set in UTC while the schedules are read in local time, so the tests convert
// and hold in whatever time zone the machine uses. The check is an EXPECT because an ASSERT cannot
// be used in a function that returns a value.
platform::SystemTime UtcOf(const platform::SystemTime& local) {
    platform::SystemTime utc{};
    EXPECT_TRUE(platform::LocalToUtc(local, utc));
    return utc;
}

Recognition_Log Record(int lane, const wchar_t* plate, int eventId = 0) {
    Recognition_Log log;
    log.LaneID = lane;
    log.EventID = eventId;
    // -1 stands for no decision yet. The tests compare against it to see whether an action wrote a
    // decision into the record.
    log.MessageID = -1;
    SetRecordText(log.RecogPlateID, plate);
    log.RecogEventLocalTime = LocalTime(12, 0, 0);
    return log;
}

class AccessDecisionTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
        core_->m_RegInfoAccess.ResetFreeRegIDList();
        auto manager = std::make_unique<ManagerDouble>();
        // The plain pointer is taken before the move, which leaves the unique_ptr empty. It stays
        // usable while the core owns the remote side, that is, until core_ is reset or given
        // another side.
        manager_ = manager.get();
        core_->SetRemoteSide(std::move(manager));
        core_->SetMainDlg(&window_);
    }
    void TearDown() override {
        // The core goes first because it holds a pointer to window_ and manager_ points into an
        // object it owns.
        core_.reset();
        CoreFixture::TearDown();
    }
    void Register(const wchar_t* plate, int laneSchedule, const wchar_t* card = L"") {
        tagRegistered_Info_inner info;
        info.RegPlateID = plate;
        info.EnDeactivationTime = 0;
        // The schedule is set for lane 0 alone, so records of registered plates have to use lane 0
        // for it to count.
        info.ScheduleID_OPGate[0] = laneSchedule;
        info.CardNo = card;
        info.CardNoIntCode = card;
        info.CardCode = 34;
        core_->m_RegInfoAccess.AddRegPlate(info);
    }

    RecordingWindow window_;
    ManagerDouble* manager_ = nullptr;
    std::unique_ptr<CVCoreProc> core_;
};

// The same plate can land in different classes. ABC124 differs from the registered ABC123 in one
// character: with tolerance 0 it is class 1, identity 1 and message 21, with tolerance 1 it is
// class 3, identity 0 and message 1, matched to ABC123. XYZ777 shows that class 2 alone does not
// open the gate, since its schedule turns message 1 into 2.
TEST_F(AccessDecisionTest, ClassesAndTheGateDecisionTheyLeadTo) {
    Register(L"ABC123", 255);
    Register(L"XYZ777", 0);
    struct Case {
        const wchar_t* plate;
        int tolerance;
        int cls, identity, msg;
        const wchar_t* match;
    } cases[] = {
        {L"ABC*12", 1, 0, 2, 100, L"ABC*12"},  // unrecognised even when a fuzzy match exists
        {L"", 1, 0, 2, 100, L""},
        {L"ABC123", 0, 2, 0, 1, L"ABC123"},
        {L"XYZ777", 0, 2, 0, 2, L"XYZ777"},   // its schedule 0 for lane 0 never allows
        {L"ABC124", 0, 1, 1, 21, L"ABC124"},  // default schedule 255 lets it pass
        {L"ABC124", 1, 3, 0, 1, L"ABC123"},   // the registered vehicle's schedule decides
        {L"QQQ999", 1, 1, 1, 21, L"QQQ999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plate, c.plate + wcslen(c.plate)) + " tolerance " +
                     std::to_string(c.tolerance));
        // The tolerance is read from the lane's settings when the record is classified, so it has
        // to be in place before the call below.
        core_->m_LaneBasicInfo[0].FaultTolerantNum = c.tolerance;
        // A fresh record for each case, because the call writes identity, message and matched
        // plate into it.
        Recognition_Log log = Record(0, c.plate);
        EXPECT_EQ(core_->DoActionsForLog(log), c.cls);
        EXPECT_EQ(log.IdentityID, c.identity);
        EXPECT_EQ(log.MessageID, c.msg);
        EXPECT_EQ(RecordText(log.MatchPlateID), c.match);
        // The plate as read must survive, even where the matched plate is a different, registered
        // one.
        EXPECT_EQ(RecordText(log.RecogPlateID), c.plate);
    }
}

// Here the classification runs alone, without the actions. For event 1 the plate moves from the
// recognised field to the matched field, and the card data comes from the registration.
TEST_F(AccessDecisionTest, CardEventOfARegisteredPlateKeepsOnlyTheMatchedPlate) {
    Register(L"ABC123", 255, L"00123");
    Recognition_Log log = Record(0, L"ABC123", 1);
    EXPECT_EQ(core_->ClassifyRecogLog(log), 2);
    EXPECT_EQ(RecordText(log.RecogPlateID), L"");
    EXPECT_EQ(RecordText(log.MatchPlateID), L"ABC123");
    EXPECT_EQ(RecordText(log.szCardNoReg), L"00123");
    EXPECT_EQ(RecordText(log.szCardNoInt), L"00123");
    EXPECT_EQ(log.nCardCode, 34);
    EXPECT_EQ(log.MessageID, -1) << "the decision is the gate action's";

    // An unregistered plate on a card event is moved in the same way, but its class is 1.
    Recognition_Log stranger = Record(0, L"NOPE11", 1);
    EXPECT_EQ(core_->ClassifyRecogLog(stranger), 1);
    EXPECT_EQ(RecordText(stranger.RecogPlateID), L"");
    EXPECT_EQ(RecordText(stranger.MatchPlateID), L"NOPE11");
}

TEST_F(AccessDecisionTest, AuthModeFollowsTheFiveMinuteStepsOfTheDayRow) {
    platform::FakeClock clock(UtcOf(LocalTime(7, 4, 59)));
    platform::ScopedClock use(clock);
    // One byte holds two five-minute steps, the earlier in the high half. 07:04:59 is minute 424,
    // step 84, so byte 42 and the high half, 0xA. One second later it is minute 425, step 85,
    // which is still byte 42 but the low half, 0x5.
    core_->m_AuthSchedule[3][2][42] = 0xA5;
    EXPECT_EQ(core_->GetLaneAuthMode(3), 0xA);
    clock.Advance(1000);
    EXPECT_EQ(core_->GetLaneAuthMode(3), 0x5);
    EXPECT_EQ(core_->GetLaneAuthMode(16), 0);
    // A negative lane gives the same 0 as a row of zeros, so a caller cannot tell the two apart by
    // the result.
    EXPECT_EQ(core_->GetLaneAuthMode(-1), 0);
    EXPECT_EQ(core_->GetLaneAuthMode(4), 0) << "a row of zeros: plate recognitions only";
}

TEST_F(AccessDecisionTest, ActionArrayRunsTheGateFirst) {
    ASSERT_EQ(core_->m_ActionArray.size(), 1u);
    EXPECT_EQ(core_->m_ActionArray[0], core_->m_pGateAction.get());
    core_->m_pGateAction.reset();
    // The array holds plain pointers to actions owned elsewhere. After the gate action is
    // destroyed it has to be rebuilt before a record is run, or it would still point to the freed
    // object.
    core_->InitActionArray();
    EXPECT_TRUE(core_->m_ActionArray.empty());
    Recognition_Log log = Record(0, L"ABC124");
    // The class does not depend on the actions: an unregistered plate still gives 1 with an empty
    // array.
    EXPECT_EQ(core_->DoActionsForLog(log), 1);
    EXPECT_EQ(log.MessageID, -1) << "no action decided";
}

TEST_F(AccessDecisionTest, ParkingDecisionsGoToTheManagerOnlyWhileItIsConnected) {
    Recognition_Log undecided = Record(0, L"ABC123");
    // A record with -100 is turned away unchanged, before the connection matters to its message.
    undecided.MessageID = -100;
    EXPECT_EQ(core_->RequestOpenGateToDoorward(undecided, nullptr), 0);
    EXPECT_EQ(undecided.MessageID, -100);

    Recognition_Log log = Record(0, L"ABC123");
    // With a decision present but no manager, the request returns 0, replaces message 1 with 60
    // and posts nothing.
    log.MessageID = 1;
    EXPECT_EQ(core_->RequestOpenGateToDoorward(log, nullptr), 0);
    EXPECT_EQ(log.MessageID, 60);
    EXPECT_TRUE(window_.Messages().empty());

    manager_->connected = 1;
    log.MessageID = 21;
    EXPECT_EQ(core_->RequestOpenGateToDoorward(log, nullptr), 1);
    // The window message carries the lane and the number of the stored log. The same pair, 0 and
    // 1, finds the log again below, with its message 21 unchanged.
    EXPECT_EQ(window_.Messages(), (std::vector<RecordingWindow::Msg>{{kMsgRequestOpenGate, 0, 1}}));
    Recognition_Log sent;
    ASSERT_EQ(core_->m_ParkingLogCtrl.FindLog(0, 1, sent), 1);
    EXPECT_EQ(sent.MessageID, 21);
}

TEST_F(AccessDecisionTest, ParkingLaneIsTheLaneCameraWithAParkingId) {
    Recognition_Log log = Record(2, L"ABC123");
    log.RecogFKLocalCamID = 1;
    EXPECT_EQ(core_->HasLaneParkingId(log), 0) << "no lane camera: an ordinary lane";
    // The key is the lane times 1000 plus the local camera, here 2001. The reference reaches into
    // the core's map, so the later change of ParkingId takes effect without storing the row again.
    auto& row = core_->m_FKLaneCamMapp2EngineLane[2 * 1000 + 1];
    row.EngineLane = 5;
    row.FKLane = 2;
    row.LocalCam = 1;
    row.ParkingId = 7;
    tagEngineLaneMapp2FKLane engine;
    engine.FKLane = 2;
    engine.LocalCam = 1;
    // The mapping is filled in both directions, lane camera to engine lane 5 and back, and the two
    // entries have to agree.
    core_->m_EngineLaneMapp2FKLane.set(5, engine);
    EXPECT_EQ(core_->HasLaneParkingId(log), 1);
    row.ParkingId = 0;
    EXPECT_EQ(core_->HasLaneParkingId(log), 0);
}

}  // namespace
}  // namespace lanekeeper::testing
