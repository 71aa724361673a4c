// The options every program of the installation answers before it does anything else: "--help" (what
// the program is and how it is started) and "--version" (its name and the system's version), both on
// standard output with status 0; and an argument the program cannot use, named on standard error with
// status 2. A program's own arguments ("/Service", "/Session LPR", a settings file) stay its own: the
// rule it gives says which arguments it takes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Exit status of a command line the program cannot use.
inline constexpr int kBadCommandLine = 2;

// How many arguments from `at` on the program takes as one (an option with its value, say); 0 when it
// cannot use the argument at `at`.
using ArgumentRule = std::function<size_t(const std::vector<std::string>& args, size_t at)>;

// The rule of programs whose arguments are their own texts ("/Service", "-a <line>", ...): only an
// argument beginning with "--", a form none of them has, is refused.
size_t OwnArgumentsOnly(const std::vector<std::string>& args, size_t at);
// The rule of programs that take no argument at all.
size_t NoArguments(const std::vector<std::string>& args, size_t at);

// True when an argument after the program (commandLine[0]) is "--help" or "--version": a program of
// the installation answers it and ends before it does anything else. The libraries that set themselves
// up when they are loaded leave that to their first use in such a process.
bool AsksForStandardAnswer(const std::vector<std::string>& commandLine);

// Answers "--help" (prints `usage`) or "--version" wherever it stands, else checks every argument
// against `rule`. The exit status when the program is to end here; nothing when it goes on.
std::optional<int> AnswerStandardOptions(int argc, const char* const* argv, const char* program,
                                         const char* usage, const ArgumentRule& rule = OwnArgumentsOnly);

// "<program> <version>" on standard output; returns 0.
int PrintProgramVersion(const char* program);

// "<program>: <message>" and a pointer to --help on standard error; returns kBadCommandLine.
int ReportBadArgument(const char* program, const std::string& message);

}  // namespace platform
