// Long-running work items of the process's pool: each item starts at once on a pool thread (an idle
// one, else a new one; a thread idle for a while ends) and owns everything it uses (the function
// object and what it captured), so nothing that the rest of the program frees at exit is touched by an
// item still running. Services that serve one connection per item (the picture and settings-file
// services, the snapshot server) and long loops (the discovery responder) queue their work here.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Starts `work` on a pool thread. False when no thread could be started; `work` is then
// destroyed on the calling thread without having run. An exception leaving `work` ends only that item.
bool QueueLongWorkItem(std::function<void()> work);

// Items started and not yet ended, over the whole process.
size_t RunningWorkItems();

}  // namespace platform
