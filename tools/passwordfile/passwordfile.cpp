// passwordfile: sets an account's password in a password file (one salted hash per account, the file
// owner-only). The password is read from standard input (without echo on a terminal), never from the
// command line, where other users could read it; it is neither printed nor logged.
//
//   passwordfile <file> <account>
#include <cstdio>
#include <string>

#include "platform/base/secrets.h"
#include "tools/common/cli.h"

int main(int argc, char** argv) {
    if (const auto end = platform::AnswerStandardOptions(
            argc, argv, "passwordfile",
            "usage: passwordfile FILE ACCOUNT\n"
            "Sets ACCOUNT's password in the password file FILE; the password is read from standard input.\n",
            [](const std::vector<std::string>& args, size_t at) -> size_t {
                return args[at].rfind("-", 0) != 0;
            }))
        return *end;
    if (argc != 3) return cli::BadArgument("passwordfile", "a file and an account are needed");
    std::string password = cli::ReadPassword(argv[2]);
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
