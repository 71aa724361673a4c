// The machine's network adapters as the discovery answer needs them: every IPv4 address of an
// interface that is up and not the loopback, in the system's order, with the interface's hardware
// address (from its link-layer entry) and its default gateway (from the kernel's route table).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetworkAdapter {
    int index = 0;                  // interface index
    std::string name;               // interface name
    std::vector<uint8_t> hardware;  // hardware address bytes (6 for Ethernet; empty when none)
    std::string address;            // dotted IPv4 address
    std::string mask;               // dotted subnet mask
    std::string gateway;            // dotted default gateway of the interface, "0.0.0.0" when none
};

// False when the system's list cannot be read.
bool ListNetworkAdapters(std::vector<NetworkAdapter>& out);

}  // namespace platform
