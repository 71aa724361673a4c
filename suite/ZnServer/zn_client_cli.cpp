/*
 * Walks a client program's arguments as name and value pairs, stopping at the first help or
 * version request, missing value or refusal.
 */
#include "suite/ZnServer/zn_client_cli.h"

#include "tools/common/cli.h"

namespace znclient {

std::optional<int> ReadCommandLine(
    int argc, char** argv, const char* tool, const std::function<void()>& usage,
    const std::function<std::string(const std::string& name, const std::string& value)>& take) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (const std::optional<int> done = cli::AnswerHelpOrVersion(arg, tool, usage)) return *done;
        if (i + 1 >= argc) return cli::BadArgument(tool, "missing value after " + arg);
        const std::string refused = take(arg, argv[++i]);
        // Pairs before the refused one have already been handed to take and are not undone.
        if (!refused.empty()) return cli::BadArgument(tool, refused);
    }
    return std::nullopt;
}

}  // namespace znclient
