// root_walk [--table <file>] [--ignore <folder>] [--runtime <folder>] [--state <folder>] [<folder>]...: run
// as a member of the
// installation's group, prints every entry of root's below the folders (the runtime and state roots)
// that this account could rename, replace, write, lock or lead elsewhere by a link, and with the table of
// root's paths every entry that is not as its row says (see root_walk.h), one line each; nothing when
// there is none.
#include "platform/testing/root_walk.h"

#include <iostream>

int main(int argc, char** argv) {
    const int code = lpr_testing::RunRootWalk(std::vector<std::string>(argv + 1, argv + argc), std::cout);
    if (code == 2)
        std::cerr << "usage: root_walk [--table <file>] [--ignore <folder>] [--runtime <folder>] [--state "
                     "<folder>] "
                     "[<folder>]...\n";
    return code;
}
