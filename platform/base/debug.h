// The debugger-output sink: the lines that the programs send to a debugger are off unless switched on
// with LPR_DEBUG_OUTPUT = "stderr", "syslog" or "both" ("none" or unset: off; any other value: stderr).
// Syslog gets them at debug priority; when stderr is the journal, each line carries the journal's
// priority prefix. Error lines that an operator must see go to syslog at error priority whatever the
// switch says (and to stderr as well when the switch names it). Tests capture every line with
// DebugCapture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

void DebugOutput(std::string_view line);
void DebugOutput(std::wstring_view line);
void DebugPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void ErrorOutput(std::string_view line);
void ErrorOutput(std::wstring_view line);
void ErrorPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes one line to syslog at `priority` under the program name `ident` instead of this program's
// (the event log's sources); the SyslogWriter below sees it too.
void SyslogAs(const std::string& ident, int priority, std::string_view line);

enum class DebugSink { None, Stderr, Syslog, Both };
void SetDebugSink(DebugSink sink);

// Replaces the call of syslog(3) (priority, line), so tests can see what reaches it; null: syslog.
using SyslogWriter = void (*)(int priority, std::string_view line);
void SetSyslogWriterForTesting(SyslogWriter writer);

// While alive, every debug line is also kept here (in addition to the sink).
class DebugCapture {
  public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    std::vector<std::string> Lines() const;
    bool Contains(std::string_view fragment) const;
};

}  // namespace platform
