// Settings written at start, daily files in UTF-16LE, the two switches, pruning of old files, whole lines
// on a full disk and settings files that the program cannot read named in its log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/tests/StoresFixture.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/testing/small_file_system.h"

namespace lanekeeper {
namespace {

using testing::StoresFixture;

// Runs the logger against a private settings file and log folder and judges it by what ends up on
// disk or in the captured debugger output. The usual path is WriteConfig, then InitLogAndConfig,
// then LogPrint, because the switches have to be in the settings file when initialisation reads
// it. TodaysBytes returns the raw daily file, so encoding, line ends and dropped lines are checked
// byte for byte. LogFiles serves the tests that care only about which files exist.
class DailyLog : public StoresFixture {
  protected:
    std::filesystem::path Config() const { return Path("LPR/LPRConfig.ini"); }
    std::filesystem::path LogFolder() const { return Path("LPR/ErrorLog"); }
    void WriteConfig(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
        std::filesystem::create_directories(Path("LPR"));
        platform::IniWriteString(Config(), section, key, value);
    }
    // Returns the name of everything in the folder, not just daily files, and an empty list if the
    // folder is missing, where directory_iterator would throw. Iteration order is unspecified, so
    // the names are sorted; zero-padded dates in them make that order oldest first.
    std::vector<std::string> LogFiles() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(LogFolder())) return names;
        for (const auto& e : std::filesystem::directory_iterator(LogFolder()))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A file that was never created yields an empty string, because the stream fails to open and
    // the iterators meet at once.
    std::string TodaysBytes() const {
        std::ifstream in(platform::NativePath(GetDailyLogPath(platform::NowUtc())), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Correct for ASCII only, where the high byte of each code unit is zero: "A1" becomes 41 00 31 00.
std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST_F(DailyLog, EmptyFolderGetsDefaultSettingsAndNoDailyFile) {
    InitLogAndConfig();
    EXPECT_TRUE(std::filesystem::is_directory(LogFolder()));
    struct Key {
        const wchar_t *section, *key, *value;
    } keys[] = {{L"General", L"AuthTimeSec", L"10"},
                {L"General", L"FreqTimeMilliSecs", L"1000"},
                {L"General", L"FreqTimeout", L"5"},
                {L"General", L"FilterSecsForOrMode", L"5"},
                {L"General", L"IORepeatRecogNoFilterLog", L"0"},
                {L"General", L"IORepeatRecogInterval", L"2000"},
                {L"Debug", L"DebugView", L"0"},
                {L"Debug", L"Log", L"0"},
                {L"Debug", L"LogFiles", L"500"}};
    // The fallback "?" tells a missing key from one written with its default value.
    for (const Key& k : keys)
        EXPECT_EQ(platform::IniReadString(Config(), k.section, k.key, L"?"), k.value) << k.key;
    // The session key has no default written for it, so the fallback comes back.
    EXPECT_EQ(platform::IniReadString(Config(), L"General", L"session", L"?"), L"?");
    LogPrint(L"nothing is logged with the defaults");
    EXPECT_TRUE(LogFiles().empty());
    EXPECT_EQ(GetLogConfigPath(), Exe() + L"LPR/LPRConfig.ini");
}

TEST_F(DailyLog, PresentKeysAreKeptAndMinusOneIsReset) {
    WriteConfig(L"General", L"AuthTimeSec", L"33");
    // A stored -1 counts as unset: initialisation replaces it with the default 5, while the 33
    // above survives.
    WriteConfig(L"General", L"FreqTimeout", L"-1");
    InitLogAndConfig();
    EXPECT_EQ(platform::IniReadString(Config(), L"General", L"AuthTimeSec", L"?"), L"33");
    EXPECT_EQ(platform::IniReadString(Config(), L"General", L"FreqTimeout", L"?"), L"5");
}

TEST_F(DailyLog, FileLinesAreUtf16LeWithoutBom) {
    WriteConfig(L"Debug", L"Log", L"1");
    InitLogAndConfig();
    // The doubled backslash puts a literal backslash and t in the format; LogPrint itself turns
    // the pair into a tab.
    LogPrint(L"lane %d plate %ls\\tend", 3, L"京A1");
    // Must leave no trace in the file. The exact comparison of everything after the time stamp
    // would fail on an extra line.
    DebugPrint(L"debugger only");
    std::string bytes = TodaysBytes();
    ASSERT_GE(bytes.size(), 2u);
    // The explicit length 2 is needed, since a plain literal would end at the zero byte.
    EXPECT_EQ(bytes.substr(0, 2), std::string("[\0", 2));  // no byte-order mark
    // "[yyyy-mm-dd hh:mm:ss] " is 22 characters.
    ASSERT_EQ(bytes.size() % 2, 0u);
    std::string time;
    // 22 characters take 44 bytes; the even offsets hold the low bytes, which are the ASCII text.
    for (size_t i = 0; i < 44; i += 2) time += bytes[i];
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )"))) << time;
    std::string rest = bytes.substr(44);
    // The plate's first character is U+4EAC, stored low byte first as AC 4E. The closing CR LF is
    // added by LogPrint, as the format has none.
    std::string expected = Utf16Le("lane 3 plate ") + std::string("\xAC\x4E", 2) + Utf16Le("A1\tend\r\n");
    EXPECT_EQ(rest, expected);
}

TEST_F(DailyLog, DebugViewOnlyReachesTheDebugger) {
    WriteConfig(L"Debug", L"DebugView", L"1");
    InitLogAndConfig();
    // Has to exist before the prints it is meant to catch.
    platform::DebugCapture capture;
    LogPrint(L"to debugger %d", 1);
    DebugPrint(L"trace %d", 2);
    EXPECT_TRUE(capture.Contains("[FKLPR] ["));
    EXPECT_TRUE(capture.Contains("to debugger 1"));
    EXPECT_TRUE(capture.Contains("trace 2"));
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(DailyLog, UnescapesTheFormatOnly) {
    struct Case {
        std::wstring in, out;
    } cases[] = {{L"a\\tb", L"a\tb"}, {L"a\\qb", L"a\\qb"},   {L"end\\", L"end\\"},
                 {L"\\\\n", L"\\n"},  {L"x\\r\\n", L"x\r\n"}, {L"", L""}};
    // An unknown escape such as \q and a lone backslash at the end stay as they are. Two
    // backslashes followed by n give one backslash and n, not a line break, because the pair is
    // consumed first.
    for (const Case& c : cases) EXPECT_EQ(UnescapeLogText(c.in), c.out);

    WriteConfig(L"Debug", L"Log", L"1");
    InitLogAndConfig();
    // The backslash and t arrive through an argument, so they reach the file unchanged.
    LogPrint(L"%ls", L"arg\\t");
    std::string bytes = TodaysBytes();
    EXPECT_NE(bytes.find(Utf16Le("arg\\t\r\n")), std::string::npos);
}

TEST_F(DailyLog, SessionMessageBecomesALogLine) {
    WriteConfig(L"Debug", L"Log", L"1");
    WriteConfig(L"General", L"session", L"2");
    InitLogAndConfig();
    platform::DebugCapture capture;
    ShowSessionMessage(L"LPR", L"System Error. Please reboot system.", 30, 0, 0);
    // The session number comes from the settings and shows up in the debugger output even though
    // DebugView was not switched on here.
    EXPECT_TRUE(capture.Contains("[Session 2]"));
    EXPECT_NE(TodaysBytes().find(Utf16Le("System Error. Please reboot system.\r\n")), std::string::npos);
}

TEST_F(DailyLog, PrunesTheOldestDailyFiles) {
    struct Case {
        const wchar_t* keep;
        size_t left;
    } cases[] = {{L"500", 500}, {L"0", 0}, {L"-2", 503}, {L"600", 503}};
    for (const Case& c : cases) {
        // Clears the files and settings of the previous case, so each case starts from exactly 503
        // daily files.
        std::filesystem::remove_all(Path("LPR"));
        std::filesystem::create_directories(LogFolder());
        for (int i = 0; i < 503; ++i) {
            char name[64];
            // With 28 days a month and 336 a year, each index gives a distinct valid date and the
            // names sort in index order: 0 is 2000.01.01, 335 is 2000.12.28 and 502 is 2001.06.27.
            std::snprintf(name, sizeof(name), "FKLPR-%04d.%02d.%02d.log", 2000 + i / 336, 1 + (i / 28) % 12,
                          1 + i % 28);
            std::ofstream(LogFolder() / name) << "x";
        }
        std::ofstream(LogFolder() / "other.txt") << "x";
        // 0 removes every daily file, while a negative count or one above 503 removes none. Log
        // keeps its default 0, so initialisation adds no file that would upset the count.
        WriteConfig(L"Debug", L"LogFiles", c.keep);
        std::vector<std::string> before = LogFiles();
        InitLogAndConfig();
        std::vector<std::string> after = LogFiles();
        EXPECT_EQ(after.size(), c.left + 1) << c.keep;  // other.txt stays
        // The survivors are the newest names.
        if (c.left == 500) {
            // Keeping 500 of 503 drops indexes 0 to 2, so the fourth oldest name comes first. The
            // name other.txt sorts after the capital F and does not shift the index.
            EXPECT_EQ(after.front(), before[3]);
        }
    }
}

// Runs the holder on a file until Release; the line it prints shows that it holds the file.
class FileHolder {
  public:
    // Connects the child's standard input and output to two pipes and blocks until it prints or
    // exits. The parent closes its copy of the output's write end before reading; otherwise a
    // child that died early would never produce end-of-file and the read would hang. A failed
    // pipe, fork or exec leaves Locked false.
    explicit FileHolder(const std::string& path) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(LOG_FILE_HOLDER, LOG_FILE_HOLDER, path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        char buf[16] = {};
        ssize_t n = ::read(out[0], buf, sizeof(buf) - 1);
        // The buffer is zeroed and one byte larger than the read, so it is always terminated;
        // rfind at position 0 is a prefix test.
        locked_ = n > 0 && std::string(buf).rfind("locked", 0) == 0;
        ::close(out[0]);
    }
    ~FileHolder() { Release(); }
    bool Locked() const { return locked_; }
    // Closing the pipe gives the holder end-of-file, and waitpid then returns once it has exited
    // and its lock is gone. Closing must come first, or the wait would not end. Resetting both
    // members lets the destructor call this again harmlessly.
    void Release() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool locked_ = false;
};

TEST_F(DailyLog, LineIsDroppedWhileAnotherProcessHoldsTheFile) {
    WriteConfig(L"Debug", L"Log", L"1");
    InitLogAndConfig();
    std::string path = platform::NativePath(GetDailyLogPath(platform::NowUtc())).string();
    FileHolder holder(path);
    // Without a confirmed lock, the missing line below would prove nothing.
    ASSERT_TRUE(holder.Locked());
    LogPrint(L"dropped line");
    holder.Release();
    LogPrint(L"kept line");
    std::string bytes = TodaysBytes();
    // The line is not queued either: it is still absent after the lock is gone and a later line
    // has been written.
    EXPECT_EQ(bytes.find(Utf16Le("dropped line")), std::string::npos);
    EXPECT_NE(bytes.find(Utf16Le("kept line")), std::string::npos);
}

TEST_F(DailyLog, LinkPlantedAsTodaysFileIsNotFollowed) {
    WriteConfig(L"Debug", L"Log", L"1");
    InitLogAndConfig();
    const std::filesystem::path path = platform::NativePath(GetDailyLogPath(platform::NowUtc()));
    const std::filesystem::path victim = path.parent_path() / "victim.txt";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(victim) << "untouched";
    // create_symlink fails if the name is taken, so a daily file already there has to go; removing
    // a missing one is no error.
    std::filesystem::remove(path);
    std::filesystem::create_symlink(victim, path);
    LogPrint(L"not through the link");
    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "untouched");
}

// The disk under the daily files fills up while a long line is written: the part of it that went in
// is cut off again, so that the next line starts a line of its own instead of finishing a half one.
TEST_F(DailyLog, LineThatDoesNotFitOnAFullDiskLeavesNoPartOfItself) {
    // Mounted over the log folder before initialisation, so that the daily file is created on the
    // 64 KiB disk.
    platform::testing::SmallFileSystem disk(LogFolder(), 64 << 10);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    WriteConfig(L"Debug", L"Log", L"1");
    InitLogAndConfig();
    // Gives the file content that cutting off the failed line must preserve.
    LogPrint(L"first line");
    ASSERT_TRUE(disk.Fill());
    // Longer than the room a page of the file can have left.
    LogPrint(L"%ls", std::wstring(5000, L'x').c_str());
    disk.Free();
    LogPrint(L"last line");
    const std::string bytes = TodaysBytes();
    const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] (first|last) line\r\n)");
    std::string ascii;
    for (size_t i = 0; i < bytes.size(); i += 2) ascii += bytes[i];
    std::smatch first;
    // match_continuous pins the match to the start of the file. The full match on the remainder
    // then allows exactly one more line, so even a single leftover x would fail.
    ASSERT_TRUE(std::regex_search(ascii, first, line, std::regex_constants::match_continuous)) << ascii;
    const std::string rest = first.suffix();
    EXPECT_TRUE(std::regex_match(rest, line)) << rest.substr(0, 200);
}

// A settings file over the size bound reads as empty; the daily log names it and why, also when it was
// refused before the log was set up.
TEST_F(DailyLog, OversizedSettingsFileIsNamedInTheLog) {
    // Drops a sink set earlier in the process, so the first refusal happens with nobody listening.
    platform::SetIniRefusalSink(nullptr);
    WriteConfig(L"Debug", L"Log", L"1");
    const std::filesystem::path big = Path("LPR/Lanekeeper.ini");
    {
        std::ofstream out(big, std::ios::binary);
        // 4 << 20 is 4096 KiB, so the semicolons alone pass the bound by one byte. The valid key
        // stands in front to show that the file is not read in part.
        out << "[General]\nKeepDays=3\n" << std::string((4u << 20) + 1, ';');
    }
    // The fallback -5 instead of 3 shows the whole file was ignored. This refusal comes before
    // InitLogAndConfig, so it has to be remembered until the log exists.
    EXPECT_EQ(platform::IniReadInt(big, L"General", L"KeepDays", -5), -5);
    InitLogAndConfig();
    const std::filesystem::path other = Path("LPR/LanefaceCore.ini");
    std::filesystem::copy_file(big, other);
    // The second file is refused with the log already running, which covers the direct route.
    EXPECT_EQ(platform::IniReadInt(other, L"General", L"KeepDays", -5), -5);
    std::string ascii;
    const std::string bytes = TodaysBytes();
    for (size_t i = 0; i < bytes.size(); i += 2) ascii += bytes[i];
    for (const std::filesystem::path& file : {big, other})
        EXPECT_NE(
            ascii.find("Settings file " + file.string() + " is too large (over 4096 KiB); it reads as empty"),
            std::string::npos)
            << ascii;
}

}  // namespace
}  // namespace lanekeeper
