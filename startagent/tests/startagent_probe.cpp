// The other process of the launch library's tests: answers its elevation or a service's state, places
// launch requests as whatever account runs it, holds a mutex until killed, records how it was started or
// a variable of its environment, or just waits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "startagent/agent_launch.h"
#include "startagent/winver.h"

int main(int argc, char** argv) {
    platform::EndWithParent();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "elevation") return startagent::IsElevationProcess();
    if (mode == "state" && argc >= 3) return startagent::QueryServiceState(argv[2]);
    if (mode == "launch" && argc >= 4) {
        // launch <mode> <program> [<argument text>]
        const std::wstring exe = platform::FromUtf8(argv[3]);
        const std::wstring args = argc > 4 ? platform::FromUtf8(argv[4]) : std::wstring();
        return startagent::StartupAgentLaunchW(exe.c_str(), argc > 4 ? args.c_str() : nullptr,
                                               std::atoi(argv[2]), nullptr);
    }
    if (mode == "hold" && argc >= 4) {
        // hold <mutex name> <ready file>: owns the mutex until killed
        platform::NamedMutex m = startagent::CreateGlobalMutex(false, argv[2], true);
        if (!startagent::WaitGlobalMutex(m, platform::kWaitInfinite)) return 1;
        std::ofstream(argv[3]) << "ready";
        for (;;) pause();
    }
    if (mode == "record" && argc >= 3) {
        // record <file> ...: writes the effective uid and the exact command line, renamed into place
        const std::string tmp = std::string(argv[2]) + ".tmp";
        std::ofstream(tmp) << geteuid() << "\n" << platform::CurrentCommandLine();
        return std::rename(tmp.c_str(), argv[2]) == 0 ? 0 : 1;
    }
    if (mode == "env" && argc >= 4) {
        // env <variable> <file>: writes the effective uid and the variable's value ("-" when unset)
        const char* value = std::getenv(argv[2]);
        std::ofstream(argv[3]) << geteuid() << "\n" << (value ? value : "-");
        return 0;
    }
    if (mode == "wait") {
        for (;;) pause();
    }
    return 100;
}
