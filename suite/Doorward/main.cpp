// Doorward: a peer that speaks for the access-control manager over the remote-server control. It
// logs on as "Manager", acknowledges every event that asks for it, answers gate-open requests as its
// script says, sends the script's timeline of commands, and writes each event it receives as one
// JSON line with the time it arrived (milliseconds since the peer started, "atMs"), so the order of
// the link's events against the peer's own answers can be read back. It ends on SIGTERM or when the link
// closes; each line is flushed as it is written.
//   Doorward --script <file> --records <file>
// Exit status: 0 after a log-on, 1 when the control could not be reached or refused the log-on,
// 2 for a command line or script it cannot use (nothing is sent then).
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>

#include "suite/Doorward/doorward_script.h"
#include "suite/ZnServer/zn_client.h"
#include "suite/ZnServer/zn_client_cli.h"
#include "tools/common/cli.h"

namespace {

constexpr const char* kTool = "Doorward";
constexpr const char* kLogOnEvent = "_IPCEventName_LOG_ON";
constexpr const char* kAckEvent = "_IPCEventName_ACK";
constexpr const char* kRequestOpenGateEvent = "_IPCEventName_RequestOpenGate";
constexpr const char* kResponseOpenGateEvent = "_IPCEventName_Response_RequestOpenGate";
// The key a log-on grants is a credential: its presence is recorded, never its value.
constexpr const char* kWithheldFields[] = {"_IPCField_GUID"};
// The longest single wait for an event. It bounds how long a stop request can go unnoticed while
// the link is quiet.
constexpr int kPollMs = 100;

// The signal handler touches nothing but this flag; Run looks at it once per pass and does the
// closing itself.
volatile std::sig_atomic_t g_stop = 0;
void OnTerminate(int) { g_stop = 1; }

using Clock = std::chrono::steady_clock;

// Owns the records file, which is emptied when opened. Write uses the handle without a check, so
// IsOpen must be asked first, as main does. Times are counted on the steady clock from the
// construction of this object, which comes before the connection is made, so a change of the
// system time does not shift them.
class Records {
  public:
    explicit Records(const std::string& path) : file_(std::fopen(path.c_str(), "w")), start_(Clock::now()) {}
    ~Records() {
        if (file_) std::fclose(file_);
    }
    bool IsOpen() const { return file_ != nullptr; }

    void Write(const znwire::Message& event) {
        Json::Value line(Json::objectValue);
        line["event"] = event.name;
        line["atMs"] = static_cast<Json::Int64>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
        // Starts as an empty object, so an event without fields is written with {} and not with
        // null.
        Json::Value& fields = line["fields"] = Json::Value(Json::objectValue);
        for (const znwire::Field& f : event.fields) {
            bool withheld = false;
            for (const char* name : kWithheldFields) withheld = withheld || f.name == name;
            if (withheld) {
                fields[f.name] = "(withheld)";
            } else if (f.type == znwire::FieldType::Int) {
                fields[f.name] = f.intValue;
            } else if (f.type == znwire::FieldType::Date) {
                // The same {"date": number} form that a script's command fields take, so a
                // recorded date can be copied into a script.
                fields[f.name]["date"] = f.dateValue;
            } else {
                fields[f.name] = f.text;
            }
        }
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        const std::string text = Json::writeString(builder, line) + "\n";
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fflush(file_);
    }

  private:
    std::FILE* file_;
    Clock::time_point start_;
};

// A field that is absent or of another type counts as 0. An event without "_IPCField_NeedAck" is
// therefore one that asks for no acknowledgement.
int32_t IntField(const znwire::Message& m, const char* name) {
    const znwire::Field* f = m.Find(name);
    return f && f->type == znwire::FieldType::Int ? f->intValue : 0;
}

// Why the control could not be used, as the peer reports it.
const char* ConnectFailure(znclient::Status st) {
    switch (st) {
        case znclient::Status::Refused:
            return "the control showed another certificate";
        case znclient::Status::Timeout:
            return "the control did not finish the TLS handshake in time";
        case znclient::Status::Closed:
            return "the control ended the connection during the TLS handshake";
        default:
            return "the control cannot be reached";
    }
}

struct PendingAnswer {
    Clock::time_point due;
    znwire::Message response;
};

// Runs the whole conversation on one thread. Each pass of Run sends what is due, waits for one
// event until the next due time at most, records it and lets Handle react. Handle sends
// acknowledgements at once or queues them, and queues gate answers; SendDue later empties both
// queues and works through the timeline. The script and the records are held by reference and must
// outlive this object.
class Peer {
  public:
    Peer(const doorward::Script& script, Records& records) : script_(script), records_(records) {}

    int Run() {
        const znclient::Status st = client_.Connect(script_.address, static_cast<uint16_t>(script_.port),
                                                    script_.certificate, script_.timeoutMs);
        if (st != znclient::Status::Ok) {
            std::fprintf(stderr, "%s: %s\n", kTool, ConnectFailure(st));
            return 1;
        }
        // The fields are put on the client first, and the Call after them sends the event they
        // belong to. SendDue uses the same pattern through Stage.
        client_.SetText("_IPCField_Doorwardname", script_.name);
        client_.SetText("_IPCField_Username", script_.user);
        client_.SetText("_IPCField_Password", script_.password);
        client_.SetText("_IPCField_Role", "Manager");
        client_.SetText("_IPCField_Version", script_.version);
        // Ok here does not mean that the log-on was granted. The outcome arrives later as an event
        // of the same name, and Handle reads it.
        if (client_.Call(kLogOnEvent) != znclient::Status::Ok) return Closed();

        while (!g_stop) {
            const Clock::time_point now = Clock::now();
            // WaitMs gets the same `now`, so whatever SendDue left because it was not due yet is
            // exactly what limits the wait.
            if (!SendDue(now)) return Closed();
            znwire::Message event;
            const znclient::Status got = client_.NextEvent(event, WaitMs(now));
            // The normal end of a quiet wait: the loop goes round to send what has become due and
            // to look at the stop flag.
            if (got == znclient::Status::Timeout) continue;
            if (got != znclient::Status::Ok) return Closed();
            // Recorded before it is handled, so the event that ends the run, such as a refused
            // log-on, is still in the file.
            records_.Write(event);
            if (!Handle(event)) return Closed();
        }
        client_.Close();
        return loggedOn_ ? 0 : 1;
    }

  private:
    // Ends the run when the link fails or the log-on is refused. A link that closes after a log-on
    // is an ordinary end with status 0.
    int Closed() {
        if (!loggedOn_) std::fprintf(stderr, "%s: the link closed before a log-on\n", kTool);
        client_.Close();
        return loggedOn_ ? 0 : 1;
    }

    // The time until the nearest due item, but never more than kPollMs: with an answer due in 30
    // ms and an acknowledgement in 45 ms it gives 30. Looking at the front of each queue is
    // enough, because SendDue sends from the front only.
    int WaitMs(Clock::time_point now) const {
        Clock::time_point next = now + std::chrono::milliseconds(kPollMs);
        if (!answers_.empty() && answers_.front().due < next) next = answers_.front().due;
        if (!acks_.empty() && acks_.front() < next) next = acks_.front();
        // A step still waiting for its event does not shorten the wait; the arrival of that event
        // ends it anyway.
        if (loggedOn_ && step_ < script_.timeline.size() && awaited_ && stepDue_ < next) next = stepDue_;
        return static_cast<int>(
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()));
    }

    // Sends the gate answers and timeline commands that are due; false when the link failed.
    bool SendDue(Clock::time_point now) {
        // Acknowledgements go first, then gate answers, then commands, when several are due in the
        // same pass. They share one delay, so the queue is already in order of time.
        while (!acks_.empty() && acks_.front() <= now) {
            if (client_.Call(kAckEvent) != znclient::Status::Ok) return false;
            acks_.pop_front();
        }
        // Answers leave in the order of their requests, although each has its own delay: one with
        // delay 0 behind one that is due in 500 ms waits for it.
        while (!answers_.empty() && answers_.front().due <= now) {
            for (const znwire::Field& f : answers_.front().response.fields) Stage(f);
            if (client_.Call(kResponseOpenGateEvent) != znclient::Status::Ok) return false;
            answers_.pop_front();
        }
        while (loggedOn_ && step_ < script_.timeline.size() && awaited_ && stepDue_ <= now) {
            const doorward::Command& c = script_.timeline[step_];
            for (const znwire::Field& f : c.fields) Stage(f);
            if (client_.Call(c.event) != znclient::Status::Ok) return false;
            // Takes a fresh time, so the next command's afterMs counts from when this one was
            // sent. `now` is not renewed, so a following command with afterMs 0 may have to wait
            // for the next pass of Run.
            NextStep(Clock::now());
        }
        return true;
    }

    // Past the last command step_ equals the size of the timeline, which the other methods test
    // before they use it as an index. A command needs both its time and its event: with afterMs
    // 200, an event after 50 ms lets it go at 200 ms, and one after 500 ms at 500 ms.
    void NextStep(Clock::time_point now) {
        if (++step_ >= script_.timeline.size()) return;
        const doorward::Command& c = script_.timeline[step_];
        stepDue_ = now + std::chrono::milliseconds(c.afterMs);
        awaited_ = c.afterEvent.empty();
    }

    void Stage(const znwire::Field& f) {
        if (f.type == znwire::FieldType::Int)
            client_.SetInt(f.name, f.intValue);
        else if (f.type == znwire::FieldType::Date)
            client_.SetDate(f.name, f.dateValue);
        else
            client_.SetText(f.name, f.text);
    }

    // Returns false when the run has to end, either because a send failed or because the log-on
    // was refused.
    bool Handle(const znwire::Message& event) {
        // Done before anything else, so with no delay set the acknowledgement leaves ahead of
        // whatever answer or command this event sets off.
        if (IntField(event, "_IPCField_NeedAck") != 0) {
            if (script_.ackDelayMs > 0)
                acks_.push_back(Clock::now() + std::chrono::milliseconds(script_.ackDelayMs));
            else if (client_.Call(kAckEvent) != znclient::Status::Ok)
                return false;
        }
        // Only the first granted log-on starts the timeline; a later event of this name does not
        // restart it.
        if (event.name == kLogOnEvent && !loggedOn_) {
            const int32_t result = IntField(event, "_IPCField_Result");
            if (result != 0) {
                std::fprintf(stderr, "%s: log-on refused (result %d)\n", kTool, result);
                return false;
            }
            loggedOn_ = true;
            step_ = 0;
            if (!script_.timeline.empty()) {
                stepDue_ = Clock::now() + std::chrono::milliseconds(script_.timeline[0].afterMs);
                awaited_ = script_.timeline[0].afterEvent.empty();
            }
        }
        // Only the current command's event counts, so one that arrived before its turn has to come
        // again. The check follows the log-on block, so a first command that waits for the log-on
        // event is released by that very event.
        if (loggedOn_ && step_ < script_.timeline.size() && event.name == script_.timeline[step_].afterEvent)
            awaited_ = true;
        if (event.name == kRequestOpenGateEvent) QueueGateAnswer(event);
        return true;
    }

    void QueueGateAnswer(const znwire::Message& request) {
        if (script_.gateAnswers.empty()) return;
        // The n-th request takes the n-th answer, and the index then stays at the last one: with
        // two answers, requests 0, 1, 2 and 3 get 0, 1, 1 and 1. The check for an empty list above
        // keeps size() - 1 from wrapping.
        const doorward::GateAnswer& a =
            script_.gateAnswers[std::min(requests_++, script_.gateAnswers.size() - 1)];
        // Tested after the counter has moved on, so an answer that is held back still uses up its
        // turn.
        if (!a.answer) return;
        PendingAnswer p;
        p.due = Clock::now() + std::chrono::milliseconds(a.delayMs);
        p.response.name = kResponseOpenGateEvent;
        p.response.Set(znwire::Field::Int("_IPCField_LaneID", IntField(request, "_IPCField_LaneID")));
        // The sum is formed in 64 bits, as adding two 32-bit values near their limit would
        // overflow. Request 41 with an offset of 1 is answered as 42, which is how a script
        // answers a request other than the one asked.
        p.response.Set(znwire::Field::Int(
            "_IPCField_LogID",
            static_cast<int32_t>(static_cast<int64_t>(IntField(request, "_IPCField_LogID")) +
                                 a.serialOffset)));
        p.response.Set(znwire::Field::Int("_IPCField_MsgID", a.messageId));
        p.response.Set(znwire::Field::Int("_IPCField_OpenGate", a.open));
        p.response.Set(znwire::Field::Text("_IPCField_PlateNo_Register", a.plate));
        // The event's own times go back with the answer, as a manager of this link version sends them.
        for (const char* name : {"_IPCField_UTCTime", "_IPCField_LocalTime", "_IPCField_MilliSec"})
            if (const znwire::Field* f = request.Find(name)) p.response.Set(*f);
        answers_.push_back(std::move(p));
    }

    const doorward::Script& script_;
    Records& records_;
    znclient::Client client_;
    bool loggedOn_ = false;
    size_t step_ = 0;
    // True once the current command's event has arrived, or from the start when it names none.
    // Like stepDue_ it has a meaning only while step_ is inside the timeline.
    bool awaited_ = false;
    Clock::time_point stepDue_;
    size_t requests_ = 0;
    std::deque<PendingAnswer> answers_;
    std::deque<Clock::time_point> acks_;  // when each held-back acknowledgement is due
};

void PrintUsage() {
    std::printf(
        "usage: Doorward --script <file> --records <file>\n"
        "speaks for the access-control manager: logs on as \"Manager\" with the script's user, answers\n"
        "gate-open requests and sends the script's commands; every event received is one JSON line.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string scriptPath, recordsPath;
    if (const std::optional<int> end =
            znclient::ReadCommandLine(argc, argv, kTool, PrintUsage,
                                      [&](const std::string& arg, const std::string& value) -> std::string {
                                          if (arg == "--script")
                                              scriptPath = value;
                                          else if (arg == "--records")
                                              recordsPath = value;
                                          else
                                              return "unknown argument " + arg;
                                          return "";
                                      }))
        return *end;
    // The order of the checks matters: the script is read and parsed before the records file is
    // opened, so a bad script does not wipe the records of an earlier run.
    if (scriptPath.empty() || recordsPath.empty())
        return cli::BadArgument(kTool, "--script and --records are needed");

    std::ifstream in(scriptPath, std::ios::binary);
    if (!in) return cli::BadArgument(kTool, "cannot read the script " + scriptPath);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    const std::optional<doorward::Script> script = doorward::ParseScript(text.str(), error);
    if (!script) {
        std::fprintf(stderr, "%s: bad script: %s\n", kTool, error.c_str());
        return cli::kBadUse;
    }
    Records records(recordsPath);
    if (!records.IsOpen()) return cli::BadArgument(kTool, "cannot write the records " + recordsPath);

    struct sigaction action = {};
    // The flags stay 0, so without SA_RESTART a blocking system call is interrupted by the signal
    // instead of being resumed.
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Otherwise writing to a link that the other side has closed would kill the process before it
    // could return its exit status.
    std::signal(SIGPIPE, SIG_IGN);

    Peer peer(*script, records);
    return peer.Run();
}
