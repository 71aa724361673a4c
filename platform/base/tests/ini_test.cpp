// Private-profile files: the reading rules, how writes edit a file while keeping what they do not
// touch, UTF-16LE files, and two processes writing one file at once (in turn, by any of its names).
#include "platform/base/ini.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/testing/file_size_limit.h"

namespace platform {
namespace {
namespace fs = std::filesystem;

class Ini : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::path(RuntimeRoot()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = folder_ / "settings.ini";
    }
    void Put(const std::string& bytes) const { std::ofstream(file_, std::ios::binary) << bytes; }
    std::string Get() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path folder_, file_;
};

const char kSample[] =
    "; engine settings\n"
    "[Main]\n"
    "  Count = -42abc\n"
    "Plus=+7\n"
    "Blank=\n"
    "Word=abcdef\n"
    "Spaced =  a  b  \n"
    "Quoted=\" q \"\n"
    "Big=99999999999\n"
    "\n"
    "[Other]\n"
    "count=5\n";

TEST_F(Ini, ReadingRules) {
    Put(kSample);
    const struct {
        std::wstring_view section, key;
        int number;
        std::wstring_view text;
    } cases[] = {
        {L"Main", L"Count", -42, L"-42abc"}, {L"MAIN", L"count", -42, L"-42abc"},
        {L"Main", L"Plus", 7, L"+7"},        {L"Main", L"Blank", -1, L""},
        {L"Main", L"Word", -1, L"abcdef"},   {L"Main", L"Spaced", -1, L"a  b"},
        {L"Main", L"Quoted", -1, L" q "},    {L"Main", L"Big", INT32_MAX, L"99999999999"},
        {L"Other", L"Count", 5, L"5"},       {L"Main", L"Missing", -1, L"dflt"},
        {L"Missing", L"Count", -1, L"dflt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IniReadInt(file_, c.section, c.key, -1), c.number) << ToUtf8(c.key);
        EXPECT_EQ(IniReadString(file_, c.section, c.key, L"dflt"), c.text) << ToUtf8(c.key);
    }
    EXPECT_EQ(IniReadInt(folder_ / "none.ini", L"Main", L"Count", 9), 9);
    EXPECT_EQ(IniReadString(folder_ / "none.ini", L"Main", L"Count", L"dflt"), L"dflt");

    // Cut to the caller's size, for values and defaults alike.
    EXPECT_EQ(IniReadString(file_, L"Main", L"Word", L"", 3), L"abc");
    EXPECT_EQ(IniReadString(file_, L"Main", L"Missing", L"fallback", 4), L"fall");
    wchar_t buf[4] = L"zzz";
    EXPECT_EQ(IniReadString(file_, L"Main", L"Word", L"", buf, 4), 3u);
    EXPECT_STREQ(buf, L"abc");
    EXPECT_EQ(IniReadString(file_, L"Main", L"Blank", L"", buf, 4), 0u);
    EXPECT_STREQ(buf, L"");

    EXPECT_EQ(IniSectionNames(file_), (std::vector<std::wstring>{L"Main", L"Other"}));
    EXPECT_EQ(IniKeyNames(file_, L"main"), (std::vector<std::wstring>{L"Count", L"Plus", L"Blank", L"Word",
                                                                      L"Spaced", L"Quoted", L"Big"}));
    EXPECT_TRUE(IniKeyNames(file_, L"Missing").empty());
}

TEST_F(Ini, WritesKeepTheRestOfTheFile) {
    Put(kSample);
    ASSERT_TRUE(IniWriteString(file_, L"main", L"WORD", L"xyz"));   // replaces in place
    ASSERT_TRUE(IniWriteInt(file_, L"Main", L"New", -3));           // end of its section, before the blank
    ASSERT_TRUE(IniWriteString(file_, L"Third", L"Name", L"Ä €"));  // new section at the end
    EXPECT_EQ(Get(),
              "; engine settings\n"
              "[Main]\n"
              "  Count = -42abc\n"
              "Plus=+7\n"
              "Blank=\n"
              "WORD=xyz\n"
              "Spaced =  a  b  \n"
              "Quoted=\" q \"\n"
              "Big=99999999999\n"
              "New=-3\n"
              "\n"
              "[Other]\n"
              "count=5\n"
              "[Third]\n"
              "Name=\xC3\x84 \xE2\x82\xAC\n");
    EXPECT_EQ(IniReadString(file_, L"THIRD", L"name", L""), L"Ä €");

    ASSERT_TRUE(IniWriteString(file_, L"Main", L"Count", nullptr));  // no value deletes the key
    ASSERT_TRUE(IniDeleteKey(file_, L"main", L"plus"));
    ASSERT_TRUE(IniDeleteSection(file_, L"OTHER"));
    ASSERT_TRUE(IniDeleteKey(file_, L"Main", L"Missing"));
    EXPECT_EQ(IniKeyNames(file_, L"Main"),
              (std::vector<std::wstring>{L"Blank", L"WORD", L"Spaced", L"Quoted", L"Big", L"New"}));
    EXPECT_EQ(IniSectionNames(file_), (std::vector<std::wstring>{L"Main", L"Third"}));
    EXPECT_EQ(IniReadInt(file_, L"Other", L"count", -1), -1);
}

TEST_F(Ini, WriteCreatesFileAndDeleteDoesNot) {
    EXPECT_TRUE(IniDeleteKey(file_, L"Main", L"Key"));
    EXPECT_TRUE(IniDeleteSection(file_, L"Main"));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(fs::exists(folder_ / "settings.ini.lock"));

    ASSERT_TRUE(IniWriteString(file_, L"Main", L"Key", L"v"));
    EXPECT_EQ(Get(), "[Main]\nKey=v\n");
    // Only the file remains: no temporary file and no lock file is left beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_)) ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_FALSE(IniWriteString(folder_ / "no-folder" / "x.ini", L"Main", L"Key", L"v"));
}

TEST_F(Ini, ValuesComeBackAsWritten) {
    for (const wchar_t* value : {L"", L"  padded  ", L"\"quoted\"", L"in = side", L"; not a comment"}) {
        ASSERT_TRUE(IniWriteString(file_, L"S", L"K", value));
        EXPECT_EQ(IniReadString(file_, L"S", L"K", L"dflt"), value);
    }
    // What would change the file's lines is refused.
    EXPECT_FALSE(IniWriteString(file_, L"S", L"K", L"two\nlines"));
    EXPECT_FALSE(IniWriteString(file_, L"S", L"a=b", L"v"));
    EXPECT_FALSE(IniWriteString(file_, L"S]x", L"K", L"v"));
    EXPECT_FALSE(IniWriteString(file_, L"S", L"", L"v"));
    EXPECT_EQ(IniKeyNames(file_, L"S"), std::vector<std::wstring>{L"K"});
}

TEST_F(Ini, Utf16FileIsReadAndKeptInItsEncoding) {
    const std::u16string text = u"[Main]\r\nName=\xC4rger \xD83D\xDE00\r\nCount=12\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    Put(bytes);
    EXPECT_EQ(IniReadString(file_, L"main", L"name", L""), L"Ärger \U0001F600");
    EXPECT_EQ(IniReadInt(file_, L"Main", L"Count", 0), 12);

    ASSERT_TRUE(IniWriteInt(file_, L"Main", L"Count", 13));
    const std::u16string expected = u"[Main]\r\nName=\xC4rger \xD83D\xDE00\r\nCount=13\r\n";
    std::string expectedBytes = "\xFF\xFE";
    for (char16_t u : expected) {
        expectedBytes += static_cast<char>(u & 0xFF);
        expectedBytes += static_cast<char>(u >> 8);
    }
    EXPECT_EQ(Get(), expectedBytes);
}

TEST_F(Ini, Utf8BomIsReadAndDropped) {
    Put("\xEF\xBB\xBF[Main]\nKey=\xC3\xA4\n");
    EXPECT_EQ(IniReadString(file_, L"Main", L"Key", L""), L"ä");
    ASSERT_TRUE(IniWriteString(file_, L"Main", L"Other", L"1"));
    EXPECT_EQ(Get(), "[Main]\nKey=\xC3\xA4\nOther=1\n");
}

TEST_F(Ini, BatchAppliesAllChangesAtOnce) {
    Put("[A]\nx=1\n[B]\ny=2\n");
    IniBatch batch(file_);
    batch.Write(L"A", L"z", L"3");
    batch.Delete(L"A", L"x");
    batch.DeleteSection(L"B");
    batch.Write(L"C", L"w", L"4");
    ASSERT_TRUE(batch.Commit());
    EXPECT_EQ(Get(), "[A]\nz=3\n[C]\nw=4\n");
}

// Files that are no settings file must never hang or flood a reader: each reads as missing (the
// defaults), says why once in the error log, and a write does not replace them.
TEST_F(Ini, OddFilesReadAsEmptyWithALogLine) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* logged;
    } cases[] = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
        {"link to dev-zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "not a regular file"},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, "not a regular file"},
        {"10 MiB line",
         [](const fs::path& f) {
             std::ofstream(f, std::ios::binary) << "[Main]\nKey=" << std::string(10 << 20, 'x');
         },
         "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder_ / c.name;
        c.make(file);
        DebugCapture capture;
        EXPECT_EQ(IniReadString(file, L"Main", L"Key", L"fallback", 100), L"fallback");
        EXPECT_EQ(IniReadInt(file, L"Main", L"Count", 7), 7);
        EXPECT_TRUE(IniSectionNames(file).empty());
        EXPECT_FALSE(IniWriteString(file, L"Main", L"Key", L"v"));
        size_t lines = 0;
        for (const auto& line : capture.Lines())
            lines +=
                line.find(c.logged) != std::string::npos && line.find(file.string()) != std::string::npos;
        EXPECT_EQ(lines, 1u);
    }
}

// A root writer follows a link only where nobody else can have put it: a link in a folder that another
// account may write is refused with a line saying so, and the file it points at stays as it was; a link
// in a folder of root's alone is followed as before.
TEST_F(Ini, ARootWriterFollowsNoLinkThatAnotherAccountMayHavePut) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root's writes are held to this";
    const fs::path target = folder_ / "root-only.ini";
    const std::string original = "[Main]\nKey=root\n";
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool followed;
    } cases[] = {
        {"another account's folder", 65534, 0, 0755, false},
        {"a folder another group may write", 0, 65534, 02770, false},
        {"a sticky folder everybody may write", 0, 0, 01777, false},
        {"a folder of root's alone", 0, 0, 0755, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(target, std::ios::binary | std::ios::trunc) << original;
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        const fs::path holder = folder_ / c.name;
        fs::create_directories(holder);
        ASSERT_EQ(::chown(holder.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(holder.c_str(), c.mode), 0);
        const fs::path link = holder / "settings.ini";
        fs::create_symlink(target, link);
        DebugCapture capture;
        EXPECT_EQ(IniWriteString(link, L"Main", L"Key", L"changed"), c.followed);
        std::ifstream in(target, std::ios::binary);
        std::stringstream now;
        now << in.rdbuf();
        EXPECT_EQ(now.str(), c.followed ? "[Main]\nKey=changed\n" : original);
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays";
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        size_t lines = 0;
        for (const auto& line : capture.Lines())
            lines += line.find("settings file " + link.string() +
                               " not written: it is a link in a folder that other accounts may write") !=
                     std::string::npos;
        EXPECT_EQ(lines, c.followed ? 0u : 1u);
    }
}

TEST_F(Ini, ChangedFileIsReadAgain) {
    // A reader keeps parsed files; a change of any kind must still show at once.
    Put("[Main]\nKey=one\n");
    EXPECT_EQ(IniReadString(file_, L"Main", L"Key", L"", 100), L"one");
    Put("[Main]\nKey=two\n");  // same size, same file, within the same moment
    EXPECT_EQ(IniReadString(file_, L"Main", L"Key", L"", 100), L"two");
    ASSERT_TRUE(IniWriteString(file_, L"Main", L"Key", L"three"));
    EXPECT_EQ(IniReadString(file_, L"Main", L"Key", L"", 100), L"three");
    struct timespec old[2] = {{1000, 0}, {1000, 0}};  // a file last changed long ago is kept parsed
    ::utimensat(AT_FDCWD, file_.c_str(), old, 0);
    EXPECT_EQ(IniReadString(file_, L"Main", L"Key", L"", 100), L"three");
    Put("[Main]\nKey=fours\n");
    EXPECT_EQ(IniReadString(file_, L"Main", L"Key", L"", 100), L"fours");
}

// An operation made of several writes learns that one of them failed (here: no room to grow a file).
TEST_F(Ini, FailedWritesAreCountedForTheWatchingThread) {
    IniWriteFailureWatch clean;
    ASSERT_TRUE(IniWriteString(file_, L"Main", L"Key", L"value"));
    EXPECT_FALSE(clean.Failed());
    IniWriteFailureWatch watch;
    {
        testing::FileSizeLimit full(16);
        EXPECT_FALSE(IniWriteString(file_, L"Main", L"Long", std::wstring(200, L'x').c_str()));
    }
    EXPECT_TRUE(watch.Failed());
    EXPECT_EQ(IniReadString(file_, L"Main", L"Long", L"<none>"), L"<none>");
    // Another thread's failures are not this thread's.
    IniWriteFailureWatch later;
    std::thread([&] { EXPECT_FALSE(IniWriteString(file_, L"Bad]Name", L"k", L"v")); }).join();
    EXPECT_FALSE(later.Failed());
}

// What a killed write left is removed once its writer is gone; nothing else is touched.
TEST_F(Ini, StaleTemporariesOfEndedWritersAreRemoved) {
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended), mine = std::to_string(getpid()),
                      parent = std::to_string(getppid());
    struct Case {
        std::string name;
        bool folder, removed;
    };
    const Case cases[] = {
        {"settings.ini.tmp." + dead + ".3", false, true},
        {"other.ini.tmp." + dead + ".12", false, true},
        {"settings.ini.tmp." + mine + ".1", false, false},    // this process's write in progress
        {"settings.ini.tmp." + parent + ".2", false, false},  // a running writer
        {"settings.ini.tmp." + dead, false, false},           // not a temporary's name
        {"notes.tmp.x.1", false, false},
        {"kept.ini.tmp." + dead + ".4", true, false},  // a folder
    };
    for (const Case& c : cases) {
        if (c.folder)
            fs::create_directories(folder_ / c.name);
        else
            std::ofstream(folder_ / c.name) << "[Main]\n";
    }
    EXPECT_EQ(IniRemoveStaleTemporaries(folder_), 2);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder_ / c.name), !c.removed) << c.name;
    EXPECT_EQ(IniRemoveStaleTemporaries(folder_ / "missing"), 0);
}

TEST(RegularFile, ReadsWithinTheBound) {
    const fs::path file = fs::path(RuntimeRoot()) / "bounded.bin";
    std::ofstream(file, std::ios::binary) << "12345";
    std::string out;
    EXPECT_EQ(ReadRegularFile(file, 5, out), FileRead::Ok);
    EXPECT_EQ(out, "12345");
    EXPECT_EQ(ReadRegularFile(file, 4, out), FileRead::TooLarge);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ReadRegularFile(file.string() + ".none", 5, out), FileRead::Missing);
}

TEST_F(Ini, TwoProcessesWritingTheSameFileLoseNoKey) {
    constexpr int kKeys = 150;
    pid_t pids[2];
    const char* prefixes[2] = {"first", "second"};
    for (int i = 0; i < 2; ++i) {
        pids[i] = fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            const std::string count = std::to_string(kKeys);
            execl(INI_WRITER_HELPER, INI_WRITER_HELPER, file_.c_str(), "Keys", prefixes[i], count.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    for (const char* prefix : prefixes) {
        for (int n = 0; n < kKeys; ++n) {
            const std::wstring key = FromUtf8(prefix) + std::to_wstring(n);
            EXPECT_EQ(IniReadInt(file_, L"Keys", key, -1), n) << ToUtf8(key);
        }
    }
    EXPECT_EQ(IniKeyNames(file_, L"Keys").size(), 2u * kKeys);
}

// The writers' lock file of `file` as this account's writers take it (a root process locks in root's
// own folder).
std::string WritersLockOf(const fs::path& file) {
    return RuntimePath(std::string(::geteuid() == 0 ? "rootlocks/" : "locks/") + IniWriterLockName(file));
}

// Takes the writers' lock of `file` as a writer in the middle of its write holds it: -1 when it cannot.
int HoldWritersLock(const fs::path& file) {
    const std::string lock = WritersLockOf(file);
    const int fd = lock.empty() ? -1 : ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Ends and reaps a helper process that a failed check left behind (stopped or running).
struct Reaper {
    pid_t pid = 0;
    ~Reaper() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// A writer that lets the lock go and writes again at once does not take it back before a writer that
// was already waiting: the waiting one (another process, stopped while it waits, so that it cannot win
// by speed) writes first, and the holder's next write waits for it.
TEST_F(Ini, AWaitingWriterGoesBeforeTheHoldersNextWrite) {
    int held = HoldWritersLock(file_);
    ASSERT_GE(held, 0);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    Reaper waiter{fork()};
    ASSERT_GE(waiter.pid, 0);
    if (waiter.pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        execl(INI_WRITER_HELPER, INI_WRITER_HELPER, file_.c_str(), "Keys", "waiter", "1", "tell-wait",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    // The helper says when its write waits; the limit only ends a test whose helper never says it.
    struct pollfd said {
        out[0], POLLIN, 0
    };
    ASSERT_EQ(::poll(&said, 1, 60000), 1);
    char mark = 0;
    ASSERT_EQ(::read(out[0], &mark, 1), 1);
    ::close(out[0]);
    ASSERT_EQ(::kill(waiter.pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(waiter.pid, &status, WUNTRACED), waiter.pid);
    ASSERT_TRUE(WIFSTOPPED(status));

    // The waiter goes on as soon as the holder's next write waits for it.
    bool waited = false;
    SetIniWriteWaitObserverForTesting([&](const fs::path&) {
        waited = true;
        ::kill(waiter.pid, SIGCONT);
    });
    ::close(held);
    EXPECT_TRUE(IniWriteInt(file_, L"Keys", L"holder0", 0));
    SetIniWriteWaitObserverForTesting({});
    ::kill(waiter.pid, SIGCONT);
    ASSERT_EQ(::waitpid(waiter.pid, &status, 0), waiter.pid);
    waiter.pid = 0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(waited);
    EXPECT_EQ(IniKeyNames(file_, L"Keys"), (std::vector<std::wstring>{L"waiter0", L"holder0"}));
}

// Every name of one file picks the same writers' lock: a write through a linked folder, or through
// ".." after a link, waits for a writer of the file by its plain name.
TEST_F(Ini, WritesByAnyNameOfAFileWaitForEachOther) {
    fs::create_directories(folder_ / "deep" / "inner");
    const fs::path linked = folder_.string() + "-linked";
    fs::remove(linked);
    fs::create_directory_symlink(folder_, linked);
    fs::create_directory_symlink(folder_ / "deep" / "inner", folder_ / "up");
    const fs::path names[] = {linked / "settings.ini", folder_ / "up" / ".." / ".." / "settings.ini"};
    for (const fs::path& name : names) {
        int held = HoldWritersLock(file_);
        ASSERT_GE(held, 0);
        bool waited = false;
        SetIniWriteWaitObserverForTesting([&](const fs::path&) {
            waited = true;
            ::close(held);
            held = -1;
        });
        EXPECT_TRUE(IniWriteString(name, L"Main", L"Key", L"v")) << name;
        SetIniWriteWaitObserverForTesting({});
        if (held >= 0) ::close(held);
        EXPECT_TRUE(waited) << name;
    }
    EXPECT_EQ(IniReadString(file_, L"Main", L"Key", L""), L"v");
    fs::remove(linked);
}

}  // namespace
}  // namespace platform
