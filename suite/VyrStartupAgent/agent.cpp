// The start-up agent's pass over the request file and the checks that keep requests from starting
// anything but the installation's own programs.
#include "suite/VyrStartupAgent/agent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "startagent/agent_launch.h"
#include "startagent/launcher.h"
#include "startagent/request_file.h"
#include "startagent/winver.h"

namespace fs = std::filesystem;

namespace startagent_service {

namespace {

constexpr uint32_t kLockWaitMs = 5000;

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

RequestRead ReadRequestFile(const fs::path& file, size_t maxBytes, std::string* content, std::string* why) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return RequestRead::Missing;
        *why = errno == ELOOP ? "a link" : std::string("cannot be opened: ") + std::strerror(errno);
        return RequestRead::Refused;
    }
    struct stat st {};
    RequestRead result = RequestRead::Read;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        result = RequestRead::Refused;
    } else if (static_cast<size_t>(st.st_size) > maxBytes) {
        *why = "larger than " + std::to_string(maxBytes) + " bytes";
        result = RequestRead::Refused;
    } else {
        content->clear();
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && content->size() <= maxBytes) content->append(buf, n);
        if (n < 0 || content->size() > maxBytes) {  // grew while being read
            *why = "unreadable or growing";
            result = RequestRead::Refused;
        }
    }
    ::close(fd);
    return result;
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
    char folder[260] = {};
    startagent::GetMakerAppDataFolder(nullptr, folder, sizeof folder, 1);
    if (!folder[0]) return 0;
    const fs::path file = fs::path(folder) / startagent::kRequestFileName;
    if (!startagent::WaitGlobalMutex(lock_, kLockWaitMs)) {
        platform::ErrorPrintf("[VyrStartupAgent] the request file's lock is held too long; trying later");
        return 0;
    }
    int started = 0;
    std::string content, why;
    const RequestRead read = ReadRequestFile(file, settings_.maxRequestBytes, &content, &why);
    if (read == RequestRead::Refused) {
        // Kept aside for whoever looks into it; the next request starts a fresh file.
        const fs::path aside = file.string() + ".refused";
        platform::ErrorPrintf("[VyrStartupAgent] request file %s refused (%s); moved to %s", file.c_str(),
                              why.c_str(), aside.c_str());
        if (::rename(file.c_str(), aside.c_str()) != 0) ::unlink(file.c_str());
    } else if (read == RequestRead::Read) {
        started = HandleContent(file, content);
    }
    startagent::ReleaseGlobalMutex(lock_);
    return started;
}

int StartupAgent::HandleContent(const fs::path& file, const std::string& content) {
    // The entries are read from a private copy, so nothing another account changes meanwhile is seen.
    const std::string privateFolder = platform::RuntimeRoot() + "/VyrStartupAgent.work";
    const fs::path copy = fs::path(privateFolder) / "requests.ini";
    bool copied = platform::EnsureOwnedFolder(privateFolder, ::geteuid());
    if (copied) {
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out << content;
        copied = static_cast<bool>(out);
    }
    if (!copied) {
        // The requests stay in the file for the next pass.
        platform::ErrorPrintf("[VyrStartupAgent] cannot copy the requests to %s: %s", privateFolder.c_str(),
                              std::strerror(errno));
        return 0;
    }
    ::chmod(copy.c_str(), 0600);
    int started = 0;
    bool changed = false;
    for (const startagent::RequestKind* kind : {&startagent::kUserRequests, &startagent::kServiceRequests}) {
        const bool userKind = kind == &startagent::kUserRequests;
        int count = platform::IniReadInt(copy, kind->countSection, startagent::kCountKey, 0);
        if (count > settings_.maxEntries) {
            platform::ErrorPrintf(
                "[VyrStartupAgent] %d %ls requests waiting; only the first %d are handled, "
                "the rest are dropped",
                count, kind->entryPrefix, settings_.maxEntries);
            count = settings_.maxEntries;
        }
        for (int i = 0; i < count; ++i) {
            const std::wstring section = platform::FormatW(L"%ls%d", kind->entryPrefix, i);
            const std::string exe =
                platform::ToUtf8(platform::IniReadString(copy, section, startagent::kExePathKey, L""));
            const std::string args =
                platform::ToUtf8(platform::IniReadString(copy, section, startagent::kCmdLineKey, L""));
            platform::IniDeleteSection(copy, section);
            changed = true;
            if (exe.empty()) {
                platform::ErrorPrintf("[VyrStartupAgent] request %ls dropped: it names no program",
                                      section.c_str());
                continue;
            }
            std::string why;
            const fs::path program = CheckProgram(exe, settings_.installFolder, &why);
            if (program.empty()) {
                platform::ErrorPrintf("[VyrStartupAgent] request %ls for \"%s\" dropped: %s", section.c_str(),
                                      exe.c_str(), why.c_str());
                continue;
            }
            if (StartEntry(program, args, userKind)) ++started;
        }
        if (platform::IniReadString(copy, kind->countSection, startagent::kCountKey, L"").size() > 0 &&
            platform::IniReadInt(copy, kind->countSection, startagent::kCountKey, 0) != 0) {
            platform::IniWriteInt(copy, kind->countSection, startagent::kCountKey, 0);
            changed = true;
        }
    }
    if (changed) ReplaceRequestFile(file, copy);
    fs::remove(copy);
    return started;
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

void StartupAgent::ReplaceRequestFile(const fs::path& file, const fs::path& copy) {
    std::ifstream in(copy, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fs::path temp = file.string() + ".agent";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          platform::FileModeFor(platform::Sharing::Group));
    if (fd < 0) {
        platform::ErrorPrintf("[VyrStartupAgent] cannot rewrite %s: %s", file.c_str(), std::strerror(errno));
        return;
    }
    platform::ApplyFileAccess(fd, platform::Sharing::Group);
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        platform::ErrorPrintf("[VyrStartupAgent] cannot rewrite %s", file.c_str());
        ::unlink(temp.c_str());
    }
}

}  // namespace startagent_service
