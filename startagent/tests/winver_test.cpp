// Version codes, elevation of real processes of several accounts, and the all-users mutex with an
// owner that dies holding it.
#include "startagent/winver.h"

#include <gtest/gtest.h>

#include <csignal>

#include "startagent/tests/fixture.h"

namespace {

using namespace startagent_testing;
using platform::VersionReport;

TEST(VersionCode, FollowsTheTableRowsAndTestsTheSuiteMaskForEquality) {
    struct Case {
        VersionReport report;
        bool serverR2;
        int code;
    };
    const Case cases[] = {
        {{6, 1, 1, 9, 0, true}, false, 17},       // 64-bit workstation 6.1
        {{6, 1, 1, 0, 0, true}, false, 16},       // 32-bit workstation 6.1
        {{6, 1, 3, 9, 0, true}, false, 15},       // server 6.1
        {{6, 0, 1, 0, 0, true}, false, 13},       // 6.0 workstation
        {{6, 2, 1, 9, 0, true}, false, 20},       // 6.2 workstation x64
        {{6, 3, 3, 0, 0, true}, false, 21},       // 6.3 and above
        {{10, 0, 1, 9, 0, true}, false, 21},      // above 6
        {{5, 2, 3, 0, 0x8000, true}, false, 8},   // suite mask exactly 0x8000
        {{5, 2, 3, 0, 0x8001, true}, false, 11},  // 0x8000 plus a bit is not 8
        {{5, 2, 1, 9, 0x8010, true}, false, 10},  // workstation x64
        {{5, 2, 3, 0, 0, true}, true, 12},        // second release server
        {{5, 1, 1, 0, 0, true}, false, 9},        // 5.1
        {{5, 3, 1, 0, 0, true}, false, 0},        // unknown 5.x
        {{4, 0, 1, 0, 0, true}, false, 6},        // 4.x
        {{4, 10, 1, 0, 0, false}, false, 1},      // outside the NT family, bit 2 of the major set
        {{3, 10, 1, 0, 0, false}, false, 0},      // outside the NT family, bit 2 clear
    };
    for (const Case& c : cases)
        EXPECT_EQ(startagent::VersionCodeFor(c.report, c.serverR2), c.code)
            << c.report.major << "." << c.report.minor << " type " << c.report.productType << " arch "
            << c.report.architecture << " mask " << c.report.suiteMask;
}

TEST(Elevation, RootIsElevatedLimitedAndStandardChildrenAreNotAndOldVersionsAlwaysAre) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "test accounts need root";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-member", {"lprtest-share"}));
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-admin", {"lprtest-adm"}));
    ScopedEnv admins("LPR_ADMIN_GROUP", "lprtest-adm");
    struct Case {
        const char* user;
        const char* version;
        int elevated;
    };
    const Case cases[] = {
        {nullptr, nullptr, 1},
        {"lprtest-member", nullptr, 0},
        {"lprtest-admin", nullptr, 0},  // an administrator's limited process
        {"lprtest-member", "5.1/1/0/0", 1},
        {"lprtest-admin", "5.2/3/0/0", 1},
    };
    for (const Case& c : cases) {
        ScopedEnv version("LPR_OS_VERSION", c.version);
        EXPECT_EQ(RunToEnd({STARTAGENT_PROBE, "elevation"}, c.user), c.elevated)
            << (c.user ? c.user : "root") << " on " << (c.version ? c.version : "the default version");
    }
}

TEST(GlobalMutex, AnOwnerKilledWhileHoldingItLeavesItToTheNextWaiterOwnedOnce) {
    const std::string ready = OpenFolder("mutex") + "/held";
    platform::ChildProcess owner = Start({STARTAGENT_PROBE, "hold", "lprtest.abandon", ready});
    ASSERT_TRUE(owner);
    while (!fs::exists(ready)) ASSERT_FALSE(owner.Wait(5).has_value()) << "the owner ended early";
    platform::NamedMutex mine = startagent::CreateGlobalMutex(true, "lprtest.abandon", true);
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine.AlreadyExisted()) << "the owner's mutex is opened, not made anew";
    EXPECT_EQ(startagent::WaitGlobalMutex(mine, 0), 0) << "held by the owner, and opening took nothing";
    ASSERT_TRUE(owner.Terminate());
    owner.Wait(0xFFFFFFFFu);
    EXPECT_EQ(startagent::WaitGlobalMutex(mine, 0xFFFFFFFFu), 1);
    EXPECT_EQ(startagent::ReleaseGlobalMutex(mine), 1);
    // One release freed it: another process takes it at once.
    const std::string again = ready + ".again";
    platform::ChildProcess next = Start({STARTAGENT_PROBE, "hold", "lprtest.abandon", again});
    while (!fs::exists(again)) ASSERT_FALSE(next.Wait(5).has_value()) << "the mutex stayed owned";
    next.Terminate();
    next.Wait(0xFFFFFFFFu);
}

}  // namespace
