// The other processes of the registry tests.
//   write <key> <prefix> <count>   writes DWORD values <prefix>0 .. <prefix><count-1> = index (HKCU)
//   hklm <key> <name> <value>      tries a local-machine write; exit 0 when it was refused
#include <cstdlib>
#include <string>

#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "platform/registry/registry.h"

using namespace platform::registry;

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 2) return 100;
    const std::string mode = argv[1];
    if (mode == "write" && argc == 5) {
        const std::wstring key = platform::FromUtf8(argv[2]);
        const std::wstring prefix = platform::FromUtf8(argv[3]);
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i)
            if (!WriteDword(Hive::CurrentUser, key, prefix + std::to_wstring(i), static_cast<uint32_t>(i)))
                return 1;
        return 0;
    }
    if (mode == "hklm" && argc == 5) {
        const bool wrote = WriteString(Hive::LocalMachine, platform::FromUtf8(argv[2]),
                                       platform::FromUtf8(argv[3]), platform::FromUtf8(argv[4]));
        return wrote ? 1 : 0;
    }
    return 100;
}
