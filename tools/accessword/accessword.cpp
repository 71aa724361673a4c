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
    if (argc != 2) {
        std::fprintf(stderr, "usage: accessword <program folder>   (the word on standard input)\n");
        return 2;
    }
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
