// The viewer's stand-in of a run: mutexes, the viewer's pipe and the record lines.
#include "tools/corerun/record_viewer.h"

#include <json/json.h>

#include <cstring>
#include <memory>

namespace corerun {

namespace pipe = lanekeeper::remote;

RecordViewer::RecordViewer()
    : RecordViewer([this](const std::string& line) {
          std::lock_guard hold(keptLock_);
          kept_.push_back(line);
      }) {}

bool RecordViewer::HasRecord(const std::string& prefix) const {
    std::lock_guard hold(keptLock_);
    for (const std::string& line : kept_)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

RecordViewer::RecordViewer(std::function<void(const std::string&)> onRecord)
    : onRecord_(std::move(onRecord)) {}

RecordViewer::~RecordViewer() {
    if (server_.thread.joinable()) pipe::StopPipeServer(server_);
}

bool RecordViewer::Start() {
    connected_ = platform::NamedMutex::CreateOrOpen(pipe::kViewerConnectedMutex);
    running_ = platform::NamedMutex::CreateOrOpen(pipe::kPlatescopeRunningMutex);
    if (!connected_.IsValid() || !running_.IsValid()) return false;
    pipe::StartPipeServer(server_, pipe::kPlatescopePipeName, this);
    return true;
}

std::string RecordViewer::RecordLine(const char* text) {
    if (!text) return {};
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value message;
    if (!reader->parse(text, text + std::strlen(text), &message, nullptr) || !message.isObject()) return {};
    if (message["method"].asString() != "LiveLog") return {};
    return "record lane=" + std::to_string(message["lane_id"].asInt()) +
           " plate=" + message["recog_plate"].asString() + " time=" + message["time_utc"].asString();
}

void RecordViewer::OnPipeMessage(const char* text, const unsigned char*, int) {
    const std::string line = RecordLine(text);
    if (!line.empty() && onRecord_) onRecord_(line);
}

}  // namespace corerun
