// The normalised and comparison forms of command lines that registration and the watchdog share.
#include "hostaid/host_rules.h"

#include <gtest/gtest.h>

#include "platform/base/paths.h"

namespace {

TEST(HostRules, NormalisedLineCarriesItsProgramAndIsStable) {
    const std::string exe = HOSTAID_PROBE;
    const std::string folder = std::filesystem::path(exe).parent_path().string();
    const std::string name = std::filesystem::path(exe).filename().string();
    struct Case {
        std::string line, expected;
    } cases[] = {
        {"\"" + exe + "\" /Session LPR  ", "\"" + exe + "\" /Session LPR"},
        {exe, exe},
        {name + " -x", name + " -x"},  // relative to the working folder
        {"./" + name, "./" + name},
        {" /Service", "\"" + exe + "\"  /Service"},
        {"", "\"" + exe + "\""},
        {"/bin/sh -c x", "\"" + exe + "\" /bin/sh -c x"},  // another program's line
        {"  " + exe + " a", "  " + exe + " a"},            // leading blanks stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string once = hostaid::NormaliseCommandLine(c.line, exe, [&] { return folder; });
        EXPECT_EQ(once, c.expected);
        EXPECT_EQ(hostaid::NormaliseCommandLine(once, exe, [&] { return folder; }), once);
    }
}

TEST(HostRules, ComparisonFormDropsFirstQuotePairAndCase) {
    EXPECT_EQ(hostaid::ComparisonForm(L"\"/Opt/A B/x\" /Service"), L"/opt/a b/x /service");
    EXPECT_EQ(hostaid::ComparisonForm(L"\"\""), L"\"\"");
    EXPECT_EQ(hostaid::ComparisonForm(L"/A \"b\""), L"/a \"b\"");
    EXPECT_EQ(hostaid::WatchDogKeyPath(L""), L"Software\\Sentrivon\\WatchDog");
    EXPECT_EQ(hostaid::WatchDogKeyPath(L"LPR"), L"Software\\Sentrivon\\WatchDog_LPR");
}

}  // namespace
