// Writes "<prefix><n>=<n>" for n = 0 .. count-1 into one section of an INI file, one write per key,
// so that a test can run two of these against the same file at the same time.
#include <cstdlib>
#include <string>

#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc != 5) return 2;
    const std::wstring section = platform::FromUtf8(argv[2]);
    const std::wstring prefix = platform::FromUtf8(argv[3]);
    const int count = std::atoi(argv[4]);
    for (int n = 0; n < count; ++n) {
        if (!platform::IniWriteInt(argv[1], section, prefix + std::to_wstring(n), n)) return 1;
    }
    return 0;
}
