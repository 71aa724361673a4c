// The start-up agent's pass over the request file and the checks that keep requests from starting
// anything but the installation's own relaunches.
#include "suite/VyrStartupAgent/agent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "startagent/agent_launch.h"
#include "startagent/launcher.h"
#include "startagent/request_file.h"
#include "startagent/winver.h"

namespace fs = std::filesystem;

namespace startagent_service {

namespace {

// True when nobody but root can change the path or any folder above it: each is owned by root, not
// writable by a group other than root's (a member of the installation's group could otherwise
// replace what the agent starts as root), and not writable by all unless it is a sticky folder such
// as /tmp, where only an entry's owner (here root) may replace it.
bool NoComponentWritableByOthers(const fs::path& resolved, std::string* why) {
    for (fs::path p = resolved;; p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            *why = "cannot read " + p.string();
            return false;
        }
        const bool stickyFolder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
        if (st.st_uid != 0 || ((st.st_mode & S_IWOTH) && !stickyFolder) ||
            ((st.st_mode & S_IWGRP) && st.st_gid != 0 && !stickyFolder)) {
            *why = p.string() + " is writable by others";
            return false;
        }
        if (p == p.parent_path()) return true;
    }
}

// The group the installation's programs start their watchdog with.
constexpr char kWatchdogGroup[] = "LPR";

// A word that stands for the program itself: a program's own argument text is its whole command line,
// program path included, when it was started without quotes around the path. Only the path the program
// was resolved to (repeated slashes aside) stands for it: a link, a relative name or a path through
// another folder could lead to another file by the time someone reads the word again (root's
// registration with its watchdog does).
bool OwnPathWord(const std::string& word, const fs::path& program) {
    std::string collapsed;
    for (char c : word)
        if (c != '/' || collapsed.empty() || collapsed.back() != '/') collapsed += c;
    return collapsed == program.string();
}

bool IsRunModeWord(const std::string& word) {
    static const std::string kRunMode = "ZN_Start_Lanekeeper|RunAPMode:";
    return word.size() > kRunMode.size() && word.compare(0, kRunMode.size(), kRunMode) == 0 &&
           word.find_first_not_of("0123456789", kRunMode.size()) == std::string::npos;
}

// Lanekeeper: its own argument text (its path, a run mode) and "/Service".
bool LanekeeperArguments(const std::vector<std::string>& words, const fs::path& program) {
    size_t at = 0;
    if (at < words.size() && OwnPathWord(words[at], program)) ++at;
    if (at < words.size() && IsRunModeWord(words[at])) ++at;
    return at + 1 == words.size() && words[at] == "/Service";
}

bool SnapdeskArguments(const std::vector<std::string>& words, const fs::path&) {
    return words == std::vector<std::string>{"/Service"};
}

// Vigilor: "/Service", then its own argument text: its path and its group.
bool VigilorArguments(const std::vector<std::string>& words, const fs::path& program) {
    size_t at = 0;
    if (at == words.size() || words[at++] != "/Service") return false;
    if (at < words.size() && OwnPathWord(words[at], program)) ++at;
    return at + 2 == words.size() && words[at] == "/Session" && words[at + 1] == kWatchdogGroup;
}

bool CentrexArguments(const std::vector<std::string>& words, const fs::path&) {
    return words == std::vector<std::string>{"/DVR"};
}

// What the installation asks the agent to start: each program of the installation folder that relaunches
// itself (or the central server) through it, the kinds of entry it uses and the arguments it passes.
struct Relaunch {
    const char* program;
    bool user;
    bool service;
    bool (*arguments)(const std::vector<std::string>& words, const fs::path& program);
};
constexpr Relaunch kRelaunches[] = {
    {"Lanekeeper", true, true, LanekeeperArguments},
    {"Snapdesk", true, true, SnapdeskArguments},
    {"Vigilor", true, false, VigilorArguments},
    {"Centrex", false, true, CentrexArguments},
};

}  // namespace

fs::path CheckProgram(const std::string& exePath, const fs::path& installFolder, std::string* why) {
    std::error_code ec;
    if (exePath.empty() || exePath.front() != '/') {
        *why = "not an absolute path";
        return {};
    }
    const fs::path resolved = fs::canonical(exePath, ec);
    if (ec) {
        *why = "cannot resolve: " + ec.message();
        return {};
    }
    const fs::path folder = fs::canonical(installFolder, ec);
    if (ec) {
        *why = "installation folder cannot be resolved";
        return {};
    }
    const std::string prefix = folder.string() == "/" ? "/" : folder.string() + "/";
    if (resolved.string().compare(0, prefix.size(), prefix) != 0) {
        *why = "outside the installation folder (" + resolved.string() + ")";
        return {};
    }
    struct stat st {};
    if (::lstat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return {};
    }
    if (!(st.st_mode & S_IXUSR)) {
        *why = "not executable";
        return {};
    }
    if (st.st_uid != 0) {
        *why = "not owned by root";
        return {};
    }
    if (!NoComponentWritableByOthers(resolved, why)) return {};
    return resolved;
}

bool IsOwnRelaunch(const fs::path& program, const std::string& arguments, bool userKind,
                   const fs::path& installFolder, std::string* why) {
    std::error_code ec;
    const fs::path folder = fs::canonical(installFolder, ec);
    if (ec || program.parent_path() != folder) {
        *why = "not a program of the installation folder itself";
        return false;
    }
    const std::string name = program.filename().string();
    for (const Relaunch& r : kRelaunches) {
        if (name != r.program) continue;
        if (!(userKind ? r.user : r.service)) {
            *why = std::string("the installation never asks for a ") + (userKind ? "user" : "service") +
                   " start of " + name;
            return false;
        }
        if (!r.arguments(platform::SplitCommandLine(arguments), program)) {
            *why = "not the arguments of " + name + "'s own relaunch";
            return false;
        }
        return true;
    }
    *why = "not a program that the installation relaunches through the agent";
    return false;
}

StartupAgent::StartupAgent(AgentSettings settings) : settings_(std::move(settings)) {}

bool StartupAgent::Open() {
    lock_ = startagent::CreateGlobalMutex(false, startagent::kRequestLockName, true);
    userSignal_ = startagent::CreateGlobalEvent(false, false, startagent::kUserEventName, true);
    serviceSignal_ = startagent::CreateGlobalEvent(false, false, startagent::kServiceEventName, true);
    return lock_ && userSignal_ && serviceSignal_;
}

void StartupAgent::WaitAndHandle(uint32_t timeoutMs) {
    platform::WaitAny({&userSignal_, &serviceSignal_}, timeoutMs);
    HandleRequests();
}

int StartupAgent::HandleRequests() {
    std::vector<Entry> taken;
    {
        // Root's agent waits only briefly for a member's hold on the group's lock (see RequestLocks).
        const startagent::RequestLocks locks(lock_, "[VyrStartupAgent] a pass over the requests");
        if (!locks.Held()) {
            platform::ErrorPrintf("[VyrStartupAgent] the request file's lock is held too long; trying later");
            return 0;
        }
        TakeRequests(&taken);
    }
    int started = 0;
    for (const Entry& entry : taken)
        if (StartChecked(entry)) ++started;
    return started;
}

void StartupAgent::TakeRequests(std::vector<Entry>* taken) {
    const std::string file = startagent::RequestFileShown();
    // Every use of the file goes through the folder's descriptor: the group may write that folder.
    const int folder = startagent::OpenRequestFolder();
    if (folder < 0) {
        platform::ErrorPrintf("[VyrStartupAgent] the request folder of %s cannot be used (%s); trying later",
                              file.c_str(), std::strerror(errno));
    } else {
        std::string content, why;
        const startagent::RequestRead read =
            startagent::ReadRequestFileAt(folder, settings_.maxRequestBytes, &content, &why);
        if (read == startagent::RequestRead::Refused) {
            // Kept aside for whoever looks into it; the next request starts a fresh file.
            platform::ErrorPrintf("[VyrStartupAgent] request file %s refused (%s); moved to %s.refused",
                                  file.c_str(), why.c_str(), file.c_str());
            if (!startagent::SetRequestFileAside(folder)) ::unlinkat(folder, startagent::kRequestFileName, 0);
        } else if (read == startagent::RequestRead::Read && !TakeEntries(folder, content, taken)) {
            taken->clear();
        }
        ::close(folder);
    }
}

bool StartupAgent::TakeEntries(int folder, const std::string& content, std::vector<Entry>* taken) {
    // The bytes read once are all the agent works on: nothing another account changes meanwhile is seen,
    // and the agent's copy needs no lock of anybody else's.
    platform::IniDocument requests(content);
    bool changed = false;
    for (const startagent::RequestKind* kind : {&startagent::kUserRequests, &startagent::kServiceRequests}) {
        const bool userKind = kind == &startagent::kUserRequests;
        int count = requests.ReadInt(kind->countSection, startagent::kCountKey, 0);
        if (count > settings_.maxEntries) {
            platform::ErrorPrintf(
                "[VyrStartupAgent] %d %ls requests waiting; only the first %d are handled, "
                "the rest are dropped",
                count, kind->entryPrefix, settings_.maxEntries);
            count = settings_.maxEntries;
        }
        for (int i = 0; i < count; ++i) {
            const std::wstring section = platform::FormatW(L"%ls%d", kind->entryPrefix, i);
            taken->push_back(
                {section, platform::ToUtf8(requests.ReadString(section, startagent::kExePathKey, L"")),
                 platform::ToUtf8(requests.ReadString(section, startagent::kCmdLineKey, L"")), userKind});
        }
        // Every entry of the kind goes, counted or not: past the count a section is no request.
        const std::wstring prefix = kind->entryPrefix;
        for (const std::wstring& name : requests.SectionNames()) {
            if (name.size() > prefix.size() &&
                platform::EqualsNoCase(name.substr(0, prefix.size()), prefix) &&
                name.find_first_not_of(L"0123456789", prefix.size()) == std::wstring::npos)
                changed = requests.DeleteSection(name) || changed;
        }
        if (!requests.ReadString(kind->countSection, startagent::kCountKey, L"").empty() &&
            requests.ReadInt(kind->countSection, startagent::kCountKey, 0) != 0) {
            requests.Write(kind->countSection, startagent::kCountKey, L"0");
            changed = true;
        }
    }
    return !changed || WriteRequestFile(folder, requests.Bytes());
}

bool StartupAgent::StartChecked(const Entry& entry) {
    if (entry.exe.empty()) {
        platform::ErrorPrintf("[VyrStartupAgent] request %ls dropped: it names no program",
                              entry.section.c_str());
        return false;
    }
    std::string why;
    fs::path program = CheckProgram(entry.exe, settings_.installFolder, &why);
    if (program.empty() ||
        !IsOwnRelaunch(program, entry.args, entry.userKind, settings_.installFolder, &why)) {
        platform::ErrorPrintf("[VyrStartupAgent] request %ls for \"%s\" %s dropped: %s",
                              entry.section.c_str(), entry.exe.c_str(), entry.args.c_str(), why.c_str());
        return false;
    }
    return StartEntry(program, entry.args, entry.userKind);
}

bool StartupAgent::StartEntry(const fs::path& program, const std::string& args, bool userKind) {
    startagent::VyrCreateProcess launcher;
    startagent::LaunchRequest request;
    request.exePath = program.c_str();
    request.cmdLine = args.c_str();
    // A user entry goes on the active session's desktop elevated; a service entry runs as the agent
    // does, without a display.
    request.showCmd = userKind ? 1 : 0;
    // Where no session process lends a token, the agent (root) starts a user entry itself.
    const int ok = userKind ? startagent::LaunchElevated(launcher, request) : launcher.LaunchApp(request);
    if (!ok) {
        platform::ErrorPrintf("[VyrStartupAgent] \"%s\" %s could not be started: %s", program.c_str(),
                              args.c_str(), std::strerror(static_cast<int>(launcher.lastError)));
    }
    return ok != 0;
}

bool StartupAgent::WriteRequestFile(int folder, const std::string& bytes) {
    // A new file of root's, open to the group, renamed into place in the folder.
    const bool written = startagent::WriteRequestFileAt(folder, bytes);
    if (!written) {
        const int error = errno;
        platform::ErrorPrintf(
            "[VyrStartupAgent] cannot rewrite %s (%s); its requests are left for the next pass, nothing "
            "started",
            startagent::RequestFileShown().c_str(), std::strerror(error));
    }
    return written;
}

}  // namespace startagent_service
