// Vigilor, the watchdog of one registration group: once a second it starts every registered program
// that no running process has and every registered service that is stopped, and it ends when the
// group has no registration left. One instance runs per group (and account). Not run as an
// administrator and not started through the start-up agent, it has the agent start it again.
#include <signal.h>

#include <cwchar>
#include <string>

#include "hostaid/hostaid.h"
#include "platform/base/paths.h"
#include "platform/base/program_options.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "startagent/agent_launch.h"
#include "vigilor/watchdog.h"

namespace {

// Takes the instance mutex without waiting; an instance that ended while holding it leaves it to us.
bool AcquireInstanceMutex(HOSTAID_HANDLE mutex) {
    const uint32_t result = WaitForHostaidObject(mutex, 0);
    if (result == kHostaidWaitObject) return true;
    if (result == kHostaidWaitAbandoned) {
        ReleaseHostaidMutex(mutex);
        return WaitForHostaidObject(mutex, 0) == kHostaidWaitObject;
    }
    return false;
}

bool BeginsWithSwitch(const std::string& text) { return !text.empty() && (text[0] == '/' || text[0] == '-'); }

}  // namespace

int main(int argc, char** argv) {
    if (const auto end = platform::AnswerStandardOptions(
            argc, argv, "Vigilor",
            "usage: Vigilor [/Session GROUP] [-a COMMAND-LINE]... [/Service]\n"
            "The watchdog of one registration group: once a second it starts every registered program that\n"
            "no running process has and every registered service that is stopped; it ends when the group\n"
            "has no registration left. \"-a\" registers a command line of the installation in the group.\n"))
        return *end;
    // SIGTERM and SIGINT end the loop like the Exit command; they are taken synchronously below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::vector<std::string> args = platform::SplitCommandLine(platform::CurrentCommandLine());
    std::wstring group;
    const std::string installFolder = platform::ExecutableFolder().string();
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& next = args[i + 1];
        if (next.empty() || BeginsWithSwitch(next)) continue;
        if (platform::EqualsNoCase(args[i], "/Session")) {
            group = platform::FromUtf8(next);
        } else if (platform::EqualsNoCase(args[i], "-a")) {
            // Started as root, the line would run as root: only programs of the installation qualify.
            vigilor::RegisterCommandLine(group, next, installFolder);
        }
    }

    const std::wstring mutexName = L"Global\\VigilorRun" + (group.empty() ? std::wstring() : L"_" + group);
    HOSTAID_HANDLE mutex = CreateMutex2(nullptr, 0, mutexName.c_str());
    if (!mutex) return 0;
    if (!AcquireInstanceMutex(mutex)) {
        CloseHostaidHandle(mutex);
        return 0;
    }
    const std::string ownPath = platform::ExecutablePath().string();
    if (ownPath.empty()) {
        CloseHostaidHandle(mutex);
        return 0;
    }

    int elevated = 0;
    const wchar_t* argumentText = startagent::VyrStartupAgent_GetCmdLineParamW(&elevated);
    const std::wstring arguments = argumentText ? argumentText : L"";
    if (!elevated && arguments.find(L"/Service") == std::wstring::npos) {
        // The new instance must find the mutex free, so it is given up before the agent is asked.
        ReleaseHostaidMutex(mutex);
        CloseHostaidHandle(mutex);
        const std::wstring relaunch = L"/Service " + arguments;
        startagent::StartupAgentLaunchW(platform::FromUtf8(ownPath).c_str(), relaunch.c_str(), 0, nullptr);
        return 0;
    }

    const timespec period{1, 0};
    while (vigilor::Tick(group, installFolder)) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &period);
        if (signal == SIGTERM || signal == SIGINT) break;
    }
    ReleaseHostaidMutex(mutex);
    CloseHostaidHandle(mutex);
    return 0;
}
