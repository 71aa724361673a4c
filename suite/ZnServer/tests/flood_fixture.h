// The stalled connections of the floods that the control's tests and its benchmark make: each connects
// from an address of its choosing and stops after one kind of step, the way an attacker's would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ipc/socket.h"
#include "platform/ipc/tls.h"
#include "suite/ZnServer/zn_client.h"

namespace zntest {

// What a flood's connection does before it stalls: nothing, the 5-byte head of a TLS record, a whole
// ClientHello, or a whole handshake without a log-on.
enum class Stall { Silent, Head, Hello, Handshake };

// One stalled connection of a flood, held open until dropped.
struct FloodConnection {
    platform::UniqueFd plain;                    // Silent, Head, Hello
    std::unique_ptr<znclient::Client> finished;  // Handshake

    // The socket of a connection that stalls before its handshake is done; -1 where it could not be
    // made.
    int Fd() const { return plain.Get(); }
    // Whether it was made: connected, and for a whole handshake, the handshake done.
    bool Made() const { return finished ? finished->IsConnected() : plain.IsValid(); }
    // True once the server has ended it (looked at without waiting).
    bool Ended();
};

// A connection to the port from `from` that does what `stall` says, then nothing more. `context` is a
// client context trusting `certificate`.
FloodConnection Stalled(Stall stall, const std::string& from, uint16_t port, const std::string& certificate,
                        const platform::TlsContext& context);

}  // namespace zntest
