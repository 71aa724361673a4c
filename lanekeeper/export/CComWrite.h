// The serial export's port writer: opens one port with the export's line settings, writes one line
// against a single deadline and closes the port again (draining for a bounded time, then discarding
// what is left).
#pragma once

#include <chrono>

#include "platform/ipc/serial.h"

namespace lanekeeper {

class CComWrite {
  public:
    // Time the port gets to take one whole line.
    static constexpr std::chrono::milliseconds kWriteTotalTimeout{5000};
    // Time the output gets to leave the port before it is closed.
    static constexpr std::chrono::milliseconds kCloseDrainBound{1000};

    CComWrite() = default;
    virtual ~CComWrite();
    CComWrite(const CComWrite&) = delete;
    CComWrite& operator=(const CComWrite&) = delete;

    // Builds the line settings from the codes of SerialPortSettings and opens the port with them.
    bool Open(int port, int baudRate, int dataBits, int parity, int stopBits, int flowCtrl, int& error);
    // Opens port `port` (an open writer is closed first) and applies the record over the port's current
    // settings. On failure `error` holds the errno value (EINVAL for settings termios cannot express,
    // checked before the device is touched) and the writer stays closed.
    bool OpenWithDcb(int& error, int port, const platform::CommDcb& dcb);
    // Writes the bytes within the write deadline; the number of bytes the port took. 0 when the writer
    // is closed or the length is 0.
    int Write(const void* bytes, int length);
    void Close();
    bool IsOpen() const { return m_bOpen; }

    // Shorter deadlines for tests of a stuck port.
    void SetTimeouts(std::chrono::milliseconds writeTotal, std::chrono::milliseconds closeDrain) {
        m_WriteTotal = writeTotal;
        m_CloseDrain = closeDrain;
    }

  private:
    bool m_bOpen = false;
    platform::SerialPort m_Port;
    std::chrono::milliseconds m_WriteTotal = kWriteTotalTimeout;
    std::chrono::milliseconds m_CloseDrain = kCloseDrainBound;
};

}  // namespace lanekeeper
