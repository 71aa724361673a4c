// The viewer's stand-in of a run: mutexes, the viewer's pipe and the record lines.
#include "tools/corerun/record_viewer.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/base/time.h"

namespace corerun {

namespace pipe = lanekeeper::remote;

// HasRecord matches kept lines by their start, so the order of these fields is part of what its
// callers rely on. The milliseconds are left out.
std::string LiveRecord::Line() const {
    return "record lane=" + std::to_string(lane) + " plate=" + plate + " time=" + timeUtc;
}

int64_t LiveRecord::EventMs() const {
    platform::SystemTime t;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char rest = 0;
    // The extra character catches anything behind the seconds: "2026-12-15 12:22:25" reads six
    // values, the same text with a "Z" reads seven and gives -1.
    if (std::sscanf(timeUtc.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                    &second, &rest) != 6)
        return -1;
    t.wYear = static_cast<uint16_t>(year);
    t.wMonth = static_cast<uint16_t>(month);
    t.wDay = static_cast<uint16_t>(day);
    t.wHour = static_cast<uint16_t>(hour);
    t.wMinute = static_cast<uint16_t>(minute);
    t.wSecond = static_cast<uint16_t>(second);
    int64_t seconds = 0;
    if (!platform::SystemTimeToUnix(t, seconds)) return -1;
    return seconds * 1000 + millisecond % 1000;
}

// The lambda uses members that do not exist yet when it is made. That holds because it is only
// stored here and runs when a message arrives.
RecordViewer::RecordViewer()
    : RecordViewer([this](const LiveRecord& record) {
          std::lock_guard hold(keptLock_);
          kept_.push_back(record.Line());
      }) {}

// Locked because the lines are added on the pipe server's thread. End the prefix with a space to
// match a whole plate, as "plate=12" also matches plate 1234.
bool RecordViewer::HasRecord(const std::string& prefix) const {
    std::lock_guard hold(keptLock_);
    for (const std::string& line : kept_)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

RecordViewer::RecordViewer(std::function<void(const LiveRecord&)> onRecord)
    : onRecord_(std::move(onRecord)) {}

// The server was handed this object in Start, so it is stopped before the members that its calls
// use are destroyed.
RecordViewer::~RecordViewer() { pipe::StopPipeServer(server_); }

// Both mutexes must be held before the pipe is served; if either is not valid, no server is
// started.
bool RecordViewer::Start() {
    connected_ = platform::NamedMutex::CreateOrOpen(pipe::kViewerConnectedMutex);
    running_ = platform::NamedMutex::CreateOrOpen(pipe::kPlatescopeRunningMutex);
    if (!connected_.IsValid() || !running_.IsValid()) return false;
    pipe::StartPipeServer(server_, pipe::kPlatescopePipeName, this);
    return true;
}

// All types are checked before the first field is written, so `record` is unchanged when this
// returns false.
bool RecordViewer::ParseRecord(const char* text, LiveRecord& record) {
    Json::Value message;
    if (!pipe::ParseViewerMessage(text, message)) return false;
    const Json::Value& method = message["method"];
    if (!method.isString() || method.asString() != "LiveLog") return false;
    // A field of another type than the program sends makes no record.
    const Json::Value &lane = message["lane_id"], &plate = message["recog_plate"],
                      &time = message["time_utc"], &millisecond = message["time_utc_millisec"];
    if (!lane.isInt() || !plate.isString() || !time.isString() || !millisecond.isInt()) return false;
    record.lane = lane.asInt();
    record.plate = plate.asString();
    record.timeUtc = time.asString();
    record.millisecond = millisecond.asInt();
    return true;
}

void RecordViewer::OnPipeMessage(const char* text, const unsigned char*, int) {
    LiveRecord record;
    if (ParseRecord(text, record) && onRecord_) onRecord_(record);
}

}  // namespace corerun
