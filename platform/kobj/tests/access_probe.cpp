// The other processes of the cross-account tests, run as root or as a test account.
//   host <ini>    creates an all-users and an owner-only event and writes [Main] Owner=root into <ini>,
//                 then creates "<runtime root>/host.ready" and waits until the all-users event is set
//                 (exit 0) or it is killed.
//   guest <ini>   tries to set the all-users event, to write [Main] Guest=member into <ini> and to open
//                 the owner-only event; exit code: bit 0, 1, 2 for each that worked.
//   usable        exit 0 when the runtime root is accepted, 1 when it is refused.
//   where <file>  writes the runtime root's path into <file> (created beforehand by the test).
//   keeper        creates an all-users event and block, creates "<runtime root>/keeper.ready" and keeps
//                 using both (every page of the block) until "<runtime root>/keeper.done" exists; exit 0
//                 when both still work at the end.
//   cut [event|shm <name>]...  cuts the files of the objects named (by default the keeper's event and
//                 block) to nothing; exit code: bit n set when the n-th was cut.
//   handover      before the installation's first process: makes a shared named object, and so the
//                 object folder, as this account, creates "<runtime root>/handover.ready" and keeps the
//                 object until "<runtime root>/handover.done" exists; exit 0.
//   spoil cut|zero  cuts every event and mutex file of the runtime root to nothing, or writes zeros
//                 over all of it, as a member of the group may; exit 0 when at least one file of each
//                 kind was spoiled, else 1.
//   squat         before the installation's first process: makes the folder in /dev/shm that an
//                 object folder named by a hash of the root would have, a "kobj" folder in the root and
//                 an object folder record naming a folder of its own; exit 0.
//   holdlock <ini>  takes every writers' lock of <ini> that it may open (the group's and root's own), creates
//                 "<runtime root>/locks/lock.held" and waits.
//   write <ini>   writes [Main] Writer=1 into <ini> and reads [Main] Owner back; exit code: bit 0 when
//                 the write worked, bit 1 when the read gave "root".
//   relink <dir>  renames the runtime root's "locks" folder away (when there is one) and puts a link to
//                 <dir> in its place; exit code: bit 0 when the rename worked, bit 1 when the link did.
//   guard <name> <ready>  takes the run guard <name> as a program that runs once does: writes "runs"
//                 into <ready> and holds the guard until killed, or writes "refused" (a run holds it) or
//                 "failed" and ends.
//   allusers <name> <ready>  makes the mutex <name> open to the group, as an older release made its run
//                 guards, writes "held" into <ready> and holds it until killed.
//   sees <name>   exit 0 when the mutex <name> can be opened (some run holds it), 1 otherwise.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/kobj/kobj.h"
#include "platform/kobj/object_file.h"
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
    const char* kKeeperEvent = "Global\\lprtest.keepalive";
    const char* kKeeperBlock = "Global\\lprtest.block";
    constexpr size_t kBlockSize = 1 << 20;
    if (mode == "keeper") {
        NamedEvent event =
            NamedEvent::CreateOrOpen(kKeeperEvent, EventReset::Manual, false, ObjectAccess::AllUsers);
        SharedMemory block = SharedMemory::CreateOrOpen(kKeeperBlock, kBlockSize, ObjectAccess::AllUsers);
        if (!event || !block) return 101;
        const std::string ready = RuntimePath("keeper.ready"), done = RuntimePath("keeper.done");
        close(open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        auto* bytes = static_cast<volatile unsigned char*>(block.Data());
        struct stat st {};
        for (unsigned n = 0;; ++n) {
            const bool last = stat(done.c_str(), &st) == 0;
            event.Set();
            const bool seen = event.Wait(0).IsSignaled();
            event.Reset();
            for (size_t at = 0; at < kBlockSize; at += 4096) bytes[at] = static_cast<unsigned char>(n);
            bool kept = true;
            for (size_t at = 0; at < kBlockSize; at += 4096)
                kept = kept && bytes[at] == static_cast<unsigned char>(n);
            if (last) return seen && kept ? 0 : 102;
            usleep(5000);
        }
    }
    if (mode == "cut") {
        int bits = 0;
        std::vector<std::pair<kobj_detail::Kind, std::string>> objects;
        for (int i = 2; i + 1 < argc; i += 2)
            objects.emplace_back(
                std::string(argv[i]) == "shm" ? kobj_detail::Kind::Memory : kobj_detail::Kind::Event,
                argv[i + 1]);
        if (objects.empty())
            objects = {{kobj_detail::Kind::Event, kKeeperEvent}, {kobj_detail::Kind::Memory, kKeeperBlock}};
        for (size_t i = 0; i < objects.size(); ++i) {
            const int fd = open(kobj_detail::ObjectPath(objects[i].first, objects[i].second).c_str(),
                                O_WRONLY | O_CLOEXEC);
            if (fd >= 0 && ftruncate(fd, 0) == 0) bits |= 1 << i;
            if (fd >= 0) close(fd);
        }
        return bits;
    }
    if (mode == "handover") {
        // Makes a shared object first: the object folder (and its record) become this account's, shared
        // with the installation's group as every all-users folder is.
        NamedEvent first = NamedEvent::CreateOrOpen("Global\\lprtest.first", EventReset::Manual, false,
                                                    ObjectAccess::AllUsers);
        if (!first) return 101;
        // Its folder stays while it runs: the last process of a root removes the folder when it ends.
        close(open(RuntimePath("handover.ready").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        const std::string done = RuntimePath("handover.done");
        struct stat st {};
        for (int waited = 0; stat(done.c_str(), &st) != 0; waited += 5) {
            if (waited > 120000) return 102;
            usleep(5000);
        }
        return 0;
    }
    if (mode == "spoil" && argc == 3) {
        const bool zero = std::string(argv[2]) == "zero";
        bool each = true;
        for (const char* kind : {"/event", "/mutex"}) {
            const std::string folder = kobj_detail::ObjectFolderOf(RuntimeRoot()) + kind;
            int spoiled = 0;
            std::error_code ec;
            for (const std::filesystem::directory_entry& e :
                 std::filesystem::directory_iterator(folder, ec)) {
                const int fd = open(e.path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
                if (fd < 0) continue;
                struct stat st {};
                bool done = false;
                if (!zero) {
                    done = ftruncate(fd, 0) == 0;
                } else if (fstat(fd, &st) == 0) {
                    const std::vector<char> zeros(static_cast<size_t>(st.st_size), 0);
                    done = pwrite(fd, zeros.data(), zeros.size(), 0) == static_cast<ssize_t>(zeros.size());
                }
                spoiled += done ? 1 : 0;
                close(fd);
            }
            each = each && spoiled > 0;
        }
        return each ? 0 : 1;
    }
    if (mode == "squat") {
        const std::string& root = RuntimeRoot();
        const std::string own = "/dev/shm/" + ObjectNamespaceOf(root + "/squat");
        mkdir(("/dev/shm/" + ObjectNamespaceOf(root)).c_str(), 0777);
        mkdir(own.c_str(), 0777);
        mkdir((root + "/kobj").c_str(), 0777);
        const int fd = open((root + "/kobj.folder").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string name = own.substr(9);
            if (write(fd, name.data(), name.size()) != static_cast<ssize_t>(name.size())) return 1;
            close(fd);
        }
        return 0;
    }
    if (mode == "holdlock" && argc > 2) {
        // Every lock file of the settings file's writers that this account may open: the group's, and
        // root's own (which only root may open).
        std::vector<int> held;
        for (const char* folder : {"locks/", "rootlocks/"}) {
            const std::string lock = RuntimePath(folder + IniWriterLockName(argv[2]));
            const int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
            if (fd >= 0 && flock(fd, LOCK_EX) == 0) held.push_back(fd);
        }
        if (held.empty()) return 101;
        const int mark = open(RuntimePath("locks/lock.held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (mark < 0) return 102;
        close(mark);
        for (;;) pause();
    }
    if ((mode == "guard" || mode == "allusers") && argc > 3) {
        NamedMutex mutex = mode == "guard" ? NamedMutex::CreateRunGuard(argv[2])
                                           : NamedMutex::CreateOrOpen(argv[2], ObjectAccess::AllUsers);
        const char* said = !mutex                   ? "failed"
                           : mode == "allusers"     ? "held"
                           : mutex.AlreadyExisted() ? "refused"
                                                    : "runs";
        const std::string part = std::string(argv[3]) + ".part";
        const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && write(fd, said, strlen(said)) == static_cast<ssize_t>(strlen(said));
        if (fd >= 0) close(fd);
        if (!written || rename(part.c_str(), argv[3]) != 0) return 101;
        if (std::string(said) != "runs" && std::string(said) != "held") return 0;
        for (;;) pause();
    }
    if (mode == "sees" && argc > 2) return NamedMutex::Open(argv[2]) ? 0 : 1;
    if (mode == "write" && argc > 2) {
        int bits = IniWriteString(argv[2], L"Main", L"Writer", L"1") ? 1 : 0;
        if (IniReadString(argv[2], L"Main", L"Owner", L"") == L"root") bits |= 2;
        return bits;
    }
    if (mode == "relink" && argc > 2) {
        const std::string locks = RuntimeRoot() + "/locks";
        int bits = 0;
        struct stat st {};
        if (lstat(locks.c_str(), &st) == 0 && rename(locks.c_str(), (locks + ".moved").c_str()) == 0)
            bits |= 1;
        if (symlink(argv[2], locks.c_str()) == 0) bits |= 2;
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
