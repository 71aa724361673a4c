// The other process of the launch library's tests: answers its elevation or a service's state, places
// launch requests as whatever account runs it, holds a mutex or the settings writers' lock files until
// killed, keeps a link in a place, records how it was started or a variable of its environment, or just
// waits. Copied under a program's name and started with that program's arguments, it records how it was
// started in the folder that STARTAGENT_PROBE_STARTS names.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "startagent/agent_launch.h"
#include "startagent/winver.h"

namespace {

bool IsMode(const std::string& word) {
    for (const char* mode :
         {"elevation", "state", "launch", "hold", "holdsettingslocks", "keeplink", "record", "env", "wait"})
        if (word == mode) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const char* starts = std::getenv("STARTAGENT_PROBE_STARTS");
    if (starts && !IsMode(mode)) {
        // Started under a program's name with that program's arguments (by a starter that may end at
        // once): records the effective uid and the exact command line in "<folder>/<own name>.<pid>",
        // renamed into place.
        const std::string name = std::string(starts) + "/" +
                                 std::filesystem::path(argv[0]).filename().string() + "." +
                                 std::to_string(getpid());
        std::ofstream(name + ".tmp") << geteuid() << "\n" << platform::CurrentCommandLine();
        return std::rename((name + ".tmp").c_str(), name.c_str()) == 0 ? 0 : 1;
    }
    platform::EndWithParent();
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
    if (mode == "holdsettingslocks" && argc >= 3) {
        // holdsettingslocks <ready file>: holds every lock file of the settings writers until killed
        std::vector<int> held;
        for (unsigned bucket = 0; bucket < 256; ++bucket) {
            char name[32];
            std::snprintf(name, sizeof name, "locks/ini-%02x.lock", bucket);
            const std::string lock = platform::RuntimePath(name);
            const int fd =
                lock.empty() ? -1 : ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
            held.push_back(fd);
        }
        std::ofstream(argv[2]) << "ready";
        for (;;) pause();
    }
    if (mode == "keeplink" && argc >= 5) {
        // keeplink <target> <link> <ready file>: puts the link back every millisecond until killed
        bool ready = false;
        for (;;) {
            const bool made = ::symlink(argv[2], argv[3]) == 0;
            if (!ready && (made || errno == EEXIST)) {
                std::ofstream(argv[4]) << "ready";
                ready = true;
            }
            ::usleep(1000);
        }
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
