// The normalised and comparison forms of command lines that registration and the watchdog share.
#include "hostaid/host_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(HostRules, NormalisedLineCarriesItsProgramAndIsStable) {
    const std::string exe = "/opt/lpr/Lanekeeper";
    const std::string quoted = "\"" + exe + "\"";
    struct Case {
        std::string line, expected;
    } cases[] = {
        {quoted + " /Session LPR  ", quoted + " /Session LPR"},
        {exe, exe},
        {"  " + exe + " a", "  " + exe + " a"},  // leading blanks stay
        {" /Service", quoted + "  /Service"},
        {"", quoted},
        {"/bin/sh -c x", quoted + " /bin/sh -c x"},  // another program's line
        // A word that merely leads to the program (a relative name, a link, another spelling of its
        // path) is no path of it: it stays an argument, and the line starts the program itself.
        {"Lanekeeper -x", quoted + " Lanekeeper -x"},
        {"./Lanekeeper", quoted + " ./Lanekeeper"},
        {"/tmp/member/Lanekeeper /Service", quoted + " /tmp/member/Lanekeeper /Service"},
        {"/opt/lpr/../lpr/Lanekeeper /Service", quoted + " /opt/lpr/../lpr/Lanekeeper /Service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string once = hostaid::NormaliseCommandLine(c.line, exe);
        EXPECT_EQ(once, c.expected);
        EXPECT_EQ(hostaid::NormaliseCommandLine(once, exe), once);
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
