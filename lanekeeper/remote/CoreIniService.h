// The settings-file service: a connection of hand-over service 130 asks with the 4-byte code 1 for the
// core settings file "LPR/Lanekeeper.ini" below the executable folder and gets its size (4 bytes) and
// its bytes; any other code, a missing or empty file, or a client that stops reading ends the
// connection without (the rest of) a reply.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ipc/socket.h"

namespace lanekeeper::remote {

inline constexpr int32_t kCoreIniRequest = 1;

// From the accept message of service 130 at the main window: takes that message's socket and queues
// CoreIniRequestWorker for it. Without a socket nothing happens. Reports the message handled.
void OnCoreIniSocketAccept(uintptr_t wParam);

// Serves one connection (on a pool thread); the caller closes the socket afterwards. `slot` (when
// given) hears the client's whole request.
class ServedConnectionSlot;
void CoreIniRequestWorker(platform::UniqueFd& socket, ServedConnectionSlot* slot = nullptr);
int TransmitCoreIni(int socket, const std::string& path);
int SendInt32WithTimeout(int socket, const uint8_t (&bytes)[4]);

}  // namespace lanekeeper::remote
