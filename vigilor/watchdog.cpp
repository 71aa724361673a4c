// The watchdog's tick: registrations read from the group's key, running processes compared by the
// normalised, lower-case form of their command lines, missing programs and stopped services started.
#include "vigilor/watchdog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hostaid/host_rules.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "platform/proc/service.h"
#include "platform/registry/registry.h"
#include "suite/VyrStartupAgent/agent.h"

namespace vigilor {
namespace {

namespace reg = platform::registry;

// What the watchdog reads of a value: names of up to 254 characters, data of up to 1024 bytes.
constexpr uint32_t kNameLimit = 255;
constexpr uint32_t kDataLimit = 1024;
constexpr size_t kLineLimit = 4096;

bool OpenKey(const std::wstring& key) {
    return reg::CreateKey(reg::Hive::LocalMachine, key, reg::KeyLifetime::Volatile);
}

// Held while a watchdog starts a registered line and while a stop withdraws lines, so that a stop never
// meets a start halfway. A holder that hangs delays the other side by the limit at most.
constexpr const char* kStartLockName = "Global\\Vigilor.Starts";
constexpr uint32_t kStartLockLimitMs = 10000;

class StartLock {
  public:
    StartLock() : mutex_(platform::NamedMutex::CreateOrOpen(kStartLockName)) {
        held_ = mutex_ && mutex_.Wait(kStartLockLimitMs).Acquired();
        if (!held_)
            platform::ErrorPrintf(
                "[Vigilor] the start lock %s was not taken within %u ms: going on without it", kStartLockName,
                kStartLockLimitMs);
    }
    ~StartLock() {
        if (held_) mutex_.Release();
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

  private:
    platform::NamedMutex mutex_;
    bool held_ = false;
};

// The groups that have a registration key: "WatchDog" (the unnamed group) and "WatchDog_<group>" below
// the suite's key.
std::vector<std::wstring> Groups() {
    const std::wstring base = hostaid::WatchDogKeyPath(L"");
    const size_t cut = base.rfind(L'\\');
    const std::wstring parent = base.substr(0, cut), leaf = base.substr(cut + 1);
    std::vector<std::wstring> groups;
    for (const std::wstring& name : reg::EnumSubkeys(reg::Hive::LocalMachine, parent)) {
        if (platform::EqualsNoCase(name, leaf))
            groups.emplace_back();
        else if (name.size() > leaf.size() + 1 && platform::EqualsNoCase(name.substr(0, leaf.size()), leaf) &&
                 name[leaf.size()] == L'_')
            groups.push_back(name.substr(leaf.size() + 1));
    }
    return groups;
}

}  // namespace

Registrations ReadRegistrations(const std::wstring& group) {
    Registrations found;
    const std::wstring key = hostaid::WatchDogKeyPath(group);
    if (!OpenKey(key)) return found;
    for (uint32_t index = 0;; ++index) {
        const reg::EnumeratedValue value =
            reg::EnumValue(reg::Hive::LocalMachine, key, index, kNameLimit, kDataLimit);
        if (value.status == reg::EnumStatus::NoMoreItems || value.status == reg::EnumStatus::NoKey) break;
        if (value.status != reg::EnumStatus::Ok || value.name.empty()) continue;
        if (value.name.front() == L'[') {
            const size_t close = value.name.find(L']');
            if (close == std::wstring::npos || close == 1) continue;
            const bool hasArgument = value.type == reg::ValueType::String && value.dataBytes != 0;
            found.services[value.name.substr(1, close - 1)] = hasArgument ? value.text : std::wstring();
        } else {
            found.lines[hostaid::ComparisonForm(value.name)] = value.name;
        }
    }
    return found;
}

void RemoveRunning(std::map<std::wstring, std::wstring>& lines) {
    platform::ForEachProcessCommandLine([&lines](int, const std::string& exePath, const std::string& line) {
        if (lines.empty() || line.size() >= kLineLimit) return;
        const std::string normalised = hostaid::NormaliseCommandLine(line, exePath);
        lines.erase(hostaid::ComparisonForm(platform::FromUtf8(normalised)));
    });
}

namespace {

// The program file that a watchdog running as root may start for a registered line: the file the line's
// program word names, when that word is the file's resolved path itself (no link, no other name for
// it) and the file lies in the installation folder where only root can change it. Empty, with the
// reason in `why`, otherwise: a registration is text that others may have had a hand in, and a word
// that leads to the program through a link may lead elsewhere by the next start.
std::string ProgramToStart(const std::string& line, const std::string& installFolder, std::string* why) {
    const std::vector<std::string> args = platform::SplitCommandLine(line);
    if (args.empty() || args.front().empty() || args.front().front() != '/') {
        *why = "its program is no absolute path";
        return {};
    }
    const std::string program = startagent_service::CheckProgram(args.front(), installFolder, why).string();
    if (program.empty()) return {};
    std::string word;
    for (char c : args.front())
        if (c != '/' || word.empty() || word.back() != '/') word += c;
    if (word != program) {
        *why = "its program is named through a link or by another name of " + program;
        return {};
    }
    return program;
}
}  // namespace

void StartMissing(const std::wstring& group, const Registrations& missing, const std::string& installFolder) {
    const bool asRoot = ::geteuid() == 0;
    for (const auto& [form, line] : missing.lines) {
        const StartLock lock;
        // A stop may have withdrawn the line since the registrations were read.
        if (!reg::ReadDword(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(group), line)) continue;
        platform::SpawnOptions options;
        options.commandLine = platform::ToUtf8(line);
        platform::ChildProcess child;
        std::string why;
        // Root starts the checked file itself, not whatever the line's word names by the time of the
        // start.
        if (asRoot) options.program = ProgramToStart(options.commandLine, installFolder, &why);
        if (!asRoot || !options.program.empty()) {
            child = platform::SpawnProcess(options);
        } else {
            platform::ErrorPrintf(
                "[Vigilor] group \"%s\": \"%s\" is not started and no longer watched: not a program of the "
                "installation (%s)",
                platform::ToUtf8(group).c_str(), options.commandLine.c_str(), why.c_str());
        }
        if (!child) {
            const std::wstring key = hostaid::WatchDogKeyPath(group);
            if (OpenKey(key)) reg::DeleteValue(reg::Hive::LocalMachine, key, line);
        }
        // The dropped handle leaves the program running; it is reaped once it ends.
    }
    for (const auto& [service, argument] : missing.services) {
        const std::string name = platform::ToUtf8(service);
        const std::optional<platform::ServiceStatus> status = platform::QueryServiceStatus(name);
        if (status && status->state == platform::ServiceState::Stopped) {
            platform::StartService(name, platform::ToUtf8(argument));
        }
    }
}

int WithdrawProgram(const std::string& program) {
    const StartLock lock;
    int withdrawn = 0;
    for (const std::wstring& group : Groups()) {
        const std::wstring key = hostaid::WatchDogKeyPath(group);
        for (const auto& [form, line] : ReadRegistrations(group).lines) {
            const std::vector<std::string> args = platform::SplitCommandLine(platform::ToUtf8(line));
            if (args.empty() || args.front() != program) continue;
            if (reg::DeleteValue(reg::Hive::LocalMachine, key, line))
                ++withdrawn;
            else
                platform::ErrorPrintf("[Vigilor] cannot withdraw \"%s\" from group \"%s\": %s",
                                      platform::ToUtf8(line).c_str(), platform::ToUtf8(group).c_str(),
                                      std::strerror(errno));
        }
    }
    return withdrawn;
}

bool Tick(const std::wstring& group, const std::string& installFolder) {
    platform::ReapChildren();
    Registrations registrations = ReadRegistrations(group);
    // A damaged hive is set aside by the registry and reads empty: what was registered in it is no
    // longer watched, which an operator must learn.
    for (const std::string& damaged : platform::registry::TakeDamagedHives()) {
        platform::ErrorPrintf(
            "[Vigilor] group \"%s\": the registrations were damaged and are set aside as %s; "
            "%s",
            platform::ToUtf8(group).c_str(), damaged.c_str(),
            registrations.Empty() ? "nothing is left to watch, the watchdog ends"
                                  : "only what is registered again is watched");
    }
    if (registrations.Empty()) return false;
    RemoveRunning(registrations.lines);
    StartMissing(group, registrations, installFolder);
    return true;
}

bool RegisterCommandLine(const std::wstring& group, const std::string& line,
                         const std::string& installFolder) {
    std::string why;
    if (ProgramToStart(line, installFolder, &why).empty()) return false;
    const std::wstring key = hostaid::WatchDogKeyPath(group);
    return OpenKey(key) && reg::WriteDword(reg::Hive::LocalMachine, key, platform::FromUtf8(line), 0);
}

}  // namespace vigilor
