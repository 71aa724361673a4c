// One tick of the watchdog: the group's registrations are read afresh from its volatile key, every
// registered command line that no running process has is started again with that exact line (a line
// that cannot be started loses its registration), and every registered service that is stopped is
// started with its argument. A program's stop withdraws its lines from every group, in step with the
// watchdogs' starts.
#pragma once

#include <map>
#include <string>

namespace vigilor {

struct Registrations {
    // Comparison form of a registered line -> the value name as read (the line that starts it).
    std::map<std::wstring, std::wstring> lines;
    // Service name -> its start argument (may be empty).
    std::map<std::wstring, std::wstring> services;
    bool Empty() const { return lines.empty() && services.empty(); }
};

// The registration key of a group, opened (created when missing, volatile); nothing when it cannot be.
Registrations ReadRegistrations(const std::wstring& group);

// Removes from `lines` every entry that a running process has. A process whose command line or
// program cannot be read, or whose line is 4096 bytes or longer, counts as not running.
void RemoveRunning(std::map<std::wstring, std::wstring>& lines);

// Starts what is missing; a line that cannot start is removed from the group's key. Each line starts
// under the start lock, and only while it is still registered. A watchdog running as root starts a
// line only when its program is a file of `installFolder` that only root can change (checked when it
// starts, and the checked file is what runs); any other line is removed with a log line.
void StartMissing(const std::wstring& group, const Registrations& missing, const std::string& installFolder);

// Withdraws, in every group, each registered command line whose program is `program` (an absolute
// path), under the start lock: once it returns, no watchdog starts the program again, and a start a
// watchdog made before it is a running process. How many lines were withdrawn.
int WithdrawProgram(const std::string& program);

// One whole tick (missing programs started from `installFolder` only, see StartMissing); false when
// the group has no registration left.
bool Tick(const std::wstring& group, const std::string& installFolder);

// Registers a command line for the "-a" argument, unchanged, when its program lies in the
// installation folder `installFolder` (a regular file of root's that nobody else can change, named by
// its own path); true when written.
bool RegisterCommandLine(const std::wstring& group, const std::string& line,
                         const std::string& installFolder);

}  // namespace vigilor
