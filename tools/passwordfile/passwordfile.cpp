// passwordfile: sets an account's password in a password file (one salted hash per account, the file
// owner-only). The password is read from standard input (without echo on a terminal), never from the
// command line, where other users could read it; it is neither printed nor logged.
//
//   passwordfile <file> <account>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/base/secrets.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: passwordfile <file> <account>   (password on standard input)\n");
        return 2;
    }
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fprintf(stderr, "password for %s: ", argv[2]);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        std::fprintf(stderr, "passwordfile: no password given\n");
        return 1;
    }
    const bool ok = platform::WritePasswordEntry(argv[1], argv[2], password);
    password.assign(password.size(), '\0');
    if (!ok) {
        std::fprintf(stderr, "passwordfile: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("password of %s set in %s\n", argv[2], argv[1]);
    return 0;
}
