// The rotating process log and the library's log function.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "readmill/params/log2file.h"
#include "readmill/params/tests/fixture.h"

namespace readmill::testing {
namespace {

// Drives the rotating log against real files in a folder emptied for each test. The constructor
// already settles which file to go on with, so tests place older files first, call Make with a
// line and a file limit, and can read CurrentFile before anything is written. The log file has the
// form of a settings file, each run's lines being keys below a section header, which lets the
// checks read it back with the settings functions. AppLogTest covers the same log through the
// started application object.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        exe = FreshFolder(std::string("log.") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder = exe / "RecogProcLog";
    }
    std::unique_ptr<CLog2File> Make(uint32_t lines, uint32_t files) {
        return std::make_unique<CLog2File>(L"RecogProcLog", L"RecogProc", L"log", L"LOG", L"RecogProc", lines,
                                           files, exe);
    }
    std::vector<fs::path> Files() { return platform::ListMatching(folder, L"RecogProc-*.log"); }
    // Reads the last section only, which is the newest run's block; a file without sections gives
    // an empty list.
    std::vector<std::wstring> Keys(const fs::path& file) {
        const auto sections = platform::IniSectionNames(file);
        return sections.empty() ? std::vector<std::wstring>{} : platform::IniKeyNames(file, sections.back());
    }
    fs::path exe, folder;
};

TEST_F(LogTest, LineAfterTheLimitOpensANewFileWithoutTruncating) {
    auto log = Make(200, 999);
    for (int i = 1; i <= 201; ++i) ASSERT_EQ(log->WriteLog2File(L"line %d", i), 1);
    const auto files = Files();
    ASSERT_EQ(files.size(), 2u);  // the second file of the same second gets a suffix
    EXPECT_EQ(Keys(files[0]).size(), 200u);
    EXPECT_EQ(Keys(files[1]).size(), 1u);
    EXPECT_EQ(log->CurrentFile(), files[1]);
    EXPECT_NE(ReadFile(files[1]).find("RecogProc> line 201"), std::string::npos);
}

TEST_F(LogTest, ExistingFilesOfTheSameSecondAreNeverReplaced) {
    // Files for this second and the next two, the newest full: the new file must not reuse a name.
    const auto now = platform::NowLocal();
    std::vector<fs::path> taken;
    // The clock may move on between reading the time here and the log's start, so the names of
    // three seconds are taken in advance.
    for (int ahead = 0; ahead < 3; ++ahead) {
        platform::SystemTime t;
        int64_t seconds = 0;
        platform::SystemTimeToUnix(now, seconds);
        // Going through Unix seconds carries correctly into the next minute, hour or day, which
        // adding to wSecond would not.
        t = platform::UnixToSystemTime(seconds + ahead);
        taken.push_back(folder / platform::Format("RecogProc-%04d.%02d.%02d-%02d.%02d.%02d.log", t.wYear,
                                                  t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond));
        WriteFile(taken.back(), "[LOG-old]\nkept=" + std::to_string(ahead) + "\n");
    }
    // With a limit of one line the two-line files count as full, so the log cannot go on with the
    // newest and has to find a free name.
    auto log = Make(1, 999);
    const fs::path current = log->CurrentFile();
    ASSERT_FALSE(current.empty());
    EXPECT_NE(current.filename().string().find("_001.log"), std::string::npos) << current;
    ASSERT_EQ(log->WriteText(L"new"), 1);
    for (size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(ReadFile(taken[i]), "[LOG-old]\nkept=" + std::to_string(i) + "\n");
}

TEST_F(LogTest, LoweringTheFileLimitPrunesTheOldest) {
    for (int day = 1; day <= 5; ++day)
        WriteFile(folder / ("RecogProc-2020.01.0" + std::to_string(day) + "-00.00.00.log"),
                  "[LOG-old]\nk=v\n");
    // Older than all the others but without the RecogProc- prefix, so pruning must pass it by.
    WriteFile(folder / "Other-2019.01.01-00.00.00.log", "not ours\n");
    auto log = Make(999, 999);
    // The newest file that still has room is continued, however old its date is.
    EXPECT_EQ(log->CurrentFile(), folder / "RecogProc-2020.01.05-00.00.00.log");
    ASSERT_TRUE(log->SetMaxFileNoPerFolder(2));
    EXPECT_EQ(log->GetMaxFileNoPerFolder(), 2u);
    ASSERT_EQ(log->WriteLog2File(L"after"), 1);
    // Looked at only after a write, so the test holds whether the setter or the next write does
    // the pruning. With a limit of 2, days 1 to 3 go and days 4 and 5 stay.
    const auto files = Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename(), "RecogProc-2020.01.04-00.00.00.log");
    EXPECT_EQ(files[1].filename(), "RecogProc-2020.01.05-00.00.00.log");
    EXPECT_TRUE(fs::exists(folder / "Other-2019.01.01-00.00.00.log"));
    EXPECT_NE(ReadFile(files[1]).find("after"), std::string::npos);
}

TEST_F(LogTest, SequenceWrapsAfter999) {
    auto log = Make(2000, 999);
    for (int i = 0; i < 1001; ++i) ASSERT_EQ(log->WriteText(L"x"), 1);
    const auto keys = Keys(log->CurrentFile());
    ASSERT_EQ(keys.size(), 1001u);
    EXPECT_TRUE(keys[0].ends_with(L"-000")) << keys[0];
    EXPECT_TRUE(keys[999].ends_with(L"-999")) << keys[999];
    EXPECT_TRUE(keys[1000].ends_with(L"-000")) << keys[1000];
}

TEST_F(LogTest, UnterminatedLastLineIsCounted) {
    WriteFile(folder / "RecogProc-2020.01.01-00.00.00.log", "[LOG-old]\nk=v");  // two lines
    // The two lines found plus "third" reach the limit of 3, so "fourth" opens a new file. Were
    // the unterminated line missed, the count would stand at 2 and "fourth" would still fit.
    auto log = Make(3, 999);
    ASSERT_EQ(log->WriteText(L"third"), 1);
    EXPECT_NE(ReadFile(Files()[0]).find("k=v\n[LOG-"), std::string::npos);  // the header on a line of its own
    EXPECT_EQ(Files().size(), 1u);
    ASSERT_EQ(log->WriteText(L"fourth"), 1);
    EXPECT_EQ(Files().size(), 2u);
}

TEST_F(LogTest, FolderThatCannotBeMadeLeavesNoFile) {
    // A plain file takes the folder's path, so the folder cannot be created and the log is left
    // without a file.
    WriteFile(folder, "a file where the folder should be");
    platform::DebugCapture capture;
    auto log = Make(999, 999);
    EXPECT_TRUE(log->CurrentFile().empty());
    EXPECT_EQ(log->WriteText(L"lost"), 0);
    EXPECT_TRUE(capture.Contains("File full path is empty!"));
}

TEST_F(LogTest, LinesAreAppendedInPlaceAndKeepTheirRunsSection) {
    // Two logs of different runs writing one file in turns, as two processes do: the file grows in
    // place, and every line stands below a header of its own run.
    const auto inode = [](const fs::path& f) {
        // An unchanged inode shows that lines are added to the same file, not written to a copy
        // that is then renamed over it.
        struct stat st {};
        return ::stat(f.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    auto first = Make(999, 999);
    ASSERT_EQ(first->WriteText(L"a"), 1);
    const fs::path file = first->CurrentFile();
    const auto before = inode(file);
    // Differs from the first log only in section name and line prefix; folder and file prefix are
    // the same, so it joins the file in use.
    auto second =
        std::make_unique<CLog2File>(L"RecogProcLog", L"RecogProc", L"log", L"OTHER", L"Other", 999, 999, exe);
    ASSERT_EQ(second->CurrentFile(), file);
    // Each round writes one line of the second log and two of the first. The section order is LOG,
    // then OTHER and LOG three times over, which makes 7 headers; the first log has 1 + 6 + 1 = 8
    // lines, the second 3.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(second->WriteLog2File(L"b%d", i), 1);
        ASSERT_EQ(first->WriteLog2File(L"a%d", i), 1);
        ASSERT_EQ(first->WriteLog2File(L"a%d", i), 1);
    }
    ASSERT_EQ(first->WriteText(L"  blanks  "), 1);
    EXPECT_EQ(inode(file), before);

    std::istringstream text(ReadFile(file));
    std::string line, section;
    int linesA = 0, linesB = 0, headers = 0;
    // A line counts only below a header of its own run, so one that landed under the other run's
    // header would leave the sums short.
    while (std::getline(text, line)) {
        if (line.starts_with("[")) {
            section = line;
            ++headers;
        } else if (section.starts_with("[LOG-")) {
            linesA += line.find("RecogProc> ") != std::string::npos;
        } else if (section.starts_with("[OTHER-")) {
            linesB += line.find("Other> b") != std::string::npos;
        }
    }
    EXPECT_EQ(linesA, 8);
    EXPECT_EQ(linesB, 3);
    EXPECT_EQ(headers, 7);  // a header only where the other run wrote in between
    // The settings reader still reads the file, and a value with blanks at its ends comes back whole.
    const auto runs = platform::IniSectionNames(file);
    ASSERT_EQ(runs.size(), 7u);
    const auto firstBlock = platform::IniSection(file, runs.front());
    ASSERT_FALSE(firstBlock.empty());
    EXPECT_TRUE(firstBlock.front().second.ends_with(L"RecogProc> a")) << firstBlock.front().second;
    EXPECT_TRUE(ReadFile(file).ends_with("RecogProc>   blanks  \"\n"));  // quoted, as the reader expects
}

class AppLogTest : public LibraryFixture {};

TEST_F(AppLogTest, MessagesAreCutAndNotReformatted) {
    CReadmillApp& app = Start();
    platform::DebugCapture capture;
    // The percent sign sits in the argument, so a second formatting pass over the finished message
    // would be noticed.
    app.Log(L"%ls", L"100%s done");
    app.Log(L"%ls", std::wstring(2000, L'y').c_str());
    const std::string log = ReadFile(app.ProcessLog()->CurrentFile());
    EXPECT_NE(log.find("100%s done"), std::string::npos);
    // The log line, its prefix included, holds at most 1024 characters.
    EXPECT_NE(log.find(std::string(1000, 'y')), std::string::npos);
    EXPECT_EQ(log.find(std::string(1024, 'y')), std::string::npos);
    const auto lines = capture.Lines();
    // The debugger output is cut at 1024 characters of message, while in the log file the prefix
    // takes its share of the 1024; the same text is therefore shorter there.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find(std::string(1024, 'y')) != std::string::npos &&
               l.find(std::string(1025, 'y')) == std::string::npos;
    }));
    EXPECT_EQ(app.ProcessLog()->LogFolder(), exe / "RecogProcLog");  // beside the executable, not the library

    app.ExitInstance();
    EXPECT_EQ(app.ProcessLog(), nullptr);
    app.Log(L"after exit %d", 1);  // debugger output only
    EXPECT_TRUE(capture.Contains("after exit 1"));
}

}  // namespace
}  // namespace readmill::testing
