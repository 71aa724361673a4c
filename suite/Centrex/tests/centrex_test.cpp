// The central server program: one instance, a record of each start-up announcement as the lane core and
// the snapshot server make them (create, set and close each event), and records that go only into a
// file of root's, whatever a member of the installation's group put in its place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/base/access.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"
#include "platform/testing/member_hold.h"
#include "platform/testing/site_roots.h"
#include "suite/recsim/records.h"
#include "suite/recsim/tests/recsim_fixture.h"

namespace {

using recsim::testing::WaitUntil;

platform::ChildProcess StartCentrex() {
    platform::SpawnOptions options;
    options.program = CENTREX_EXE;
    options.commandLine = std::string(CENTREX_EXE) + " /DVR";
    options.endWithParent = true;
    return platform::SpawnProcess(options);
}

void Announce(const char* name) {
    platform::NamedEvent event = platform::NamedEvent::CreateOrOpen(name, platform::EventReset::Auto, false,
                                                                    platform::ObjectAccess::AllUsers);
    ASSERT_TRUE(event);
    event.Set();
}

size_t Count(const std::string& event) {
    size_t n = 0;
    for (const auto& r : recsim::ReadRecords()) n += r["record"] == "centrex" && r["event"] == event;
    return n;
}

TEST(Centrex, OneInstanceRecordsEachAnnouncement) {
    platform::ChildProcess first = StartCentrex();
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitUntil([] { return platform::NamedEvent::Open("_VYR_WQK_SVR_START_QPOG").IsValid(); }));
    platform::ChildProcess second = StartCentrex();
    ASSERT_TRUE(second);
    EXPECT_EQ(second.Wait(20000), 0) << "a second instance ends at once";

    Announce("_VYR_WQK_SVR_START_WQK");
    EXPECT_TRUE(WaitUntil([] { return Count("_VYR_WQK_SVR_START_WQK") == 1; }));
    Announce("Global\\_VYR_WQK_SVR_START_QPOG");
    EXPECT_TRUE(WaitUntil([] { return Count("_VYR_WQK_SVR_START_QPOG") == 1; }));

    kill(first.Id(), SIGTERM);
    EXPECT_EQ(first.Wait(20000), 0);
    const auto records = recsim::ReadRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0]["record"], "centrex_start");
    EXPECT_NE(records[0]["command_line"].asString().find("/DVR"), std::string::npos);
}

std::string ReadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A member of the installation's group on a site whose runtime root an older installation left writable
// by the group puts a link in the place where root appends its records (in a folder of its own, or in
// root's records folder an older program made writable by the group), pointing at a file only root may
// write. Root's Centrex records its start all the same, in a file of root's own; the root-only file
// stays as it was, and the member's link is set aside.
TEST(Centrex, RootsRecordsNeverGoThroughAMembersLink) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as another account needs root";
    constexpr char kMember[] = "lprtest-member";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {"lprtest-share"}));
    for (const bool rootsFolder : {false, true}) {
        SCOPED_TRACE(rootsFolder ? "in root's folder" : "in the member's folder");
        const lpr_testing::SiteRoots site("lprtest-share", 03770, 03770);
        ASSERT_TRUE(site.Ok());
        const std::string runtime = site.Runtime(), secret = site.Top() + "/secret";
        std::ofstream(secret) << "root only\n";
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        const std::string folder = runtime + "/recsim", records = folder + "/records.jsonl";
        if (rootsFolder) {
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(chown(folder.c_str(), 0, site.Group()), 0);
            ASSERT_EQ(chmod(folder.c_str(), 03770), 0);
        }
        platform::SpawnOptions plant(
            "/bin/sh", platform::JoinCommandLine({"/bin/sh", "-c",
                                                  (rootsFolder ? "" : "mkdir '" + folder + "' && ") +
                                                      "ln -s '" + secret + "' '" + records + "'"}));
        plant.token = platform::TokenForAccount(kMember, 1);
        platform::ChildProcess member = platform::SpawnProcess(plant);
        ASSERT_TRUE(member);
        ASSERT_EQ(member.Wait(platform::kWaitInfinite), 0) << "the older layout let the member make its link";

        platform::SpawnOptions options;
        options.program = CENTREX_EXE;
        options.commandLine = std::string(CENTREX_EXE) + " /DVR";
        options.endWithParent = true;
        options.environment = {{"LPR_SANDBOX_ROOT", runtime}, {"LPR_SHARED_GROUP", "lprtest-share"}};
        platform::ChildProcess centrex = platform::SpawnProcess(options);
        ASSERT_TRUE(centrex);
        EXPECT_TRUE(WaitUntil([&] {
            struct stat st {};
            return centrex.Wait(0).has_value() ||
                   (lstat(records.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    ReadText(records).find("centrex_start") != std::string::npos);
        }));
        kill(centrex.Id(), SIGTERM);
        EXPECT_EQ(centrex.Wait(20000), 0);
        EXPECT_EQ(ReadText(secret), "root only\n") << "root appended to the file the member's link named";
        struct stat st {};
        ASSERT_EQ(lstat(records.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(ReadText(records).find("centrex_start"), std::string::npos);
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "root's records folder";
        EXPECT_EQ(st.st_mode & 022, 0u) << "no member's to write";
    }
}

// A member of the installation's group makes the name of Centrex's run guard first, while root's
// programs keep the site's objects, and holds it. Root's Centrex starts all the same and records its
// start, naming the member's object it set aside; a second Centrex of root's ends at once; the member can
// then neither open nor hold root's guard.
TEST(Centrex, AMembersObjectOfTheGuardsNameKeepsNoRunOfRootsFromStarting) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as another account needs root";
    constexpr char kMember[] = "lprtest-member", kGroup[] = "lprtest-share";
    constexpr char kGuard[] = "Global\\Centrex.Instance";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {kGroup}));
    const lpr_testing::SiteRoots site(kGroup, 02750, 02750);
    ASSERT_TRUE(site.Ok());
    const std::string runtime = site.Runtime(), records = runtime + "/recsim/records.jsonl";
    const lpr_testing::MemberHold service(OBJECT_HOLDER, "root", "Global\\lprtest.service", runtime, kGroup);
    ASSERT_EQ(service.Answer(), "made") << "root's program keeps the site's objects";
    const lpr_testing::MemberHold member(OBJECT_HOLDER, kMember, kGuard, runtime, kGroup);
    ASSERT_EQ(member.Answer(), "made");

    const auto start = [&](const std::string& output) {
        platform::SpawnOptions options;
        options.program = CENTREX_EXE;
        options.commandLine = std::string(CENTREX_EXE) + " /DVR";
        options.endWithParent = true;
        options.outputFile = output;
        options.environment = {
            {"LPR_SANDBOX_ROOT", runtime}, {"LPR_SHARED_GROUP", kGroup}, {"LPR_DEBUG_OUTPUT", "stderr"}};
        return platform::SpawnProcess(options);
    };
    const auto starts = [&] {
        size_t n = 0;
        const std::string text = ReadText(records);
        for (size_t at = text.find("centrex_start"); at != std::string::npos;
             at = text.find("centrex_start", at + 1))
            ++n;
        return n;
    };
    const std::string said = site.Top() + "/centrex.out";
    platform::ChildProcess centrex = start(said);
    ASSERT_TRUE(centrex);
    EXPECT_TRUE(WaitUntil([&] { return centrex.Wait(0).has_value() || starts() == 1; })) << ReadText(said);
    EXPECT_FALSE(centrex.Wait(0).has_value()) << "root's Centrex ended:\n" << ReadText(said);
    EXPECT_NE(
        ReadText(said).find("Centrex.Instance was not an object of this installation (a file of account " +
                            std::string(kMember)),
        std::string::npos)
        << ReadText(said);

    platform::ChildProcess second = start(site.Top() + "/second.out");
    ASSERT_TRUE(second);
    EXPECT_EQ(second.Wait(20000), 0) << "a second instance of root's ends at once";
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(lpr_testing::MemberHold(OBJECT_HOLDER, kMember, kGuard, runtime, kGroup).Answer(), "none");
    kill(centrex.Id(), SIGTERM);
    EXPECT_EQ(centrex.Wait(20000), 0);
}

}  // namespace
