// The central server program: one instance, and a record of each start-up announcement as the lane
// core and the snapshot server make them (create, set and close each event).
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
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

}  // namespace
