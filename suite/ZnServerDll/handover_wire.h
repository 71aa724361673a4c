// The wire between the socket hand-over daemon and the libZnServerDll.so of each owner: fixed
// 16-byte messages on a local SOCK_SEQPACKET connection (one message per packet), an accepted client
// socket riding along a Connection message as SCM_RIGHTS. Both sides and the tests include this
// header; docs/socket-handover.md describes the exchange.
#pragma once

#include <cstddef>
#include <cstdint>

namespace znserver {

// Below the runtime root: where owners register, and where the daemon writes the address and port
// that each service is bound to.
inline constexpr const char* kRegisterSocketName = "znserver/register";
inline constexpr const char* kServiceStateName = "znserver/services.ini";

inline constexpr uint32_t kWireMagic = 0x4F484E5Au;  // "ZNHO" in memory order
inline constexpr uint16_t kWireVersion = 1;

enum class WireType : uint16_t {
    Register = 1,    // owner -> daemon: serviceId wanted; value 0
    Registered = 2,  // daemon -> owner: the id is now this connection's; value = cap of untaken sockets
    Refused = 3,     // daemon -> owner: value = RefuseReason; the daemon closes the connection
    Connection = 4,  // daemon -> owner: one accepted client socket attached; value = sequence number
    Release = 5,     // owner -> daemon: value sockets of this registration were taken or closed
    // owner -> daemon: the IPv4 address in value (network order) gave a right password lately: its
    // waiting connections are handed over before the others for kPreferredForSeconds from now, while
    // it has no more waiting than one client holds.
    Prefer = 6,
    Unprefer = 7,  // owner -> daemon: the address in value is no longer handed over first
};

// How long an address told with Prefer is handed over first (told again, anew from then), and how many
// addresses are so marked at most per service (past that the oldest mark goes).
inline constexpr int kPreferredForSeconds = 600;
inline constexpr size_t kMaxPreferred = 4096;

enum RefuseReason : uint32_t {
    kRefusedUnknownService = 1,  // no such service, or it could not be bound
    kRefusedAlreadyOwned = 2,    // another registration holds the id
    kRefusedMalformed = 3,       // a message the daemon cannot accept on this connection
};

struct WireMessage {
    uint32_t magic;
    uint16_t version;
    uint16_t type;
    uint32_t serviceId;
    uint32_t value;
};
static_assert(sizeof(WireMessage) == 16);
static_assert(offsetof(WireMessage, magic) == 0);
static_assert(offsetof(WireMessage, version) == 4);
static_assert(offsetof(WireMessage, type) == 6);
static_assert(offsetof(WireMessage, serviceId) == 8);
static_assert(offsetof(WireMessage, value) == 12);

inline WireMessage MakeWireMessage(WireType type, uint32_t serviceId, uint32_t value) {
    return WireMessage{kWireMagic, kWireVersion, static_cast<uint16_t>(type), serviceId, value};
}

inline bool IsWellFormed(const WireMessage& m) { return m.magic == kWireMagic && m.version == kWireVersion; }

}  // namespace znserver
