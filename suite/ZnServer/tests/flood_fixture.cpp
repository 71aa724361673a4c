// The stalled connections of the floods (see flood_fixture.h).
#include "suite/ZnServer/tests/flood_fixture.h"

#include <sys/socket.h>

namespace zntest {

bool FloodConnection::Ended() {
    if (finished) return !finished->IsConnected() || finished->WaitClosed(0);
    return platform::PeerEnded(plain.Get());
}

namespace {

// A ClientHello of a client of `context`, made over a pair of local sockets whose other end never
// answers. Sent over a connection by itself, it takes that connection's handshake no further than the
// ClientHello, however soon the server answers: a handshake begun on the connection itself could read
// an answer that came in time and finish within its one step.
std::string ClientHello(const platform::TlsContext& context) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    platform::UniqueFd theirs(pair[1]);
    platform::TlsConnection tls(context, platform::UniqueFd(pair[0]), false);
    if (tls.Handshake() != platform::TlsStep::WantRead) return {};
    std::string hello(64 * 1024, '\0');
    hello.resize(platform::PeekInput(theirs.Get(), hello.data(), hello.size()));
    return hello;
}

}  // namespace

FloodConnection Stalled(Stall stall, const std::string& from, uint16_t port, const std::string& certificate,
                        const platform::TlsContext& context) {
    FloodConnection c;
    if (stall == Stall::Handshake) {
        c.finished = std::make_unique<znclient::Client>();
        c.finished->Connect("127.0.0.1", port, certificate, 30000, from);
        return c;
    }
    c.plain = platform::TcpConnect("127.0.0.1", port, 10000, from);
    if (!c.plain) return c;
    if (stall == Stall::Head) {
        const unsigned char head[] = {0x16, 0x03, 0x01, 0x02, 0x00};
        platform::SendAll(c.plain.Get(), head, sizeof head);
    } else if (stall == Stall::Hello) {
        // Its ClientHello goes out, then it never goes on (the server may have ended it already: a
        // connection of the flood's address that had sent nothing yet was the one furthest behind).
        const std::string hello = ClientHello(context);
        if (!hello.empty()) platform::SendAll(c.plain.Get(), hello.data(), hello.size());
    }
    return c;
}

}  // namespace zntest
