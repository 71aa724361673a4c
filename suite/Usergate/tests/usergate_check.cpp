// usergate_check <user>: the log-on check of the user library in a process of its own (as a program that
// checks a remote user makes it), for the tests that run it as root on a site's state root. The password
// is read from standard input; prints "<privilege> <group>".
#include <cstdio>
#include <iostream>
#include <string>

#include "suite/Usergate/Usergate.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string password;
    std::getline(std::cin, password);
    UsergateBlock block = usergate::BuildBlock(std::string(argv[1]), password);
    const unsigned privilege = GetPrivilege_64(1, 1, &block);
    const unsigned group = MyGroupIs_2(block.user, block.password);
    usergate::WipeBlock(block);
    std::printf("%u %u\n", privilege, group);
    return 0;
}
