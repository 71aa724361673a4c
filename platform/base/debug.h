// The debugger-output sink: the lines that the programs send to a debugger go to stderr, to syslog,
// to both or nowhere (LPR_DEBUG_OUTPUT = "stderr", "syslog", "both", "none"; default stderr). Tests
// capture them with DebugCapture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

void DebugOutput(std::string_view line);
void DebugOutput(std::wstring_view line);
void DebugPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

enum class DebugSink { None, Stderr, Syslog, Both };
void SetDebugSink(DebugSink sink);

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
