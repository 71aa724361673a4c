// accessword: sets the maintenance access word of an installation. The word (six lowercase letters) is
// read from standard input (without echo on a terminal), never from the command line; only its salted
// hash is kept, in an owner-only file beside the program's LPRService.ini.
//
//   accessword <program folder>
#include <cstdio>
#include <filesystem>
#include <string>

#include "lanekeeper/shell/ServiceIniSettings.h"
#include "platform/base/secrets.h"
#include "tools/common/cli.h"

int main(int argc, char** argv) {
    if (const auto end = platform::AnswerStandardOptions(
            argc, argv, "accessword",
            "usage: accessword PROGRAM-FOLDER\n"
            "Sets the maintenance access word (six lowercase letters, read from standard input) of the\n"
            "installation in PROGRAM-FOLDER.\n",
            [](const std::vector<std::string>& args, size_t at) -> size_t {
                return args[at].rfind("-", 0) != 0;
            }))
        return *end;
    if (argc != 2) return cli::BadArgument("accessword", "one program folder is needed");
    const std::filesystem::path file = std::filesystem::path(argv[1]) / lanekeeper::kMaintenanceAccessFile;
    std::string word = cli::ReadPassword(std::string(lanekeeper::kMaintenanceAccessName).c_str());
    const bool valid = lanekeeper::IsMaintenanceAccessWord(word);
    const bool ok = valid && platform::WritePasswordEntry(file, lanekeeper::kMaintenanceAccessName, word);
    word.assign(word.size(), '\0');
    if (!valid) {
        std::fprintf(stderr, "accessword: the access word is six lowercase letters\n");
        return 1;
    }
    if (!ok) {
        std::fprintf(stderr, "accessword: cannot write %s\n", file.c_str());
        return 1;
    }
    std::printf("access word set in %s\n", file.c_str());
    return 0;
}
