// What the socket services of the remote side share: the wait limit of every receive and send on a
// served connection, the deadline of a whole request, the caps on connections served at once, the
// hand-over of accepted sockets to windows, and the file transmission (reply head, then the file, then
// the end of the connection).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ipc/held_places.h"
#include "platform/ipc/socket.h"

namespace lanekeeper::remote {

// Service ids of the socket hand-over service.
inline constexpr uint8_t kPictureServiceId = 127;
inline constexpr uint8_t kCoreIniServiceId = 130;

// Every wait for data or for room to send on a served connection: 10 s (tests shorten it).
int SocketWaitMs();
void SetSocketWaitMsForTesting(int ms);

// A client's whole request has two waits' time, however it feeds its bytes: a piece may come after a
// pause of up to one wait, but a client that trickles a byte now and then is cut at this deadline
// instead of holding its connection for as long as it likes.
std::chrono::steady_clock::time_point RequestDeadline();

// Connections served at once, for each service apart (the picture service and the settings-file
// service have their own places). A connection beyond the cap takes the place of one by the rule of the
// bounded places (platform/ipc/held_places.h): of the peer address holding the most, the one furthest
// behind (its first message not whole, then not yet logged on with its key), the longest waiting of
// those, addresses with refused keys first; that connection is shut down and its work item ends. So
// peers that trickle bytes hold neither an unbounded number of threads nor a client's place.
inline constexpr size_t kDefaultMaxServedConnections = 256;
size_t MaxServedConnections();
void SetMaxServedConnections(size_t max);
// Connections served now, by all services or by one.
size_t ServedConnections();
size_t ServedConnections(uint8_t service);
// Those of a service that have made at least `step`.
size_t ServedConnections(uint8_t service, platform::HeldStep step);

// One place of a service, held by a connection's work item for its whole life.
class ServedConnectionSlot {
  public:
    // Takes a place of `service` for the connection `socket` of a peer at `address`, ending another
    // connection when all are taken; Held() is false when the rule chose this one.
    ServedConnectionSlot(uint8_t service, std::string address, int socket);
    ~ServedConnectionSlot() { Release(); }
    ServedConnectionSlot(const ServedConnectionSlot&) = delete;
    ServedConnectionSlot& operator=(const ServedConnectionSlot&) = delete;
    bool Held() const { return id_ != 0; }
    // A whole step of the client: its first message, its log-on (an accepted key).
    void Stepped(platform::HeldStep step) const;
    // The client's log-on was refused: its address pays first for a while.
    void Failed() const;
    // Gives the place up, before the socket is closed: once a connection has left its place it is never
    // shut down for another, so its descriptor number may be used again at once.
    void Release();

  private:
    uint8_t service_ = 0;
    std::string address_;
    uint64_t id_ = 0;
};

// Queues work(socket, slot) on the pool with a place of `service` and the socket moved into it;
// refuses the connection (shutdown, close) when the rule chose it or the item cannot start. True when
// queued.
template <typename Work>
bool QueueServedConnection(uint8_t service, platform::UniqueFd socket, Work work);

// Installs the poster through which the hand-over library announces connections to our windows: the
// registered message is posted to the window, whose handler takes the socket and then reports the
// message handled (HandOverMessageHandled).
void InstallHandOverPoster();
void HandOverMessageHandled(uintptr_t wParam);

// The file transmission of the picture and settings-file services. OpenFileToSend checks that `path`
// names a regular file (not a folder) of 1 to 4,999,999 bytes and opens it for reading; SendOpenedFile
// sends `head` (headSize bytes), then the file's bytes, every wait bounded by SocketWaitMs.
enum class FileSendResult { Sent, Missing, CannotOpen, BadSize, HeadFailed, FileFailed };
inline constexpr int64_t kMaxSentFileSize = 4999999;
FileSendResult OpenFileToSend(const std::string& path, platform::UniqueFd& file, uint32_t& size);
FileSendResult SendOpenedFile(int socket, int file, uint32_t size, const void* head, size_t headSize);

}  // namespace lanekeeper::remote

#include "lanekeeper/remote/RemoteSockets.inl"
