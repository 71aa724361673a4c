// The other processes of the service-table tests.
//   serve <release file>   a service: makes "<release file>.ready" once it handles SIGTERM; on SIGTERM
//                          it waits until <release file> exists, then ends
//   change <name>          tries every change of the table as the calling account; exit 0 when all
//                          were refused
//   whoami <file> ...      writes "<uid> <gid> <groups...>", its command line and whether it has a
//                          display ("display" or "none") as three lines into <file>
//   elevation              exit code: its elevation type * 10 + 1 when it has a root linked token
//   query <name>           reads the service's status: exit 0 when the table could not be read, 1 when
//                          there is no such service, 2 when there is
//   ends <release file>    a service that ends (exit 1) once <release file> exists
//   install <name> <line>  installs a service (root); exit 0 when it was installed
//   start <name>           starts a service and waits until it has ended again; exit 0 when it ran
//   hklm-write <value>     writes <value> as "Value" in both machine hives (persistent key
//                          "Software\Maker\Probe", volatile key "Software\Maker\Volatile") and in its
//                          own hive; exit 0 when all were written
//   hklm-read <file>       writes the machine hive's "Value" (persistent, then volatile) into <file>
//   swap <a> <b> <stop>    exchanges <a> and <b> (renameat2) again and again until <stop> exists; exit
//                          1 when an exchange ever succeeded, else 0
//   move <a> <b>           renames <a> to <b>; exit 1 when it succeeded, else 0
//   hold <file> <ready>    opens <file> read-only (making it when missing), locks it and makes <ready>;
//                          holds it until killed; exit 1 when it could not
//   holdall <ready>        locks every settings writers' lock file this account may open or make (the
//                          group's and root's folders), writes how many into <ready>, holds them until
//                          killed
//   walk <out> <arguments> writes into <out> what the walk of root_walk.h with those arguments finds
//                          ([--table <file>] [--runtime <folder>] [--state <folder>] [<folder>]...),
//                          one line each, with why
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "platform/proc/service.h"
#include "platform/proc/token.h"
#include "platform/registry/registry.h"
#include "platform/testing/root_walk.h"

namespace {
std::atomic<bool> g_stop{false};
void OnTerm(int) { g_stop = true; }
}  // namespace

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 2) return 100;
    const std::string mode = argv[1];
    if (mode == "elevation") {
        const platform::AccessToken me = platform::CurrentProcessToken();
        const auto linked = platform::LinkedTokenOf(me);
        return static_cast<int>(platform::ElevationOf(me)) * 10 + (linked && linked->uid == 0 ? 1 : 0);
    }
    if (argc < 3) return 100;
    if (mode == "whoami") {
        std::ofstream out(argv[2], std::ios::trunc);
        out << getuid() << ' ' << getgid();
        std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
        groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
        for (gid_t g : groups) out << ' ' << g;
        out << '\n'
            << platform::CurrentCommandLine() << '\n'
            << (std::getenv("DISPLAY") ? "display" : "none") << '\n';
        return out ? 0 : 1;
    }
    if (mode == "serve") {
        struct sigaction sa {};
        sa.sa_handler = OnTerm;
        sigaction(SIGTERM, &sa, nullptr);
        std::ofstream(std::string(argv[2]) + ".ready").close();  // from here on it shuts down slowly
        while (!g_stop) pause();
        // A slow shutdown: the test decides when it is over.
        while (access(argv[2], F_OK) != 0) usleep(2000);
        return 0;
    }
    if (mode == "query") {
        errno = 0;
        if (platform::QueryServiceStatus(argv[2])) return 2;
        return errno == ENOENT ? 1 : 0;
    }
    if (mode == "ends") {
        while (access(argv[2], F_OK) != 0) usleep(2000);
        return 1;
    }
    if (mode == "install" && argc == 4)
        return platform::InstallService(argv[2], platform::ServiceConfig{argv[3]}) ? 0 : 1;
    if (mode == "start") {
        if (!platform::StartService(argv[2])) return 1;
        for (;;) {
            const auto s = platform::QueryServiceStatus(argv[2]);
            if (!s || s->state == platform::ServiceState::Stopped) return s ? 0 : 2;
            usleep(2000);
        }
    }
    if (mode == "hklm-write") {
        using namespace platform::registry;
        const std::wstring value = platform::FromUtf8(argv[2]);
        const bool made = CreateKey(Hive::LocalMachine, L"Software\\Maker\\Volatile", KeyLifetime::Volatile);
        const bool wrote = WriteString(Hive::LocalMachine, L"Software\\Maker\\Probe", L"Value", value) &&
                           WriteString(Hive::LocalMachine, L"Software\\Maker\\Volatile", L"Value", value) &&
                           WriteString(Hive::CurrentUser, L"Software\\Maker\\Probe", L"Value", value);
        return made && wrote ? 0 : 1;
    }
    if (mode == "hklm-read") {
        using namespace platform::registry;
        std::ofstream out(argv[2], std::ios::trunc);
        for (const wchar_t* key : {L"Software\\Maker\\Probe", L"Software\\Maker\\Volatile"})
            out << platform::ToUtf8(ReadString(Hive::LocalMachine, key, L"Value").value_or(L"-")) << '\n';
        return out ? 0 : 1;
    }
    if (mode == "swap" && argc == 5) {
        bool swapped = false;
        while (access(argv[4], F_OK) != 0) {
            for (int i = 0; i < 100; ++i)
                swapped = renameat2(AT_FDCWD, argv[2], AT_FDCWD, argv[3], RENAME_EXCHANGE) == 0 || swapped;
            usleep(100);  // leaves the root's processes some of a small machine
        }
        return swapped ? 1 : 0;
    }
    if (mode == "move" && argc == 4) return std::rename(argv[2], argv[3]) == 0 ? 1 : 0;
    if (mode == "hold" && argc == 4) {
        const int fd = open(argv[2], O_RDONLY | O_CREAT | O_CLOEXEC, 0660);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
        std::ofstream(argv[3]).close();
        for (;;) pause();
    }
    if (mode == "holdall") {
        // Every settings writers' lock file of the runtime root that this account may open or make,
        // held until killed: the group's folder's and root's own.
        int held = 0;
        for (const char* folder : {"locks", "rootlocks"}) {
            const std::string path = platform::RuntimePath(folder);
            for (int bucket = 0; bucket < 256 && !path.empty(); ++bucket) {
                char name[32];
                std::snprintf(name, sizeof name, "/ini-%02x.lock", bucket);
                const int fd = open((path + name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
                if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ++held;
            }
        }
        // The count's file appears whole: its reader waits for the name.
        const std::string part = std::string(argv[2]) + ".part";
        std::ofstream(part) << held << '\n';
        if (std::rename(part.c_str(), argv[2]) != 0) return 1;
        for (;;) pause();
    }
    if (mode == "walk" && argc >= 4) {
        std::ofstream out(argv[2], std::ios::trunc);
        return lpr_testing::RunRootWalk(std::vector<std::string>(argv + 3, argv + argc), out);
    }
    if (mode == "change") {
        using namespace platform;
        const bool any = InstallService(argv[2], ServiceConfig{"/bin/true", ServiceStartType::Auto}) ||
                         SetServiceStartType(argv[2], ServiceStartType::Disabled) || StartService(argv[2]) ||
                         StopService(argv[2]) || SetServiceStatus(argv[2], ServiceStatus{}) ||
                         RemoveService(argv[2]);
        return any ? 1 : 0;
    }
    return 100;
}
