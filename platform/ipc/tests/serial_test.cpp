// Serial ports: which device a port number opens, and what an open refuses (a file that is no terminal,
// a port that another open holds, a link no administrator made).
#include "platform/ipc/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/debug.h"
#include "platform/base/sandbox.h"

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

}  // namespace
