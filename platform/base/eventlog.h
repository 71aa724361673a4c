// The system's event log: a record of a named source, with its type, event id and strings, written to
// syslog under the source's name (success and information at notice and info, warnings at warning,
// errors at error priority). The text carries the event id in hex and the strings joined by ": ".
// Tests see every record through EventLogCapture instead of syslog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class EventType { Success, Error, Warning, Information };

struct EventRecord {
    std::string source;
    EventType type = EventType::Information;
    uint32_t eventId = 0;
    std::vector<std::string> strings;
};

// The line a record gives: "[Event 0x<id, 8 hex digits>] <strings joined by ': '>".
std::string EventRecordText(const EventRecord& record);
// The syslog priority of a record type.
int EventPriority(EventType type);

// Writes the record. False when the source name is empty.
bool ReportEvent(const EventRecord& record);

// While alive, records go here instead of to syslog.
class EventLogCapture {
  public:
    EventLogCapture();
    ~EventLogCapture();
    EventLogCapture(const EventLogCapture&) = delete;
    EventLogCapture& operator=(const EventLogCapture&) = delete;
    std::vector<EventRecord> Records() const;
};

}  // namespace platform
