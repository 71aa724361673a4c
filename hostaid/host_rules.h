// Rules that the host services library and the watchdog share: the cloud account read from a command
// line, the registration key of a watchdog group, the normalised form of a command line (a line that
// does not start with its own program gets the program's quoted path in front) and the comparison
// form the watchdog matches registrations and running processes with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostaid {

struct AccountArguments {
    int32_t id = 0;
    std::wstring name;
    bool cloud = false;
};

// Reads "/FKAccountId <n>" and "/FKAccount <name>" (names compared without case) from the split
// command line. A value counts only when it is not empty and does not begin with '/'; the later pair
// wins. Any id is kept, but only one above 0 (or a name) switches cloud mode on.
AccountArguments ParseAccountArguments(const std::vector<std::string>& args);

// "%s_%s": the name and the account when the process has an account name, else the name unchanged.
std::wstring DecoratedName(std::wstring_view name, const AccountArguments& account);

// The registration key of a group: "Software\Sentrivon\WatchDog", with "_" and the group appended
// when the group is not empty.
std::wstring WatchDogKeyPath(std::wstring_view group);

// The line without its trailing blanks, as it is when its first argument is the program's own path
// `exePath` itself; otherwise the quoted `exePath`, and a blank and the line when the line is not
// empty. A word that only leads to the program (a link, a relative name) is no path of it: the
// normalised line starts the program itself, whatever that word names later. Applying it twice gives
// the same line.
std::string NormaliseCommandLine(std::string_view line, const std::string& exePath);

// The watchdog's key for a line: the first pair of double quotes removed when the line is longer than
// two characters and begins with one, then lower case.
std::wstring ComparisonForm(std::wstring_view line);

}  // namespace hostaid
