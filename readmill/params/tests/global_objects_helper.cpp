// Helper program of the parameter-store tests: a second process and a host that loads the library.
//   set-event <name> | abandon-mutex <name> | try-mutex <name> <ms> | write-block <name> <size> <text>
//   load-library <path> [read-param] [...]: loads and unloads a library, as a host program does; with
//   "read-param", reads the engine parameters through the library in between (its first use). Further
//   arguments are the host's own ("--version", say).
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "readmill/params/global_objects.h"

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 3) return 2;
    const std::string command = argv[1];
    const std::wstring name = platform::FromUtf8(argv[2]);
    if (command == "load-library") {
        platform::SharedLibrary library = platform::SharedLibrary::Load(argv[2]);
        if (!library) return 1;
        if (argc >= 4 && std::strcmp(argv[3], "read-param") == 0) {
            auto* read = library.Function<const char*()>("LPRReadEngineParam");
            if (!read || !read()) return 1;
        }
        library.Unload();
        return 0;
    }
    if (command == "set-event") {
        auto event = readmill::OpenOrCreateGlobalEvent(true, name.c_str());
        return event && event.AlreadyExisted() && event.Set() ? 0 : 1;
    }
    if (command == "abandon-mutex") {
        auto mutex = readmill::OpenOrCreateGlobalMutex(name.c_str());
        if (readmill::WaitForMutex(mutex, 1000) != 1) return 1;
        std::_Exit(0);  // ends while owning it
    }
    if (command == "try-mutex" && argc >= 4) {
        auto mutex = readmill::OpenOrCreateGlobalMutex(name.c_str());
        return readmill::WaitForMutex(mutex, static_cast<uint32_t>(std::atoi(argv[3]))) == 1 ? 0 : 1;
    }
    if (command == "write-block" && argc >= 5) {
        readmill::SharedBlock block;
        if (!readmill::CreateSharedBlock(block, argv[2], static_cast<uint32_t>(std::atoi(argv[3])))) return 1;
        std::memcpy(block.view, argv[4], std::strlen(argv[4]) + 1);
        readmill::CloseSharedBlock(block);
        return 0;
    }
    return 2;
}
