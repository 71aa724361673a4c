// The result callback of the recognition library into the core: the record it builds, which lanes may
// deliver, the repeat rules of IO-triggered recognition and what reaches the callback list; the input-IO
// thread's re-triggers and time-outs, delayed triggers on the maintenance window's timers, card reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "lanekeeper/core/tests/support/FakeReadmill.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/window.h"
#include "suite/Portlatch/Portlatch.h"
#include "suite/ZnCmd/ZnCmd.h"

namespace lanekeeper::testing {
namespace {

// A 16 by 8 picture makes the per-mille arithmetic easy to check by hand: the default box {2, 1,
// 6, 3} becomes zone {125, 125, 375, 375}, as 2 * 1000 / 16 = 125, 1 * 1000 / 8 = 125, 6 * 1000 /
// 16 = 375 and 3 * 1000 / 8 = 375.
constexpr int kW = 16, kH = 8;

// Arguments of one callback, with defaults that describe a plain, readable plate. The case table
// fills it by position (lane, text, width, height, box, rates, count), so inserting or moving a
// field changes the meaning of those cases.
struct Result {
    int engineLane = 0;
    std::u16string text = u"ABC123";
    int width = kW, height = kH;
    LPRRect box{2, 1, 6, 3};
    // Forty rates whatever the text's length: the entries behind a short text are non-zero in the
    // source, so a 0 in the record shows that the count bounded the copy.
    std::vector<int32_t> rates = std::vector<int32_t>(40, 90);
    int count = -1;  // -1: the text's length
    // 300 is neither 400 nor 500, the two values that the lane buffer of a repeat recognition
    // collects, so a default result bypasses that buffer.
    int userParam = 300;
    bool picture = true;
};

// Base of all tests here: Deliver() calls the callback on the test's own thread, and Queued() then
// takes out whatever the core put into its callback list. Time comes from clock_, so nothing
// expires until a test advances it.
class ResultCallbackTest : public CoreFixture {
  protected:
    // The core is created after the base fixture is ready and released before the base is torn
    // down. The trigger manager is a member of the core and points back to it, so the target is
    // set again for each new core.
    void SetUp() override {
        CoreFixture::SetUp();
        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
        core_->m_IORecogCtrlManager.SetCallbackTarget(core_.get());
    }
    void TearDown() override {
        core_.reset();
        CoreFixture::TearDown();
    }
    // Engine lane `engine` reads slot `slot` of access lane `lane`.
    void Relate(int engine, int lane, int slot, int triggerMode = 0) {
        // Both directions of the relation are written and must agree. Relate(7, 2, 1) points
        // engine lane 7 to lane 2, slot 1, and fills row 2 * 1000 + 1 = 2001 with engine lane 7.
        tagEngineLaneMapp2FKLane eng;
        eng.FKLane = lane;
        eng.LocalCam = slot;
        core_->m_EngineLaneMapp2FKLane.set(engine, eng);
        auto& row = core_->m_FKLaneCamMapp2EngineLane[lane * 1000 + slot];
        row.EngineLane = engine;
        row.FKLane = lane;
        row.LocalCam = slot;
        row.SwitchParam.Recog_TriggerMode = triggerMode;
    }
    void Deliver(const Result& r) {
        // Two bytes per pixel, 256 for the default size. A size that is not positive gives an
        // empty buffer instead of a negative product turned into a huge size_t. The buffer ends
        // with this call, so the callback can use the pointer only while it runs.
        std::vector<uint8_t> picture(
            static_cast<size_t>(r.width > 0 && r.height > 0 ? r.width * r.height * 2 : 0), 0x5a);
        // The time fields from the fourth on differ from one another, so a mix-up among them would
        // show; the seventh is the second, which the record test expects as 7.
        LPRSystemTime time{2026, 3, 0, 4, 5, 6, 7, 8};
        OnLPRRecogEvevt_Callback(r.engineLane, r.text.c_str(), r.picture ? picture.data() : nullptr, r.width,
                                 r.height, nullptr, 0, 20, 1, &time, &r.box, r.rates.data(),
                                 r.count >= 0 ? r.count : static_cast<int>(r.text.size()), 0, r.userParam, 0);
    }
    // Pops every queued record.
    std::vector<E_RecogCallback_Data> Queued() {
        // Reading empties the list, so each call returns just the records queued since the one
        // before.
        std::vector<E_RecogCallback_Data> out;
        // Room for the largest picture delivered here, 1000 x 500 at two bytes per pixel. Every
        // pop overwrites the same buffer; the tests look at the records and not at the pixels.
        std::vector<uint8_t> buffer(1000 * 500 * 2);
        E_RecogCallback_Data record;
        // 0 means a record was taken out; any other return value ends the loop.
        while (core_->m_pRecogCBDataList->PopCBDataFromList(record, static_cast<int>(buffer.size()),
                                                            buffer.data()) == 0)
            out.push_back(record);
        return out;
    }

    // Declared before useClock_, which is constructed from it: members are built in declaration
    // order and destroyed in reverse, so the clock outlives its scope object.
    platform::FakeClock clock_;
    platform::ScopedClock useClock_{clock_};
    FakeReadmill fake_;
    std::unique_ptr<CVCoreProc> core_;
};

TEST_F(ResultCallbackTest, RecordIsBuiltFromTheArguments) {
    const std::u16string long45(45, u'K');
    // Expected record for one set of arguments. Text with asterisks inside and empty text both
    // become six asterisks of length 6 with rates of 0, while the plate zone is still worked out.
    // For the 1000 x 500 picture, y is scaled by the height: 50 * 1000 / 500 = 100 and 90 * 1000 /
    // 500 = 180.
    struct Case {
        const char* what;
        Result result;
        std::wstring plate;
        int len;
        int firstRate;
        std::array<int, 4> zone;
    } cases[] = {
        {"plain plate", Result{}, L"ABC123", 6, 90, {125, 125, 375, 375}},
        {"asterisks in the middle", Result{0, u"AB***C"}, L"******", 6, 0, {125, 125, 375, 375}},
        {"empty text", Result{0, u""}, L"******", 6, 0, {125, 125, 375, 375}},
        {"45 characters keep 39", Result{0, long45}, std::wstring(39, L'K'), 39, 90, {125, 125, 375, 375}},
        {"count below the text",
         Result{0, u"ABC123", kW, kH, {2, 1, 6, 3}, std::vector<int32_t>(40, 70), 3},
         L"ABC",
         3,
         70,
         {125, 125, 375, 375}},
        {"box on 1000 x 500",
         Result{0, u"XY1", 1000, 500, {100, 50, 300, 90}},
         L"XY1",
         3,
         90,
         {100, 100, 300, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Deliver(c.result);
        const auto queued = Queued();
        // ASSERT and not EXPECT, because the next line reads the first element.
        ASSERT_EQ(queued.size(), 1u);
        const auto& rec = queued[0];
        EXPECT_EQ(std::wstring(rec.szPlate), c.plate);
        EXPECT_EQ(rec.nPlateLen, c.len);
        EXPECT_EQ(rec.nCharRate[0], c.firstRate);
        // With count 3 the source holds 70 at index 3 and the record must hold 0 there; with the
        // 45-character text, index 39 is checked.
        EXPECT_EQ(rec.nCharRate[c.len], 0) << "values past the characters stay 0";
        EXPECT_EQ(
            (std::array<int, 4>{rec.PlateZone[0], rec.PlateZone[1], rec.PlateZone[2], rec.PlateZone[3]}),
            c.zone);
        EXPECT_EQ(rec.nCBRecognitionID, 300);
        EXPECT_EQ(rec.stEventUTCTime.wSecond, 7);
        EXPECT_EQ(rec.nLaneID, -1) << "an engine lane without an access lane";
    }

    Result noWidth;
    noWidth.width = 0;
    Deliver(noWidth);
    EXPECT_TRUE(Queued().empty()) << "width 0: no picture, nothing queued";
    Result notices;
    // These texts arrive with a normal picture, box and rates, so the text alone is what keeps
    // them out of the list.
    for (auto text : {u"SMCLOSE", u"SMRESUME"}) {
        notices.text = text;
        Deliver(notices);
    }
    EXPECT_TRUE(Queued().empty());
}

TEST_F(ResultCallbackTest, FaultReportReopensTheEngineLaneAndQueuesNothing) {
    // Drops the calls recorded during set-up, so that the exact comparison below sees those of
    // this delivery alone.
    fake_.ClearCalls();
    Result fault;
    // Engine lane 3 has no access lane here; the report is handled by the engine lane number.
    fault.engineLane = 3;
    fault.text = u"!!!HandleError!!!";
    Deliver(fault);
    EXPECT_EQ(fake_.CallsOf("LPRCloseLane"), (std::vector<std::string>{"LPRCloseLane(3)"}));
    EXPECT_TRUE(Queued().empty());
}

TEST_F(ResultCallbackTest, TriggerModeOneLaneDeliversWhilePinIsOnOrOnceAfterATrigger) {
    Relate(2, 1, 0, 1);
    // Module 0, pin 3 is the pin that opens this lane. The flow parameters are stored under engine
    // lane 2, whereas the trigger mark further down is indexed by access lane 1.
    tagLane_RecogFlow_GeneralParemeter flow;
    flow.Motion_Detection_Module = 0;
    flow.Motion_Detection_Pin = 3;
    ASSERT_TRUE(core_->m_pRecogCtrl->CopyLaneRecogFlowParam(2, flow));
    Result r;
    r.engineLane = 2;
    Deliver(r);
    EXPECT_TRUE(Queued().empty()) << "pin off, no trigger";

    // One mark, two deliveries: the first uses the mark up and the second is dropped again, as the
    // pin is still off.
    core_->m_pRecogCtrl->m_naLaneTriggerMark[1].store(1);
    Deliver(r);
    Deliver(r);
    const auto afterTrigger = Queued();
    ASSERT_EQ(afterTrigger.size(), 1u) << "the trigger mark lets one result through";
    EXPECT_EQ(afterTrigger[0].nLaneID, 1);
    EXPECT_EQ(afterTrigger[0].nCamIndex, 0);

    // Indexed by module and pin, matching the flow parameters above. Unlike the mark, the pin's
    // state is not used up by a result.
    core_->m_pRecogCtrl->m_naDVRIOPinStatus[0][3].store(1);
    Deliver(r);
    Deliver(r);
    EXPECT_EQ(Queued().size(), 2u) << "pin on: every result";
}

// Lane 0 runs a repeat recognition (one pin, module 0 pin 0) that times out after 5 s.
class RepeatRulesTest : public ResultCallbackTest {
  protected:
    // Leaves lane 0 in a running repeat recognition: relation, pin mapping and trigger settings
    // are in place before the pin goes on, because the change of the pin is what starts the
    // repeat. The final ASSERT stops a test whose starting state is wrong.
    void SetUp() override {
        ResultCallbackTest::SetUp();
        Relate(4, 0, 0);
        LaneIOMapp2DVRIO map;
        map.Module[0] = 0;
        map.Pin[0] = 0;
        map.Enable[0] = 1;
        core_->m_IORecogCtrlManager.SetLaneInIOMapping(0, map);
        core_->m_IORecogCtrlManager.SetLaneInIOTrigger(0, tagLaneInIOTriggerInfo{0, 1, 5000, 1, 10000, 0});
        core_->m_IORecogCtrlManager.SaveAllSetting();
        core_->m_IORecogCtrlManager.ProcInputIOStatusChange(0, 0, 1);
        ASSERT_EQ(core_->m_IORecogCtrlManager.GetLaneRecogStatus(0), _LaneRecogStatus_StartRepeatRecog_);
    }
    // A result on engine lane 4, which reads lane 0. All characters get the same rate, so the
    // lane's buffered rate is that number however the single rates are combined.
    Result Repeat(int userParam, int rate, std::u16string text) {
        Result r;
        r.engineLane = 4;
        r.userParam = userParam;
        r.text = std::move(text);
        r.rates.assign(40, rate);
        return r;
    }
    // The rate of the result held for lane 0, or -1 when none is held.
    int BufferedRate() { return core_->m_IORecogCBBuf.GetLaneRecogRate(0); }
};

// Both 400 and 500 go into the buffer. The held rate goes from 80 to 90 and stays there when 85
// arrives; no input-IO thread runs in this test, so nothing takes the result out.
TEST_F(RepeatRulesTest, UnregisteredPlatesWaitInTheLaneBufferForTheBest) {
    Deliver(Repeat(400, 80, u"AAA111"));
    Deliver(Repeat(500, 90, u"AAA112"));
    Deliver(Repeat(500, 85, u"AAA113"));
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(BufferedRate(), 90);
}

TEST_F(RepeatRulesTest, RegisteredPlateIsQueuedAtOnceAndStopsTheRepeat) {
    core_->m_RegInfoAccess.ClearAllRegPlate();
    tagRegistered_Info_inner info;
    info.RegPlateID = L"REG777";
    core_->AddRegisteredPlate(info);
    // The rate of 60 does not matter: a registered plate ends the repeat without waiting for a
    // better result or the time-out.
    Deliver(Repeat(500, 60, u"REG777"));
    const auto queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(std::wstring(queued[0].szPlate), L"REG777");
    EXPECT_EQ(queued[0].nLaneID, 0);
    EXPECT_EQ(core_->m_IORecogCtrlManager.GetLaneRecogStatus(0), _LaneRecogStatus_NoAction_);
    EXPECT_EQ(core_->m_IORecogCtrlManager.GetLaneTriggerState(0), 3);
}

TEST_F(RepeatRulesTest, GuestPlateStopsTheRepeatOnlyWhenSwitchedOn) {
    core_->m_IORecogCtrlManager.SetGuestPlateStopRepeatRecog(0, 1);
    // Six asterisks are the text an unread plate gets, so it does not count as a guest. The next
    // delivery yields exactly one record, which shows that the unread result was not queued along
    // with it.
    Deliver(Repeat(500, 60, u"******"));
    EXPECT_TRUE(Queued().empty()) << "an unread plate does not stop it";
    Deliver(Repeat(500, 60, u"GST100"));
    EXPECT_EQ(Queued().size(), 1u);
    EXPECT_EQ(core_->m_IORecogCtrlManager.GetLaneRecogStatus(0), _LaneRecogStatus_NoAction_);
}

TEST_F(RepeatRulesTest, OtherUserValuesAndIdleLanesBypassTheBuffer) {
    // Queued directly although the repeat is still running; the -1 at the end also shows that it
    // never entered the buffer.
    Deliver(Repeat(300, 50, u"ONE300"));
    EXPECT_EQ(Queued().size(), 1u);
    core_->m_IORecogCtrlManager.StopLaneRecog(0, 4);
    Deliver(Repeat(500, 99, u"LATE99"));
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(BufferedRate(), -1) << "a result after the repeat ended is dropped";
}

// Polls the condition until it holds; false after a limit meant only for hangs.
template <typename F>
bool Eventually(F condition) {
    return platform::testing::WaitUntil(condition, 20000);
}

TEST_F(RepeatRulesTest, InputIOThreadQueuesTheBestResultOnceAtTheTimeOut) {
    Deliver(Repeat(400, 80, u"AAA111"));
    Deliver(Repeat(500, 90, u"AAA112"));
    Deliver(Repeat(500, 85, u"AAA113"));
    Deliver(Repeat(500, 90, u"AAA114"));  // equal rate: the first stays
    // The worker's second function sets this event, which is how the thread function is told to
    // end.
    platform::NamedEvent stop = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
    TestThread worker([&] { core_->ThFunc2_InputIOProc(stop); }, [&] { stop.Set(); });
    // 1 ms past the 5 s time-out. There is no need to wait for the worker's first pass, since the
    // repeat began in SetUp, before the thread existed.
    clock_.Advance(5001);
    ASSERT_TRUE(Eventually([&] { return core_->m_pRecogCBDataList->GetQueuedCount() > 0; }));
    // The thread has ended before the list is read, so it cannot add a second record after the
    // count is checked.
    worker.Join();
    const auto queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(std::wstring(queued[0].szPlate), L"AAA112");
    EXPECT_EQ(queued[0].nCBRecognitionID, 500);
    EXPECT_EQ(core_->m_IORecogCtrlManager.GetLaneRecogStatus(0), _LaneRecogStatus_NoAction_);
    EXPECT_EQ(core_->m_IORecogCtrlManager.GetLaneTriggerState(0), 3);
    EXPECT_EQ(BufferedRate(), -1) << "taken out of the lane buffer";
}

// Lane 0 with recognition running on engine lane 4: one pin starts a repeat recognition that times out
// after 7 s, re-triggered at the default interval of 2 s.
class RepeatTriggerTest : public ResultCallbackTest {
  protected:
    // Brings up the engine against the fake library in the order initialise, open lanes, start.
    // The pin stays off here, unlike in RepeatRulesTest, so that the test can have the worker
    // running before the repeat begins.
    void SetUp() override {
        ResultCallbackTest::SetUp();
        uint32_t status = 0;
        int32_t reserved = 0;
        ASSERT_EQ(core_->m_pRecogCtrl->InitReadmill(nullptr, &status, &reserved), 1);
        // The index is the engine lane: only row 4 describes a camera, and it belongs to access
        // lane 0.
        std::vector<tagLaneVideoInfo> rows(kCoreLaneCount);
        rows[4].CamUseKind = 0;
        rows[4].bValidCam = 1;
        rows[4].FKLane = 0;
        rows[4].bih.width = kW;
        rows[4].bih.height = kH;
        core_->m_pRecogCtrl->OpenAllLane(rows);
        ASSERT_EQ(core_->m_pRecogCtrl->EngineRecogStart(), 1);
        LaneIOMapp2DVRIO map;
        map.Module[0] = 0;
        map.Pin[0] = 0;
        map.Enable[0] = 1;
        core_->m_IORecogCtrlManager.SetLaneInIOMapping(0, map);
        core_->m_IORecogCtrlManager.SetLaneInIOTrigger(0, tagLaneInIOTriggerInfo{0, 1, 7000, 1, 10000, 0});
        core_->m_IORecogCtrlManager.SaveAllSetting();
        // Opening and starting also reach the fake library; clearing here leaves the triggers of
        // the test alone.
        fake_.ClearCalls();
    }
    // The user values of the triggers that reached the lane's group, in order.
    std::vector<int> Triggers() {
        std::vector<int> users;
        for (const auto& call : fake_.CallsOf("LPRRecogProcCmd(1,0,-1,")) {
            int frames = 0, all = 0, user = 0;
            // All three numbers must be read for a call to count. The first two are parsed only to
            // get to the user value: "...(ExportAllResults:0)(UserParam:500)" yields 500.
            if (std::sscanf(call.c_str(),
                            "LPRRecogProcCmd(1,0,-1,(RecogFrameNo:%d)(ExportAllResults:%d)(UserParam:%d)",
                            &frames, &all, &user) == 3)
                users.push_back(user);
        }
        return users;
    }
};

TEST_F(RepeatTriggerTest, InputIOThreadReTriggersEveryIntervalUntilTheTimeOut) {
    // Started before the worker, so the trace line awaited below cannot be missed.
    platform::DebugCapture trace;
    platform::NamedEvent stop = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
    TestThread worker([&] { core_->ThFunc2_InputIOProc(stop); }, [&] { stop.Set(); });
    core_->m_IORecogCtrlManager.ProcInputIOStatusChange(0, 0, 1);
    EXPECT_EQ(Triggers(), std::vector<int>{400}) << "the decision's own trigger starts the repeat";
    // The first pass that sees the repeat only takes the time; the intervals count from there.
    ASSERT_TRUE(Eventually([&] { return trace.Contains("[Lane=0] [LastRecog Time  == 0]"); }));
    std::vector<int> expected{400};
    for (int step = 1; step <= 6; ++step) {
        // The clock moves in half intervals, and after each full one the test waits for the
        // trigger before going on. Without that wait the worker could find 4 s gone at once and
        // send one trigger where two are expected.
        clock_.Advance(1000);  // half an interval
        if (step % 2) continue;
        expected.push_back(500);
        // At least, not exactly: a surplus trigger should not make the wait hang, and the
        // comparison after the join still catches it.
        ASSERT_TRUE(Eventually([&] { return Triggers().size() >= expected.size(); })) << "step " << step;
    }
    // 6 * 1000 + 1001 = 7001 ms, just past the time-out and before the next interval would end at
    // 8 s.
    clock_.Advance(1001);
    ASSERT_TRUE(Eventually(
        [&] { return core_->m_IORecogCtrlManager.GetLaneRecogStatus(0) == _LaneRecogStatus_NoAction_; }));
    worker.Join();
    EXPECT_EQ(Triggers(), expected) << "400, then 500 at 2, 4 and 6 s, none after the time-out at 7 s";
    for (const auto& line : trace.Lines()) {
        if (line.find("[CurTime = ") == std::string::npos) continue;
        EXPECT_NE(line.find("[Interval = 2000 ]"), std::string::npos) << line;
    }
}

// 400 is the user value of the trigger that starts a repeat, so its result replaces whatever the
// buffer holds, even 95 by 10. Among results with 500 the higher rate wins.
TEST_F(RepeatRulesTest, FirstTriggerResultReplacesABetterOne) {
    Deliver(Repeat(500, 95, u"OLD095"));
    Deliver(Repeat(400, 10, u"NEW010"));
    EXPECT_EQ(BufferedRate(), 10);
}

// A maintenance window of the UI model on the test's thread: it keeps the messages sent to it, arms a
// delayed trigger's timer in an id range of its own (entry = wParam - 400), hands the entry back to the
// core when the timer fires, and holds a CGI object that records the trigger notices.
using platform::ui::LPARAM;
using platform::ui::LRESULT;
using platform::ui::RECT;
using platform::ui::UINT_PTR;
using platform::ui::WPARAM;

class TimerWindow : public platform::ui::CWnd, public CoreMainWindow, public ICGI {
  public:
    // Keeps the window's timer ids apart from the core's: wParam 501 is entry 101 and runs as
    // timer 5101.
    static constexpr UINT_PTR kOwnTimerBase = 5000;
    struct Sent {
        uint32_t msg;
        uintptr_t wParam;
        intptr_t lParam;
        bool operator==(const Sent&) const = default;
    };
    explicit TimerWindow(CVCoreProc& core) : core_(core) {
        OnMessage(kMsgDelayTriggerRecog, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
            {
                // The lock covers just the list and is released before the timer is set.
                std::lock_guard<std::mutex> hold(mutex_);
                sent.push_back({kMsgDelayTriggerRecog, wParam, lParam});
            }
            // Setting a timer under an id already in use restarts it, which is how a reused slot
            // loses its earlier trigger.
            CWnd::SetTimer(kOwnTimerBase + wParam - 400, static_cast<uint32_t>(lParam));
            return 0;
        });
        CreateEx(platform::ui::WindowKind::Frame, L"maintenance", 0, RECT{}, nullptr, 0);
    }
    ~TimerWindow() override { DestroyWindow(); }
    void OnTimer(UINT_PTR id) override {
        if (id < kOwnTimerBase || id >= kOwnTimerBase + 16 * CIORecogTimerTable::kSlotsPerLane) return;
        // A window timer repeats until it is killed. Killing it before calling the core makes it
        // fire once, and a timer set under the same id during that call would be kept.
        KillTimer(id);
        core_.OnLPRCtrlDelayTriggerRecog(static_cast<int>(id - kOwnTimerBase));
    }
    // From any thread: handled on the window's thread, the caller waits for it.
    intptr_t SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        return platform::ui::SendMessage(m_hWnd, msg, wParam, lParam);
    }
    // The caller gets a void*, so the pointer has to be converted to ICGI* first. ICGI is not the
    // first base, and a plain `this` would carry the address of the whole object instead of that
    // part.
    void* GetCgiSdkObject() const override { return const_cast<ICGI*>(static_cast<const ICGI*>(this)); }
    int Reserved0() override { return 0; }
    int SetNotice_Event(const CGI_LPR_NOTICE* notice) override {
        std::lock_guard<std::mutex> hold(mutex_);
        notices.push_back({notice->nLaneID, notice->nKind});
        return 1;
    }
    int Reserved2() override { return 0; }
    int SetResult_Event(int32_t, const CGI_LPR_RESULT*) override { return 0; }
    size_t SentCount() {
        std::lock_guard<std::mutex> hold(mutex_);
        return sent.size();
    }

    // Guards both lists. The test reads them directly only once the recorder thread has been
    // joined.
    std::mutex mutex_;
    std::vector<Sent> sent;
    std::vector<std::pair<int, int>> notices;

  private:
    CVCoreProc& core_;
};

TEST_F(ResultCallbackTest, DelayedTriggersFireOnTheWindowsTimersTenSlotsPerLane) {
    TimerWindow window(*core_);
    core_->SetMainDlg(&window);
    LaneIOMapp2DVRIO map;
    map.Module[0] = 1;
    map.Pin[0] = 2;
    map.Enable[0] = 1;
    core_->m_IORecogCtrlManager.SetLaneInIOMapping(10, map);
    // The last value is the delay of 250 ms, which arrives at the window as lParam.
    core_->m_IORecogCtrlManager.SetLaneInIOTrigger(10, tagLaneInIOTriggerInfo{0, 0, 10000, 1, 10000, 250});
    core_->m_IORecogCtrlManager.SaveAllSetting();
    // On and then off, so that the next press is a change of the pin again.
    auto press = [&] {
        core_->m_IORecogCtrlManager.ProcInputIOStatusChange(1, 2, 1);
        core_->m_IORecogCtrlManager.ProcInputIOStatusChange(1, 2, 0);
    };
    // Ten decisions on the recorder's thread reach the window on its own thread; the window's loop runs
    // until the thread's last message, which comes after its sends.
    std::atomic<bool> recorderDone{false};
    TestThread recorder([&] {
        for (int i = 0; i < 10; ++i) press();
        platform::ui::PostCall(window.m_hWnd, [&] { recorderDone = true; });
    });
    // Pumping has to come before the join: the recorder's sends wait for this thread to handle
    // them, and a join without a running loop would block both.
    ASSERT_TRUE(platform::ui::PumpUntil([&] { return recorderDone.load(); }));
    recorder.Join();
    ASSERT_EQ(window.SentCount(), 10u);
    clock_.Advance(100);
    press();  // the eleventh takes the first one's slot and restarts its timer
    std::vector<TimerWindow::Sent> expected;
    // Slots count from 1 and wrap at 10: presses 1 to 9 use 501 to 509, the tenth 500 and the
    // eleventh 501 again. The base is 400 + 10 slots * lane 10 = 500.
    for (int i = 1; i <= 11; ++i)
        expected.push_back({kMsgDelayTriggerRecog, static_cast<uintptr_t>(500 + i % 10), 250});
    EXPECT_EQ(window.sent, expected) << "timer ids 500..509; the eleventh reuses the first one's slot";

    using Notices = std::vector<std::pair<int, int>>;
    // 100 + 149 = 249 ms after the first ten presses. At 250 ms nine of them are due; slot 501 was
    // restarted at 100 ms and is due at 350 ms.
    clock_.Advance(149);
    platform::ui::PumpPending();
    EXPECT_TRUE(window.notices.empty()) << "1 ms before the delay";
    clock_.Advance(1);
    platform::ui::PumpPending();
    EXPECT_EQ(window.notices, Notices(9, {10, kCgiNoticeTrigger})) << "all but the replaced first one";
    clock_.Advance(100);
    platform::ui::PumpPending();
    EXPECT_EQ(window.notices, Notices(10, {10, kCgiNoticeTrigger})) << "the eleventh, 250 ms after its own";
    clock_.Advance(1000);
    platform::ui::PumpPending();
    EXPECT_EQ(window.notices.size(), 10u) << "each timer fires once";

    // Sixteen lanes of ten slots are entries 0 to 159, so 160 is the first one outside and must
    // cause no notice.
    core_->OnLPRCtrlDelayTriggerRecog(16 * 10);  // outside the table
    EXPECT_EQ(window.notices.size(), 10u);
    // The window is local to this test while the core lives on until TearDown, so the core must
    // let go of it here.
    core_->SetMainDlg(nullptr);
}

TEST_F(ResultCallbackTest, CardReadsBecomeRecordsOfEveryLaneOnTheReader) {
    core_->m_RegInfoAccess.ClearAllRegPlate();
    const struct Vehicle {
        const wchar_t* plate;
        int code;
        const wchar_t* card;
    } vehicles[] = {{L"CARD01", 26, L"0000000078563412"}, {L"CARD34", 34, L"00000000000000AB"}};
    for (const auto& v : vehicles) {
        tagRegistered_Info_inner info;
        info.RegPlateID = v.plate;
        info.CardCode = v.code;
        info.CardNoIntCode = v.card;
        // The same CardNo for both vehicles, so a match has to come from the bit count and
        // CardNoIntCode.
        info.CardNo = L"777";
        core_->AddRegisteredPlate(info);
    }
    // Lane 2 has two cameras (engine lanes 6 and 7), lane 5 none; both use reader 3 of module 1.
    Relate(6, 2, 0);
    Relate(7, 2, 1);
    core_->m_LaneCardReader[2] = {1, 3};
    core_->m_LaneCardReader[5] = {1, 3};
    core_->m_LaneCardReader[6] = {1, 2};  // the reader's other direction

    // The expected text is the bytes with the first one lowest, as 16 hex digits: 12 34 56 78
    // gives 0000000078563412. The last two cases send the same byte and differ in the bit count
    // alone, so the plate depends on both.
    const struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int bits;
        const wchar_t* plate;
        const wchar_t* text;
    } cases[] = {
        {"registered 26-bit card", {0x12, 0x34, 0x56, 0x78}, 26, L"CARD01", L"0000000078563412"},
        {"unregistered card", {0x99}, 26, L"******", L"0000000000000099"},
        {"a 34-bit card read as 26 bits", {0xAB}, 26, L"******", L"00000000000000AB"},
        {"the same card read as 34 bits", {0xAB}, 34, L"CARD34", L"00000000000000AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CardReadData data;
        data.nModuleID = 1;
        data.nReaderNo = 1;
        data.nDirection = 1;
        data.nBitCount = static_cast<uint8_t>(c.bits);
        std::copy(c.bytes.begin(), c.bytes.end(), data.cardValue);
        ZN_CMD command;
        command.nCmdID = kZnCmdOnStaCallback;
        command.dwStatus = kZnStaWeigandCardNo;
        command.pData = &data;
        ASSERT_EQ(core_->OnZnCmdCallback(&command), 1);
        const auto queued = Queued();
        // One record each for lanes 2 and 5: the second camera of lane 2 adds none, lane 5 gets
        // one without any camera, and lane 6 on the other direction gets none.
        ASSERT_EQ(queued.size(), 2u);
        const int lanes[] = {2, 5};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(queued[i].nLaneID, lanes[i]);
            EXPECT_EQ(std::wstring(queued[i].szPlate), c.plate);
            EXPECT_EQ(std::wstring(queued[i].szCardNoIntRecog), c.text);
            EXPECT_EQ(queued[i].nCardCodeRecog, c.bits);
            EXPECT_EQ(queued[i].nEventType, 1);
            EXPECT_EQ(queued[i].nImageWidth, 10) << "no multi-camera library: the blank frame";
        }
        EXPECT_EQ(queued[0].nEngineLane, 6) << "the engine lane of the lane's first camera";
        EXPECT_EQ(queued[0].nCamIndex, 0);
    }

    CardReadData odd;
    odd.nModuleID = 1;
    odd.nReaderNo = 1;
    odd.nDirection = 1;
    // 30 is neither of the two bit counts used above, 26 and 34. The call returns 0, against 1 for
    // a handled card read, and queues nothing.
    odd.nBitCount = 30;
    ZN_CMD command;
    command.nCmdID = kZnCmdOnStaCallback;
    command.dwStatus = kZnStaWeigandCardNo;
    command.pData = &odd;
    EXPECT_EQ(core_->OnZnCmdCallback(&command), 0) << "a bit count without a card text";
    command.dwStatus = 1;
    EXPECT_EQ(core_->OnZnCmdCallback(&command), 0);
    EXPECT_TRUE(Queued().empty());
}

}  // namespace
}  // namespace lanekeeper::testing
