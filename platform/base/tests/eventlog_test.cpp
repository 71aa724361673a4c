// Event-log records: captured in tests, otherwise one syslog line under the source's name at the
// priority of the record's type, with the event id in the text.
#include "platform/base/eventlog.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <mutex>
#include <utility>

#include "platform/base/debug.h"

namespace platform {
namespace {

std::vector<std::pair<int, std::string>>& Written() {
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
}

void Keep(int priority, std::string_view line) { Written().emplace_back(priority, std::string(line)); }

TEST(EventLog, RecordsReachTheCaptureOrSyslog) {
    const EventRecord failure{
        "DoorwardService", EventType::Error, 0xC0020001, {"DoorwardService", "Failed (x)"}};
    {
        EventLogCapture capture;
        EXPECT_TRUE(ReportEvent(failure));
        ASSERT_EQ(capture.Records().size(), 1u);
        EXPECT_EQ(capture.Records()[0].strings, failure.strings);
    }
    SetSyslogWriterForTesting(Keep);
    EXPECT_TRUE(ReportEvent(failure));
    EXPECT_TRUE(ReportEvent({"Other", EventType::Success, 0x00020001, {"Other", "Done"}}));
    EXPECT_FALSE(ReportEvent({"", EventType::Success, 1, {}}));
    SetSyslogWriterForTesting(nullptr);
    EXPECT_EQ(Written(), (std::vector<std::pair<int, std::string>>{
                             {LOG_ERR, "[Event 0xC0020001] DoorwardService: Failed (x)"},
                             {LOG_NOTICE, "[Event 0x00020001] Other: Done"}}));
}

}  // namespace
}  // namespace platform
