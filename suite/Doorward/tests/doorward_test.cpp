// Doorward as a process against the remote-server control hosted in this test's window, which plays
// the lane's side: a script fault ends the peer before it connects, a log-on carries the manager's
// role, user and version, every event that asks is acknowledged, gate requests are answered in turn,
// the timeline's commands carry their typed fields, and the records stay whole on SIGTERM and when
// the link closes.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"
#include "suite/ZnServer/tests/owner_fixture.h"

namespace {

using lanekeeper::remote::CZnServer;
using platform::testing::WaitUntil;
using zntest::Event;

// Runs the peer program as a child process against a control owned by the fixture, then checks the
// calls that reached the control and the file of records the peer wrote. Script composes the JSON
// that drives the peer, Start spawns it, and OnCall collects what it raises and answers the
// log-on, without which no test could go further. Tests then send events through owner_->Run to
// the id kept in client_ and wait for effects instead of sleeping. The control's callback and the
// test body share calls_ and client_, so the first is locked and the second atomic.
constexpr const char* kUser = "gatekeeper";
constexpr const char* kPassword = "s3cret pass";
// Handed out as the GUID in the log-on answer; a test later searches the raw records for it to
// show it was not written there.
constexpr const char* kKey = "{0F1E2D3C-aaaa-bbbb-cccc-444455556666}";

// One call the control raised, with the fields the tests look at.
struct Call {
    std::string name;
    std::map<std::string, int32_t> ints;
    std::map<std::string, std::string> texts;
    std::map<std::string, double> dates;
};

// A file that does not exist yet reads as an empty string, so callers can poll for output before
// the peer has created it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The records, one JSON value per line; a line that is not whole JSON fails the test.
std::vector<Json::Value> ReadRecords(const std::string& path) {
    std::vector<Json::Value> records;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        Json::Value v;
        std::istringstream one(line);
        Json::CharReaderBuilder builder;
        std::string errors;
        // getline also returns a last line that lacks its newline, so a record cut short fails
        // here. The check is EXPECT because ASSERT needs a void function; the value is still
        // pushed, which keeps indexes equal to line positions.
        EXPECT_TRUE(Json::parseFromStream(builder, one, &v, &errors)) << line;
        records.push_back(v);
    }
    return records;
}

// The TLS files and the daemon live for the whole suite; the folder, the owner and the collected
// calls are new for each test, so counts start from zero.
class DoorwardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tls_ = new zntest::TlsFiles(zntest::MakeTlsFiles("tls"));
        daemon_ = new zntest::Daemon();
    }
    static void TearDownTestSuite() {
        delete daemon_;
        delete tls_;
    }

    void SetUp() override {
        // Named after the running test, which keeps the script, records and stderr of different
        // tests apart.
        folder_ = platform::RuntimePath(
            "doorward/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(folder_);
        owner_ = std::make_unique<zntest::Owner>(*tls_);
        // A fatal failure in SetUp makes gtest skip the test body, so no peer is started against
        // an unregistered control.
        ASSERT_TRUE(owner_->Registered());
        owner_->OnCall([this](CZnServer& s, const std::wstring& name, int32_t id) { OnCall(s, name, id); });
    }

    // The lane's side of a call: keep its fields, and answer a log-on as a core would.
    void OnCall(CZnServer& s, const std::wstring& wname, int32_t id) {
        Call c;
        c.name = platform::ToUtf8(wname);
        // The fields are copied before the log-on branch sets its own, so the kept role is the one
        // the peer sent, not the "Core" of the answer.
        for (const char* f : {"_IPCField_LaneID", "_IPCField_LogID", "_IPCField_MsgID", "_IPCField_OpenGate",
                              "_IPCField_MilliSec", "_IPCField_Number"})
            c.ints[f] = s.GetFieldInt(platform::FromUtf8(f));
        for (const char* f :
             {"_IPCField_Username", "_IPCField_Password", "_IPCField_Role", "_IPCField_Version",
              "_IPCField_Doorwardname", "_IPCField_PlateNo_Register", "_IPCField_Text", "Msg_Trigger"})
            c.texts[f] = platform::ToUtf8(s.GetFieldString(platform::FromUtf8(f)));
        for (const char* f : {"_IPCField_UTCTime", "_IPCField_When"})
            c.dates[f] = s.GetFieldDate(platform::FromUtf8(f));
        if (c.name == "_IPCEventName_LOG_ON") {
            const bool ok =
                c.texts["_IPCField_Username"] == kUser && c.texts["_IPCField_Password"] == kPassword;
            s.SetFieldString(L"_IPCField_GUID", platform::FromUtf8(kKey));
            // Result 0 accepts and 1 refuses: the password "wrong" differs from kPassword, so ok
            // is false, 1 is sent and the client is closed. The answer has to go out before the
            // close, or the peer would have no result to report.
            s.SetFieldInt(L"_IPCField_Result", ok ? 0 : 1);
            s.SetFieldString(L"_IPCField_Role", L"Core");
            s.SendEvent(L"_IPCEventName_LOG_ON", id);
            if (ok)
                client_ = id;
            else
                s.CloseClient(id);
        }
        // Taken only for the append, after the sends above: the mutex is not recursive, so holding
        // it while sending would deadlock if a send raised another call on this thread. client_ is
        // already set when the log-on becomes visible in calls_.
        std::lock_guard<std::mutex> hold(mutex_);
        calls_.push_back(std::move(c));
    }

    // Returns copies in order of arrival, so a test can keep the result while calls_ grows; [0] is
    // the first call and back() the latest.
    std::vector<Call> Calls(const std::string& name) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<Call> out;
        for (const Call& c : calls_)
            if (c.name == name) out.push_back(c);
        return out;
    }
    bool WaitCalls(const std::string& name, size_t count) {
        // Satisfied by count or more, so it cannot show that nothing extra came; tests that need
        // an exact number compare the size afterwards.
        return WaitUntil([&] { return Calls(name).size() >= count; });
    }

    // A script with the test's connection and user; `extra` adds or replaces top-level members.
    std::string Script(const std::string& logOn = "", const std::string& extra = "") {
        // Plain concatenation without escaping: a quote or backslash in a value must already be
        // escaped by the caller. `extra` is passed without a leading comma; "\"ackDelayMs\": -1"
        // becomes one more member after logOn. An empty logOn means the accepted credentials.
        std::ostringstream s;
        s << "{\"connection\": {\"port\": " << daemon_->Port() << ", \"certificate\": \"" << tls_->certificate
          << "\"}, \"logOn\": "
          << (logOn.empty()
                  ? std::string("{\"user\": \"") + kUser + "\", \"password\": \"" + kPassword + "\"}"
                  : logOn)
          << (extra.empty() ? "" : ", " + extra) << "}";
        return s.str();
    }

    platform::ChildProcess Start(const std::string& script) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the script before the peer is spawned to read it.
        std::ofstream(folder_ + "/script.json") << script;
        platform::SpawnOptions options;
        options.program = "/bin/sh";
        // exec replaces the shell, so peer.Id() is the program's own process: SIGTERM reaches it
        // directly and Wait returns its status. The argument after the command text becomes $0,
        // here the program, followed by the script, records and stderr paths as $1 to $3.
        options.commandLine = platform::JoinCommandLine(
            {"sh", "-c", "exec \"$0\" --script \"$1\" --records \"$2\" 2>\"$3\"", DOORWARD_PROGRAM,
             folder_ + "/script.json", Records(), folder_ + "/stderr"});
        return platform::SpawnProcess(options);
    }
    std::string Records() const { return folder_ + "/records.jsonl"; }
    std::string Stderr() const { return ReadFile(folder_ + "/stderr"); }

    // Starts the peer and waits until it is logged on.
    platform::ChildProcess StartLoggedOn(const std::string& extra = "") {
        platform::ChildProcess peer = Start(Script("", extra));
        EXPECT_TRUE(WaitCalls("_IPCEventName_LOG_ON", 1)) << Stderr();
        // A refused log-on leaves client_ at 0 and fails here. Events are sent to that id, so it
        // must be known before a test sends one.
        EXPECT_TRUE(WaitUntil([&] { return client_.load() != 0; }));
        return peer;
    }

    size_t RecordsOf(const std::string& event) {
        size_t n = 0;
        // Reads and parses the whole file again at each call, which lets WaitUntil poll it while
        // the peer is running.
        for (const Json::Value& r : ReadRecords(Records())) n += r["event"].asString() == event;
        return n;
    }

    static zntest::TlsFiles* tls_;
    static zntest::Daemon* daemon_;
    std::string folder_;
    std::unique_ptr<zntest::Owner> owner_;
    // 0 until OnCall accepts a log-on, then the id that events are addressed to.
    std::atomic<int32_t> client_{0};
    std::mutex mutex_;
    std::vector<Call> calls_;
};

zntest::TlsFiles* DoorwardTest::tls_ = nullptr;
zntest::Daemon* DoorwardTest::daemon_ = nullptr;

TEST_F(DoorwardTest, ScriptFaultsEndThePeerNamingTheFieldBeforeItConnects) {
    const std::string user = std::string("\"user\": \"") + kUser + "\"";
    const struct {
        // An empty logOn keeps the valid credentials, so the fault can only come from `extra`;
        // `field` is the text that stderr must contain.
        std::string logOn, extra, field;
    } cases[] = {
        {"", "\"timeline\": [], \"logon\": {}", "logon: unknown key"},
        {"",
         "\"timeline\": [{\"event\": \"_IPCEventName_TriggerRecog\", \"fields\": {\"_IPCField_LaneID\": "
         "true}}]",
         "timeline[0].fields._IPCField_LaneID: wrong type"},
        {"", "\"timeline\": [{\"event\": \"_IPCEventName_KeepDay\", \"afterMs\": \"5\"}]",
         "timeline[0].afterMs: wrong type"},
        {"", "\"timeline\": [{\"fields\": {}}]", "timeline[0].event: missing"},
        {"", "\"openGate\": [{\"open\": \"1\", \"messageId\": 1}]", "openGate[0].open: wrong type"},
        {"", "\"openGate\": [{\"open\": 1}]", "openGate[0].messageId: missing"},
        {"", "\"ackDelayMs\": -1", "ackDelayMs: out of range"},
        {"{" + user + "}", "", "logOn.password: missing"},
        {"{" + user + ", \"password\": 5}", "", "logOn.password: wrong type"},
        {"{" + user + ", \"password\": \"x\", \"version\": \"4.9.9.9\"}", "", "logOn.version: below"},
    };
    for (const auto& c : cases) {
        // Each start truncates the same stderr file, so the text searched below belongs to this
        // case alone.
        platform::ChildProcess peer = Start(Script(c.logOn, c.extra));
        ASSERT_TRUE(peer.IsValid());
        // When Wait yields no status, -1 stands in and the comparison fails instead of reading an
        // empty optional.
        EXPECT_EQ(peer.Wait(30000).value_or(-1), 2) << c.field;
        EXPECT_NE(Stderr().find(c.field), std::string::npos) << Stderr();
    }
    // One owner serves the whole loop, so a single count of zero covers all the cases.
    EXPECT_EQ(owner_->Count(Event::Connection), 0u);
}

TEST_F(DoorwardTest, LogsOnAsManagerAcknowledgesAndSendsTypedCommandsInTurn) {
    platform::ChildProcess peer = StartLoggedOn(
        "\"timeline\": [{\"event\": \"_IPCEventName_First\", \"fields\": {\"_IPCField_LaneID\": 2, "
        "\"_IPCField_Text\": \"t\\u00e4xt\", \"Msg_Trigger\": {\"json\": {\"21\": [0, 3]}}, "
        "\"_IPCField_When\": {\"date\": 46000.25}}}, "
        "{\"event\": \"_IPCEventName_Second\", \"afterEvent\": \"_IPCEventName_Go\"}]");
    // The script gives neither role nor version, so the values below are the peer's own defaults.
    const Call logOn = Calls("_IPCEventName_LOG_ON")[0];
    EXPECT_EQ(logOn.texts.at("_IPCField_Role"), "Manager");
    EXPECT_EQ(logOn.texts.at("_IPCField_Version"), "5.0.0.0");
    EXPECT_EQ(logOn.texts.at("_IPCField_Doorwardname"), "Doorward");

    ASSERT_TRUE(WaitCalls("_IPCEventName_First", 1));
    const Call first = Calls("_IPCEventName_First")[0];
    EXPECT_EQ(first.ints.at("_IPCField_LaneID"), 2);
    EXPECT_EQ(first.texts.at("_IPCField_Text"), "t\xC3\xA4xt");
    // The value under "json" travels as compact text: the space in [0, 3] is gone.
    EXPECT_EQ(first.texts.at("Msg_Trigger"), "{\"21\":[0,3]}");
    // 46000.25 has an exact binary form, so comparing doubles for equality is sound here.
    EXPECT_EQ(first.dates.at("_IPCField_When"), 46000.25);
    EXPECT_TRUE(Calls("_IPCEventName_Second").empty());

    // Only what asks for it is acknowledged, once per event.
    owner_->Run([&](CZnServer& s) {
        // Three events go out but only the first asks, so exactly one ACK is expected.
        s.SetFieldInt(L"_IPCField_NeedAck", 1);
        s.SendEvent(L"_IPCEventName_LiveRecogLog", client_);
        s.SetFieldInt(L"_IPCField_NeedAck", 0);
        s.SendEvent(L"_IPCEventName_LPRAuthMode", client_);
        s.SendEvent(L"_IPCEventName_Go", client_);
    });
    // The timeline ties Second to Go, the last event sent, so the ACKs are counted only after the
    // peer has received Go.
    ASSERT_TRUE(WaitCalls("_IPCEventName_Second", 1));
    EXPECT_EQ(Calls("_IPCEventName_ACK").size(), 1u);

    kill(peer.Id(), SIGTERM);
    EXPECT_EQ(peer.Wait(30000).value_or(-1), 0) << Stderr();
    const std::vector<Json::Value> records = ReadRecords(Records());
    // The log-on answer plus the three events sent above; the peer's own First, Second and ACK do
    // not add records.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["event"].asString(), "_IPCEventName_LOG_ON");
    EXPECT_EQ(records[0]["fields"]["_IPCField_Result"].asInt(), 0);
    EXPECT_EQ(records[0]["fields"]["_IPCField_GUID"].asString(), "(withheld)");
    EXPECT_EQ(records[1]["event"].asString(), "_IPCEventName_LiveRecogLog");
    EXPECT_EQ(records[1]["fields"]["_IPCField_NeedAck"].asInt(), 1);
    EXPECT_EQ(records[3]["event"].asString(), "_IPCEventName_Go");
    EXPECT_EQ(ReadFile(Records()).find(kKey), std::string::npos);
    EXPECT_EQ(Stderr().find(kPassword), std::string::npos);
}

TEST_F(DoorwardTest, GateRequestsAreAnsweredInTurnAndTheLastAnswerRepeats) {
    platform::ChildProcess peer = StartLoggedOn(
        "\"openGate\": [{\"open\": 1, \"messageId\": 1, \"plate\": \"AB123\"}, "
        "{\"answer\": false}, {\"open\": 0, \"messageId\": 22, \"serialOffset\": 1}]");
    const auto request = [&](int32_t lane, int32_t serial) {
        owner_->Run([&](CZnServer& s) {
            s.SetFieldInt(L"_IPCField_LogID", serial);
            s.SetFieldInt(L"_IPCField_LaneID", lane);
            s.SetFieldDate(L"_IPCField_UTCTime", 46000.5);
            s.SetFieldInt(L"_IPCField_MilliSec", 250);
            s.SetFieldInt(L"_IPCField_NeedAck", 0);
            s.SendEvent(L"_IPCEventName_RequestOpenGate", client_);
        });
    };
    // The script's entries are used in order. Serial 7 takes the first, 8 meets "answer": false
    // and gets no reply, 9 takes the third, whose serialOffset 1 makes LogID 10. The list is then
    // used up, so 11 takes the third again and gives 12. An entry without a plate yields an empty
    // text.
    const struct {
        int32_t lane, serial;
        bool answered;
        int32_t logId, msgId, open;
        const char* plate;
    } cases[] = {
        {1, 7, true, 7, 1, 1, "AB123"},
        {1, 8, false, 0, 0, 0, ""},
        {0, 9, true, 10, 22, 0, ""},
        {0, 11, true, 12, 22, 0, ""},
    };
    size_t requests = 0, answers = 0;
    for (const auto& c : cases) {
        request(c.lane, c.serial);
        ++requests;
        // Waits on the peer's records, since an unanswered request leaves nothing to wait for at
        // the control. It also keeps requests strictly one at a time, so back() below is the
        // answer to this one.
        ASSERT_TRUE(WaitUntil([&] { return RecordsOf("_IPCEventName_RequestOpenGate") >= requests; }));
        if (!c.answered) continue;
        // `answers` advances only for answered cases: after the silent serial 8 it is still 1, and
        // serial 9 waits for the second answer.
        ASSERT_TRUE(WaitCalls("_IPCEventName_Response_RequestOpenGate", ++answers)) << c.serial;
        const Call r = Calls("_IPCEventName_Response_RequestOpenGate").back();
        EXPECT_EQ(r.ints.at("_IPCField_LaneID"), c.lane);
        EXPECT_EQ(r.ints.at("_IPCField_LogID"), c.logId);
        EXPECT_EQ(r.ints.at("_IPCField_MsgID"), c.msgId);
        EXPECT_EQ(r.ints.at("_IPCField_OpenGate"), c.open);
        EXPECT_EQ(r.texts.at("_IPCField_PlateNo_Register"), c.plate);
        EXPECT_EQ(r.dates.at("_IPCField_UTCTime"), 46000.5);
        EXPECT_EQ(r.ints.at("_IPCField_MilliSec"), 250);
    }
    // The exact total shows that serial 8 got no late answer and no request got two.
    EXPECT_EQ(Calls("_IPCEventName_Response_RequestOpenGate").size(), 3u);
    kill(peer.Id(), SIGTERM);
    EXPECT_EQ(peer.Wait(30000).value_or(-1), 0);
}

TEST_F(DoorwardTest, EndsWhenTheLinkClosesWithItsRecordsWhole) {
    platform::ChildProcess peer = StartLoggedOn();
    owner_->Run([&](CZnServer& s) {
        s.SetFieldInt(L"_IPCField_LaneID", 0);
        s.SetFieldInt(L"_IPCField_AuthMode", 1);
        s.SendEvent(L"_IPCEventName_LPRAuthMode", client_);
        // Closes straight after the send, so the second record shows that an event sent just
        // before the close is still written.
        s.CloseClient(client_);
    });
    EXPECT_EQ(peer.Wait(30000).value_or(-1), 0) << Stderr();
    const std::vector<Json::Value> records = ReadRecords(Records());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["event"].asString(), "_IPCEventName_LPRAuthMode");
    EXPECT_EQ(records[1]["fields"]["_IPCField_AuthMode"].asInt(), 1);
}

TEST_F(DoorwardTest, RefusedLogOnEndsThePeerWithStatusOne) {
    // Uses Start directly, because StartLoggedOn would wait for a client_ that a refusal never
    // sets.
    platform::ChildProcess peer = Start(Script("{\"user\": \"gatekeeper\", \"password\": \"wrong\"}"));
    EXPECT_EQ(peer.Wait(30000).value_or(-1), 1);
    EXPECT_NE(Stderr().find("log-on refused (result 1)"), std::string::npos) << Stderr();
    const std::vector<Json::Value> records = ReadRecords(Records());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["fields"]["_IPCField_Result"].asInt(), 1);
}

}  // namespace
