// Prints this process's field-name hash key and whether the kernel's random bytes could be had, for
// the wire test that compares the keys of several runs.
#include <cstdio>

#include "platform/base/secrets.h"
#include "suite/ZnServer/zn_wire.h"

int main() {
    unsigned char byte = 0;
    const bool random = platform::RandomBytes(&byte, 1);
    std::printf("%016llx %d\n", static_cast<unsigned long long>(znwire::NameHashKey()), random ? 1 : 0);
    return 0;
}
