// The other processes of the cross-account tests, run as root or as a test account.
//   host <ini>    creates an all-users and an owner-only event and writes [Main] Owner=root into <ini>,
//                 then creates "<runtime root>/host.ready" and waits until the all-users event is set
//                 (exit 0) or it is killed.
//   guest <ini>   tries to set the all-users event, to write [Main] Guest=member into <ini> and to open
//                 the owner-only event; exit code: bit 0, 1, 2 for each that worked.
//   usable        exit 0 when the runtime root is accepted, 1 when it is refused.
//   where <file>  writes the runtime root's path into <file> (created beforehand by the test).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/access.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"

using namespace platform;

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 2) return 100;
    const std::string mode = argv[1];
    const char* kShared = "Global\\lprtest.shared";
    const char* kPrivate = "Global\\lprtest.private";
    if (mode == "host" && argc > 2) {
        NamedEvent shared =
            NamedEvent::CreateOrOpen(kShared, EventReset::Manual, false, ObjectAccess::AllUsers);
        NamedEvent owned =
            NamedEvent::CreateOrOpen(kPrivate, EventReset::Manual, false, ObjectAccess::OwnerOnly);
        // The settings folder is shared with the installation's group, as the system's folders are.
        CreateFoldersWithAccess(std::filesystem::path(argv[2]).parent_path(), Sharing::Group);
        if (!shared || !owned || !IniWriteString(argv[2], L"Main", L"Owner", L"root")) return 101;
        const std::string ready = RuntimePath("host.ready");
        const int fd = open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return 102;
        close(fd);
        return shared.Wait(kWaitInfinite).IsSignaled() ? 0 : 103;
    }
    if (mode == "guest" && argc > 2) {
        int bits = 0;
        NamedEvent shared = NamedEvent::Open(kShared);
        if (shared && shared.Set()) bits |= 1;
        if (IniWriteString(argv[2], L"Main", L"Guest", L"member")) bits |= 2;
        if (NamedEvent::Open(kPrivate)) bits |= 4;
        return bits;
    }
    if (mode == "usable") return RuntimeRootUsable() ? 0 : 1;
    if (mode == "where" && argc > 2) {
        const std::string& root = RuntimeRoot();
        const int fd = open(argv[2], O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return 104;
        const bool ok = write(fd, root.data(), root.size()) == static_cast<ssize_t>(root.size());
        close(fd);
        return ok ? 0 : 105;
    }
    return 100;
}
