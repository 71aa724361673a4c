// The recorder's IPC client library over the simulated recorder: lists and output pins go over the
// recorder's socket, frames are copied straight out of the camera's shared block, and trigger notices
// wait in a queue until the caller arms the next one.
#include "suite/DAZEZ/DAZEZ.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "suite/hold_while_asked.h"
#include "suite/recsim/frame_reader.h"
#include "suite/recsim/link.h"

namespace dazez {
namespace {

// Notices kept while nothing is armed; beyond this the oldest are dropped.
constexpr size_t kMaxQueuedTriggers = 4096;

// Each thread's replies stay valid until its next request.
thread_local std::vector<uint8_t> tlsReply;
// One per thread, not per client: a thread that uses two clients shares this header and tlsReply
// between them, so a request on one replaces the reply got from the other.
thread_local IPC_REQ_HEADER tlsReplyHeader;

// A recorder that stops answering, for the caller's tests of a stop that must not wait for it:
// LPR_DAZEZ_HOLD names a folder; while the file "frame" (frame requests) or "pin" (output pins) is in
// it, each such request is held in the library and never answered (see suite/hold_while_asked.h).
// Touches nothing of the client, which may be released meanwhile.
void HoldWhileAsked(const char* kind) { suite_hold::HoldWhileAsked("LPR_DAZEZ_HOLD", kind); }

// Callers' threads, the link's handlers and the notifier thread meet here. mutex_ guards the
// callback, the stop flag, the arm count, the queues and the reader map, and is released before
// any callback or frame copy.
class Client final : public IJVIPCClient {
  public:
    Client() : link_(recsim::kRoleIpcClient, kDazezClientSignature) {}
    ~Client() { Uninitialize(); }

    bool Connect() {
        if (!link_.Open()) return false;
        // Both handlers are in place before Start, so the link has them from its first event on.
        link_.SetEventHandler(
            [this](uint32_t kind, const uint8_t* data, size_t size) { OnEvent(kind, data, size); });
        link_.SetReconnectHandler([this] {
            {
                std::lock_guard lock(mutex_);
                // Readers opened before the reconnect are dropped, so the next frame request opens
                // the camera's block anew. A Frame call still copying keeps its reader alive
                // through its own shared_ptr.
                readers_.clear();
                restarts_.push_back(recsim::kEventServerRestart);
            }
            cv_.notify_all();
        });
        link_.Start(true);
        return true;
    }

    bool Initialize() override { return link_.Connected(); }

    // A second registration only swaps the pointer, since the notifier thread is started once.
    // After Uninitialize it fails for good, because stop_ is never reset.
    bool RegCallBack(CIJVIPCCallBack* callback) override {
        if (!callback) return false;
        std::lock_guard lock(mutex_);
        if (stop_) return false;
        callback_ = callback;
        if (!notifier_.joinable()) notifier_ = std::thread([this] { Notify(); });
        return true;
    }

    bool SyncRequest(void** header, void** data, void** replyHeader, void** replyData) override {
        if (!header || !*header) return false;
        IPC_REQ_HEADER req;
        // Copied out rather than cast, so the caller's header needs no particular alignment.
        std::memcpy(&req, *header, sizeof(req));
        bool ok = false;
        if (req.nKind == kIpcRequestCommand) {
            if (req.nCommand == kIpcCmdCameraList)
                ok = ListRequest(recsim::kMsgCameraList);
            else if (req.nCommand == kIpcCmdIoModuleList)
                ok = ListRequest(recsim::kMsgIoList);
            else if (req.nCommand == kIpcCmdOutputPin) {
                HoldWhileAsked("pin");
                // Returns at once without touching the reply pointers: a pin request reports only
                // success or failure.
                return OutputPin(data);
            }
        } else if (req.nKind == kIpcRequestFrame) {
            HoldWhileAsked("frame");
            ok = Frame(req.nCommand);
        }
        if (!ok) return false;
        // The reply header is the request's own header echoed back.
        tlsReplyHeader = req;
        if (replyHeader) *replyHeader = &tlsReplyHeader;
        if (replyData) *replyData = tlsReply.data();
        return true;
    }

    bool RequestTrigger(void* block) override {
        if (!block) return false;
        uint16_t size;
        std::memcpy(&size, block, sizeof(size));
        // The block must begin with its own size, 80, as a uint16; nothing else in it is read.
        if (size != sizeof(IPC_TRIGGER_REQ) || !link_.Connected()) return false;
        {
            std::lock_guard lock(mutex_);
            if (stop_ || !callback_) return false;
            // Arms add up. With two arms and three queued notices, two are delivered and the third
            // waits for another call.
            ++arms_;
        }
        cv_.notify_all();
        return true;
    }

    void Uninitialize() override {
        std::thread notifier;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            callback_ = nullptr;
            // Called from within a callback, this runs on the notifier thread, which cannot join
            // itself; the thread then ends when it next sees stop_. Moving the thread out under
            // the lock lets only one caller join it.
            if (notifier_.joinable() && notifier_.get_id() != std::this_thread::get_id())
                notifier = std::move(notifier_);
        }
        cv_.notify_all();
        // Joined without the lock, because Notify has to retake mutex_ to see stop_. The callback
        // object must live until this returns, as a call may still be running.
        if (notifier.joinable()) notifier.join();
        link_.Stop();
    }

  private:
    bool ListRequest(uint32_t type) {
        // The bytes form an IPC_LIST_REQ: uint16 size 8 in little-endian order, then zeros. The
        // caller's own request data is not used.
        const uint8_t request[8] = {8, 0};
        uint32_t status = 0;
        if (!link_.Request(type, request, sizeof(request), tlsReply, status)) return false;
        return status == recsim::kStatusOk && tlsReply.size() >= 8;
    }

    bool OutputPin(void** data) {
        if (!data || !*data) return false;
        std::vector<uint8_t> payload(sizeof(IPC_OUTPUT_PIN_REQ));
        std::memcpy(payload.data(), *data, payload.size());
        // The answer goes into a local buffer, so the thread's earlier list or frame reply in
        // tlsReply is left as it was.
        std::vector<uint8_t> reply;
        uint32_t status = 0;
        return link_.Request(recsim::kMsgOutputPin, payload.data(), payload.size(), reply, status) &&
               status == recsim::kStatusOk;
    }

    // The camera's block, opened at its first request.
    std::shared_ptr<recsim::FrameReader> Reader(int cameraId) {
        std::lock_guard lock(mutex_);
        auto& reader = readers_[cameraId];
        if (!reader) reader = std::make_shared<recsim::FrameReader>();
        // A reader that fails to open stays in the map closed, and the next request for that
        // camera tries again.
        if (!reader->IsOpen() && !reader->Open(cameraId)) return nullptr;
        return reader;
    }

    bool Frame(int cameraId) {
        // Frames do not travel over the socket, so a lost connection has to be checked for here.
        if (cameraId < 1 || !link_.Connected()) return false;
        const std::shared_ptr<recsim::FrameReader> reader = Reader(cameraId);
        if (!reader) return false;
        recsim::FrameReader::Frame frame;
        if (!reader->ReadLatest(frame, tlsReply, sizeof(IPC_RPY_CAM_EXT)) || !frame.up || !frame.hasFrame)
            return false;
        IPC_RPY_CAM_EXT head;
        head.stTime = frame.info.time;
        // The status takes the place of the year. A status of -1 is stored as 65535, and Status()
        // casts it back to -1; the rest of the time stamp is kept.
        head.stTime.wYear = static_cast<uint16_t>(recsim::ReplyStatusFor(frame.state, frame.info.time.wYear));
        head.bmiHeader.width = int32_t(frame.info.width);
        head.bmiHeader.height = int32_t(frame.info.height);
        if (frame.state == recsim::kCameraOk) {
            head.bmiHeader.compression = frame.info.codec;
            head.bmiHeader.bitCount = frame.info.codec == platform::imaging::kBitmapCompressionNone ? 16 : 24;
            head.bmiHeader.sizeImage = frame.info.dataSize;
        } else {
            tlsReply.resize(sizeof(IPC_RPY_CAM_EXT));  // no picture behind a status
        }
        // The head goes in last, over the first 92 bytes of tlsReply; picture data, if any,
        // follows at offset 92.
        std::memcpy(tlsReply.data(), &head, sizeof(head));
        return true;
    }

    void OnEvent(uint32_t kind, const uint8_t* data, size_t size) {
        {
            std::lock_guard lock(mutex_);
            // A notice must be exactly 92 bytes, a 12-byte header and 80 bytes of data, since
            // Notify later splits it there unchecked. Anything else is ignored.
            if (kind == recsim::kEventTrigger && size == sizeof(IPC_REQ_HEADER) + kTriggerDataSize) {
                if (triggers_.size() >= kMaxQueuedTriggers) triggers_.pop_front();
                triggers_.emplace_back(data, data + size);
            } else if (kind == recsim::kEventServerRestart || kind == recsim::kEventDvrRestart) {
                restarts_.push_back(kind);
            } else {
                return;
            }
        }
        cv_.notify_all();
    }

    // The library's notification thread: restarts at once, trigger notices one per arm.
    void Notify() {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock,
                     [this] { return stop_ || !restarts_.empty() || (arms_ > 0 && !triggers_.empty()); });
            if (stop_ || !callback_) return;
            // Copied while locked, because Uninitialize may clear callback_ once the lock is
            // released. Running callbacks unlocked also lets them call RequestTrigger to arm the
            // next notice.
            auto* callback = callback_;
            if (!restarts_.empty()) {
                const uint32_t kind = restarts_.front();
                restarts_.pop_front();
                lock.unlock();
                if (kind == recsim::kEventServerRestart) {
                    // The cast is unchecked, so a registered object must derive from
                    // CIJVIPCClientCallBack, although RegCallBack accepts the plain base. Only the
                    // recorder-restart notice tests for the extended interface, and it is dropped
                    // when that is absent.
                    static_cast<CIJVIPCClientCallBack*>(callback)->OnServerRestart();
                } else if (auto* ext = dynamic_cast<CIJVIPCClientCallBackExt*>(callback)) {
                    ext->OnDVRRestart();
                }
                lock.lock();
                continue;
            }
            std::vector<uint8_t> notice = std::move(triggers_.front());
            triggers_.pop_front();
            // One arm is used up per notice, before the callback runs, so an arm made inside the
            // callback counts for the next one.
            --arms_;
            lock.unlock();
            IPC_REQ_HEADER header;
            std::memcpy(&header, notice.data(), sizeof(header));
            callback->OnRpyTrigger(&header, notice.data() + sizeof(header));
            lock.lock();
        }
    }

    recsim::Link link_;
    std::mutex mutex_;
    std::condition_variable cv_;
    CIJVIPCCallBack* callback_ = nullptr;
    bool stop_ = false;
    uint64_t arms_ = 0;
    std::deque<std::vector<uint8_t>> triggers_;
    std::deque<uint32_t> restarts_;
    std::map<int, std::shared_ptr<recsim::FrameReader>> readers_;
    std::thread notifier_;
};

}  // namespace
}  // namespace dazez

// The block must have 116 readable bytes, of which only the signature is checked. If Connect
// fails, the unique_ptr destroys the client.
DAZEZ_API IJVIPCClient* CreateIJVIPCClientEx(const void* createBlock) {
    if (!createBlock) return nullptr;
    IPC_CLIENT_CREATE block;
    std::memcpy(&block, createBlock, sizeof(block));
    if (block.dwSignature != kDazezClientSignature) return nullptr;
    auto client = std::make_unique<dazez::Client>();
    if (!client->Connect()) return nullptr;
    return client.release();
}

// The interface's destructor is protected and not virtual, so the delete must go through Client.
// Null does nothing.
DAZEZ_API void ReleaseIJVIPC(IJVIPCClient* client) { delete static_cast<dazez::Client*>(client); }
