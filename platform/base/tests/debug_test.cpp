// The debug-output sink hands every line to the live captures, whatever the sink; syslog gets debug
// lines only when switched on, at debug priority, and error lines always, at error priority.
#include "platform/base/debug.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <mutex>
#include <utility>

namespace platform {
namespace {

TEST(Debug, CapturesSeeEveryLine) {
    // With the sink at None, whatever the captures hold cannot have come by way of stderr or
    // syslog.
    SetDebugSink(DebugSink::None);
    DebugOutput("before any capture");
    DebugCapture outer;
    // The trailing newline is not kept: the outer capture is expected to hold "plain line".
    DebugOutput("plain line\n");
    {
        DebugCapture inner;
        // The result is 608 characters long (8 for "lane 3: " and 600 of x) and must arrive uncut.
        DebugPrintf("lane %d: %s", 3, std::string(600, 'x').c_str());
        DebugOutput(std::wstring_view(L"wide \u00e4 \U0001F600"));
        // A capture holds only what is output during its own life, so "plain line" is missing
        // here, while the outer one also gets both lines meant for this one.
        EXPECT_EQ(inner.Lines().size(), 2u);
        EXPECT_TRUE(inner.Contains("lane 3: xxx"));
        EXPECT_FALSE(inner.Contains("plain"));
    }
    // Wide text arrives as UTF-8: U+00E4 becomes two bytes and U+1F600 four.
    EXPECT_EQ(outer.Lines(), (std::vector<std::string>{"plain line", "lane 3: " + std::string(600, 'x'),
                                                       "wide \xC3\xA4 \xF0\x9F\x98\x80"}));
    EXPECT_FALSE(outer.Contains("before"));
}

std::mutex g_syslogLock;
std::vector<std::pair<int, std::string>> g_syslog;

// Copies the line into a string, because a view does not own its text.
void RecordSyslog(int priority, std::string_view line) {
    std::lock_guard guard(g_syslogLock);
    g_syslog.emplace_back(priority, std::string(line));
}

TEST(Debug, SyslogGetsDebugLinesOnlyWhenSwitchedOnAndErrorsAlways) {
    struct Case {
        DebugSink sink;
        std::vector<std::pair<int, std::string>> expected;
    };
    const Case cases[] = {
        {DebugSink::None, {{LOG_ERR, "error 7"}}},
        {DebugSink::Stderr, {{LOG_ERR, "error 7"}}},
        {DebugSink::Syslog, {{LOG_DEBUG, "debug 1"}, {LOG_DEBUG, "debug wide"}, {LOG_ERR, "error 7"}}},
        {DebugSink::Both, {{LOG_DEBUG, "debug 1"}, {LOG_DEBUG, "debug wide"}, {LOG_ERR, "error 7"}}},
    };
    SetSyslogWriterForTesting(&RecordSyslog);
    for (const Case& c : cases) {
        // Emptied for each sink, so that the comparison below sees the lines of this case alone,
        // in the order they were written.
        g_syslog.clear();
        SetDebugSink(c.sink);
        DebugPrintf("debug %d", 1);
        DebugOutput(std::wstring_view(L"debug wide\n"));
        ErrorPrintf("error %d", 7);
        EXPECT_EQ(g_syslog, c.expected) << "sink " << static_cast<int>(c.sink);
    }
    // Takes the recorder out again, so that later tests in this process add nothing to g_syslog.
    SetSyslogWriterForTesting(nullptr);
    SetDebugSink(DebugSink::None);
}

}  // namespace
}  // namespace platform
