// Template part of RemoteSockets.h.
#pragma once

#include <memory>
#include <utility>

#include "platform/base/workitem.h"

namespace lanekeeper::remote {

template <typename Work>
bool QueueServedConnection(uint8_t service, platform::UniqueFd socket, Work work) {
    auto slot =
        std::make_shared<ServedConnectionSlot>(service, platform::RemoteAddress(socket.Get()), socket.Get());
    if (!slot->Held()) {
        platform::ShutdownAndClose(socket);
        return false;
    }
    // Shared so that a pool refusal leaves the socket here to be closed.
    auto fd = std::make_shared<platform::UniqueFd>(std::move(socket));
    bool queued = platform::QueueLongWorkItem([slot, fd, work = std::move(work)]() mutable {
        work(*fd, *slot);
        slot->Release();
        platform::ShutdownAndClose(*fd);
    });
    if (!queued) {
        slot->Release();
        platform::ShutdownAndClose(*fd);
    }
    return queued;
}

}  // namespace lanekeeper::remote
