// The one log facility of Lanekeeper: one UTF-16LE text file per (UTC) day in LPR/ErrorLog under the
// executable folder, lines "[%s] %s\r\n" with the local time, a copy of each line on the debugger
// output, and the settings file LPR/LPRConfig.ini whose missing keys it writes at start.
//
// Formats are wide printf formats: wide string arguments need "%ls". Only the format is unescaped
// (\\ \n \r \t), never the arguments.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/base/time.h"

namespace lanekeeper {

// Builds the paths, creates LPR and LPR/ErrorLog under the executable folder, writes the missing keys
// of LPR/LPRConfig.ini, reads the [Debug] switches and prunes the oldest daily files beyond
// [Debug] LogFiles. Called once at start-up before the first log line.
void InitLogAndConfig();

// Daily file (when [Debug] Log is on) and debugger output (when [Debug] DebugView is on).
void LogPrint(const wchar_t* format, ...);
void LogPrintV(const wchar_t* format, va_list args);
// A store whose file holds damaged records or is itself damaged: the line goes where LogPrint sends it
// and, since file logging is off by default, to the operator's error output as well.
void LogStoreDamage(const wchar_t* format, ...);
// Debugger output only.
void DebugPrint(const wchar_t* format, ...);
// Kept for the remote-log sender; prints nothing.
void DebugTrace(const char* format, ...);

std::wstring UnescapeLogText(std::wstring_view text);
// "[<local time %Y-%m-%d %H:%M:%S>] <text>\r\n"
std::wstring FormatLogLine(const platform::SystemTime& local, std::wstring_view text);
// mode 0: debugger and daily file; mode 1: debugger only.
void WriteLogLine(std::wstring_view message, int mode);

// Shows a message to the user's desktop session. This program runs as a service without a desktop of
// its own, so the message is written as a log line instead: to the debugger-output sink always, and to
// the daily file when file logging is on. The session ([General] session, 0 = console) is named in it.
void ShowSessionMessage(std::wstring_view title, std::wstring_view text, int timeoutSeconds, int rightToLeft,
                        int wait);

// The values built by InitLogAndConfig ('/' paths; folders without trailing '/').
std::wstring GetLogConfigPath();  // <exe>/LPR/LPRConfig.ini, read by other parts for their own keys
std::wstring GetLogFolder();      // <exe>/LPR/ErrorLog
// Path of the daily file of a UTC date: <log folder>/FKLPR-2024.05.01.log
std::wstring GetDailyLogPath(const platform::SystemTime& utcDate);
bool IsDebugViewOn();
bool IsFileLogOn();

}  // namespace lanekeeper
