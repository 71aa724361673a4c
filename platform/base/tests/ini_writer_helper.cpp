// Writes "<prefix><n>=<n>" for n = 0 .. count-1 into one section of an INI file, one write per key,
// so that a test can run two of these against the same file at the same time. With "tell-wait" last,
// it writes "w" on its output when a write begins to wait for another writer.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "tell-wait") == 0)) return 2;
    if (argc == 6)
        platform::SetIniWriteWaitObserverForTesting([](const std::filesystem::path&) {
            if (::write(STDOUT_FILENO, "w", 1) != 1) std::_Exit(3);
        });
    const std::wstring section = platform::FromUtf8(argv[2]);
    const std::wstring prefix = platform::FromUtf8(argv[3]);
    const int count = std::atoi(argv[4]);
    for (int n = 0; n < count; ++n) {
        if (!platform::IniWriteInt(argv[1], section, prefix + std::to_wstring(n), n)) return 1;
    }
    return 0;
}
