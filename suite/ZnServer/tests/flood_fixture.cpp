// The stalled connections of the floods (see flood_fixture.h).
#include "suite/ZnServer/tests/flood_fixture.h"

namespace zntest {

bool FloodConnection::Ended() {
    if (finished) return !finished->IsConnected() || finished->WaitClosed(0);
    return platform::PeerEnded(tls.IsValid() ? tls.Fd() : plain.Get());
}

FloodConnection Stalled(Stall stall, const std::string& from, uint16_t port, const std::string& certificate,
                        const platform::TlsContext& context) {
    FloodConnection c;
    if (stall == Stall::Handshake) {
        c.finished = std::make_unique<znclient::Client>();
        c.finished->Connect("127.0.0.1", port, certificate, 30000, from);
        return c;
    }
    platform::UniqueFd fd = platform::TcpConnect("127.0.0.1", port, 10000, from);
    if (fd && stall == Stall::Head) {
        const unsigned char head[] = {0x16, 0x03, 0x01, 0x02, 0x00};
        platform::SendAll(fd.Get(), head, sizeof head);
    }
    if (!fd || stall != Stall::Hello) {
        c.plain = std::move(fd);
        return c;
    }
    // Its ClientHello goes out, then it never goes on (the server may have ended it already: a
    // connection of the flood's address that had sent nothing yet was the one furthest behind).
    c.tls = platform::TlsConnection(context, std::move(fd), false);
    c.tls.Handshake();
    return c;
}

}  // namespace zntest
