// root_walk <folder>...: run as a member of the installation's group, prints every entry of root's
// below the folders (the runtime and state roots) that this account could rename, replace, write, lock
// or lead elsewhere by a link, one line each (see root_walk.h); nothing when there is none.
#include "platform/testing/root_walk.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: root_walk <folder>...\n";
        return 2;
    }
    const std::vector<std::string> roots(argv + 1, argv + argc);
    for (const std::string& line : lpr_testing::RootEntriesThisAccountCouldChange(roots))
        std::cout << line << '\n';
    return std::cout ? 0 : 1;
}
