// Named pipes of the system: a byte stream between two local processes, served by one process under a
// pipe name and written by others one at a time. A pipe is a Unix-domain stream socket in the runtime
// root's "pipe" folder, shared with the installation's group (0660); a lock file beside it makes a
// second writer see the pipe busy instead of queueing behind the first. Root's writers take a lock of
// their own in root's lock folder instead, which no member can hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ipc/socket.h"

namespace platform {

// The short name of a pipe: what follows the last backslash or slash ("\\.\pipe\X" -> "X").
std::string PipeShortName(std::wstring_view pipeName);
// Path of the pipe's socket below the runtime root; empty when the runtime root is refused.
std::string PipePath(std::wstring_view pipeName);

// Listens on the pipe (a stale socket left by an ended server is replaced). Invalid on failure.
UniqueFd PipeListen(std::wstring_view pipeName);

// Outcome of opening a pipe as its writer.
enum class PipeOpenStatus { Ok, Busy, Missing, Refused, Error };

// One writer's hold on a pipe: the connection and the pipe's writer lock, both released when dropped.
class PipeClient {
  public:
    PipeClient() = default;
    PipeClient(PipeClient&&) noexcept = default;
    PipeClient& operator=(PipeClient&&) noexcept = default;

    // Opens the pipe. When another writer holds it and waitMs is at least 1, waits for it up to waitMs
    // `rounds` times over in all; waitMs 0 never blocks. Writers take turns: a writer that waits goes
    // before any that comes later, even one that has just let the pipe go. The server must run as this
    // account, as root or as a member of the installation's group, else Refused.
    static PipeClient Open(std::wstring_view pipeName, uint32_t waitMs, PipeOpenStatus& status,
                           int rounds = 5);

    int Fd() const { return conn_.Get(); }
    bool IsOpen() const { return conn_.IsValid(); }

  private:
    UniqueFd lock_;
    UniqueFd conn_;
};

// True when the peer of a connected pipe may talk to this process: same account, root, or a member
// of the installation's group.
bool PipePeerAllowed(int fd);

}  // namespace platform
