// A second process for the named-object tests: it opens the objects named on its command line, does
// one thing with them, and then either exits or sleeps until the test kills it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kobj/kobj.h"
#include "platform/kobj/object_file.h"
#include "platform/proc/proc.h"

using namespace platform;

namespace {

[[noreturn]] void SleepForever() {
    for (;;) pause();
}

bool Ready(const char* name) { return NamedEvent::CreateOrOpen(name, EventReset::Manual).Set(); }

}  // namespace

int main(int argc, char** argv) {
    // in-root <runtime root> <name>: makes an event under a runtime root of its own (the first object
    // of a root clears away the folders of roots that are gone).
    if (argc == 4 && (std::string(argv[1]) == "in-root" || std::string(argv[1]) == "root-user"))
        setenv("LPR_SANDBOX_ROOT", argv[2], 1);
    platform::EndWithParent();
    if (argc < 3) return 2;
    std::string mode = argv[1];
    if (mode == "in-root" && argc == 4) return NamedEvent::CreateOrOpen(argv[3], EventReset::Manual) ? 0 : 1;
    if (mode == "root-user" && argc == 4) {
        // root-user <runtime root> <tag>: uses objects of that root, shared ones and one of its own, and
        // ends in order once <root>/end-<tag> exists, leaving its objects open as a program may.
        const std::string root = argv[2], tag = argv[3];
        auto* shared = new NamedEvent(NamedEvent::CreateOrOpen("Global\\Shared_Event", EventReset::Manual));
        auto* own = new NamedEvent(NamedEvent::CreateOrOpen("Global\\Own_" + tag, EventReset::Auto));
        auto* mutex = new NamedMutex(NamedMutex::CreateOrOpen("Global\\Shared_Mutex"));
        auto* block = new SharedMemory(SharedMemory::CreateOrOpen("Global\\Shared_Block", 65536));
        if (!*shared || !*own || !*mutex || !*block) return 1;
        close(open((root + "/ready-" + tag).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        for (int i = 0; i < 60000 && access((root + "/end-" + tag).c_str(), F_OK) != 0; ++i) usleep(1000);
        return 0;
    }
    if (mode == "set" && argc == 3) {
        NamedEvent ev = NamedEvent::Open(argv[2]);
        return ev.Set() ? 0 : 1;
    }
    if (mode == "echo" && argc == 4) {
        // Waits for the first event, then sets the second.
        NamedEvent in = NamedEvent::CreateOrOpen(argv[2], EventReset::Auto);
        NamedEvent out = NamedEvent::CreateOrOpen(argv[3], EventReset::Auto);
        if (!in.Wait(kWaitInfinite).IsSignaled()) return 1;
        return out.Set() ? 0 : 1;
    }
    if ((mode == "own-mutex" || mode == "open-mutex") && argc == 4) {
        NamedMutex mx = NamedMutex::CreateOrOpen(argv[2]);
        if (!mx) return 1;
        if (mode == "own-mutex" && !mx.Wait(kWaitInfinite).Acquired()) return 1;
        if (!Ready(argv[3])) return 1;
        SleepForever();
    }
    if (mode == "hold-lock" && argc == 4) {
        // Opens the event and takes the lock that every open and close of it waits for, and keeps it.
        NamedEvent ev = NamedEvent::CreateOrOpen(argv[2], EventReset::Manual);
        const std::string path = kobj_detail::ObjectPath(kobj_detail::Kind::Event, argv[2]);
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kobj_detail::kGuardByte;
        lock.l_len = 1;
        if (!ev || fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0 || !Ready(argv[3])) return 1;
        SleepForever();
    }
    if (mode == "create-block" && argc == 6) {
        // create-block <name> <size> <fill byte> <ready event>: fills the first and last 4 KB.
        size_t size = std::strtoull(argv[3], nullptr, 10);
        int fill = std::atoi(argv[4]);
        SharedMemory block = SharedMemory::CreateOrOpen(argv[2], size);
        if (!block || block.Size() != size) return 1;
        char* p = static_cast<char*>(block.Data());
        std::memset(p, fill, 4096);
        std::memset(p + size - 4096, fill, 4096);
        if (!Ready(argv[5])) return 1;
        SleepForever();
    }
    return 2;
}
