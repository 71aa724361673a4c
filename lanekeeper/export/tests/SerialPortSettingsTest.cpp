// Port settings of the serial export: the validity check and every code of the line-settings builder.
#include <gtest/gtest.h>

#include "lanekeeper/export/SerialPortSettings.h"

namespace lanekeeper::testing {
namespace {

// Each case spoils one field of a default object and expects that field's own code, with 0 for
// valid settings. The port runs from 1 to 256, so 256 passes while 0 and 257 give 3. The last case
// spoils both port and baud rate and still expects 3, which pins the checking order: port first.
TEST(SerialPortSettingsTest, ValidateNamesTheFirstInvalidField) {
    struct Case {
        SerialPortSettings s;
        int expected;
    };
    // The change is applied to a default object, which the first case shows to be valid, so a code
    // other than 0 can come only from the changed field.
    auto with = [](auto change) {
        SerialPortSettings s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {SerialPortSettings{}, 0},
        {with([](auto& s) { s.nPort = 256; }), 0},
        {with([](auto& s) { s.nPort = 0; }), 3},
        {with([](auto& s) { s.nPort = 257; }), 3},
        {with([](auto& s) { s.nBaudRate = 0; }), 4},
        {with([](auto& s) { s.nDataBits = 0; }), 5},
        {with([](auto& s) { s.nParity = 5; }), 6},
        {with([](auto& s) { s.nStopBits = -1; }), 7},
        {with([](auto& s) { s.nFlowCtrl = 3; }), 8},
        {with([](auto& s) { s.nPort = 0, s.nBaudRate = 0; }), 3},
    };
    for (const Case& c : cases) EXPECT_EQ(c.s.Validate(), c.expected);
}

// A line state full of settings the builder has to clear. With parity, a stop bit, hardware
// handshake and input translation already on, a builder that only added bits would leave stale
// ones behind and fail the masked comparisons.
termios Dirty() {
    termios t{};
    t.c_iflag = ICRNL | IXON | IXANY | INPCK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG;
    t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    return t;
}

// The rows fix the meaning of the codes. Parity 0 is even, 1 odd, 2 none, 3 mark and 4 space; flow
// 0 is XON/XOFF, 1 RTS/CTS and 2 none. Stop codes 1 and 2 both end as CSTOPB, because termios has
// a single bit for more than one stop bit.
TEST(SerialPortSettingsTest, BuilderMapsEveryCode) {
    struct Case {
        int baud, dataBits, parity, stop, flow;
        speed_t speed;
        tcflag_t cflagSet;  // among CSIZE, PARENB, PARODD, CMSPAR, CSTOPB, CRTSCTS
        tcflag_t iflagSet;  // among INPCK, IXON, IXOFF, IXANY
    };
    const Case cases[] = {
        {9600, 8, 2, 0, 2, B9600, CS8, 0},
        {115200, 7, 0, 0, 2, B115200, CS7 | PARENB, INPCK},
        {1200, 6, 1, 0, 2, B1200, CS6 | PARENB | PARODD, INPCK},
        {4800, 5, 3, 0, 2, B4800, CS5 | PARENB | PARODD | CMSPAR, INPCK},
        {19200, 8, 4, 0, 2, B19200, CS8 | PARENB | CMSPAR, INPCK},
        {9600, 5, 2, 1, 2, B9600, CS5 | CSTOPB, 0},
        {9600, 8, 2, 2, 2, B9600, CS8 | CSTOPB, 0},
        {9600, 8, 2, 0, 0, B9600, CS8, IXON | IXOFF},
        {9600, 8, 2, 0, 1, B9600, CS8 | CRTSCTS, 0},
    };
    // Comparing for equality under these masks catches leftover bits as well as missing ones.
    // IXANY is set in Dirty() and appears in no expected value, so the builder has to clear it in
    // every row.
    const tcflag_t cmask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    const tcflag_t imask = INPCK | IXON | IXOFF | IXANY;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.baud << " " << c.dataBits << " " << c.parity << " " << c.stop << " " << c.flow);
        SerialPortSettings s{1, c.baud, c.dataBits, c.parity, c.stop, c.flow};
        termios out{};
        // An assertion rather than an expectation, because after a refusal the checks below would
        // only compare an empty structure.
        ASSERT_TRUE(BuildLineSettings(s, Dirty(), out));
        EXPECT_EQ(out.c_cflag & cmask, c.cflagSet);
        EXPECT_EQ(out.c_iflag & imask, c.iflagSet);
        // Dirty() has neither bit, so the builder must add both: CREAD enables the receiver and
        // CLOCAL ignores the modem control lines.
        EXPECT_EQ(out.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(out.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw
        EXPECT_EQ(out.c_oflag & OPOST, 0u);
        // The speed is read through the termios accessors because how it is stored inside the
        // structure differs between platforms.
        EXPECT_EQ(cfgetospeed(&out), c.speed);
        EXPECT_EQ(cfgetispeed(&out), c.speed);
    }
}

TEST(SerialPortSettingsTest, BuilderRefusesWhatTermiosCannotSay) {
    // Four and nine data bits lie outside CS5 to CS8, and 9601 has no speed constant. A rate of 0
    // is refused too; in termios B0 asks for a hang-up and is no transfer rate.
    const SerialPortSettings cases[] = {
        {1, 9600, 4, 2, 0, 2}, {1, 9600, 9, 2, 0, 2}, {1, 9601, 8, 2, 0, 2}, {1, 0, 8, 2, 0, 2}};
    for (const SerialPortSettings& s : cases) {
        termios out = Dirty();
        EXPECT_FALSE(BuildLineSettings(s, Dirty(), out));
        EXPECT_EQ(out.c_cflag, Dirty().c_cflag);  // untouched
    }
}

TEST(SerialPortSettingsTest, DcbCarriesTheHandshakeFields) {
    using platform::CommDcb;
    CommDcb start;
    // The starting block has XON output and RTS switched on. Flow code 2 must turn both off, so
    // the handshake fields of the block passed in are replaced and not merged.
    start.SetFlag(CommDcb::kOutX, true);
    start.SetRtsControl(CommDcb::kRtsEnable);
    const CommDcb none = BuildCommDcb(9600, 8, 2, 0, 2, start);
    EXPECT_FALSE(none.Flag(CommDcb::kOutX) || none.Flag(CommDcb::kInX) || none.Flag(CommDcb::kOutCtsFlow));
    EXPECT_EQ(none.RtsControl(), CommDcb::kRtsDisable);
    EXPECT_FALSE(none.Flag(CommDcb::kParityCheck));
    EXPECT_TRUE(none.Flag(CommDcb::kBinary));
    // No starting block is passed here. Parity code 0 has to set two things together, the even
    // parity value and the parity check flag.
    const CommDcb rts = BuildCommDcb(9600, 8, 0, 0, 1);
    EXPECT_TRUE(rts.Flag(CommDcb::kOutCtsFlow));
    EXPECT_EQ(rts.RtsControl(), CommDcb::kRtsHandshake);
    EXPECT_EQ(rts.parity, CommDcb::kEvenParity);
    EXPECT_TRUE(rts.Flag(CommDcb::kParityCheck));
}

// Every parity, stop-bit and flow code into the port configuration record and back.
TEST(SerialPortSettingsTest, TheConfigurationRecordCarriesEveryCodeBothWays) {
    using platform::CommDcb;
    // Code 7 is outside the known range: it is written as no parity and therefore reads back as 2,
    // not 7.
    const struct {
        int parity;
        uint8_t dcbParity;
        int parityBack;
    } parities[] = {{0, CommDcb::kEvenParity, 0}, {1, CommDcb::kOddParity, 1},   {2, CommDcb::kNoParity, 2},
                    {3, CommDcb::kMarkParity, 3}, {4, CommDcb::kSpaceParity, 4}, {7, CommDcb::kNoParity, 2}};
    // The record keeps 1.5 and 2 stop bits apart, which the termios flags cannot. The unknown code
    // 5 becomes one stop bit and reads back as 0.
    const struct {
        int stop;
        uint8_t dcbStop;
        int stopBack;
    } stops[] = {{0, CommDcb::kOneStopBit, 0},
                 {1, CommDcb::kOne5StopBits, 1},
                 {2, CommDcb::kTwoStopBits, 2},
                 {5, CommDcb::kOneStopBit, 0}};
    const struct {
        int flow;
        bool outX, inX, cts;
        uint32_t rts;
        int flowBack;
    } flows[] = {{0, true, true, false, CommDcb::kRtsDisable, 0},
                 {1, false, false, true, CommDcb::kRtsHandshake, 1},
                 {2, false, false, false, CommDcb::kRtsDisable, 2},
                 {9, false, false, false, CommDcb::kRtsDisable, 2}};
    // All 6 x 4 x 4 = 96 combinations run, so a field that disturbs another one's bits shows up,
    // for instance parity overwriting a handshake flag.
    for (const auto& p : parities)
        for (const auto& st : stops)
            for (const auto& f : flows) {
                SerialPortSettings s;
                s.nPort = 20;
                s.nBaudRate = 19200;
                s.nDataBits = 7;
                s.nParity = p.parity;
                s.nStopBits = st.stop;
                s.nFlowCtrl = f.flow;
                const platform::CommConfig c = s.ToCommConfig();
                SCOPED_TRACE(::testing::Message() << p.parity << " " << st.stop << " " << f.flow);
                EXPECT_EQ(c.size, 52u);
                EXPECT_EQ(c.version, 1u);
                EXPECT_EQ(c.providerSubType, platform::CommConfig::kRs232SubType);
                EXPECT_EQ(c.dcb.baudRate, 19200u);
                EXPECT_EQ(c.dcb.byteSize, 7);
                EXPECT_EQ(c.dcb.parity, p.dcbParity);
                EXPECT_EQ(c.dcb.Flag(CommDcb::kParityCheck), p.dcbParity != CommDcb::kNoParity);
                EXPECT_EQ(c.dcb.stopBits, st.dcbStop);
                EXPECT_EQ(c.dcb.Flag(CommDcb::kOutX), f.outX);
                EXPECT_EQ(c.dcb.Flag(CommDcb::kInX), f.inX);
                EXPECT_EQ(c.dcb.Flag(CommDcb::kOutCtsFlow), f.cts);
                EXPECT_EQ(c.dcb.RtsControl(), f.rts);
                SerialPortSettings back;
                // The port number comes from the argument and not from the record: the source had
                // port 20, and 3 is what comes back.
                back.FromCommConfig(3, c);
                EXPECT_EQ(back.nPort, 3);
                EXPECT_EQ(back.nBaudRate, 19200);
                EXPECT_EQ(back.nDataBits, 7);
                EXPECT_EQ(back.nParity, p.parityBack);
                EXPECT_EQ(back.nStopBits, st.stopBack);
                EXPECT_EQ(back.nFlowCtrl, f.flowBack);
            }
}

// Handshakes that no flow code names read back as no flow control.
TEST(SerialPortSettingsTest, MixedHandshakesReadBackAsNone) {
    using platform::CommDcb;
    // Each row spoils one condition of a known code. Code 0 needs XON/XOFF in both directions with
    // CTS off and RTS disabled; code 1 needs CTS together with the RTS handshake. The fourth row,
    // for example, has CTS but RTS merely enabled.
    const struct {
        bool outX, inX, cts;
        uint32_t rts;
    } cases[] = {{true, false, false, CommDcb::kRtsDisable},
                 {true, true, true, CommDcb::kRtsDisable},
                 {true, true, false, CommDcb::kRtsEnable},
                 {false, false, true, CommDcb::kRtsEnable},
                 {false, false, false, CommDcb::kRtsHandshake}};
    for (const auto& c : cases) {
        platform::CommConfig config = SerialPortSettings{}.ToCommConfig();
        config.dcb.SetFlag(CommDcb::kOutX, c.outX);
        config.dcb.SetFlag(CommDcb::kInX, c.inX);
        config.dcb.SetFlag(CommDcb::kOutCtsFlow, c.cts);
        config.dcb.SetRtsControl(c.rts);
        SerialPortSettings back;
        back.FromCommConfig(1, config);
        EXPECT_EQ(back.nFlowCtrl, SerialPortSettings::kFlowNone);
    }
}

}  // namespace
}  // namespace lanekeeper::testing
