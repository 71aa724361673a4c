// The CGI SDK: triggers and plate events of the simulated recorder reach the callback; notices and
// results are recorded.
#include "suite/Portlatch/Portlatch.h"

#include <gtest/gtest.h>

#include <mutex>

#include "suite/recsim/tests/recsim_fixture.h"

namespace {

using namespace recsim::testing;

// Stores what the callback receives. Kinds and values grow together, one entry per call, while
// plates grows only when an event is passed, so its indexes do not match theirs.
class Events : public ICGICallBack {
  public:
    int OnRpyCGI(int32_t kind, int32_t value, void* event) override {
        std::lock_guard lock(mutex);
        kinds.push_back(kind);
        values.push_back(value);
        // The plate is copied because the pointer is valid only during the call.
        if (event) plates.push_back(*static_cast<const LPR_EVENT_DATA*>(event));
        return 1;
    }
    // Locked because the test thread polls this while the link's thread may be adding entries.
    size_t Count() {
        std::lock_guard lock(mutex);
        return kinds.size();
    }
    std::mutex mutex;
    std::vector<int32_t> kinds, values;
    std::vector<LPR_EVENT_DATA> plates;
};

TEST(Portlatch, TriggersAndPlateEventsReachTheCallback) {
    RecsimProcess recsim;
    Json::Value scenario;
    scenario["cameras"] = Json::Value(Json::arrayValue);
    recsim.Start(scenario);
    // Declared before the object is created and released from, since the SDK keeps only a pointer
    // to it.
    Events events;
    ICGI* cgi = Cgi_Create(&events);
    ASSERT_NE(cgi, nullptr);

    Json::Value trigger;
    trigger["event"] = "cgi_trigger";
    trigger["lane"] = 3;
    Inject(trigger);
    Json::Value plate;
    plate["event"] = "plate";
    plate["lane"] = 2;
    plate["text"] = "ABC123";
    plate["event_id"] = 77;
    Inject(plate);
    // Delivery runs on another thread, so the test waits for both calls. The vectors are then read
    // without the lock, as no further event is injected.
    ASSERT_TRUE(WaitUntil([&] { return events.Count() == 2; }));
    // The order of the calls must match the order of injection: trigger first, then plate.
    EXPECT_EQ(events.kinds[0], kCgiTrigger);
    EXPECT_EQ(events.values[0], 3);
    EXPECT_EQ(events.kinds[1], kCgiPlateEvent);
    ASSERT_EQ(events.plates.size(), 1u);
    EXPECT_EQ(events.plates[0].nLaneID, 2);
    EXPECT_EQ(events.plates[0].nEventID, 77);
    EXPECT_EQ(std::u16string(events.plates[0].szPlateID), u"ABC123");
    // The injected plate gives no time, so only a plausible year can be checked.
    EXPECT_GT(events.plates[0].stUTCTime.wYear, 1999);
    EXPECT_TRUE(Cgi_Release(cgi));
    // The first release took the handle out of the live set, so a second one is refused instead of
    // freeing twice.
    EXPECT_FALSE(Cgi_Release(cgi));
}

TEST(Portlatch, NoticesAndResultsAreRecorded) {
    Events events;
    ICGI* cgi = Cgi_Create(&events);  // works without a recorder; events come once one runs
    ASSERT_NE(cgi, nullptr);
    CGI_LPR_NOTICE trigger;
    trigger.nLaneID = 5;
    trigger.nKind = kCgiNoticeTrigger;
    // 1714547289 is 25689 seconds after midnight UTC on 2024-05-01, which is 07:08:09, the text
    // expected in the record below.
    trigger.stEventUTCTime = platform::UnixToSystemTime(1714547289);
    EXPECT_EQ(cgi->SetNotice_Event(&trigger), 1);
    // The kind is left at its default 0, which is kCgiNoticeResult, so the plate texts and message
    // ID are recorded too.
    CGI_LPR_NOTICE result;
    result.nLaneID = 5;
    result.pRecogPlateID = u"ABC123";
    result.pMatchPlateID = u"ABC128";
    result.nMessageID = 21;
    EXPECT_EQ(cgi->SetNotice_Event(&result), 1);
    CGI_LPR_RESULT answer;
    answer.nMessageID = 1;
    answer.nEventID = 77;
    EXPECT_EQ(cgi->SetResult_Event(0, &answer), 1);
    EXPECT_TRUE(Cgi_Release(cgi));

    // Three calls give three records in call order: the trigger, the result notice, then the
    // answer.
    const auto r = recsim::ReadRecords();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["record"], "cgi_notice");
    EXPECT_EQ(r[0]["kind"], 1);
    EXPECT_EQ(r[0]["lane"], 5);
    EXPECT_EQ(r[0]["time"], "2024-05-01 07:08:09.000");
    EXPECT_EQ(r[1]["plate"], "ABC123");
    EXPECT_EQ(r[1]["match_plate"], "ABC128");
    EXPECT_EQ(r[1]["message_id"], 21);
    EXPECT_EQ(r[2]["record"], "cgi_result");
    EXPECT_EQ(r[2]["message_id"], 1);
    // The error ID was never set, so this is the structure's default.
    EXPECT_EQ(r[2]["error_id"], 0);
    EXPECT_EQ(r[2]["event_id"], 77);
}

}  // namespace
