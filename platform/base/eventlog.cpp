// The event log over syslog: one line per record, under the source's name.
#include "platform/base/eventlog.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

#include "platform/base/debug.h"

namespace platform {
namespace {

// ReportEvent sends a record to one of two places: the in-memory list while at least one
// EventLogCapture is alive, otherwise SyslogAs, with text and priority worked out from the record.
// All captures share that one list and a count of live objects under one mutex, so overlapping
// captures see the same records.
struct Capture {
    std::mutex mutex;
    int live = 0;
    std::vector<EventRecord> records;
};

Capture& TheCapture() {
    static Capture* capture = new Capture;  // lives on past static destruction for late records
    return *capture;
}

}  // namespace

std::string EventRecordText(const EventRecord& record) {
    char id[32];
    std::snprintf(id, sizeof id, "[Event 0x%08X]", record.eventId);
    std::string text = id;
    // Id 0x1F with the strings "a" and "b" gives "[Event 0x0000001F] a: b"; without strings the
    // line ends at the bracket.
    for (size_t i = 0; i < record.strings.size(); ++i) text += (i == 0 ? " " : ": ") + record.strings[i];
    return text;
}

int EventPriority(EventType type) {
    switch (type) {
        case EventType::Success:
            return LOG_NOTICE;
        case EventType::Error:
            return LOG_ERR;
        case EventType::Warning:
            return LOG_WARNING;
        case EventType::Information:
            break;
    }
    return LOG_INFO;
}

bool ReportEvent(const EventRecord& record) {
    if (record.source.empty()) return false;
    {
        Capture& capture = TheCapture();
        std::lock_guard<std::mutex> guard(capture.mutex);
        if (capture.live > 0) {
            capture.records.push_back(record);
            return true;
        }
    }
    // Reached with the capture mutex released, so a slow syslog write does not block captures.
    SyslogAs(record.source, EventPriority(record.type), EventRecordText(record));
    return true;
}

EventLogCapture::EventLogCapture() {
    Capture& capture = TheCapture();
    std::lock_guard<std::mutex> guard(capture.mutex);
    // Only the first live capture empties the list; one opened inside another also sees the
    // records gathered before it.
    if (capture.live++ == 0) capture.records.clear();
}

EventLogCapture::~EventLogCapture() {
    Capture& capture = TheCapture();
    std::lock_guard<std::mutex> guard(capture.mutex);
    --capture.live;
}

std::vector<EventRecord> EventLogCapture::Records() const {
    Capture& capture = TheCapture();
    std::lock_guard<std::mutex> guard(capture.mutex);
    return capture.records;
}

}  // namespace platform
