// The multi-camera library over the simulated recorder: frames come from the per-camera shared blocks,
// camera state changes from the recorder's socket (role "cameras"), both as the recorder's protocol
// header describes them.
#include "suite/ZnPolyeye/ZnPolyeye.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/ipc/socket.h"
#include "platform/kobj/kobj.h"
#include "suite/recsim/recsim_protocol.h"

namespace {

// Run waits this long between connection attempts, but on wake_, so the destructor can cut the
// pause short.
constexpr int kReconnectPauseMs = 200;

// Each HeldFrame sits on the heap behind a unique_ptr, so the pixel and time pointers given to the
// caller keep their addresses while held_ changes.
struct HeldFrame {
    std::vector<uint8_t> pixels;
    platform::SystemTime time;
};

struct Camera {
    platform::SharedMemory block;
};

// Two independent paths meet here. Execute runs on the caller's thread and works on cameras_ and
// held_ under mutex_; Run has its own thread, turns recorder events into notices and never takes
// mutex_, so a callback may call Execute. The destructor joins that thread, so a session must not
// be ended from inside its own callback.
class Session {
  public:
    // The thread starts in the body because members declared after thread_ are not constructed
    // until the initialisers are done.
    explicit Session(ZN_CMD_CALLBACK* callback) : callback_(callback), wake_(eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Session() {
        // Set before the write, so that Run, woken from its reconnect pause, finds the flag when
        // it tests the loop condition.
        stop_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof(one));
        // Joining comes before close, since Run may still be polling wake_. A Connect in progress
        // does not watch wake_, so this can last until its wait for the reply ends.
        thread_.join();
        close(wake_);
    }

    // The number alone selects the cast, so a command's object must really be of the class that
    // belongs to its wCmd.
    int Execute(ZNPEYE_CMD* cmd) {
        switch (cmd->wCmd) {
            case kZnPeyeReqCam:
                return RequestCamera(*static_cast<ZNPEYE_REQ_CAM*>(cmd));
            case kZnPeyeLockVideoData:
                return Lock(*static_cast<ZNPEYE_LOCK_VIDEO_DATA*>(cmd));
            case kZnPeyeUnlockVideoData:
                return Unlock(*static_cast<ZNPEYE_UNLOCK_VIDEO_DATA*>(cmd));
            default:
                return 0;
        }
    }

  private:
    int RequestCamera(const ZNPEYE_REQ_CAM& req) {
        if (req.nCamera < 0 || (req.nRawSize != kZnPeyeRawSizeA && req.nRawSize != kZnPeyeRawSizeB)) return 0;
        std::lock_guard lock(mutex_);
        // The entry is created even if opening fails; Lock then finds an invalid block and returns
        // 0. Replacing a block leaves held frames intact, as they are copies.
        Camera& cam = cameras_[req.nCamera];
        // A block opened earlier may belong to a recorder that has since gone: open it afresh.
        cam.block = platform::SharedMemory::Open(recsim::FrameBlockName(req.nCamera + 1));
        return cam.block.IsValid() ? 1 : 0;
    }

    // Copies the newest published frame, keeping it only when its slot was not rewritten meanwhile.
    int Lock(ZNPEYE_LOCK_VIDEO_DATA& cmd) {
        // Held through the whole copy, so RequestCamera cannot replace the mapping being read.
        std::lock_guard lock(mutex_);
        auto it = cameras_.find(cmd.nCamera);
        if (it == cameras_.end() || !it->second.block.IsValid()) return 0;
        platform::SharedMemory& block = it->second.block;
        if (block.Size() < sizeof(recsim::FrameBlockHeader)) return 0;
        auto* h = static_cast<recsim::FrameBlockHeader*>(block.Data());
        if (h->magic != recsim::kFrameBlockMagic || recsim::LoadWord(h->up) == 0 ||
            recsim::LoadWord(h->published) == 0 || recsim::LoadState(h->state) != recsim::kCameraOk)
            return 0;
        // Bounded, so a writer that keeps overtaking the copy makes the lock fail instead of
        // spinning.
        for (int attempt = 0; attempt < 8; ++attempt) {
            // The low bit picks one of two slots: a latest of 7 reads slot 1.
            const uint32_t slot = recsim::LoadWord(h->latest) & 1;
            const uint32_t before = recsim::LoadWord(h->seq[slot]);
            // An odd count means the slot is being written. A count of 6 goes on to the copy,
            // which is kept only if the count is still 6 afterwards.
            if (before & 1) continue;
            recsim::FrameSlotInfo info;
            std::memcpy(&info, &h->slot[slot], sizeof(info));
            // Pixels take two bytes each, so 640 by 480 needs 614400 bytes within the slot's
            // capacity.
            if (info.codec != 0 || info.width == 0 || info.height == 0 ||
                size_t(info.width) * info.height * 2 > h->slotCapacity ||
                info.dataSize < info.width * info.height * 2)
                return 0;
            auto held = std::make_unique<HeldFrame>();
            held->pixels.resize(size_t(info.width) * info.height * 2);
            if (block.Size() < recsim::FrameBlockSize(h->slotCapacity)) return 0;
            std::memcpy(held->pixels.data(), recsim::FrameSlotData(h, slot), held->pixels.size());
            // Keeps the pixel reads from moving past the second load of the count, which would let
            // a torn frame pass.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (recsim::LoadWord(h->seq[slot]) != before) continue;
            held->time = info.time;
            // Tokens start at 1, so the default qwToken of 0 matches no held frame.
            const uint64_t token = ++nextToken_;
            cmd.qwToken = token;
            cmd.nWidth = int32_t(info.width);
            cmd.nHeight = int32_t(info.height);
            cmd.pPixels = held->pixels.data();
            cmd.pTime = &held->time;
            cmd.nSeq = int32_t(info.frameNumber);
            held_[token] = std::move(held);
            return 1;
        }
        return 0;
    }

    int Unlock(const ZNPEYE_UNLOCK_VIDEO_DATA& cmd) {
        std::lock_guard lock(mutex_);
        // Only the token counts, not nCamera. Erasing frees the pixels and time; a second unlock
        // of the same token returns 0.
        return held_.erase(cmd.Token()) ? 1 : 0;
    }

    // Camera events from the recorder reach the callback as status notices.
    void Run() {
        platform::UniqueFd fd;
        while (!stop_) {
            if (!fd.IsValid()) {
                fd = Connect();
                if (!fd.IsValid()) {
                    pollfd p{wake_, POLLIN, 0};
                    poll(&p, 1, kReconnectPauseMs);
                    continue;
                }
            }
            pollfd p[2] = {{fd.Get(), POLLIN, 0}, {wake_, POLLIN, 0}};
            // A poll interrupted by a signal is simply repeated.
            if (poll(p, 2, -1) < 0) continue;
            if (p[1].revents) break;
            // The socket keeps message boundaries, so one recv yields one whole message and
            // nothing needs reassembling.
            std::vector<uint8_t> packet(recsim::kMaxMessage);
            const ssize_t n = recv(fd.Get(), packet.data(), packet.size(), 0);
            // End of stream or an error drops the socket; the next turn reconnects.
            if (n <= 0) {
                fd.Reset();
                continue;
            }
            recsim::MsgHeader head;
            if (size_t(n) < sizeof(head)) continue;
            std::memcpy(&head, packet.data(), sizeof(head));
            if (head.type != recsim::kMsgEvent || size_t(n) < sizeof(head) + head.length) continue;
            recsim::EventHead ev;
            recsim::CameraEvent ce;
            if (head.length < sizeof(ev) + sizeof(ce)) continue;
            std::memcpy(&ev, packet.data() + sizeof(head), sizeof(ev));
            if (ev.kind != recsim::kEventCamera) continue;
            std::memcpy(&ce, packet.data() + sizeof(head) + sizeof(ev), sizeof(ce));
            // Lives on the stack, so the receiver may use the notice only during the call.
            ZNPEYE_CAM_STATUS_CMD status;
            // Recorder ids count from 1: id 1 becomes camera 0, the reverse of the +1 in
            // RequestCamera.
            status.nCamera = ce.cameraId - 1;
            status.nStatus = ce.state;
            // The receiver reads a notice by its head and the offsets of ZnPolyeye.h.
            callback_->OnZnCmdCallback(reinterpret_cast<ZN_CMD*>(&status));
        }
    }

    // Returns a socket only after the recorder accepts the hello; on failure the UniqueFd closes
    // it and Run tries again after the pause.
    platform::UniqueFd Connect() {
        platform::UniqueFd fd = platform::LocalConnect(platform::RuntimePath(recsim::kSocketPath),
                                                       platform::LocalKind::SeqPacket);
        if (!fd.IsValid()) return fd;
        // Head and payload share one buffer because each send makes a separate message.
        uint8_t hello[sizeof(recsim::MsgHeader) + sizeof(recsim::HelloPayload)];
        recsim::MsgHeader head{recsim::kMsgHello, 0, 0, sizeof(recsim::HelloPayload)};
        recsim::HelloPayload payload{recsim::kRoleCameras, 0};
        std::memcpy(hello, &head, sizeof(head));
        std::memcpy(hello + sizeof(head), &payload, sizeof(payload));
        if (send(fd.Get(), hello, sizeof(hello), MSG_NOSIGNAL) != ssize_t(sizeof(hello))) return {};
        recsim::MsgHeader reply;
        if (!platform::WaitReadable(fd.Get(), 5000) ||
            recv(fd.Get(), &reply, sizeof(reply), 0) < ssize_t(sizeof(reply)) ||
            reply.type != recsim::kMsgReply || reply.status != recsim::kStatusOk)
            return {};
        return fd;
    }

    ZN_CMD_CALLBACK* callback_;
    // Never read, so once written it stays readable and no later poll can miss it.
    int wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards cameras_, held_ and nextToken_.
    std::mutex mutex_;
    std::map<int, Camera> cameras_;
    // Frames still locked when the session ends are freed with it, and their pointers die too.
    std::map<uint64_t, std::unique_ptr<HeldFrame>> held_;
    uint64_t nextToken_ = 0;
};

}  // namespace

ZNPOLYEYE_API void* ZNPOLYEYE_Init(ZN_CMD_CALLBACK* callback) {
    if (!callback) return nullptr;
    return new Session(callback);
}

ZNPOLYEYE_API int ZNPOLYEYE_Execute(void* session, ZNPEYE_CMD* command) {
    // The family is checked before Execute casts by number.
    if (!session || !command || command->wFamily != kZnPeyeFamily) return 0;
    return static_cast<Session*>(session)->Execute(command);
}

// Blocks until the thread has ended; a null session does nothing.
ZNPOLYEYE_API void ZNPOLYEYE_Uninit(void* session) { delete static_cast<Session*>(session); }
