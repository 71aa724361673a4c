// The client programs' shared command line: help and version end the program at once, pairs go to
// the program in order, and a refused or incomplete pair ends it as a bad use.
#include "suite/ZnServer/zn_client_cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace {

struct Outcome {
    std::optional<int> end;
    std::vector<std::string> taken;
    bool usage = false;
};

Outcome Read(std::vector<std::string> args) {
    args.insert(args.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Outcome o;
    o.end = znclient::ReadCommandLine(
        static_cast<int>(argv.size()), argv.data(), "tool", [&] { o.usage = true; },
        [&](const std::string& name, const std::string& value) -> std::string {
            if (name != "--port") return "unknown argument " + name;
            o.taken.push_back(value);
            return "";
        });
    return o;
}

TEST(ClientCommandLine, PairsHelpVersionAndFaults) {
    const struct {
        std::vector<std::string> args;
        std::optional<int> end;
        std::vector<std::string> taken;
        bool usage;
    } cases[] = {
        {{}, std::nullopt, {}, false},
        {{"--port", "1", "--port", "--help"}, std::nullopt, {"1", "--help"}, false},
        {{"--help", "--bogus"}, 0, {}, true},
        {{"--version"}, 0, {}, false},
        {{"--port"}, cli::kBadUse, {}, false},
        {{"--port", "7", "--bogus", "x", "--port", "8"}, cli::kBadUse, {"7"}, false},
    };
    for (const auto& c : cases) {
        const Outcome o = Read(c.args);
        EXPECT_EQ(o.end, c.end) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.taken, c.taken) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.usage, c.usage) << ::testing::PrintToString(c.args);
    }
}

}  // namespace
