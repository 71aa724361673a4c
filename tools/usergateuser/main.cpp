// usergate_adduser: adds a user of the recorder's user library, or sets its group and password anew.
// The password is read from standard input (without echo on a terminal), never from the command line,
// and is neither printed nor logged; the user file stays owner-only.
//
//   usergate_adduser [--file <user file>] <user> <group 0..65535>
#include <cstdio>
#include <string>
#include <vector>

#include "suite/Usergate/UserStore.h"
#include "tools/common/cli.h"

namespace {

constexpr char kTool[] = "usergate_adduser";

int Usage() {
    std::printf("usage: %s [--file <user file>] <user> <group 0..65535>   (password on standard input)\n",
                kTool);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::filesystem::path file;
    if (!args.empty() && args[0] == "--help") return Usage();
    if (!args.empty() && args[0] == "--version") return cli::PrintVersion(kTool);
    if (args.size() >= 2 && args[0] == "--file") {
        file = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    for (const std::string& arg : args)
        if (arg.size() > 1 && arg[0] == '-') return cli::BadArgument(kTool, "unknown option " + arg);
    if (args.size() != 2) return cli::BadArgument(kTool, "expected a user and a group");
    int group = 0;
    if (!cli::ParseInt(args[1], 0, 0xFFFF, group))
        return cli::BadArgument(kTool, "bad group '" + args[1] + "'");
    if (file.empty()) file = usergate::UserFilePath();
    std::string password = cli::ReadPassword(args[0].c_str());
    const bool ok = usergate::AddUser(file, args[0], static_cast<uint16_t>(group), password);
    password.assign(password.size(), '\0');
    if (!ok) {
        std::fprintf(stderr,
                     "%s: cannot add user %s to %s (a name of 1 to 32 bytes without ':', a password)\n",
                     kTool, args[0].c_str(), file.c_str());
        return 1;
    }
    std::printf("user %s (group %d) set in %s\n", args[0].c_str(), group, file.c_str());
    return 0;
}
