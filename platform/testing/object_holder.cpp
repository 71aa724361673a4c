// object_holder <name> <ready>: what another account of the installation's group can do to a named
// mutex, for the tests of the guards that let a program run once. Run as that account (the test gives
// it the runtime root and the group), it makes the mutex under <name> open to the group, or opens the
// one there, and holds it until it is killed; it writes into <ready> "made" or "opened" (once the mutex
// is held), or "none" when it could do neither.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/kobj/kobj.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: object_holder <name> <ready>\n");
        return 2;
    }
    platform::NamedMutex held = platform::NamedMutex::Open(argv[1]);
    const char* what = "opened";
    if (!held) {
        held = platform::NamedMutex::CreateOrOpen(argv[1], platform::ObjectAccess::AllUsers);
        what = held && !held.AlreadyExisted() ? "made" : held ? "opened" : "none";
    }
    // The answer appears whole: its reader waits for the name.
    const std::string part = std::string(argv[2]) + ".part";
    FILE* out = std::fopen(part.c_str(), "w");
    if (!out || std::fputs(what, out) < 0 || std::fclose(out) != 0 || std::rename(part.c_str(), argv[2]) != 0)
        return 1;
    if (!held) return 0;
    for (;;) pause();
}
