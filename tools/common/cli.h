// Conventions shared by the tools' command lines: usage on --help to stdout with status 0, the
// version on --version, and a bad argument named with its reason on stderr with status 2. Numbers are
// read strictly: the whole text must be a number within its range ("abc" or "12x" is an error, not 0).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/base/program_options.h"

namespace cli {

// Exit status of a command line the tool cannot use.
inline constexpr int kBadUse = platform::kBadCommandLine;

bool ParseInt(const std::string& text, int min, int max, int& out);
bool ParseDouble(const std::string& text, double min, double max, double& out);

// "<tool>: <message>" and a pointer to --help on stderr; returns kBadUse.
int BadArgument(const char* tool, const std::string& message);

// "<tool> <project version>" on stdout; returns 0.
int PrintVersion(const char* tool);

// The options every tool answers and then ends: --help (the usage, status 0) and --version. Empty for
// any other argument.
std::optional<int> AnswerHelpOrVersion(const std::string& arg, const char* tool,
                                       const std::function<void()>& usage);

// One line of standard input without its line end, read without echo on a terminal after prompting
// "password for <account>: " on stderr. Passwords come this way, never from the command line.
std::string ReadPassword(const char* account);

}  // namespace cli
