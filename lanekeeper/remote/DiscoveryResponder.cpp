/*
 * Answers discovery datagrams from one long work item and lets other threads start, stop and query
 * it. The starter and the item share a reference-counted state holding the socket and two flags:
 * the starter's side raises stop, the item raises ended. Each accepted request reads the adapter
 * list afresh and turns its first entry into a fixed-size record. One mutex guards the current
 * state and the adapter source, while the flags and the edition are atomic because the item reads
 * or writes them without it. The edition should be set before starting, as replies use whatever
 * value is current.
 */
#include "lanekeeper/remote/DiscoveryResponder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/debug.h"
#include "platform/base/workitem.h"
#include "platform/ipc/socket.h"

namespace lanekeeper::remote {
namespace {

// State shared by the starter and the work item; the item keeps it alive for as long as it runs.
struct DiscoveryState {
    platform::UniqueFd socket;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    uint16_t port = 0;
};

// The mutex, like the two objects below, is allocated once and never deleted, so a work item still
// running while the process exits can go on using it.
std::mutex& Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::shared_ptr<DiscoveryState>& Current() {
    static auto* current = new std::shared_ptr<DiscoveryState>;
    return *current;
}
AdapterSource& Source() {
    static auto* source = new AdapterSource;
    return *source;
}
std::atomic<bool> g_aiEdition{false};

// Copies at most size - 1 bytes and writes no terminator itself; it relies on the caller having
// zeroed the field. A 20-byte field thus holds up to 19 characters.
void PutText(uint8_t* field, size_t size, const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void DiscoveryResponder(DiscoveryState& state) {
    char request[4];
    platform::DatagramSender from;
    ssize_t length = platform::ReceiveDatagram(state.socket.Get(), request, sizeof request, from);
    // An error, an empty datagram, one longer than 4 bytes or other bytes than "info": no answer.
    if (length != 4 || std::memcmp(request, "info", 4) != 0) return;
    std::vector<AdapterInfo> adapters;
    if (!GetAdapterList(adapters)) return;
    uint8_t reply[kDiscoveryReplySize];
    BuildDiscoveryReply(adapters, reply);
    platform::SendDatagram(state.socket.Get(), reply, sizeof reply, from);
}

void DiscoveryThread(const std::shared_ptr<DiscoveryState>& state) {
    while (!state->stop.load()) {
        DiscoveryResponder(*state);
        // This second check spares a stopped item the pause. The pause itself limits answers to
        // about five a second and keeps a failing receive from spinning.
        if (state->stop.load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The socket closes with the last holder of the state, never under a concurrent stop.
    state->ended = true;
}

}  // namespace

void SetAdapterSourceForTesting(AdapterSource source) {
    std::lock_guard hold(Lock());
    Source() = std::move(source);
}

void SetDiscoveryEdition(bool aiEdition) { g_aiEdition = aiEdition; }

int GetAdapterList(std::vector<AdapterInfo>& out) {
    out.clear();
    AdapterSource source;
    {
        // The source is copied under the lock and called outside it, so a slow adapter query does
        // not block start, stop or status calls.
        std::lock_guard hold(Lock());
        source = Source();
    }
    std::vector<platform::NetworkAdapter> system;
    if (!(source ? source(system) : platform::ListNetworkAdapters(system))) return 0;
    for (const auto& a : system) {
        if (a.address == "0.0.0.0") continue;
        AdapterInfo info;
        info.index = a.index;
        // At most 8 bytes of the hardware address are kept, the size of the field.
        info.addressLength = static_cast<int32_t>(std::min<size_t>(a.hardware.size(), sizeof info.address));
        std::memcpy(info.address, a.hardware.data(), static_cast<size_t>(info.addressLength));
        info.description = a.name;
        info.ipAddress = a.address;
        info.subnetMask = a.mask;
        info.gateway = a.gateway;
        // The text always shows six bytes, padded with zeros: a 4-byte address 0A 1B 2C 3D gives
        // "0A:1B:2C:3D:00:00". With its terminator that is exactly 18 characters.
        uint8_t mac[6] = {};
        std::memcpy(mac, info.address, std::min<size_t>(6, static_cast<size_t>(info.addressLength)));
        char text[18];
        std::snprintf(text, sizeof text, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
        info.macText = text;
        out.push_back(std::move(info));
    }
    AdapterInfo broadcast;
    broadcast.index = -1;
    broadcast.addressLength = 6;
    broadcast.description = "Broadcast";
    broadcast.ipAddress = "255.255.255.255";
    broadcast.subnetMask = "255.255.255.255";
    broadcast.gateway = "0.0.0.0";
    out.push_back(std::move(broadcast));
    return 1;
}

void BuildDiscoveryReply(const std::vector<AdapterInfo>& adapters, uint8_t (&reply)[kDiscoveryReplySize]) {
    // Zeroing first supplies the terminators PutText leaves out and the unused tail: the last
    // field ends at 228 + 30 = 258, so 24 zero bytes follow. An empty list yields only the version
    // text.
    std::memset(reply, 0, sizeof reply);
    PutText(reply + 208, 20, "v6.0.0.0");
    if (adapters.empty()) return;
    const AdapterInfo& first = adapters.front();
    PutText(reply + 100, 50, first.ipAddress);
    PutText(reply + 150, 18, first.macText);
    PutText(reply + 168, 20, first.subnetMask);
    PutText(reply + 188, 20, first.gateway);
    const std::string edition = g_aiEdition.load() ? "ZN-MORROW-LPR" : "ZN-BENCHREAD";
    PutText(reply + 0, 100, edition);
    PutText(reply + 228, 30, edition);
}

int StartDiscoveryResponder(uint16_t port) {
    std::lock_guard hold(Lock());
    auto& current = Current();
    // A stopped item that has not ended yet still blocks a new start, so a restart may have to
    // wait for IsDiscoveryRunning to turn false.
    if (current && !current->ended.load()) return 0;
    auto state = std::make_shared<DiscoveryState>();
    state->socket = platform::UdpBind("0.0.0.0", port);
    if (!state->socket) {
        platform::ErrorPrintf("[DiscoveryResponder] cannot bind UDP port %u\n", port);
        return 0;
    }
    // The port is read back from the socket because a request for port 0 lets the system choose.
    state->port = platform::LocalPort(state->socket.Get());
    if (!platform::QueueLongWorkItem([state] { DiscoveryThread(state); })) return 0;
    // The state becomes current only once the item is queued; after a failure the previous, ended
    // state stays in place.
    current = state;
    return 1;
}

int StopDiscoveryResponder() {
    std::lock_guard hold(Lock());
    auto& current = Current();
    if (!current || current->stop.load()) return 0;
    // The flag must be set before the wake: otherwise the item could wake, see no stop and block
    // in the next receive.
    current->stop = true;
    platform::WakeDatagramReceiver(current->socket.Get());
    return 1;
}

bool IsDiscoveryRunning() {
    std::lock_guard hold(Lock());
    return Current() && !Current()->ended.load();
}

uint16_t DiscoveryPort() {
    std::lock_guard hold(Lock());
    return Current() && !Current()->ended.load() ? Current()->port : 0;
}

}  // namespace lanekeeper::remote
