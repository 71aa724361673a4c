// Port settings of the serial export: the validity check and the line settings they give.
#include "lanekeeper/export/SerialPortSettings.h"

namespace lanekeeper {

// Checks the fields in the order of their codes and returns at the first bad one, so port 0
// together with baud rate 0 gives 3, not 4. Data bits have no upper limit here: 9 passes, and
// BuildLineSettings is what refuses it.
int SerialPortSettings::Validate() const {
    if (nPort < 1 || nPort > 256) return 3;
    if (nBaudRate < 1) return 4;
    if (nDataBits < 1) return 5;
    if (nParity < 0 || nParity > 4) return 6;
    if (nStopBits < 0 || nStopBits > 2) return 7;
    if (nFlowCtrl < 0 || nFlowCtrl > 2) return 8;
    return 0;
}

platform::CommConfig SerialPortSettings::ToCommConfig() const {
    platform::CommConfig config;  // size 52, version 1, RS-232, no provider data
    platform::CommDcb cleared;
    // Zeroed by hand so that no default of CommDcb reaches the record. BuildCommDcb replaces the
    // rate and byte size, and itself leaves the length as given here.
    cleared.length = 0;
    cleared.baudRate = 0;
    cleared.flags = 0;
    cleared.byteSize = 0;
    cleared.xonChar = cleared.xoffChar = 0;
    config.dcb = BuildCommDcb(nBaudRate, nDataBits, nParity, nStopBits, nFlowCtrl, cleared);
    return config;
}

// The reverse mapping of ToCommConfig, one field at a time. Nothing is checked: a record with rate
// 0 gives nBaudRate 0, which Validate then reports as 4.
void SerialPortSettings::FromCommConfig(int port, const platform::CommConfig& config) {
    using platform::CommDcb;
    const CommDcb& dcb = config.dcb;
    nPort = port;
    nBaudRate = static_cast<int>(dcb.baudRate);
    nDataBits = dcb.byteSize;
    switch (dcb.parity) {
        case CommDcb::kOddParity:
            nParity = kParityOdd;
            break;
        case CommDcb::kEvenParity:
            nParity = kParityEven;
            break;
        case CommDcb::kMarkParity:
            nParity = kParityMark;
            break;
        case CommDcb::kSpaceParity:
            nParity = kParitySpace;
            break;
        default:
            nParity = kParityNone;
            break;
    }
    nStopBits = dcb.stopBits == CommDcb::kOne5StopBits  ? kStopOneAndHalf
                : dcb.stopBits == CommDcb::kTwoStopBits ? kStopTwo
                                                        : kStopOne;
    switch (dcb.FlowControl()) {
        case CommDcb::Flow::XonXoff:
            nFlowCtrl = kFlowXonXoff;
            break;
        case CommDcb::Flow::Hardware:
            nFlowCtrl = kFlowRtsCts;
            break;
        default:
            nFlowCtrl = kFlowNone;
            break;
    }
}

platform::CommDcb BuildCommDcb(int baudRate, int dataBits, int parity, int stopBits, int flowCtrl,
                               const platform::CommDcb& current) {
    using platform::CommDcb;
    CommDcb dcb = current;
    dcb.baudRate = static_cast<uint32_t>(baudRate);
    // A count that does not fit in a byte becomes 0 instead of wrapping: 264 cast to uint8_t would
    // turn into a plausible 8.
    dcb.byteSize = static_cast<uint8_t>(dataBits > 255 || dataBits < 0 ? 0 : dataBits);
    dcb.SetFlag(CommDcb::kBinary, true);
    switch (parity) {
        case SerialPortSettings::kParityEven:
            dcb.parity = CommDcb::kEvenParity;
            break;
        case SerialPortSettings::kParityOdd:
            dcb.parity = CommDcb::kOddParity;
            break;
        case SerialPortSettings::kParityMark:
            dcb.parity = CommDcb::kMarkParity;
            break;
        case SerialPortSettings::kParitySpace:
            dcb.parity = CommDcb::kSpaceParity;
            break;
        default:
            dcb.parity = CommDcb::kNoParity;
            break;
    }
    // Derived from the parity chosen just above, so it has to follow the switch. It also replaces
    // whatever check flag came in with `current`.
    dcb.SetFlag(CommDcb::kParityCheck, dcb.parity != CommDcb::kNoParity);
    dcb.stopBits = stopBits == SerialPortSettings::kStopOneAndHalf ? CommDcb::kOne5StopBits
                   : stopBits == SerialPortSettings::kStopTwo      ? CommDcb::kTwoStopBits
                                                                   : CommDcb::kOneStopBit;
    dcb.SetFlowControl(flowCtrl == SerialPortSettings::kFlowXonXoff  ? CommDcb::Flow::XonXoff
                       : flowCtrl == SerialPortSettings::kFlowRtsCts ? CommDcb::Flow::Hardware
                                                                     : CommDcb::Flow::None);
    return dcb;
}

// Refuses before anything is built, so `out` is untouched on that path. The rate is tested as a
// signed number because BuildCommDcb casts it to uint32_t, where -1 would become 4294967295.
bool BuildLineSettings(const SerialPortSettings& s, const termios& current, termios& out) {
    if (s.nDataBits < 5 || s.nDataBits > 8 || s.nBaudRate < 1) return false;
    return platform::DcbToTermios(BuildCommDcb(s.nBaudRate, s.nDataBits, s.nParity, s.nStopBits, s.nFlowCtrl),
                                  current, out);
}

}  // namespace lanekeeper
