// Serial ports on termios. Port n is the link "COM<n>" in the runtime root's "serial" folder when that
// link exists (so an installation maps its ports, and tests map a pseudo-terminal), else /dev/ttyS<n-1>.
// The link is followed only when an administrator made it: the link and its folder root's (or this
// account's), the folder reached without following a link and writable by nobody else; any other link
// there makes the open fail (EACCES) with a line naming it.
// A port is opened read/write, non-blocking, without becoming the controlling terminal, and without
// sharing: an exclusive lock on the device keeps a second opener out (it fails with EACCES).
//
// The line settings travel as the port configuration record the export dialogs keep (CommDcb inside
// CommConfig) and are turned into termios by one pure function. Stop-bit code "one and a half" has no
// termios form: it sets CSTOPB, which a UART sends as 1.5 stop bits at 5 data bits and as 2 otherwise.
// The driver's buffer sizes have no termios form either; the kernel's own buffers are used.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The device control record: line speed, framing and handshake of one port (28 bytes).
struct CommDcb {
    // Bits of `flags`.
    static constexpr uint32_t kBinary = 1u << 0;       // binary mode (always on)
    static constexpr uint32_t kParityCheck = 1u << 1;  // check parity of input
    static constexpr uint32_t kOutCtsFlow = 1u << 2;   // output waits for CTS
    static constexpr uint32_t kOutDsrFlow = 1u << 3;   // output waits for DSR
    static constexpr uint32_t kDtrControlShift = 4;    // 2 bits
    static constexpr uint32_t kDsrSensitivity = 1u << 6;
    static constexpr uint32_t kTxContinueOnXoff = 1u << 7;
    static constexpr uint32_t kOutX = 1u << 8;  // XON/XOFF on output
    static constexpr uint32_t kInX = 1u << 9;   // XON/XOFF on input
    static constexpr uint32_t kErrorChar = 1u << 10;
    static constexpr uint32_t kNullDiscard = 1u << 11;
    static constexpr uint32_t kRtsControlShift = 12;  // 2 bits
    static constexpr uint32_t kRtsControlMask = 3u << kRtsControlShift;
    static constexpr uint32_t kAbortOnError = 1u << 14;
    // Values of the RTS control bits.
    static constexpr uint32_t kRtsDisable = 0, kRtsEnable = 1, kRtsHandshake = 2, kRtsToggle = 3;
    // Values of `parity` and `stopBits`.
    static constexpr uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3,
                             kSpaceParity = 4;
    static constexpr uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;

    uint32_t length = 28;
    uint32_t baudRate = 9600;
    uint32_t flags = kBinary;
    uint16_t reserved = 0;
    uint16_t xonLimit = 0;
    uint16_t xoffLimit = 0;
    uint8_t byteSize = 8;
    uint8_t parity = kNoParity;
    uint8_t stopBits = kOneStopBit;
    char xonChar = 0x11;
    char xoffChar = 0x13;
    char errorChar = 0;
    char eofChar = 0;
    char evtChar = 0;
    uint16_t reserved1 = 0;

    uint32_t RtsControl() const { return (flags & kRtsControlMask) >> kRtsControlShift; }
    void SetRtsControl(uint32_t value) {
        flags = (flags & ~kRtsControlMask) | ((value << kRtsControlShift) & kRtsControlMask);
    }
    void SetFlag(uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
    bool Flag(uint32_t bit) const { return (flags & bit) != 0; }

    // Flow control as a port's settings offer it: none, XON/XOFF both ways, or hardware (output waits
    // for CTS, RTS handshake). A record with any other mix of these bits counts as none.
    enum class Flow { None, XonXoff, Hardware };
    Flow FlowControl() const {
        const bool outX = Flag(kOutX), inX = Flag(kInX), cts = Flag(kOutCtsFlow);
        if (outX || inX)
            return outX && inX && !cts && RtsControl() == kRtsDisable ? Flow::XonXoff : Flow::None;
        return cts && RtsControl() == kRtsHandshake ? Flow::Hardware : Flow::None;
    }
    void SetFlowControl(Flow flow) {
        SetFlag(kOutX, flow == Flow::XonXoff);
        SetFlag(kInX, flow == Flow::XonXoff);
        SetFlag(kOutCtsFlow, flow == Flow::Hardware);
        SetRtsControl(flow == Flow::Hardware ? kRtsHandshake : kRtsDisable);
    }
};
static_assert(sizeof(CommDcb) == 28);
static_assert(offsetof(CommDcb, baudRate) == 4 && offsetof(CommDcb, flags) == 8);
static_assert(offsetof(CommDcb, reserved) == 12 && offsetof(CommDcb, xonLimit) == 14);
static_assert(offsetof(CommDcb, xoffLimit) == 16 && offsetof(CommDcb, byteSize) == 18);
static_assert(offsetof(CommDcb, parity) == 19 && offsetof(CommDcb, stopBits) == 20);
static_assert(offsetof(CommDcb, xonChar) == 21 && offsetof(CommDcb, xoffChar) == 22);
static_assert(offsetof(CommDcb, errorChar) == 23 && offsetof(CommDcb, eofChar) == 24);
static_assert(offsetof(CommDcb, evtChar) == 25 && offsetof(CommDcb, reserved1) == 26);

// The port configuration record of the export dialogs: size 52, version 1, an RS-232 provider.
struct CommConfig {
    static constexpr uint32_t kRs232SubType = 1;

    uint32_t size = 52;
    uint16_t version = 1;
    uint16_t reserved = 0;
    CommDcb dcb;
    uint32_t providerSubType = kRs232SubType;
    uint32_t providerOffset = 0;
    uint32_t providerSize = 0;
    char16_t providerData[2] = {};  // one unit of provider data and the record's padding
};
static_assert(sizeof(CommConfig) == 52);
static_assert(offsetof(CommConfig, version) == 4 && offsetof(CommConfig, reserved) == 6);
static_assert(offsetof(CommConfig, dcb) == 8 && offsetof(CommConfig, providerSubType) == 36);
static_assert(offsetof(CommConfig, providerOffset) == 40 && offsetof(CommConfig, providerSize) == 44);
static_assert(offsetof(CommConfig, providerData) == 48);

// The termios speed of a standard baud rate; false for any other rate.
bool BaudRateToSpeed(uint32_t baudRate, speed_t& speed);

// The port's settings `current` with the record applied: raw mode, CLOCAL and CREAD, CS5..CS8, the
// parity (even PARENB, odd PARENB|PARODD, mark PARENB|CMSPAR|PARODD, space PARENB|CMSPAR; INPCK when
// parity is checked), CSTOPB for 1.5 and 2 stop bits, IXON / IXOFF for XON/XOFF output / input and
// CRTSCTS for CTS output flow or RTS handshake. False (and `out` untouched) for a byte size outside
// 5..8 or a rate that is not standard.
bool DcbToTermios(const CommDcb& dcb, const termios& current, termios& out);

// The device that port `portNumber` opens (see the top of this file).
std::string SerialDevicePath(int portNumber);

class SerialPort {
  public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the port (an open one is closed first). On failure `error` holds the errno value: ENOENT
    // for a missing device, ENOTTY for a file that is no terminal, EACCES for a port held elsewhere.
    bool Open(int portNumber, int& error);
    bool IsOpen() const { return fd_ >= 0; }

    bool GetAttributes(termios& tio, int& error) const;
    bool SetAttributes(const termios& tio, int& error);

    // Writes as much as the port takes before `timeout` has passed (one deadline for the whole
    // buffer); returns the bytes written.
    size_t Write(const void* data, size_t size, std::chrono::milliseconds timeout);

    // Waits at most `drainBound` for the output to leave, then discards unread input and any output
    // still waiting, and closes. Nothing when closed.
    void Close(std::chrono::milliseconds drainBound = std::chrono::milliseconds(1000));

  private:
    int fd_ = -1;
};

}  // namespace platform
