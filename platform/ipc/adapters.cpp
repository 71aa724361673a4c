/*
 * Joins three system sources by interface name into one record per IPv4 address. A first pass over
 * the interface list collects hardware addresses, the route table gives the gateways, and a second
 * pass over the same list builds the records. An interface with two IPv4 addresses gives two
 * records with the same hardware address and gateway.
 */
#include "platform/ipc/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace platform {
namespace {

std::string Dotted(const sockaddr* sa) {
    if (!sa || sa->sa_family != AF_INET) return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    return text;
}

// Interface name -> default gateway, from /proc/net/route (destination 0, gateway flag set).
std::map<std::string, std::string> DefaultGateways() {
    std::map<std::string, std::string> out;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // column heads
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        unsigned long destination = 0, gateway = 0, flags = 0;
        fields >> name >> std::hex >> destination >> gateway >> flags;
        // The first matching route of an interface wins; later ones are skipped without comparing
        // metrics.
        if (!fields || destination != 0 || !(flags & 0x2) || out.count(name)) continue;
        in_addr addr{};
        addr.s_addr = static_cast<uint32_t>(gateway);  // the table holds network order
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr, text, sizeof text);
        out[name] = text;
    }
    return out;
}

}  // namespace

bool ListNetworkAdapters(std::vector<NetworkAdapter>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    // Needs its own pass, as link-layer and IPv4 entries are separate items in the list.
    std::map<std::string, std::vector<uint8_t>> hardware;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
        // The length is capped at 8, the size of sll_addr, so the copy stays inside the array.
        hardware[it->ifa_name].assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, 8));
    }
    const auto gateways = DefaultGateways();
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        NetworkAdapter a;
        a.name = it->ifa_name;
        a.index = static_cast<int>(::if_nametoindex(it->ifa_name));
        auto hw = hardware.find(a.name);
        if (hw != hardware.end()) a.hardware = hw->second;
        a.address = Dotted(it->ifa_addr);
        a.mask = Dotted(it->ifa_netmask);
        auto gw = gateways.find(a.name);
        a.gateway = gw != gateways.end() ? gw->second : "0.0.0.0";
        out.push_back(std::move(a));
    }
    ::freeifaddrs(list);
    return true;
}

}  // namespace platform
