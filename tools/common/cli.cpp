// Strict number parsing and the common messages of the tools' command lines.
#include "tools/common/cli.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/base/program_options.h"

namespace cli {

// Turns command-line text into checked numbers, answers the options the tools share and reads a
// password from standard input. The parsers write their output only on success, so a caller's
// default survives a bad argument. The functions that answer an option or report an error hand
// back an exit status, and an empty optional tells the caller to carry on.
bool ParseInt(const std::string& text, int min, int max, int& out) {
    if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return false;
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an older error
    // would reject a good number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The range is tested on the long, before the cast, so a value beyond int is refused and not
    // cut down.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < min || value > max) return false;
    out = static_cast<int>(value);
    return true;
}

bool ParseDouble(const std::string& text, double min, double max, double& out) {
    if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // NaN compares false with both bounds, so the finite test is what refuses it.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < min ||
        value > max)
        return false;
    out = value;
    return true;
}

int BadArgument(const char* tool, const std::string& message) {
    return platform::ReportBadArgument(tool, message);
}

int PrintVersion(const char* tool) { return platform::PrintProgramVersion(tool); }

std::optional<int> AnswerHelpOrVersion(const std::string& arg, const char* tool,
                                       const std::function<void()>& usage) {
    if (arg == "--help") {
        usage();
        return 0;
    }
    if (arg == "--version") return PrintVersion(tool);
    return std::nullopt;
}

std::string ReadPassword(const char* account) {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fprintf(stderr, "password for %s: ", account);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    // getline drops the newline but leaves the carriage return of a CRLF line end.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

}  // namespace cli
