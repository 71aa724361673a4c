// The shared answers of every program's command line: --help, --version and a bad argument.
#include "platform/base/program_options.h"

#include <cstdio>

#include "lpr_version.h"

namespace platform {
namespace {

// Handles a command line in two passes. AnswerStandardOptions first looks for --help or --version
// anywhere in it, and when neither is there walks the arguments with the program's rule, whose
// result is the step to the next argument or 0 to refuse. A returned status means the program is
// to end; nothing means it goes on.
bool IsStandardQuery(const std::string& arg) { return arg == "--help" || arg == "--version"; }

}  // namespace

bool AsksForStandardAnswer(const std::vector<std::string>& commandLine) {
    for (size_t i = 1; i < commandLine.size(); ++i)
        if (IsStandardQuery(commandLine[i])) return true;
    return false;
}

size_t OwnArgumentsOnly(const std::vector<std::string>& args, size_t at) {
    return args[at].rfind("--", 0) == 0 ? 0 : 1;
}

size_t NoArguments(const std::vector<std::string>&, size_t) { return 0; }

std::optional<int> AnswerStandardOptions(int argc, const char* const* argv, const char* program,
                                         const char* usage, const ArgumentRule& rule) {
    std::vector<std::string> args;
    // A null entry becomes an empty text, since std::string cannot be built from null. The
    // program's name is left out, so args[0] is argv[1].
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    // This pass comes first so that "--bogus --help" still prints the usage and returns 0.
    for (const std::string& arg : args) {
        if (!IsStandardQuery(arg)) continue;
        if (arg == "--version") return PrintProgramVersion(program);
        std::fputs(usage, stdout);
        std::fflush(stdout);
        return 0;
    }
    for (size_t at = 0; at < args.size();) {
        // Calling an empty std::function would throw, so without a rule each argument is simply
        // accepted.
        const size_t taken = rule ? rule(args, at) : 1;
        if (taken == 0) {
            if (args[at].rfind("-", 0) == 0)
                return ReportBadArgument(program, "unknown option '" + args[at] + "'");
            return ReportBadArgument(program, "unexpected argument '" + args[at] + "'");
        }
        at += taken;
    }
    return std::nullopt;
}

int PrintProgramVersion(const char* program) {
    std::printf("%s %s\n", program, LPR_VERSION);
    std::fflush(stdout);
    return 0;
}

int ReportBadArgument(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(),
                 program);
    return kBadCommandLine;
}

}  // namespace platform
