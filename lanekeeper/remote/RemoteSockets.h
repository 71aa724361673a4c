// What the socket services of the remote side share: the wait limit of every receive and send on a
// served connection, the cap on connections served at once, the hand-over of accepted sockets to
// windows, and the file transmission (reply head, then the file, then the end of the connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ipc/socket.h"

namespace lanekeeper::remote {

// Service ids of the socket hand-over service.
inline constexpr uint8_t kPictureServiceId = 127;
inline constexpr uint8_t kCoreIniServiceId = 130;

// Every wait for data or for room to send on a served connection: 10 s (tests shorten it).
int SocketWaitMs();
void SetSocketWaitMsForTesting(int ms);

// Connections served at once by the picture and settings-file services together. A connection
// beyond the cap is refused (shut down and closed) as when accepting is off, so peers that trickle
// bytes cannot hold an unbounded number of threads.
inline constexpr size_t kDefaultMaxServedConnections = 256;
size_t MaxServedConnections();
void SetMaxServedConnections(size_t max);
size_t ServedConnections();

// One slot of the cap, held by a connection's work item for its whole life.
class ServedConnectionSlot {
  public:
    // Takes a slot; Held() is false when the cap was reached.
    ServedConnectionSlot();
    ~ServedConnectionSlot();
    ServedConnectionSlot(ServedConnectionSlot&& other) noexcept : held_(other.held_) { other.held_ = false; }
    ServedConnectionSlot(const ServedConnectionSlot&) = delete;
    ServedConnectionSlot& operator=(const ServedConnectionSlot&) = delete;
    ServedConnectionSlot& operator=(ServedConnectionSlot&&) = delete;
    bool Held() const { return held_; }

  private:
    bool held_ = false;
};

// Queues work on the pool with the slot and socket moved into it; refuses the connection (shutdown,
// close) when the slot is not held or the item cannot start. True when queued.
template <typename Work>
bool QueueServedConnection(platform::UniqueFd socket, Work work);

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
