// A second process that asks whether a named mutex exists, as a sibling program of the suite does
// before it talks to the core: "NamedMutexExists <name>" ends with 0 when it exists, 1 when not.
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc != 2) return 2;
    return platform::NamedMutex::Exists(argv[1]) ? 0 : 1;
}
