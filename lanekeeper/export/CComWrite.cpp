// The serial export's port writer (see CComWrite.h).
#include "lanekeeper/export/CComWrite.h"

#include <cerrno>

#include "lanekeeper/export/SerialPortSettings.h"

namespace lanekeeper {

// Opens a serial port with given line settings, writes bytes to it and closes it. Open packs its
// numbers into a CommDcb for OpenWithDcb, which sets m_bOpen only once the settings are applied;
// until then Write returns 0 and Close does nothing.
CComWrite::~CComWrite() { Close(); }

bool CComWrite::Open(int port, int baudRate, int dataBits, int parity, int stopBits, int flowCtrl,
                     int& error) {
    if (dataBits < 0 || dataBits > 255) {
        error = EINVAL;
        return false;
    }
    return OpenWithDcb(error, port, BuildCommDcb(baudRate, dataBits, parity, stopBits, flowCtrl));
}

bool CComWrite::OpenWithDcb(int& error, int port, const platform::CommDcb& dcb) {
    if (m_bOpen) Close();
    // A trial conversion rejects unusable settings before the new port is opened; a port opened
    // earlier is already closed.
    termios probe{};
    if (!platform::DcbToTermios(dcb, probe, probe)) {
        error = EINVAL;
        return false;
    }
    if (!m_Port.Open(port, error)) return false;
    termios current{}, wanted{};
    if (!m_Port.GetAttributes(current, error) || !platform::DcbToTermios(dcb, current, wanted) ||
        !m_Port.SetAttributes(wanted, error)) {
        // DcbToTermios hands back no error code, so its failure becomes EINVAL.
        if (error == 0) error = EINVAL;
        m_Port.Close(std::chrono::milliseconds(0));
        return false;
    }
    m_bOpen = true;
    return true;
}

int CComWrite::Write(const void* bytes, int length) {
    if (!m_bOpen || length <= 0 || !bytes) return 0;
    return static_cast<int>(m_Port.Write(bytes, static_cast<size_t>(length), m_WriteTotal));
}

void CComWrite::Close() {
    if (!m_bOpen) return;
    m_Port.Close(m_CloseDrain);
    m_bOpen = false;
}

}  // namespace lanekeeper
