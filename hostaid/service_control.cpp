// Control of the access-control manager's central service program: installing, starting, stopping and
// querying it as the system service "DoorwardService" (through the service table, root's alone), or
// starting and closing it as a process of the user, found by its published window. Every failure of
// the service functions goes to the event log under the source "DoorwardService".
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "hostaid/guarded.h"
#include "hostaid/hostaid.h"
#include "hostaid/module_state.h"
#include "hostaid/settings_key.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/eventlog.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "platform/proc/service.h"
#include "platform/ui/published_window.h"
#include "platform/ui/types.h"

namespace hostaid {
namespace {

// Finds out whether the service program runs, starts and stops it, and maintains its entry in the
// service table. The ServiceMode flag picks the path in StartDoorwardService and
// StopDoorwardService: the service table when it is set, otherwise a spawned process that is later
// found by its window and asked to close. Install, Uninstall, Start, Stop and Status use the
// service table whatever the flag says. No handle is kept between steps, so access and existence
// are checked again before the service is changed. Apart from SvcReportEvent, the exported
// functions run under Guarded with 0 as the fallback.
constexpr char kServiceName[] = "DoorwardService";
constexpr wchar_t kProgramName[] = L"DoorwardService";
constexpr uint32_t kSuccessEventId = 0x00020001;
constexpr uint32_t kFailureEventId = 0xC0020001;
constexpr size_t kMessageLimit = 80;  // UTF-16 units of an event's message
// One budget for a whole stop: waiting out a stop already pending and waiting for the stop
// requested here are measured from the same start.
constexpr uint32_t kStopLimitMs = 30000;

using platform::ServiceState;

// The manager opens with full access, which only root has.
bool OpenManager() { return platform::MayChangeServices(); }

bool ServiceExists() { return platform::QueryServiceConfig(kServiceName).has_value(); }

std::optional<platform::ServiceStatus> QueryStatus() { return platform::QueryServiceStatus(kServiceName); }

// Callers write `return ReportFailure(...), 0`, where the comma drops the report's own result, so
// a failing event log does not change their answer. SvcReportEvent takes errno on entry, so report
// before making any other call.
int32_t ReportFailure(const wchar_t* message) { return SvcReportEvent(message, 0); }
int32_t ReportSuccess(const wchar_t* message) { return SvcReportEvent(message, 1); }

// The program's quoted path beside the calling program; empty when the program's folder is unknown.
std::wstring QuotedProgram() {
    const std::string folder = platform::ExecutableFolder().string();
    if (folder.empty()) return {};
    return L"\"" + platform::FromUtf8(folder) + L"/" + kProgramName + L"\"";
}

// Counts a character above 0xFFFF as two units, as UTF-16 does, and never splits one. With a limit
// of 80, such a character after 79 units would make 81, so the text ends at 79.
std::wstring CutToUnits(const std::wstring& text, size_t limit) {
    size_t units = 0, i = 0;
    for (; i < text.size(); ++i) {
        const size_t width = static_cast<uint32_t>(text[i]) > 0xFFFF ? 2 : 1;
        if (units + width > limit) break;
        units += width;
    }
    return text.substr(0, i);
}

// The state's number is the index, so the order must follow the values of ServiceState; a number
// of 8 or more gives the empty text.
const char* StateName(uint32_t state) {
    static const char* const kNames[] = {"",
                                         "SERVICE_STOPPED",
                                         "SERVICE_START_PENDING",
                                         "SERVICE_STOP_PENDING",
                                         "SERVICE_RUNNING",
                                         "SERVICE_CONTINUE_PENDING",
                                         "SERVICE_PAUSE_PENDING",
                                         "SERVICE_PAUSED"};
    return state < 8 ? kNames[state] : "";
}

// Milliseconds since `since` on the process clock.
uint32_t Elapsed(uint32_t since) { return platform::ClockTick() - since; }

// The service's status once it has left the state `pending`, or after `limitMs` on the process clock,
// whichever comes first: the state is looked at every few milliseconds instead of sleeping a whole wait hint.
// Nothing when the status cannot be read.
std::optional<platform::ServiceStatus> AwaitLeaving(ServiceState pending, uint32_t limitMs) {
    constexpr uint32_t kLookEveryMs = 50;
    const uint32_t since = platform::ClockTick();
    for (;;) {
        std::optional<platform::ServiceStatus> status = platform::QueryServiceStatus(kServiceName);
        // The status is read before the time is checked, so even a limit of 0 gets one fresh look.
        if (!status || status->state != pending) return status;
        const uint32_t waited = Elapsed(since);
        if (waited >= limitMs) return status;
        // The last sleep is shortened to end at the limit: 120 ms is slept as 50, 50 and 20.
        platform::ClockSleep(std::min(kLookEveryMs, limitMs - waited));
    }
}

// The account's name is part of the title, so a search finds the program of this account and not
// that of another one.
std::wstring ServiceWindowTitle() { return L"Doorward_Service_Window_" + Account().name; }

std::optional<platform::ui::FoundWindow> FindServiceWindow() {
    return platform::ui::FindPublishedWindow(L"Doorward_Service_Class", ServiceWindowTitle());
}

// The user-mode command line of the service program for this process's account.
std::wstring UserModeCommandLine() {
    const AccountArguments& account = Account();
    // A caller started with /Service hands the switch on to the program it starts.
    const bool service = platform::CurrentCommandLine().find("/Service") != std::string::npos;
    std::wstring line = QuotedProgram() + L" /usermode";
    if (account.cloud) {
        // Account 7 named acme gives `/usermode /FKAccountId 7 /FKAccount "acme"` after the quoted
        // program; the quotes keep a name with spaces in one argument.
        line += L" /FKAccountId " + std::to_wstring(account.id) + L" /FKAccount \"" + account.name + L"\"" +
                (service ? L" /Service " : L"");
    } else if (service) {
        line += L" /Service";
    }
    return line;
}

// Gives the state's number, or 0 after a failure that has already been reported; 0 is the number
// of no named state.
int32_t StatusNoThrow() {
    if (!OpenManager()) return ReportFailure(L"OpenSCManager failed"), 0;
    if (!ServiceExists()) return ReportFailure(L"OpenService failed"), 0;
    const std::optional<platform::ServiceStatus> status = QueryStatus();
    if (!status) return ReportFailure(L"QueryServiceStatusEx failed"), 0;
    const uint32_t state = static_cast<uint32_t>(status->state);
    platform::DebugPrintf("[DoorwardService] ServiceStatus: %s", StateName(state));
    return static_cast<int32_t>(state);
}

int32_t InstallNoThrow() {
    // A service that is already there gives 0 without an event, which is why StartNoThrow comes
    // here only when it finds none. A caller without access passes this test and gets its failure
    // reported below.
    if (OpenManager() && ServiceExists()) return 0;
    const std::wstring program = QuotedProgram();
    if (program.empty()) return ReportFailure(L"Cannot install service"), 0;
    if (!OpenManager()) return ReportFailure(L"OpenSCManager failed"), 0;
    // The stored command line carries /servicemode, where a program started for the user gets
    // /usermode.
    const platform::ServiceConfig config{platform::ToUtf8(program + L" /servicemode"),
                                         platform::ServiceStartType::Auto};
    if (!platform::InstallService(kServiceName, config)) return ReportFailure(L"CreateService failed"), 0;
    ReportSuccess(L"Service installed successfully");
    return 1;
}

int32_t StartNoThrow(bool wait) {
    if ((!OpenManager() || !ServiceExists()) && InstallNoThrow() == 0) return 0;
    // Only a stopped service is started. One that is already starting or running gives 1 at once,
    // even when the caller asked to wait.
    if (StatusNoThrow() != static_cast<int32_t>(ServiceState::Stopped)) return 1;
    if (!OpenManager()) return ReportFailure(L"OpenSCManager failed"), 0;
    if (!ServiceExists()) return ReportFailure(L"OpenService failed"), 0;
    if (!platform::StartService(kServiceName)) return ReportFailure(L"StartService failed"), 0;
    if (!wait) return 1;
    std::optional<platform::ServiceStatus> status = QueryStatus();
    // The start was accepted by now, so losing sight of the status is reported but still gives 1.
    if (!status) return ReportFailure(L"QueryServiceStatusEx failed"), 1;
    uint32_t checkPoint = status->checkPoint;
    uint32_t progressAt = platform::ClockTick();
    while (status->state == ServiceState::StartPending) {
        // Waits a tenth of the hint, held between 1 and 10 seconds: a hint of 20000 gives 2000,
        // 5000 gives 1000 and 200000 gives 10000.
        uint32_t pause = status->waitHint / 10;
        pause = pause < 1000 ? 1000 : pause > 10000 ? 10000 : pause;
        status = AwaitLeaving(ServiceState::StartPending, pause);
        if (!status) return ReportFailure(L"QueryServiceStatusEx failed"), 1;
        if (status->state != ServiceState::StartPending) break;
        // A higher check point counts as progress and restarts the clock. Without one for longer
        // than the wait hint, the waiting ends, though the service may still be starting and the
        // result is then 1. A hint of 0 allows a single pause without progress.
        if (status->checkPoint > checkPoint) {
            checkPoint = status->checkPoint;
            progressAt = platform::ClockTick();
        } else if (Elapsed(progressAt) > status->waitHint) {
            break;
        }
    }
    // A service that ended while it was starting did not start.
    if (status->state == ServiceState::Stopped) return ReportFailure(L"StartService failed"), 0;
    return 1;
}

// How long one round of the stop may wait for a change: the service's wait hint (the whole limit when
// it gives none), but never past the stop's limit (plus one look, so that the limit is seen passed).
uint32_t StopWaitMs(const platform::ServiceStatus& status, uint32_t startedAt) {
    const uint32_t waited = Elapsed(startedAt);
    // The callers test for more than the limit, hence the extra millisecond: 29000 ms into the
    // stop, 1001 are left, and a full wait ends at 30001, which the test sees as passed. Once the
    // limit is reached the wait is 1 ms, never 0.
    const uint32_t left = waited >= kStopLimitMs ? 1 : kStopLimitMs - waited + 1;
    return std::min(status.waitHint ? status.waitHint : kStopLimitMs, left);
}

int32_t StopNoThrow(bool wait) {
    // With no service, or no access to the table, there is nothing to stop, and the answer is 1
    // without an event.
    if (!OpenManager() || !ServiceExists()) return 1;
    if (StatusNoThrow() != static_cast<int32_t>(ServiceState::Running)) return 1;
    const uint32_t startedAt = platform::ClockTick();
    if (!OpenManager()) return ReportFailure(L"OpenSCManager failed"), 0;
    if (!ServiceExists()) return ReportFailure(L"OpenService failed"), 0;
    std::optional<platform::ServiceStatus> status = QueryStatus();
    if (!status) return ReportFailure(L"QueryServiceStatusEx failed"), 0;
    if (status->state == ServiceState::Stopped) return ReportSuccess(L"Service is already stopped"), 1;
    // The service was running a moment ago, so a stop pending here began between the two reads. It
    // is waited out first, and a stop of its own is sent only if the service ends up in some state
    // other than stopped.
    while (status->state == ServiceState::StopPending) {
        if (!wait) return 1;
        ReportSuccess(L"Service stop pending...");
        status = AwaitLeaving(ServiceState::StopPending, StopWaitMs(*status, startedAt));
        if (!status) return ReportFailure(L"QueryServiceStatusEx failed"), 1;
        if (status->state == ServiceState::Stopped) return 1;
        if (Elapsed(startedAt) > kStopLimitMs) return ReportSuccess(L"Service stop timed out."), 1;
    }
    if (!platform::StopService(kServiceName)) return ReportFailure(L"ControlService failed"), 0;
    if (wait) {
        status = QueryStatus();
        while (status && status->state != ServiceState::Stopped) {
            // Waits for the service to leave whatever state it is in, so the change from running
            // to stop pending ends one round and the next waits on the pending state. The time
            // limit spans all rounds.
            status = AwaitLeaving(status->state, StopWaitMs(*status, startedAt));
            if (!status) {
                ReportFailure(L"QueryServiceStatusEx failed");
                break;
            }
            if (status->state == ServiceState::Stopped) break;
            if (Elapsed(startedAt) > kStopLimitMs) {
                ReportSuccess(L"Service stop timed out.");
                break;
            }
        }
    }
    // Says that the stop request was accepted; after a timeout or an unreadable status the service
    // may not have ended yet.
    return 1;
}

// A missing value counts as 0. A caller that is not root cannot open the settings key, so it also
// gets 0 and takes the user-mode path.
bool ServiceMode() { return SettingsKey(kCompany, L"Doorward").GetDword(L"General", L"ServiceMode", 0) != 0; }

int32_t IsRunningNoThrow() {
    const platform::NamedMutex& mutex = ServiceRunningMutex();
    if (mutex) {
        // Probes without waiting: a timeout means that another holder has the mutex, so the
        // service program runs.
        const platform::WaitResult taken = mutex.Wait(0);
        if (taken.IsTimeout()) return 1;
        // An abandoned mutex is granted to the waiter just like a free one. Both must be given
        // back, or this process would itself look like the running service to the next caller.
        if (taken.IsSignaled() || taken.IsAbandoned()) mutex.Release();
    }
    if (ServiceMode()) {
        if (!OpenManager() || !ServiceExists()) return 0;
        // Pending and paused states count as running too.
        return StatusNoThrow() != static_cast<int32_t>(ServiceState::Stopped) ? 1 : 0;
    }
    return FindServiceWindow() ? 1 : 0;
}

}  // namespace
}  // namespace hostaid

using namespace hostaid;

extern "C" {

int32_t SvcReportEvent(const wchar_t* message, int32_t success) {
    // Saved before anything else, because building the strings below may change errno.
    const int lastError = errno;
    try {
        std::wstring text = message ? message : L"";
        // With errno 13 a failed start reads "StartService failed (LastErrorCode 13)". The suffix
        // counts towards the message limit.
        if (!success) text += L" (LastErrorCode " + std::to_wstring(lastError) + L")";
        platform::EventRecord record;
        record.source = kServiceName;
        record.type = success ? platform::EventType::Success : platform::EventType::Error;
        record.eventId = success ? kSuccessEventId : kFailureEventId;
        record.strings = {kServiceName, platform::ToUtf8(CutToUnits(text, kMessageLimit))};
        return platform::ReportEvent(record) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t IsServiceMode() {
    return Guarded([] { return ServiceMode() ? 1 : 0; }, int32_t{0});
}

int32_t IsDoorwardServiceRunning() { return Guarded(IsRunningNoThrow, int32_t{0}); }

void StartDoorwardService(int32_t wait) {
    Guarded(
        [wait] {
            // Keeps a second copy from being started in either mode.
            if (IsRunningNoThrow()) return 0;
            if (ServiceMode()) return StartNoThrow(wait != 0);
            // The wait flag has no meaning here; a failed start is silent.
            platform::SpawnOptions options;
            options.commandLine = platform::ToUtf8(UserModeCommandLine());
            platform::SpawnProcess(options);
            return 0;
        },
        int32_t{0});
}

int32_t StopDoorwardService(int32_t wait) {
    return Guarded(
        [wait] {
            if (ServiceMode()) return StopNoThrow(wait != 0);
            const std::optional<platform::ui::FoundWindow> window = FindServiceWindow();
            // No window gives 0 here, whereas the service path gives 1 when there is no service.
            if (!window) return 0;
            // Opened before the post, so a program that ends at once is not missed.
            platform::ProcessWatch process;
            if (wait) process = platform::ProcessWatch::Open(window->pid);
            if (!platform::ui::PostToPublishedWindow(*window, platform::ui::WM_CLOSE)) return 0;
            if (!wait) return 1;
            // The close request is already posted; 0 says that the program's end could not be
            // watched.
            if (!process) return 0;
            // Has no time limit: the caller blocks until the program has ended.
            process.WaitEnded(0xFFFFFFFFu);
            return 1;
        },
        int32_t{0});
}

int32_t IsInstalled() {
    return Guarded([] { return OpenManager() && ServiceExists() ? 1 : 0; }, int32_t{0});
}

int32_t Install() { return Guarded(InstallNoThrow, int32_t{0}); }

int32_t Uninstall() {
    return Guarded(
        [] {
            if (!OpenManager() || !ServiceExists()) return 1;
            // The result is not looked at: removal is tried even when the stop failed or ran out
            // of time. The wait can last about 30 seconds, so access and existence are checked
            // anew afterwards.
            StopNoThrow(true);
            if (!OpenManager()) return ReportFailure(L"OpenSCManager failed"), 0;
            if (!ServiceExists()) return ReportFailure(L"OpenService failed"), 0;
            if (!platform::RemoveService(kServiceName)) return ReportFailure(L"DeleteService failed"), 0;
            ReportSuccess(L"Service deleted successfully");
            return 1;
        },
        int32_t{0});
}

int32_t Start(int32_t wait) {
    return Guarded([wait] { return StartNoThrow(wait != 0); }, int32_t{0});
}

int32_t Stop(int32_t wait) {
    return Guarded([wait] { return StopNoThrow(wait != 0); }, int32_t{0});
}

int32_t Status() { return Guarded(StatusNoThrow, int32_t{0}); }

}  // extern "C"
