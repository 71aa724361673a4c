// Template part of RemoteSockets.h.
#pragma once

#include <memory>
#include <utility>

#include "platform/base/workitem.h"

namespace lanekeeper::remote {

template <typename Work>
bool QueueServedConnection(uint8_t service, platform::UniqueFd socket, Work work) {
    ServedConnectionSlot slot(service, platform::RemoteAddress(socket.Get()));
    if (!slot.Held()) {
        platform::ShutdownAndClose(socket);
        return false;
    }
    // Shared so that a pool refusal leaves the socket here to be closed.
    auto state = std::make_shared<std::pair<ServedConnectionSlot, platform::UniqueFd>>(std::move(slot),
                                                                                       std::move(socket));
    bool queued = platform::QueueLongWorkItem([state, work = std::move(work)]() mutable {
        work(state->second);
        platform::ShutdownAndClose(state->second);
    });
    if (!queued) platform::ShutdownAndClose(state->second);
    return queued;
}

}  // namespace lanekeeper::remote
