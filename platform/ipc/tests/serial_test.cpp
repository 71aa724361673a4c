// Serial ports: which device a port number opens, and what an open refuses (a file that is no terminal,
// a port that another open holds).
#include "platform/ipc/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/sandbox.h"

namespace {

namespace fs = std::filesystem;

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
    std::string got;
    char buf[4] = {};
    while (got.size() < 2) {
        pollfd ready{master, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 30000), 1) << "only \"" << got << "\" arrived";
        const ssize_t n = read(master, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "ab");
    close(master);
    close(slave);
    fs::remove(folder / "COM4");
}

}  // namespace
