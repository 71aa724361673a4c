// Launch requests: the request file and its signals, the direct start, and a program's own arguments.
#include "startagent/agent_launch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/proc/service.h"
#include "startagent/request_file.h"
#include "startagent/request_store.h"
#include "startagent/winver.h"

namespace startagent {

namespace {

constexpr size_t kArgumentBufferSize = 1024;
wchar_t g_argumentBuffer[kArgumentBufferSize] = {};

constexpr int kShellStarted = 42;  // any code above 32
constexpr int kShellNotFound = 2;  // ERROR_FILE_NOT_FOUND

int PlatformShellExecute(const char* verb, const char* file, const char* parameters, int showCmd) {
    platform::ChildProcess child =
        platform::ShellExecuteVerb(verb, file, parameters ? parameters : "", {}, showCmd);
    return child ? kShellStarted : kShellNotFound;
}

ShellExecuteFunction g_shellExecute = PlatformShellExecute;

bool Empty(const char* text) { return !text || !*text; }

}  // namespace

void SetShellExecuteForTesting(ShellExecuteFunction function) {
    g_shellExecute = function ? function : PlatformShellExecute;
}

size_t WideToAnsiAlloc(const wchar_t* text, std::unique_ptr<char[]>* out) {
    if (!out || !text || !*text) return 0;
    const std::string bytes = platform::ToUtf8(text);
    if (bytes.empty()) return 0;
    *out = std::make_unique<char[]>(bytes.size() + 1);
    std::memcpy(out->get(), bytes.c_str(), bytes.size() + 1);
    return bytes.size() + 1;
}

int StartupAgentLaunchW(const wchar_t* exePath, const wchar_t* cmdLine, int mode, ProcessInformation* info) {
    std::unique_ptr<char[]> exe;
    if (WideToAnsiAlloc(exePath, &exe) == 0) return kLaunchFailed;
    std::unique_ptr<char[]> args;
    if (cmdLine && WideToAnsiAlloc(cmdLine, &args) == 0) return kLaunchFailed;  // given but empty
    return StartupAgentLaunchA(exe.get(), args.get(), mode, info);
}

int StartupAgentLaunchA(const char* exePath, const char* cmdLine, int mode, ProcessInformation* info) {
    if (Empty(exePath)) return kLaunchFailed;
    if (mode == 1) return RequestAgentLaunch(exePath, cmdLine, info, true);
    if (mode == 2) {
        LaunchRequest request;
        request.exePath = exePath;
        request.cmdLine = cmdLine;
        request.showCmd = 1;  // SW_SHOWNORMAL
        VyrCreateProcess launcher;
        if (!LaunchElevated(launcher, request)) return kLaunchFailed;
        if (info) *info = std::move(request.result);
        request.Close();
        return kQueued;
    }
    return RequestAgentLaunch(exePath, cmdLine, info, false);
}

int QueryServiceState(const char* serviceName) {
    if (Empty(serviceName)) return 0;
    errno = 0;
    const std::optional<platform::ServiceStatus> status = platform::QueryServiceStatus(serviceName);
    if (!status) return errno == ENOENT ? 0 : 5;
    switch (status->state) {
        case platform::ServiceState::Running:
            return 2;
        case platform::ServiceState::Stopped:
            return 1;
        case platform::ServiceState::Paused:
            return 3;
        default:
            return 4;
    }
}

namespace {

// Appends one entry under the locks; true when it was written and counted. A lock that another process
// holds past the limit fails the request of an account other than root, with a line saying so; root's
// request never waits for a member's hold (see RequestLocks). The file is read and written once,
// through the request folder's descriptor (see request_store.h).
bool AppendEntry(const RequestKind& kind, const char* exePath, const char* cmdLine) {
    // A mutex another account holds the file of, past its limit, cannot be opened: root goes on without.
    const platform::NamedMutex lock = CreateGlobalMutex(false, kRequestLockName, true);
    if (!lock && ::geteuid() != 0) return false;
    const RequestLocks locks(lock, std::string("[VyrStartupAgentLib] request for \"") + exePath + "\"");
    if (!locks.Held()) {
        platform::ErrorPrintf(
            "[VyrStartupAgentLib] request for \"%s\" not queued: the request file's lock %s is held by "
            "another process",
            exePath, kRequestLockName);
        return false;
    }
    bool written = false;
    const int folder = OpenRequestFolder();
    if (folder < 0) {
        const int error = errno;
        platform::ErrorPrintf(
            "[VyrStartupAgentLib] request for \"%s\" not queued: the request folder of %s "
            "cannot be used (%s)",
            exePath, RequestFileShown().c_str(), std::strerror(error));
    } else {
        std::string content, why;
        RequestRead read = ReadRequestFileAt(folder, kMaxRequestBytes, &content, &why);
        if (read == RequestRead::Refused && ::geteuid() == 0 && SetRequestFileAside(folder)) {
            // Root reads nothing through it and puts a file of its own in its place.
            platform::ErrorPrintf(
                "[VyrStartupAgentLib] request file %s refused (%s); moved aside to %s.refused",
                RequestFileShown().c_str(), why.c_str(), RequestFileShown().c_str());
            content.clear();
            read = RequestRead::Missing;
        }
        if (read == RequestRead::Refused) {
            platform::ErrorPrintf(
                "[VyrStartupAgentLib] request for \"%s\" not queued: request file %s refused (%s)", exePath,
                RequestFileShown().c_str(), why.c_str());
        } else {
            platform::IniDocument requests(content);
            int count = requests.ReadInt(kind.countSection, kCountKey, 0);
            if (count < 0) count = 0;
            const std::wstring section = platform::FormatW(L"%ls%d", kind.entryPrefix, count);
            written =
                requests.Write(section, kExePathKey, platform::FromUtf8(exePath)) &&
                requests.Write(section, kCmdLineKey, platform::FromUtf8(Empty(cmdLine) ? "" : cmdLine)) &&
                requests.Write(kind.countSection, kCountKey, std::to_wstring(count + 1));
            if (written && !WriteRequestFileAt(folder, requests.Bytes())) {
                written = false;
                const int error = errno;
                platform::ErrorPrintf(
                    "[VyrStartupAgentLib] request for \"%s\" not queued: request file %s not "
                    "written (%s)",
                    exePath, RequestFileShown().c_str(), std::strerror(error));
            }
        }
        ::close(folder);
    }
    return written;
}

}  // namespace

int RequestAgentLaunch(const char* exePath, const char* cmdLine, ProcessInformation* info, bool serviceApp) {
    const RequestKind& kind = serviceApp ? kServiceRequests : kUserRequests;
    bool queued = false;
    if (QueryServiceState(kAgentServiceName) == 2 && AppendEntry(kind, exePath, cmdLine)) {
        platform::NamedEvent signal = CreateGlobalEvent(false, false, kind.eventName, true);
        // Without the signal the entry stays in the file and the request falls back like any other.
        queued = signal && signal.Set();
    }
    if (queued) return kQueued;
    if (serviceApp) return kServiceNotQueued;
    return LaunchDirect(exePath, cmdLine, info);
}

int LaunchDirect(const char* exePath, const char* cmdLine, ProcessInformation* info) {
    if (Empty(exePath)) return kLaunchFailed;
    if (info) {
        platform::SpawnOptions options(exePath, cmdLine ? cmdLine : "");
        options.showCommand = 1;
        options.programFirst = true;
        platform::ChildProcess child = platform::SpawnProcess(options);
        if (!child) return kLaunchFailed;
        info->processId = child.Id();
        info->process = std::move(child);
        return kStartedDirectly;
    }
    const char* verb = GetWindowsVersionCode() >= 13 ? "runas" : "open";
    return g_shellExecute(verb, exePath, cmdLine, 1) > 32 ? kStartedDirectly : kLaunchFailed;
}

const wchar_t* ArgumentTextOf(const wchar_t* line) {
    if (!line) {
        g_argumentBuffer[0] = L'\0';
        return g_argumentBuffer;
    }
    const wchar_t* text = line;
    const wchar_t* quoteBlank = std::wcsstr(line, L"\" ");
    if (line[0] == L'"' && quoteBlank) text = quoteBlank + 2;
    const std::wstring_view view(text);
    if (platform::Utf16Length(view) >= kArgumentBufferSize) {
        platform::DebugOutput(
            std::string_view("[VyrStartupAgentLib] VyrStartupAgent_GetCmdLineParamW - CmdLine too Long.\n"));
        return g_argumentBuffer;
    }
    platform::CopyBounded(g_argumentBuffer, kArgumentBufferSize, view);
    return g_argumentBuffer;
}

std::wstring WithOwnPathResolved(const std::wstring& line, const std::filesystem::path& program) {
    if (line.empty() || line[0] == L'"' || program.empty() || program.string().find(' ') != std::string::npos)
        return line;
    const size_t end = line.find(L' ');
    const std::wstring word = line.substr(0, end);
    const std::wstring own = platform::FromUtf8(program.string());
    std::error_code ec;
    if (word == own || !std::filesystem::equivalent(platform::ToUtf8(word), program, ec)) return line;
    return own + (end == std::wstring::npos ? L"" : line.substr(end));
}

const wchar_t* VyrStartupAgent_GetCmdLineParamW(int* elevated) {
    const std::wstring line =
        WithOwnPathResolved(platform::FromUtf8(platform::CurrentCommandLine()), platform::ExecutablePath());
    const wchar_t* result = ArgumentTextOf(line.c_str());
    if (elevated) *elevated = IsElevationProcess();
    return result;
}

void GetMakerAppDataFolder(void* /*ownerWindow*/, char* buffer, size_t size, int machineFolder) {
    if (!buffer || size == 0) return;
    const std::optional<std::filesystem::path> base = platform::KnownFolderPath(
        machineFolder ? platform::KnownFolder::MachineData : platform::KnownFolder::UserData);
    if (!base) return;
    std::string folder = base->string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += kMakerFolderName;
    folder += '/';
    if (folder.size() >= size) return;
    if (machineFolder) {
        // Every account of the installation queues requests there: made sticky and open to the group,
        // and for root only as a folder of its own (see request_store.h).
        const int fd = OpenRequestFolder();
        if (fd >= 0) ::close(fd);
    } else if (!platform::FolderExists(folder)) {
        platform::CreateFoldersWithAccess(folder, platform::Sharing::OwnerOnly);
    }
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
}

}  // namespace startagent
