// The discovery responder: tools on the local network send the 4-byte UDP datagram "info" to port
// 10002 and get a 282-byte record naming the edition, the first configured adapter's address, MAC,
// mask and gateway, and the version text. One long work item receives and answers; stopping wakes
// its blocked receive and the item ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ipc/adapters.h"

namespace lanekeeper::remote {

inline constexpr uint16_t kDiscoveryPort = 10002;
inline constexpr size_t kDiscoveryReplySize = 282;

struct AdapterInfo {
    int32_t index = 0;
    int32_t addressLength = 0;
    uint8_t address[8] = {};
    std::string description;
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
    std::string macText;
};

// Where the system's adapters come from; tests install a fixed list (null: the system's).
using AdapterSource = std::function<bool(std::vector<platform::NetworkAdapter>&)>;
void SetAdapterSourceForTesting(AdapterSource source);

// The adapters with an address in the system's order, then the "Broadcast" entry; 0 when the
// system's list cannot be read.
int GetAdapterList(std::vector<AdapterInfo>& out);

// The edition flag, copied from the core before the responder starts.
void SetDiscoveryEdition(bool aiEdition);

// The 282-byte answer for the adapter list.
void BuildDiscoveryReply(const std::vector<AdapterInfo>& adapters, uint8_t (&reply)[kDiscoveryReplySize]);

// 1 started, 0 not (already running, or the port cannot be bound).
int StartDiscoveryResponder(uint16_t port = kDiscoveryPort);
// Wakes the receive and lets the work item end; the socket closes once the item has ended. 1 when it
// was running.
int StopDiscoveryResponder();
// True until the work item has ended (also after a stop that it has not yet seen).
bool IsDiscoveryRunning();
// The bound port while running (tests bind port 0).
uint16_t DiscoveryPort();

}  // namespace lanekeeper::remote
