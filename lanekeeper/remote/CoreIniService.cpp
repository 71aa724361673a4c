// The settings-file service (hand-over service 130): each connection's 4-byte request is answered with
// the core's settings file, its size first, on a pool work item that holds one of the service's places.
#include "lanekeeper/remote/CoreIniService.h"

#include <exception>

#include "lanekeeper/remote/RemoteSockets.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "suite/ZnServerDll/ZnServerDll.h"

namespace lanekeeper::remote {

void OnCoreIniSocketAccept(uintptr_t wParam) {
    platform::UniqueFd socket(TakeHandedSocket(kCoreIniServiceId, wParam));
    // Ownership of the socket moves into the queued item. The message is reported handled below
    // even when no socket was taken.
    if (socket)
        QueueServedConnection(
            kCoreIniServiceId, std::move(socket),
            [](platform::UniqueFd& fd, ServedConnectionSlot& slot) { CoreIniRequestWorker(fd, &slot); });
    HandOverMessageHandled(wParam);
}

void CoreIniRequestWorker(platform::UniqueFd& socket, ServedConnectionSlot* slot) {
    // The start value differs from kCoreIniRequest, so only received bytes can ask for the file.
    int32_t request = -1;
    if (platform::ReceiveExactBefore(socket.Get(), &request, sizeof request, SocketWaitMs(),
                                     RequestDeadline()) != platform::IoStatus::Ok)
        return;
    if (slot) slot->Stepped(platform::HeldStep::Hello);  // its whole request: the file follows
    if (request != kCoreIniRequest) return;
    // Exceptions end here, so none leaves the pool's work item; the client just sees the
    // connection end.
    try {
        TransmitCoreIni(socket.Get(), platform::ToUtf8(GetExeDirectory() + L"LPR/Lanekeeper.ini"));
    } catch (const std::exception& e) {
        platform::DebugPrintf("[CoreIniRequestWorker] ended by an exception: %s\n", e.what());
    } catch (...) {
        platform::DebugPrintf("[CoreIniRequestWorker] ended by an exception\n");
    }
}

// The array reference fixes the length at 4 bytes; 1 means all of them were sent.
int SendInt32WithTimeout(int socket, const uint8_t (&bytes)[4]) {
    return platform::SendAll(socket, bytes, sizeof bytes, SocketWaitMs()) == platform::IoStatus::Ok ? 1 : 0;
}

int TransmitCoreIni(int socket, const std::string& path) {
    platform::UniqueFd file;
    uint32_t size = 0;
    // The file is opened before anything is sent, so a file that cannot be sent produces no size
    // either.
    if (OpenFileToSend(path, file, size) != FileSendResult::Sent) return 0;
    uint8_t head[4];
    // The size goes out low byte first whatever the machine's byte order: 1000 (0x3E8) becomes E8
    // 03 00 00.
    for (int i = 0; i < 4; ++i) head[i] = static_cast<uint8_t>(size >> (8 * i));
    if (!SendInt32WithTimeout(socket, head)) return 0;
    // A failure at this point returns 0 although the client already has the size.
    return SendOpenedFile(socket, file.Get(), size, nullptr, 0) == FileSendResult::Sent ? 1 : 0;
}

}  // namespace lanekeeper::remote
