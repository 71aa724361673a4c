// The serial export action end to end over pseudo-terminals: each test maps "COM<n>" to the slave side
// of a fresh pty and reads what reaches the master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/export/CIExp232Action.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/fileio.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/testing/wait_until.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;

// The first three arguments of each callback, in order of arrival. They are globals because the
// action is given a plain function, which cannot carry a fixture pointer.
std::vector<std::tuple<int, int, int>> g_notices;
// Guards g_notices for the callback, the Notices copy and the places that clear the list.
std::mutex g_noticeLock;
int RecordNotice(int event, int status, int value, int, int, int, int) {
    std::lock_guard hold(g_noticeLock);
    g_notices.emplace_back(event, status, value);
    return 0;
}

// Each test gets its own settings folder and pty. Settings go into the ini first, MakeAction then
// loads them, and the action reaches the slave by opening the COM7 link; what it writes is read
// back from the master. A Set made after MakeAction has no effect until the settings are loaded
// again.
class CIExp232ActionTest : public ::testing::Test {
  protected:
    static constexpr int kPort = 7;

    void SetUp() override {
        folder_ = fs::path(platform::RuntimeRoot()) / "exp232" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Leftovers of an earlier run would bring their ini keys along, so the folder starts
        // empty.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "LPR");
        SetExeDirectoryOverride(folder_.wstring());
        ini_ = folder_ / "LPR" / "Lanekeeper.ini";
        Set(L"EnExportRS232", L"1");
        Set(L"CP_COMPort", std::to_wstring(kPort));
        // The fixture keeps its own slave descriptor for the whole test. Without it, the master
        // would report an error once the writer closed the port, and there would be nothing to
        // read the termios from.
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // A read with no data must return at once so that ReadLine gets to its poll, which has a
        // time limit.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        fs::create_directories(fs::path(platform::RuntimeRoot()) / "serial");
        link_ = fs::path(platform::RuntimeRoot()) / "serial" / ("COM" + std::to_string(kPort));
        // create_symlink throws when the name exists, for example after a run that ended before
        // TearDown.
        fs::remove(link_);
        fs::create_symlink(ttyname(slave_), link_);
        std::lock_guard hold(g_noticeLock);
        g_notices.clear();
    }
    void TearDown() override {
        fs::remove(link_);
        close(master_);
        close(slave_);
        SetExeDirectoryOverride(L"");
    }

    void Set(const std::wstring& key, const std::wstring& value) {
        platform::IniWriteString(ini_, L"ExportRS232_Item", key, value.c_str());
    }
    std::unique_ptr<CIExp232Action> MakeAction() {
        auto action = std::make_unique<CIExp232Action>();
        action->LoadAll232SettingFromFile();
        action->SetCallback(&RecordNotice);
        return action;
    }

    // Reads from the master until a NUL byte arrives (included in the result).
    std::string ReadLine() {
        std::string out;
        for (;;) {
            char c;
            const ssize_t n = read(master_, &c, 1);
            if (n == 1) {
                out.push_back(c);
                if (c == '\0') return out;
                continue;
            }
            // Reached on any read that gives no byte. After 10 s of silence the partial text comes
            // back with a marker instead of the NUL, so a comparison fails and shows what did
            // arrive.
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return out + "<timeout>";
        }
    }
    // Writes bytes into the slave's input, then waits until the line discipline has taken them: the
    // marker that follows shows up as readable on the slave.
    void FeedSlave(char control) {
        // The terminal consumes an XON or XOFF character itself and never shows it as input, so
        // the ordinary 'm' behind it is what can be waited for. This needs the pty already out of
        // line mode and in XON/XOFF mode, so a line has to be sent first.
        const char bytes[] = {control, 'm'};
        ASSERT_EQ(write(master_, bytes, 2), 2);
        ASSERT_TRUE(platform::testing::WaitUntil([&] {
            int pending = 0;
            return ioctl(slave_, FIONREAD, &pending) == 0 && pending > 0;
        })) << "the line discipline never took the bytes";
        // Drops the marker; left in place, it would satisfy the next call's wait before its
        // control character was handled.
        tcflush(slave_, TCIFLUSH);
    }
    std::vector<std::tuple<int, int, int>> Notices() {
        std::lock_guard hold(g_noticeLock);
        return g_notices;
    }

    static Recognition_Log Record(int messageId = 1, const std::wstring& plate = L"ABC123") {
        Recognition_Log log;
        SetRecordText(log.RecogPlateID, plate);
        SetRecordText(log.MatchPlateID, plate);
        // The rates rise from 90 by character, so ABC123 gets 90 to 95 and a swapped or lost rate
        // shows in the line.
        for (size_t i = 0; i < plate.size() && i < 40; ++i) log.PlateIDRecogRate[i] = 90 + int(i);
        log.MessageID = messageId;
        log.LaneID = 0;
        log.LaneDirection = 0;
        log.RecogFKLocalCamID = 0;
        // The third number is the day of the week and does not appear in the exported text: this
        // time comes out as 20240305070809045.
        log.RecogEventUTCTime = {2024, 3, 2, 5, 7, 8, 9, 45};
        log.RecogEventLocalTime = {2024, 3, 2, 5, 15, 8, 9, 45};
        SetRecordText(log.UserNameOrPlateNo, L"");
        SetRecordText(log.szCardNoReg, L"");
        SetRecordText(log.szCardNoRecog, L"");
        return log;
    }

    fs::path folder_, ini_, link_;
    int master_ = -1, slave_ = -1;
};

// Plates are padded to 12 characters. The six rates take three digits each, with zeros in front up
// to 24 digits. Then come message 1 as "01", lane 0 as "1", direction 0 as "0", the UTC and local
// times, and camera 0 as "01". The user name is empty in the record, and the last item shows the
// plate.
const std::string kDefaultLine =
    "{ABC123      _ABC123      "
    "_000000090091092093094095_01_1_0_20240305070809045_20240305150809045_01_ABC123}";

TEST_F(CIExp232ActionTest, DefaultLineReachesThePortWithItsNul) {
    auto action = MakeAction();
    Recognition_Log log = Record();
    EXPECT_EQ(action->ActionForRegPlateAfterRecog(log, tagRegistered_Info_inner{}, 0), 1);
    EXPECT_EQ(ReadLine(), kDefaultLine + std::string(1, '\0'));
    // Stays 0 for a record that was sent; the linked-manager test shows the case where it becomes
    // 1.
    EXPECT_EQ(log.ExportRS232, 0);
    EXPECT_TRUE(Notices().empty());
}

TEST_F(CIExp232ActionTest, LongLineIsCutOnACharacterBoundary) {
    // Everything but the user name is switched off, so the line consists of the two-byte
    // characters alone and the cut position can be computed.
    Set(L"EnPrefix", L"0");
    Set(L"EnSuffix", L"0");
    for (const wchar_t* item :
         {L"RecogPlateID", L"MatchPlateID", L"PlateIDRecogRate", L"MessageID", L"LaneID", L"LaneDirection",
          L"RecogEventUTCTime", L"RecogEventLocalTime", L"RecogFKLocalCamID", L"CardNoReg", L"CardNoRecog"})
        Set(item, L"0");
    // 300 two-byte characters: 600 bytes; 511 bytes would split the 256th character.
    Set(L"UserNameFmt", std::wstring(300, L'\u00e9'));
    auto action = MakeAction();
    EXPECT_EQ(action->SendLine(Record()), 1);
    const std::string line = ReadLine();
    ASSERT_EQ(line.size(), 511u);  // 255 whole characters and the NUL
    EXPECT_EQ(line.back(), '\0');
    EXPECT_EQ(line.substr(0, 2), "\xc3\xa9");
    // Offset 508 is 254 times 2, the start of the 255th character. Both of its bytes must be
    // there, directly before the NUL at 510.
    EXPECT_EQ(line.substr(508, 2), "\xc3\xa9");
}

// The first two sends succeed without output. That is proved by the third: its lone prefix has to
// be the first thing the master sees.
TEST_F(CIExp232ActionTest, NothingDueWritesNothing) {
    Set(L"EnPrefix", L"0");
    Set(L"EnSuffix", L"0");
    for (const std::wstring& item : CIExp232Action::AllItemNames()) Set(item, L"0");
    auto action = MakeAction();
    EXPECT_EQ(action->SendLine(Record()), 1);    // empty line: nothing written
    EXPECT_EQ(action->SendLine(Record(60)), 1);  // message kind not exported
    Set(L"EnPrefix", L"1");
    action->LoadAll232SettingFromFile();
    EXPECT_EQ(action->SendLine(Record(21)), 1);
    EXPECT_EQ(ReadLine(), std::string("{") + '\0');  // the first bytes the port saw
}

// Each case breaks one setting and expects result 0 and exactly one notice carrying the configured
// port, even when that port is out of range. Data bits 9 passes Validate and is refused when the
// line settings are built.
TEST_F(CIExp232ActionTest, FailuresNotifyThePort) {
    struct Case {
        const wchar_t* key;
        const wchar_t* value;
        int port;
    };
    const Case cases[] = {
        {L"CP_COMPort", L"0", 0},      {L"CP_COMPort", L"257", 257},
        {L"CP_BaudRate", L"0", kPort}, {L"CP_COMPort", L"250", 250},  // no device
        {L"CP_DataBits", L"9", kPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // All three keys go back to good values before one is broken, so a case does not inherit
        // the fault of the one before it.
        Set(L"CP_COMPort", std::to_wstring(kPort));
        Set(L"CP_BaudRate", L"9600");
        Set(L"CP_DataBits", L"8");
        Set(c.key, c.value);
        {
            std::lock_guard hold(g_noticeLock);
            g_notices.clear();
        }
        // Applying line settings clears ICANON and ECHO, as SlaveKeepsTheLineSettings checks, so
        // an unchanged c_lflag shows that the slave was not configured.
        termios before{};
        tcgetattr(slave_, &before);
        auto action = MakeAction();
        Recognition_Log log = Record(21);
        EXPECT_EQ(action->ActionForUnRegPlateAfterRecog(log), 0);
        EXPECT_EQ(Notices(), (std::vector<std::tuple<int, int, int>>{{11, 1, c.port}}));
        termios after{};
        tcgetattr(slave_, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);  // invalid settings touched no device
    }
}

// A child process holds an exclusive lock on the slave. The bare writer must then fail with
// EACCES, the action must report the port, and the same action must succeed once the child is
// gone.
TEST_F(CIExp232ActionTest, PortHeldByAnotherProcessFails) {
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const std::string path = link_.string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        const char ok = (fd >= 0 && platform::LockExclusiveNoWait(fd)) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);
        // Ends the child without running the test program's exit handlers or the rest of this
        // test.
        _exit(0);
    }
    // Only the child writes `ready` and reads `release`: a child that ends early gives end-of-file to
    // the wait below instead of holding it for good, and one that waits on ends with this process.
    close(ready[1]);
    close(release[0]);
    ready[1] = release[0] = -1;
    struct ChildEnd {
        pid_t pid;
        // A reference to release[1], so that the close further down, which stores -1, is seen here
        // and the descriptor is not closed twice.
        int& release;
        ~ChildEnd() {
            if (release >= 0) close(release);
            release = -1;
            waitpid(pid, nullptr, 0);
        }
    } childEnd{child, release[1]};
    char ok = 0;
    pollfd answer{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&answer, 1, 30000), 1) << "the child never answered";
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    // Only 'y' means that the lock is held; without this check the failures expected below could
    // have another cause.
    ASSERT_EQ(ok, 'y');
    {
        CComWrite writer;
        int error = 0;
        // The arguments are the defaults of SerialPortSettings: 8 data bits, parity code 2 (none),
        // stop code 0 (one) and flow code 2 (none).
        EXPECT_FALSE(writer.Open(kPort, 9600, 8, 2, 0, 2, error));
        EXPECT_EQ(error, EACCES);
        EXPECT_FALSE(writer.IsOpen());
    }
    auto action = MakeAction();
    Recognition_Log log = Record(21);
    EXPECT_EQ(action->ActionForOtherAfterRecog(log), 0);
    EXPECT_EQ(Notices(), (std::vector<std::tuple<int, int, int>>{{11, 1, kPort}}));
    (void)!write(release[1], "x", 1);
    close(release[1]);
    release[1] = -1;
    int status = 0;
    // The lock goes when the child ends, so it has to be reaped before the next attempt. The
    // action needs no reload to use the port again.
    waitpid(child, &status, 0);
    EXPECT_EQ(action->ActionForOtherAfterRecog(log), 1);  // free again
}

TEST_F(CIExp232ActionTest, SlaveKeepsTheLineSettings) {
    Set(L"CP_BaudRate", L"19200");
    Set(L"CP_StopBits", L"2");
    Set(L"CP_FlowCtrl", L"1");
    auto action = MakeAction();
    EXPECT_EQ(action->SendLine(Record()), 1);
    // Waits for the line, by which time the settings have been applied.
    ReadLine();
    termios t{};
    // Terminal settings belong to the terminal and not to a descriptor, so the fixture's slave
    // shows what the writer set through its own.
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    // Flow code 1 is the hardware handshake, so CRTSCTS is on and XON/XOFF must be off in both
    // directions.
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    // With output processing on, the terminal could alter bytes on their way, such as turning a
    // newline into two characters.
    EXPECT_FALSE(t.c_oflag & OPOST);
}

TEST_F(CIExp232ActionTest, XoffStopsTheLineUntilItsDeadline) {
    Set(L"CP_FlowCtrl", L"0");
    auto action = MakeAction();
    // Short limits, so that the stopped write below fails quickly instead of holding up the test.
    action->SetPortTimeouts(std::chrono::milliseconds(200), std::chrono::milliseconds(50));
    Recognition_Log log = Record(21);
    ASSERT_EQ(action->ActionForUnRegPlateAfterRecog(log), 1);  // puts the pty into XON/XOFF mode
    std::string expected = kDefaultLine;
    // Only the message number differs from the default record: 21 takes the place of 01 in the
    // same eight characters.
    expected.replace(expected.find("_01_1_0_"), 8, "_21_1_0_");
    EXPECT_EQ(ReadLine(), expected + '\0');
    // 0x13 is XOFF, which stops the slave's output; 0x11 further down is XON and starts it again.
    FeedSlave('\x13');
    EXPECT_EQ(action->ActionForUnRegPlateAfterRecog(log), 0);
    EXPECT_EQ(Notices(), (std::vector<std::tuple<int, int, int>>{{11, 1, kPort}}));
    FeedSlave('\x11');
    // A different plate makes leftovers visible: if bytes of the timed-out line were still queued,
    // the next read would not begin with "{XYZ9".
    Recognition_Log next = Record(22, L"XYZ9");
    EXPECT_EQ(action->ActionForUnRegPlateAfterRecog(next), 1);
    const std::string line = ReadLine();
    EXPECT_EQ(line.substr(0, 14), "{XYZ9        _");
    EXPECT_EQ(line.back(), '\0');
}

// With a manager linked and the user name item on, a registered record is only marked and still
// returns 1. Unregistered records go out as usual, and switching the item off sends registered
// ones too.
TEST_F(CIExp232ActionTest, LinkedManagerTakesRegisteredRecordsWhenUserNameIsSelected) {
    auto action = MakeAction();
    action->SetManagerLinkedQuery([] { return true; });
    Recognition_Log reg = Record(1, L"REG1");
    EXPECT_EQ(action->ActionForRegPlateAfterRecog(reg, tagRegistered_Info_inner{}, 0), 1);
    EXPECT_EQ(reg.ExportRS232, 1);  // marked, not sent
    Recognition_Log other = Record(21, L"UNREG");
    EXPECT_EQ(action->ActionForUnRegPlateAfterRecog(other), 1);
    // The REG1 line would have come first if it had been written.
    EXPECT_EQ(ReadLine().substr(0, 6), "{UNREG");  // the first line on the port

    // The reload changes the item alone; the manager query set above stays in force.
    Set(L"UserNameOrPlateNo", L"0");
    action->LoadAll232SettingFromFile();
    Recognition_Log reg2 = Record(1, L"REG2");
    EXPECT_EQ(action->ActionForRegPlateAfterRecog(reg2, tagRegistered_Info_inner{}, 0), 1);
    EXPECT_EQ(reg2.ExportRS232, 0);
    EXPECT_EQ(ReadLine().substr(0, 5), "{REG2");
}

// One thread keeps switching between two matching sets of prefix, suffix and separator while the
// other sends. A line that mixes the sets means that it was built from settings changed halfway.
TEST_F(CIExp232ActionTest, ReloadOnAnotherThreadTearsNoLine) {
    auto action = MakeAction();
    std::atomic<bool> stop{false};
    std::thread reloader([&] {
        for (int i = 0; !stop; ++i) {
            const bool a = i % 2 == 0;
            // The three keys are committed together, so that a mixed line cannot be put down to a
            // half-written ini.
            platform::IniBatch batch(ini_);
            batch.Write(L"ExportRS232_Item", L"PrefixContent", a ? L"<" : L"[");
            batch.Write(L"ExportRS232_Item", L"SuffixContent", a ? L">" : L"]");
            batch.Write(L"ExportRS232_Item", L"SeparationContent", a ? L"_" : L"|");
            batch.Commit();
            action->LoadAll232SettingFromFile();
        }
    });
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(action->SendLine(Record(21)), 1);
        const std::string line = ReadLine();
        ASSERT_GE(line.size(), 3u);
        // The last byte is the NUL, so the suffix is the one before it; the size check above keeps
        // this index valid.
        const char first = line.front(), last = line[line.size() - 2];
        const bool angle = first == '<' && last == '>' && line.find('|') == std::string::npos;
        // The record's own text contains neither separator, so finding the other set's separator
        // proves a mix.
        const bool square = first == '[' && last == ']' && line.find('_') == std::string::npos;
        // Lines sent before the first reload still carry the default braces.
        const bool initial = first == '{' && last == '}';
        EXPECT_TRUE(angle || square || initial) << line;
    }
    stop = true;
    // The thread uses `action` and `stop` by reference, so it has to end before they go out of
    // scope.
    reloader.join();
}

// Needs no pty: a writer that was never opened takes 0 bytes, and an open that fails gives its
// cause and leaves the writer closed.
TEST(CComWriteTest, ClosedWriterAndEmptyWritesTakeNothing) {
    CComWrite writer;
    EXPECT_EQ(writer.Write("x", 1), 0);
    int error = 0;
    EXPECT_FALSE(writer.Open(300, 9600, 8, 2, 0, 2, error));  // no such device
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(writer.IsOpen());
}

}  // namespace
}  // namespace lanekeeper::testing
