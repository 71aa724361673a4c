// Serial ports on termios: the device of a port number, the record-to-termios conversion, and a port
// that writes against one deadline and drains for a bounded time before it closes.
#include "platform/ipc/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/sandbox.h"

namespace platform {
namespace {

struct BaudEntry {
    uint32_t rate;
    speed_t speed;
};
constexpr BaudEntry kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

bool BaudRateToSpeed(uint32_t baudRate, speed_t& speed) {
    for (const BaudEntry& e : kBaudRates) {
        if (e.rate == baudRate) {
            speed = e.speed;
            return true;
        }
    }
    return false;
}

bool DcbToTermios(const CommDcb& dcb, const termios& current, termios& out) {
    speed_t speed = 0;
    if (!BaudRateToSpeed(dcb.baudRate, speed)) return false;
    tcflag_t size = 0;
    switch (dcb.byteSize) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return false;
    }
    termios tio = current;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | size;
    tio.c_iflag &= ~(INPCK | IGNPAR | IXON | IXOFF | IXANY);
    switch (dcb.parity) {
        case CommDcb::kOddParity:
            tio.c_cflag |= PARENB | PARODD;
            break;
        case CommDcb::kEvenParity:
            tio.c_cflag |= PARENB;
            break;
        case CommDcb::kMarkParity:
            tio.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case CommDcb::kSpaceParity:
            tio.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if ((tio.c_cflag & PARENB) && dcb.Flag(CommDcb::kParityCheck)) tio.c_iflag |= INPCK;
    if (dcb.stopBits == CommDcb::kOne5StopBits || dcb.stopBits == CommDcb::kTwoStopBits)
        tio.c_cflag |= CSTOPB;
    if (dcb.Flag(CommDcb::kOutX)) tio.c_iflag |= IXON;
    if (dcb.Flag(CommDcb::kInX)) tio.c_iflag |= IXOFF;
    if (dcb.Flag(CommDcb::kOutCtsFlow) || dcb.RtsControl() == CommDcb::kRtsHandshake) tio.c_cflag |= CRTSCTS;
    tio.c_cc[VSTART] = dcb.xonChar;
    tio.c_cc[VSTOP] = dcb.xoffChar;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    out = tio;
    return true;
}

namespace {

std::string PortLinkName(int portNumber) { return "COM" + std::to_string(portNumber); }

// The port's own device, used where the "serial" folder holds no link for it.
std::string PlainDevicePath(int portNumber) { return "/dev/ttyS" + std::to_string(portNumber - 1); }

// A name in the runtime root's "serial" folder that this process may follow: the folder is reached without
// following a link and nobody but its owner may write it, and the folder and the link are this account's
// or root's (for root: root's alone), so the device it names is the one an administrator chose.
bool Trusted(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// The open "serial" folder, or -1 (errno ENOENT when there is none).
int OpenPortFolder() {
    const int root = ::open(RuntimeRoot().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) return -1;
    const int folder = ::openat(root, "serial", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(root);
    errno = err;
    return folder;
}

}  // namespace

std::string SerialDevicePath(int portNumber) {
    const std::string link = RuntimeRoot() + "/serial/" + PortLinkName(portNumber);
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) return link;
    return PlainDevicePath(portNumber);
}

SerialPort::~SerialPort() { Close(std::chrono::milliseconds(0)); }

bool SerialPort::Open(int portNumber, int& error) {
    Close();
    const std::string name = PortLinkName(portNumber);
    const int folder = OpenPortFolder();
    struct stat holder {
    }, link{};
    int fd = -1;
    if (folder >= 0 && ::fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0) {
        if (::fstat(folder, &holder) != 0 || !S_ISDIR(holder.st_mode) || !Trusted(holder) ||
            (holder.st_mode & 022) != 0 || !Trusted(link)) {
            ErrorPrintf(
                "serial: port %s refused: %s/serial/%s is not an administrator's (the link or its folder "
                "is another account's, or others may change it)",
                name.c_str(), RuntimeRoot().c_str(), name.c_str());
            ::close(folder);
            error = EACCES;
            return false;
        }
        fd = ::openat(folder, name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } else {
        // No link was there when the folder was looked at: never the name again (a link made meanwhile
        // would be followed unchecked), the port's own device.
        fd = ::open(PlainDevicePath(portNumber).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) error = errno;
    if (folder >= 0) ::close(folder);
    if (fd < 0) return false;
    if (!isatty(fd)) {
        error = ENOTTY;
        ::close(fd);
        return false;
    }
    if (!LockExclusiveNoWait(fd)) {
        error = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    error = 0;
    return true;
}

bool SerialPort::GetAttributes(termios& tio, int& error) const {
    if (fd_ < 0) {
        error = EBADF;
        return false;
    }
    if (tcgetattr(fd_, &tio) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool SerialPort::SetAttributes(const termios& tio, int& error) {
    if (fd_ < 0) {
        error = EBADF;
        return false;
    }
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
        error = errno;
        return false;
    }
    return true;
}

size_t SerialPort::Write(const void* data, size_t size, std::chrono::milliseconds timeout) {
    if (fd_ < 0) return 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLOUT, 0};
        // A stopped port (XOFF, CTS low) may still report itself writable; the next write then takes
        // nothing and this loop waits again, until the deadline.
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 20)));
        if (r < 0 && errno != EINTR) break;
    }
    return done;
}

void SerialPort::Close(std::chrono::milliseconds drainBound) {
    if (fd_ < 0) return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + drainBound;
    bool drained = false;
    for (;;) {
        int pending = 0;
        if (ioctl(fd_, TIOCOUTQ, &pending) != 0) break;
        if (pending <= 0) {
            drained = true;
            break;
        }
        if (Clock::now() >= deadline) break;
        ::poll(nullptr, 0, 5);
    }
    // Output that did not leave within the bound is discarded; a drained port has nothing left to
    // discard (and on a pseudo-terminal an output flush would drop what the other side has not read).
    tcflush(fd_, drained ? TCIFLUSH : TCIOFLUSH);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
