// The main job run as a user runs it, every process of it real, on the installed tree's layout (the
// multi-camera library beside the program, cameras without a hardware size): each record shows the
// program's decision and the gate output, a summary per lane with the input pulses that got no record
// closes the output, the hand-over daemon killed during the job is started again by the job and the
// program killed after it is brought back by its watchdog and reads again, an outage (a program stopped
// in its start or while it reads among them) or an interrupted job is no whole run, and the job ends on
// time with every process of its run. How long a start takes is no verdict of these tests: a slow start
// that shows signs of life is no outage, and the job's time does not count it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/corerun/tests/MainJobFixture.h"

namespace {

using corerun::testing::MainJob;
using platform::testing::WaitUntil;

TEST_F(MainJob, RecordsShowDecisionsKilledDaemonAndProgramComeBackAndTheJobEndsOnTime) {
    // The program's starts, the one after the kill among them, may take many times what they take on a
    // quiet machine: the job does not count them in its time, so the run after the kill has the rest of
    // the job to read in however slow its start, within a generous allowance; a run that never reads
    // again is still an outage, and so is a pulse missed once it reads.
    Start(60, 600);
    const int first = WaitForServiceRun();
    ASSERT_NE(first, 0) << Said();
    // A decided record of the registered plate; then the hand-over daemon, which only the job restarts,
    // and the program are killed as a crash would end them. Without the daemon every start of the
    // program fails.
    ASSERT_TRUE(WaitUntil([&] { return Says("plate=5671 time="); }, 120000)) << Said();
    const std::vector<int> daemons = ProcessesOf("ZnServerDaemon");
    ASSERT_EQ(daemons.size(), 1u) << Said();
    ASSERT_EQ(kill(daemons.front(), SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return Says("the hand-over daemon is back"); }, 60000)) << Said();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    // The watchdog brings it back; that it did so within a restart's time is the job's own verdict.
    std::vector<int> runs;
    ASSERT_TRUE(WaitUntil(
        [&] {
            runs = ServiceRuns();
            return !runs.empty() && runs.front() != first;
        },
        120000))
        << Said();

    EXPECT_EQ(Finish(), 0) << Said();
    ExpectTheJobRanItsTime();
    const std::string said = Said();
    // The run the job watched after the kill (the test may have met another start that gave way to it).
    const size_t back = said.find("Lanekeeper is back (process ");
    ASSERT_NE(back, std::string::npos) << said;
    EXPECT_NE(said.find("\nrecord ", back), std::string::npos)
        << "the program read nothing after it came back";
    EXPECT_NE(said.find("Lanekeeper ran the whole time"), std::string::npos) << said;
    // Each record with its decision and gate output; the registered plate opens lane 1, the other plate
    // is let through by lane 0's default schedule.
    std::istringstream lines(said);
    int records = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("record ", 0) != 0) continue;
        ++records;
        if (line.rfind("record lane=1 plate=5671 ", 0) == 0)
            EXPECT_NE(line.find(" message=1 (registered, allowed by its schedule) gate=pulsed"),
                      std::string::npos)
                << line;
        else
            EXPECT_NE(line.find(" message=21 (not registered, allowed by the lane's schedule) gate=pulsed"),
                      std::string::npos)
                << line;
    }
    EXPECT_GE(records, 2) << said;
    // Each start's line: how long it took to its first record.
    EXPECT_TRUE(
        std::regex_search(said, std::regex("lpr-corerun: Lanekeeper \\(process " + std::to_string(first) +
                                           "\\) took [0-9.]+ s from its start to its first record")))
        << said;
    for (const char* lane : {"lane 0: ", "lane 1: "}) {
        const size_t at = said.find(std::string("lpr-corerun: ") + lane);
        ASSERT_NE(at, std::string::npos) << said;
        const std::string summary = said.substr(at, said.find('\n', at) - at);
        EXPECT_NE(summary.find(" gate pulses, 0 frames without a plate"), std::string::npos) << summary;
        EXPECT_TRUE(std::regex_search(
            summary,
            std::regex("; [1-9][0-9]* input pulses from [0-9:.]+ to [0-9:.]+ UTC, [0-9]+ without a record")))
            << summary;
    }
    ExpectRunSweptAway();
}

// The program killed as a crash ends it, and brought back by its watchdog: the summary names each
// pulse that the backup log has no record for, the ones right after the program's first start
// included, and no other.
TEST_F(MainJob, NamesAsLostExactlyThePulsesWithoutARecordWhenTheProgramIsKilled) {
    Start(40);
    const int first = WaitForServiceRun();
    ASSERT_NE(first, 0) << Said();
    ASSERT_TRUE(WaitUntil([&] { return Says("\nrecord lane="); }, 120000)) << Said();
    ASSERT_NO_FATAL_FAILURE(KeepRunFiles());
    // Killed as soon as the next pulse is noted: its vehicle is lost with the program.
    const size_t noted = PulsesNoted();
    ASSERT_TRUE(WaitUntil([&] { return PulsesNoted() > noted; }, 120000)) << Said();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<int> runs = ServiceRuns();
            return !runs.empty() && runs.front() != first;
        },
        120000))
        << Said();
    Finish();
    ExpectLostPulsesAreThoseWithoutARecord(Said());
}

// The program stopped for 15 s once it reads, and going on: an outage (exit 1); the pulses of the pause
// are named, each of them and only those the backup log has no record for.
TEST_F(MainJob, NamesAsLostExactlyThePulsesWithoutARecordWhenTheProgramIsStoppedFor15Seconds) {
    Start(60);
    const int first = WaitForServiceRun();
    ASSERT_NE(first, 0) << Said();
    ASSERT_TRUE(WaitUntil([&] { return Says("\nrecord lane="); }, 120000)) << Said();
    ASSERT_NO_FATAL_FAILURE(KeepRunFiles());
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    // The pause is what is tested: a stopped program for 15 s of pulses.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    ASSERT_EQ(kill(first, SIGCONT), 0);
    EXPECT_EQ(Finish(), 1) << Said();
    EXPECT_TRUE(
        std::regex_search(Said(), std::regex("not whole: lane [01]: the input pulse at [0-9:.]+ got no "
                                             "record although Lanekeeper \\(process " +
                                             std::to_string(first) + "\\) was reading")))
        << Said();
    // Each lane pulsed three times or more in the pause; the last of them may still have had its
    // record after the pause, from the triggers the program read then.
    EXPECT_GE(ExpectLostPulsesAreThoseWithoutARecord(Said()), 4u) << Said();
}

// The program stopped for 30 s as soon as its service run is there, before it read anything, and going
// on: a start without a sign of life for longer than a start may show none (10 s) is an outage, however
// long a start may take while it shows them; the summary says so, and the job exits 1. Its time does not
// wait for such a start.
TEST_F(MainJob, AProgramFrozenBeforeItsFirstRecordIsNoWholeRun) {
    Start(40);
    ASSERT_TRUE(WaitUntil([&] { return !(installation_ = InstallationOf(Said())).empty(); }, 180000))
        << Said();
    std::vector<int> runs;
    ASSERT_TRUE(
        WaitUntil([&] { return !(runs = ServiceRuns()).empty() || job_.Wait(0).has_value(); }, 180000))
        << Said();
    ASSERT_FALSE(runs.empty()) << Said();
    ASSERT_EQ(kill(runs.front(), SIGSTOP), 0);
    ASSERT_FALSE(Says("\nrecord lane=")) << "the program read before it was stopped";
    // The pause is what is tested: a program stopped for 30 s of pulses.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    ASSERT_EQ(kill(runs.front(), SIGCONT), 0);
    EXPECT_EQ(Finish(), 1) << Said();
    EXPECT_TRUE(std::regex_search(
        Said(),
        std::regex("not whole: Lanekeeper \\(process " + std::to_string(runs.front()) +
                   "\\) showed no sign of life for (2[0-9]|3[0-9])\\.[0-9] s from [0-9:.]+ UTC while it "
                   "started \\(stopped or hung; a start may show none for 10.0 s\\)")))
        << Said();
    EXPECT_TRUE(
        Says("a service run is held to the input pulses from its first record on; a start may take 120.0 s "
             "while it shows signs of life (the program or its worker running or waiting for a processor) "
             "and show none for 10.0 s"))
        << Said();
    EXPECT_TRUE(Says("Lanekeeper did not run the whole time")) << Said();
    ExpectTheJobRanItsTime();
    ExpectRunSweptAway();
}

// A program that does not come back (its watchdog ended too) is reported, and the exit status says so;
// the job still keeps to its time.
TEST_F(MainJob, AProgramThatDoesNotComeBackFailsTheJob) {
    Start(16);
    const int first = WaitForServiceRun();
    ASSERT_NE(first, 0) << Said();
    std::vector<int> watchdogs;
    ASSERT_TRUE(WaitUntil([&] { return !(watchdogs = ProcessesOf("Vigilor")).empty(); }, 60000)) << Said();
    for (int pid : watchdogs) kill(pid, SIGKILL);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    EXPECT_EQ(Finish(), 1) << Said();
    ExpectTheJobRanItsTime();
    EXPECT_TRUE(Says("Lanekeeper has not come back within 10.0 s")) << Said();
    ExpectRunSweptAway();
}

// A job asked to end before its time (SIGTERM, as a shell's stop sends it) did not see the program run
// the whole time, and says so.
TEST_F(MainJob, AnInterruptedJobIsNoWholeRun) {
    Start(60);
    ASSERT_NE(WaitForServiceRun(), 0) << Said();
    ASSERT_EQ(kill(job_.Id(), SIGTERM), 0);
    EXPECT_EQ(Finish(), 1) << Said();
    EXPECT_TRUE(Says("not whole: the job was interrupted after ")) << Said();
    EXPECT_FALSE(Says("ran the whole time")) << Said();
    ExpectRunSweptAway();
}

}  // namespace
