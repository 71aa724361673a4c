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
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/proc/proc.h"
#include "platform/proc/service.h"
#include "platform/proc/token.h"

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
