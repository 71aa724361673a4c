// The six settings of the serial export's port with their codes, the validity check, and the line
// settings they give: the port configuration record (both ways) and, from it and the port's termios,
// the termios that the writer applies.
#pragma once

#include <termios.h>

#include "platform/ipc/serial.h"

namespace lanekeeper {

struct SerialPortSettings {
    // Parity codes.
    static constexpr int kParityEven = 0, kParityOdd = 1, kParityNone = 2, kParityMark = 3, kParitySpace = 4;
    // Stop-bit codes.
    static constexpr int kStopOne = 0, kStopOneAndHalf = 1, kStopTwo = 2;
    // Flow-control codes.
    static constexpr int kFlowXonXoff = 0, kFlowRtsCts = 1, kFlowNone = 2;

    int nPort = 1;  // 1 is COM1
    int nBaudRate = 9600;
    int nDataBits = 8;
    int nParity = kParityNone;
    int nStopBits = kStopOne;
    int nFlowCtrl = kFlowNone;

    // 0 when every field is valid, else the code of the first invalid one: 3 port (1..256), 4 baud rate
    // (1 or more), 5 data bits (1 or more), 6 parity (0..4), 7 stop bits (0..2), 8 flow control (0..2).
    int Validate() const;

    // The port configuration record of these settings (for the port configuration dialog): a cleared
    // record of 52 bytes, version 1, an RS-232 provider, with the line fields of BuildCommDcb.
    platform::CommConfig ToCommConfig() const;
    // Takes the line fields of a record back, with `port` as the port: parity, stop-bit and flow codes
    // that no code names become none, one stop bit and no flow control.
    void FromCommConfig(int port, const platform::CommConfig& config);
};

// The port's record `current` with the fields the settings decide replaced: rate, byte size, binary
// mode, parity with its check, stop bits and the handshake (cleared first, then XON/XOFF both ways
// for code 0, CTS output flow with RTS handshake for code 1, nothing otherwise).
platform::CommDcb BuildCommDcb(int baudRate, int dataBits, int parity, int stopBits, int flowCtrl,
                               const platform::CommDcb& current = platform::CommDcb{});

// The termios the writer applies for these settings on a port whose settings are `current`; false for
// a data-bit count outside 5..8 or a rate that is not a standard one.
bool BuildLineSettings(const SerialPortSettings& settings, const termios& current, termios& out);

}  // namespace lanekeeper
