// The monthly event log: file names by local month, the lines of the event codes, the repeat rule of
// device and host states, and appends of two processes at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hostaid/hostaid.h"
#include "platform/base/clock.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/proc/proc.h"

namespace {

namespace fs = std::filesystem;

// Drives WriteLog against a real folder below the sandbox root and then reads the file back, so
// the checks cover both the return value (1 for a line written, 0 for none) and the bytes on disk.
// The fixture puts a fake clock in place, creates the folder and hands folder and application name
// to the library before a test body runs. Lines() reads only the March 2024 file, which is what
// the fake clock's start time leads to.
class MonthlyLog : public ::testing::Test {
  protected:
    // 2024-03-15 12:00:00 UTC: March in every time zone.
    MonthlyLog() : clock_(platform::UnixToSystemTime(1710504000)), scoped_(clock_) {}
    void SetUp() override {
        folder_ = platform::RuntimeRoot() + "/Log/";
        fs::create_directories(folder_);
        SetAppNameAndDirectory(L"RADizevo", platform::FromUtf8(folder_).c_str());
    }
    // Binary mode keeps the "\r" of each line, and the "\n" that getline removes is put back, so
    // the tests can compare the full "\r\n" ending. A file that does not exist gives an empty
    // vector.
    std::vector<std::string> Lines() const {
        std::ifstream in(folder_ + "2024-03_RADizevo.txt", std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
        return lines;
    }
    // The size check must come first: without it the unsigned subtraction would wrap when the text
    // is shorter than the tail.
    static bool EndsWith(const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    platform::FakeClock clock_;
    // Declared after clock_ because members are built in this order and destroyed in reverse, so
    // the clock outlives the object that refers to it.
    platform::ScopedClock scoped_;
    std::string folder_;
};

TEST_F(MonthlyLog, DeviceStatesAreWrittenWhenTheyChange) {
    EXPECT_EQ(WriteLog(4, 7, 0, nullptr), 1);
    EXPECT_EQ(WriteLog(4, 7, 0, nullptr), 0) << "the same state again";
    EXPECT_EQ(WriteLog(5, 7, 0, nullptr), 1);
    EXPECT_EQ(WriteLog(4, 7, 0, nullptr), 1);
    // Code 13 for id 7 writes a line although code 4 for id 7 was the last one written, so the two
    // codes do not share a remembered state.
    EXPECT_EQ(WriteLog(13, 7, 0, nullptr), 1) << "controllers and LPR units are kept apart";
    EXPECT_EQ(WriteLog(32, 1, 5, nullptr), 1);
    // Only the second argument differs from the call before (2 instead of 1); the host id 5 is the
    // same, so this counts as a repeat.
    EXPECT_EQ(WriteLog(32, 2, 5, nullptr), 0) << "hosts go by the host id";
    EXPECT_EQ(WriteLog(32, 1, 6, nullptr), 1);
    EXPECT_EQ(WriteLog(40, 7, 0, nullptr), 0);
    EXPECT_EQ(WriteLog(-1, 7, 0, nullptr), 0);

    const std::vector<std::string> lines = Lines();
    // Six of the ten calls above returned 1, and the file must hold exactly those.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(EndsWith(lines[0], "[ControllerId: 0007] Controller Connected\r\n")) << lines[0];
    EXPECT_TRUE(EndsWith(lines[1], "[ControllerId: 0007] Controller Disconnected\r\n")) << lines[1];
    EXPECT_TRUE(EndsWith(lines[2], "[ControllerId: 0007] Controller Connected\r\n"));
    EXPECT_TRUE(EndsWith(lines[3], "[LPRId: 0007] LPR Connected\r\n"));
    EXPECT_TRUE(EndsWith(lines[4], "[HostId: 0005] DoorwardService Connected\r\n"));
    EXPECT_TRUE(EndsWith(lines[5], "[HostId: 0006] DoorwardService Connected\r\n"));
    // The fake clock fixes the UTC part, so it is compared in full. The local part is compared
    // only down to the month, because day and hour depend on the time zone of the machine.
    EXPECT_NE(lines[0].find("] [UTC: 2024/3/15 12:00:00] [ControllerId"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].rfind("[Local: 2024/3/", 0), 0u) << lines[0];
}

TEST_F(MonthlyLog, TextsOfTheCommandAndCompactCodes) {
    EXPECT_EQ(WriteLog(0, 0, 0, nullptr), 1);
    EXPECT_EQ(WriteLog(38, 0, 0, L" (42 MB)"), 1);
    EXPECT_EQ(WriteLog(36, 0, 0, nullptr), 1);
    EXPECT_EQ(WriteLog(37, 0, 0, L"Ad\u00e9le"), 1);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(EndsWith(lines[0], "] DoorwardService Start\r\n"));
    EXPECT_TRUE(EndsWith(lines[1], "] Database Compact Begin (42 MB)\r\n"));
    // A null text leaves the line ending in "User: " with its trailing space.
    EXPECT_TRUE(EndsWith(lines[2], "] [Command: Lock Down (App)] User: \r\n"));
    EXPECT_TRUE(EndsWith(lines[3], "] [Command: Force Unlock (App)] User: Ad\xc3\xa9le\r\n"));
}

TEST_F(MonthlyLog, ANewMonthStartsANewFile) {
    ASSERT_EQ(WriteLog(1, 0, 0, nullptr), 1);
    clock_.Advance(20u * 24 * 3600 * 1000);  // April 4th
    ASSERT_EQ(WriteLog(1, 0, 0, nullptr), 1);
    // Lines() still reads the March file, so a count of 1 shows that the second line did not go
    // there.
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(fs::exists(folder_ + "2024-04_RADizevo.txt"));
    SetAppNameAndDirectory(nullptr, L"/nonexistent-folder/");
    EXPECT_EQ(WriteLog(1, 0, 0, nullptr), 0) << "a file that cannot be opened";
}

TEST_F(MonthlyLog, TwoProcessesAppendingLoseNoLine) {
    const std::string probe = HOSTAID_PROBE;
    // Both writers get the same actions: two processes with 200 lines each give the 400 lines
    // expected at the end.
    setenv("HOSTAID_PROBE_ACTIONS", ("logto:RADizevo:" + folder_ + ";log:2:200").c_str(), 1);
    std::vector<platform::ChildProcess> writers;
    for (int i = 0; i < 2; ++i) {
        // Set anew before each spawn, so that each probe has an output file of its own.
        setenv("HOSTAID_PROBE_OUT", (folder_ + "out" + std::to_string(i)).c_str(), 1);
        platform::SpawnOptions options(probe, "\"" + probe + "\"");
        options.endWithParent = true;
        writers.push_back(platform::SpawnProcess(options));
        ASSERT_TRUE(writers.back());
    }
    for (platform::ChildProcess& writer : writers) EXPECT_EQ(writer.Wait(0xFFFFFFFFu), 0);
    // The probes' clock is the real one: their file is this month's.
    const platform::SystemTime now = platform::NowLocal();
    std::ifstream in(folder_ + platform::Format("%d-%.2d_RADizevo.txt", now.wYear, now.wMonth),
                     std::ios::binary);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_TRUE(EndsWith(line, "] Database Connected\r"));
    EXPECT_EQ(lines, 400);
}

}  // namespace
