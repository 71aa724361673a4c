// Serial ports: which device a port number opens, and what an open refuses (a file that is no terminal,
// a port that another open holds, a link no administrator made); a root program's export against a real
// member of the installation's group who links a port to a terminal of its own.
#include "platform/ipc/serial.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/sandbox.h"
#include "platform/testing/accounts.h"
#include "platform/testing/site_roots.h"

namespace {

namespace fs = std::filesystem;

// What the device behind a pseudo-terminal's `master` side received, `size` bytes: a read waits for them,
// but not for good (bytes that were thrown away end the wait and show in the result).
std::string ReadFromDevice(int master, size_t size) {
    std::string got;
    char buf[32] = {};
    while (got.size() < size) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 30000) != 1) break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(SerialTest, PortNumberMapsToLinkOrDevice) {
    const fs::path folder = fs::path(platform::RuntimeRoot()) / "serial";
    fs::create_directories(folder);
    fs::remove(folder / "COM3");
    EXPECT_EQ(platform::SerialDevicePath(3), "/dev/ttyS2");
    EXPECT_EQ(platform::SerialDevicePath(1), "/dev/ttyS0");
    fs::create_symlink("/dev/null", folder / "COM3");
    EXPECT_EQ(platform::SerialDevicePath(3), (folder / "COM3").string());
    fs::remove(folder / "COM3");
}

TEST(SerialTest, OpenRefusesNonTerminalsAndHeldPorts) {
    const fs::path folder = fs::path(platform::RuntimeRoot()) / "serial";
    fs::create_directories(folder);
    const fs::path file = fs::path(platform::RuntimeRoot()) / "plain.txt";
    std::ofstream(file) << "x";
    fs::remove(folder / "COM4");
    fs::create_symlink(file, folder / "COM4");
    platform::SerialPort port;
    int error = 0;
    EXPECT_FALSE(port.Open(4, error));
    EXPECT_EQ(error, ENOTTY);
    EXPECT_FALSE(port.IsOpen());

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fs::remove(folder / "COM4");
    fs::create_symlink(ttyname(slave), folder / "COM4");
    ASSERT_TRUE(port.Open(4, error));
    platform::SerialPort second;
    EXPECT_FALSE(second.Open(4, error));
    EXPECT_EQ(error, EACCES);
    port.Close();
    EXPECT_TRUE(second.Open(4, error));
    EXPECT_EQ(second.Write("ab", 2, std::chrono::milliseconds(1000)), 2u);
    second.Close();
    // A drained close keeps what the peer has not read (a read waits for it, but not for good: bytes
    // that were thrown away fail the test instead of holding it).
    EXPECT_EQ(ReadFromDevice(master, 2), "ab");
    close(master);
    close(slave);
    fs::remove(folder / "COM4");
}

// The port's link is followed only where an administrator made it: root's link in a folder of root's that
// nobody else may write. A link of a member's (its owner the member's, as a member makes it: in root's
// folder, in a folder of the member's, or in a folder an older installation let the group write), or
// root's own link in a folder others may write, makes the open fail with a line, and nothing reaches the
// device it names; the administrator's link reaches the administrator's device.
TEST(SerialTest, OnlyAnAdministratorsLinkIsFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of another account need root";
    const fs::path folder = fs::path(platform::RuntimeRoot()) / "serial";
    struct Case {
        const char* name;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"the administrator's", 0, 0755, 0, true},
        {"a member's in root's folder", 0, 0755, 4242, false},
        {"a member's in its own folder", 4242, 0755, 4242, false},
        {"a member's in a folder the group may write", 0, 03770, 4242, false},
        {"root's in a folder everybody may write", 0, 01777, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        fs::create_symlink(ttyname(slave), folder / "COM5");
        ASSERT_EQ(lchown((folder / "COM5").c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
        platform::SerialPort port;
        int error = 0;
        platform::DebugCapture capture;
        EXPECT_EQ(port.Open(5, error), c.followed);
        if (c.followed) {
            EXPECT_EQ(port.Write("plate 1234 lane 0", 17, std::chrono::milliseconds(1000)), 17u);
            port.Close();
            EXPECT_EQ(ReadFromDevice(master, 17), "plate 1234 lane 0");
        } else {
            EXPECT_EQ(error, EACCES);
            EXPECT_TRUE(capture.Contains("serial: port COM5 refused: " + folder.string() + "/COM5"));
            pollfd ready{master, POLLIN, 0};
            EXPECT_EQ(poll(&ready, 1, 0), 0) << "something reached the device the link named";
        }
        close(master);
        close(slave);
    }
    fs::remove_all(folder);
}

// A member of the group links port 1 of the site's runtime root to a terminal of its own, making the
// "serial" folder first where it may; then root's export writes its line to port 1. As the package lays
// the roots out the member can make neither, and the line reaches the device the administrator named.
// In the roots an older installation left writable by the group, root's start sets the member's folder
// aside with a line naming the member, so that once the administrator has linked the port, root's next
// export reaches the administrator's device. The member's terminal never receives a byte.
TEST(SerialTest, AMembersPortLinkNeverReceivesRootsExport) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as another account needs root";
    constexpr char kMember[] = "lprtest-member";
    constexpr char kGroup[] = "lprtest-share";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {kGroup}));
    const passwd* member = getpwnam(kMember);
    ASSERT_NE(member, nullptr);
    const uid_t memberUid = member->pw_uid;
    const gid_t memberGid = member->pw_gid;
    constexpr char kLine[] = "plate 1234 lane 0";
    struct Case {
        const char* name;
        mode_t roots;
        bool memberLinks;
    } cases[] = {
        {"as the package lays the roots out", 02750, false},
        {"as an older installation left them", 03770, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lpr_testing::SiteRoots site(kGroup, c.roots, c.roots);
        ASSERT_TRUE(site.Ok());
        const std::string runtime = site.Runtime(), folder = runtime + "/serial";
        int report[2], ask[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(ask, O_CLOEXEC), 0);
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            if (initgroups(kMember, memberGid) != 0 || setgid(memberGid) != 0 || setuid(memberUid) != 0)
                _exit(90);
            // A terminal of the member's own, both sides kept open, and its link in root's place.
            const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(91);
            const char* device = ptsname(master);
            if (!device || open(device, O_RDWR | O_NOCTTY | O_CLOEXEC) < 0) _exit(92);
            mkdir(folder.c_str(), 0755);
            const char linked = symlink(device, (folder + "/COM1").c_str()) == 0 ? 'l' : 'n';
            char asked = 0;
            if (write(report[1], &linked, 1) != 1 || read(ask[0], &asked, 1) < 0) _exit(93);
            // Root's exports have ended: whatever reached the terminal is waiting on its master side.
            pollfd ready{master, POLLIN, 0};
            const char received = poll(&ready, 1, 0) == 1 ? 'y' : 'n';
            _exit(write(report[1], &received, 1) == 1 ? 0 : 94);
        }
        close(report[1]);
        close(ask[0]);
        char linked = 0;
        ASSERT_EQ(read(report[0], &linked, 1), 1) << "the member's side ended early";
        EXPECT_EQ(linked == 'l', c.memberLinks) << "the member's link in root's place";
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "LPR_SANDBOX_ROOT=", 17) != 0 && strncmp(*e, "LPR_SHARED_GROUP=", 17) != 0 &&
                strncmp(*e, "LPR_DEBUG_OUTPUT=", 17) != 0)
                environment.push_back(*e);
        environment.push_back("LPR_SANDBOX_ROOT=" + runtime);
        environment.push_back(std::string("LPR_SHARED_GROUP=") + kGroup);
        environment.push_back("LPR_DEBUG_OUTPUT=stderr");
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string said = site.Top() + "/export.err";
        // Root's export of the line to a port, a process of its own whose errors go to `said`: its exit
        // status.
        const auto exportLine = [&](const char* port) -> int {
            const pid_t exporter = fork();
            if (exporter == 0) {
                const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (err < 0 || dup2(err, 2) != 2) _exit(126);
                char* argv[] = {const_cast<char*>(SERIAL_PROBE), const_cast<char*>(port),
                                const_cast<char*>(kLine), nullptr};
                execve(SERIAL_PROBE, argv, envp.data());
                _exit(127);
            }
            int status = 0;
            if (exporter < 0 || waitpid(exporter, &status, 0) != exporter || !WIFEXITED(status)) return -1;
            return WEXITSTATUS(status);
        };
        if (c.memberLinks) {
            // Root's start sets the member's folder aside: here an export to a port without a link or a
            // device of its own, which writes nowhere.
            EXPECT_EQ(exportLine("99"), 1);
            std::ifstream in(said);
            const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(lines.find("platform: " + folder +
                                 " was not a folder of this installation (a folder of account " + kMember +
                                 " (uid " + std::to_string(memberUid) + ")); set aside as serial.refused."),
                      std::string::npos)
                << lines;
            struct stat st {};
            EXPECT_NE(lstat(folder.c_str(), &st), 0) << "the member's folder is still in root's place";
        }
        // The administrator's port: root's link in root's folder, to a terminal of root's.
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(symlink(ttyname(slave), (folder + "/COM1").c_str()), 0);
        EXPECT_EQ(exportLine("1"), 0) << "root's export wrote its line";
        EXPECT_EQ(ReadFromDevice(master, sizeof kLine - 1), kLine) << "the administrator's device";
        close(master);
        close(slave);
        const char go = 'g';
        ASSERT_EQ(write(ask[1], &go, 1), 1);
        char received = 0;
        EXPECT_EQ(read(report[0], &received, 1), 1);
        EXPECT_EQ(received, 'n') << "root's line reached the member's terminal";
        close(report[0]);
        close(ask[1]);
        int status = 0;
        ASSERT_EQ(waitpid(holder, &status, 0), holder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

}  // namespace
