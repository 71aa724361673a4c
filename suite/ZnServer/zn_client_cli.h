// The command line of the control's client programs: "--help" and "--version" are answered at once,
// every other argument is a "--name value" pair.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace znclient {

// Reads the pairs in order, handing each to `take`, which returns why it refuses the pair (empty:
// taken). Nothing when the program goes on; else the status to end it with: 0 after `usage` or the
// version was printed, cli::kBadUse after a refused or incomplete pair was reported on stderr.
std::optional<int> ReadCommandLine(
    int argc, char** argv, const char* tool, const std::function<void()>& usage,
    const std::function<std::string(const std::string& name, const std::string& value)>& take);

}  // namespace znclient
