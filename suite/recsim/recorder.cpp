// The simulated recorder's serving side: frame blocks, socket clients, timeline and events.
#include "suite/recsim/recorder.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/base/json_text.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "suite/DAZEZ/DAZEZ.h"
#include "suite/Portlatch/Portlatch.h"
#include "suite/ZnCmd/ZnCmd.h"
#include "suite/recsim/link.h"
#include "suite/recsim/records.h"

namespace recsim {

namespace {

// Plays a recorder from a scenario: it writes pictures into shared frame blocks and answers
// clients over a socket. Start builds the blocks, claims the socket, queues the timeline and then
// launches the accept, publish and schedule threads; each accepted client gets a further thread in
// Serve. Timeline entries and injected commands both end in Apply, which changes state and sends
// events through Broadcast to the clients of one role. Separate locks guard the client list, the
// pin and up state, the tasks and each camera, and sends happen after the list and state locks are
// released.
constexpr const char* kManagerMutex = "Global\\ZN_MTX_POLYEYE_MGR_EXE";
constexpr auto kPulseLength = std::chrono::milliseconds(500);

// Adds 4096 bytes to the pixel estimate: 640x480 gives 618496 bytes uncompressed (two bytes a
// pixel) and 925696 as MJPG (three).
size_t FrameCapacity(const CameraSetup& setup, int width, int height) {
    // JPEG pictures of a size stay well below three bytes a pixel.
    return size_t(width) * height * (setup.mjpg ? 3 : 2) + 4096;
}

int32_t StateFromName(const std::string& name) {
    if (name == "inactive") return kCameraInactive;
    if (name == "lost") return kCameraLost;
    if (name == "disconnected") return kCameraDisconnected;
    // Any other name, "ok" or not, counts as a working camera.
    return kCameraOk;
}

}  // namespace

Recorder::~Recorder() { Stop(); }

Recorder::Client::~Client() {
    if (fd >= 0) close(fd);
}

// Needs no lock: Start fills cameras_ before it launches a thread, and the list does not change
// afterwards. An unknown id gives null.
Recorder::Camera* Recorder::FindCamera(int id) {
    for (auto& c : cameras_)
        if (c->setup.id == id) return c.get();
    return nullptr;
}

bool Recorder::Start(const Scenario& scenario, std::string& error) {
    scenario_ = scenario;
    for (size_t i = 0; i < scenario_.cameras.size(); ++i) {
        auto cam = std::make_unique<Camera>();
        cam->setup = scenario_.cameras[i];
        cam->width = cam->setup.width;
        cam->height = cam->setup.height;
        // The "cameras[i]" prefix matters beyond the message: main looks for it to choose exit
        // code 2 over 1.
        if (!cam->source.Load(cam->setup, "cameras[" + std::to_string(i) + "]", error)) return false;
        // Room for the largest size the timeline gives the camera.
        size_t capacity = FrameCapacity(cam->setup, cam->width, cam->height);
        for (const auto& f : cam->source.Frames()) capacity = std::max(capacity, f.size());
        for (const auto& te : scenario_.timeline)
            if (te.event["event"].asString() == "camera_size" && te.event["camera"].asInt() == cam->setup.id)
                capacity = std::max(capacity, FrameCapacity(cam->setup, te.event["width"].asInt(),
                                                            te.event["height"].asInt()));
        cam->block = platform::SharedMemory::CreateOrOpen(FrameBlockName(cam->setup.id),
                                                          FrameBlockSize(uint32_t(capacity)),
                                                          platform::ObjectAccess::AllUsers);
        if (!cam->block) {
            error = "cameras[" + std::to_string(i) + "]: cannot create the frame block";
            return false;
        }
        auto* h = static_cast<FrameBlockHeader*>(cam->block.Data());
        *h = FrameBlockHeader{};
        // Set before the first Publish, which drops a frame larger than this. The capacity is not
        // changed later, so a size that needs more is refused in Apply.
        h->slotCapacity = uint32_t(capacity);
        h->cameraId = cam->setup.id;
        StoreWord(h->up, 1);
        // The first frame goes out before the socket exists, so that a client that connects need
        // not wait for the publish thread.
        Publish(*cam);
        cameras_.push_back(std::move(cam));
    }
    if (scenario_.polyeyeManager)
        managerMutex_ = platform::NamedMutex::CreateOrOpen(kManagerMutex, platform::ObjectAccess::AllUsers);

    // One recorder per runtime folder: a live socket means another one serves.
    Link probe(kRoleControl);
    uint32_t status = kStatusUnknown;
    // A refused greeting makes Open return false as well, but with a status other than
    // kStatusUnknown, and that too proves a live recorder.
    if (probe.Open(&status) || status != kStatusUnknown) {
        error = "another recsim serves " + SocketPath();
        return false;
    }
    const std::string path = SocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by a recorder that died would make bind fail; the probe has just shown
    // that nobody answers on it.
    unlink(path.c_str());
    listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listenFd_, 64) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    const auto start = Clock::now();
    // Times count from one common start: an entry with atMs 1500 is due 1.5 seconds after it. Each
    // task owns a copy of its event, and an error from Apply is dropped here, as no client waits
    // for it.
    for (const auto& te : scenario_.timeline) {
        Json::Value ev = te.event;
        Schedule(start + std::chrono::milliseconds(te.atMs), [this, ev] {
            std::string why;
            Apply(ev, why);
        });
    }
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    publishThread_ = std::thread([this] { PublishLoop(); });
    scheduleThread_ = std::thread([this] { ScheduleLoop(); });
    return true;
}

// Ends the threads that make work before the clients: once the accept thread is joined, no client
// can join the list behind the swap below. main calls this and the destructor calls it again; the
// second call finds joined threads, an empty list and descriptors at -1.
void Recorder::Stop() {
    {
        // Both locks are held while the flag changes, so neither loop can test stop_, miss the
        // notify and then go to sleep.
        std::lock_guard a(taskMutex_);
        std::lock_guard b(publishMutex_);
        stop_ = true;
    }
    taskCv_.notify_all();
    publishCv_.notify_all();
    if (wake_ >= 0) {
        // AcceptLoop does not read this count back, so the eventfd stays readable and the wake-up
        // cannot be lost.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof(one));
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    if (publishThread_.joinable()) publishThread_.join();
    if (scheduleThread_.joinable()) scheduleThread_.join();
    std::list<std::shared_ptr<Client>> clients;
    {
        std::lock_guard lock(clientsMutex_);
        // Taken out of the shared list first: a Serve thread locks clientsMutex_ on its way out,
        // so joining it under that lock would deadlock.
        clients.swap(clients_);
    }
    // Shutdown makes a blocked receive return, which lets each Serve thread finish; the descriptor
    // itself is closed by ~Client.
    for (auto& c : clients) shutdown(c->fd, SHUT_RDWR);
    for (auto& c : clients) {
        if (c->thread.joinable()) c->thread.join();
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(SocketPath().c_str());
        listenFd_ = -1;
    }
    if (wake_ >= 0) {
        close(wake_);
        wake_ = -1;
    }
}

// ---- frames ----

void Recorder::Publish(Camera& cam) {
    // Publish is called from the publish thread and, after a size change, from Apply. The lock
    // keeps the two from writing one slot together and keeps the size in step with the pictures.
    std::lock_guard lock(cam.mutex);
    const auto& frames = cam.source.Frames();
    if (frames.empty()) return;
    const size_t index = cam.next % frames.size();
    const auto& frame = frames[index];
    ++cam.next;
    auto* h = static_cast<FrameBlockHeader*>(cam.block.Data());
    if (frame.size() > h->slotCapacity) return;
    // Writes the slot readers are not sent to: with latest at 1 the next frame goes to slot 0, and
    // the very first one also goes to 0.
    const uint32_t s = LoadWord(h->published) ? (LoadWord(h->latest) ^ 1) : 0;
    // A camera that shows one picture still delivers a new frame (number and time) each period; the
    // pixels are copied only when the slot does not hold that picture already.
    const SlotContent content{cam.generation, index};
    std::atomic_ref<uint32_t> seq(h->seq[s]);
    // Makes the word odd, say 4 to 5, to mark the slot as being written. The fence below keeps the
    // slot's new bytes from becoming visible ahead of that mark.
    seq.store(seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    FrameSlotInfo info;
    info.width = uint32_t(cam.width);
    info.height = uint32_t(cam.height);
    info.codec = cam.source.Mjpg() ? platform::imaging::kBitmapCompressionMjpg : 0;
    info.dataSize = uint32_t(frame.size());
    info.frameNumber = ++cam.frameNumber;
    info.time = platform::NowLocal();
    platform::FileTime stamp = 0;
    // File times count in units of 100 ns, so a lag of 40 ms takes 400000 off the stamp. If the
    // conversion fails, the frame keeps the current time.
    if (cam.setup.stampLagMs > 0 && platform::SystemTimeToFileTime(info.time, stamp))
        platform::FileTimeToSystemTime(stamp - uint64_t(cam.setup.stampLagMs) * 10000u, info.time);
    std::memcpy(&h->slot[s], &info, sizeof(info));
    // The index alone would not do: after a size change picture 0 has the same index but other
    // pixels, and the generation tells them apart.
    if (!(cam.slotContent[s] == content)) {
        std::memcpy(FrameSlotData(h, s), frame.data(), frame.size());
        cam.slotContent[s] = content;
    }
    // Back to even, 5 to 6. Release order makes the finished slot visible to a reader that sees
    // the new word.
    seq.store(seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    // latest is written before published because a reader tests published first and only then
    // follows latest.
    StoreWord(h->latest, s);
    StoreWord(h->published, 1);
}

// Each camera runs at its own rate on this one thread. A pass publishes the cameras that are due
// and then sleeps until the earliest next time, at most one second.
void Recorder::PublishLoop() {
    auto now = Clock::now();
    for (auto& c : cameras_) c->due = now;
    std::unique_lock lock(publishMutex_);
    while (!stop_) {
        now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        for (auto& c : cameras_) {
            if (c->due <= now) {
                // The copy runs without publishMutex_, so Stop does not have to wait for a large
                // frame to set its flag.
                lock.unlock();
                Publish(*c);
                lock.lock();
                const auto period = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(1.0 / c->setup.fps));
                // Counting from the due time, not from now, keeps the rate steady: at 25 fps a
                // frame due at 100 ms but sent at 103 is followed by one at 140, not 143.
                c->due += period;
                // After a long stall the missed frames are skipped instead of sent in a burst: due
                // at 0 and served at 200 would give 40, so it becomes 240.
                if (c->due < now) c->due = now + period;
            }
            next = std::min(next, c->due);
        }
        publishCv_.wait_until(lock, next, [this] { return stop_; });
    }
}

// ---- timeline ----

void Recorder::Schedule(Clock::time_point when, std::function<void()> run) {
    {
        std::lock_guard lock(taskMutex_);
        tasks_.push(Task{when, taskOrder_++, std::move(run)});
    }
    taskCv_.notify_all();
}

// Runs tasks one after another on a single thread, so a slow task delays those behind it. Besides
// the timeline it carries the delayed switch-off of output pulses.
void Recorder::ScheduleLoop() {
    std::unique_lock lock(taskMutex_);
    while (!stop_) {
        if (tasks_.empty()) {
            taskCv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            continue;
        }
        const auto when = tasks_.top().when;
        if (Clock::now() < when) {
            // Also wakes when Schedule adds a task, so the loop looks at the top again in case the
            // new one is due earlier.
            taskCv_.wait_until(lock, when);
            continue;
        }
        // Copied out, because pop destroys the entry.
        auto run = tasks_.top().run;
        tasks_.pop();
        // The task runs unlocked so that Schedule, called from client threads, and Stop are not
        // held up by it.
        lock.unlock();
        run();
        lock.lock();
    }
}

// ---- events ----

void Recorder::Broadcast(uint32_t role, uint32_t kind, const void* data, size_t size) {
    // Each event is an EventHead followed by its data. Link::Run drops an event whose length does
    // not match the bytes that follow the head.
    std::vector<uint8_t> payload(sizeof(EventHead) + size);
    EventHead head{kind, uint32_t(size)};
    std::memcpy(payload.data(), &head, sizeof(head));
    if (size) std::memcpy(payload.data() + sizeof(head), data, size);
    // The targets are gathered under the lock and served after it, so one slow client does not
    // block accepting or finishing others. The shared pointers keep each descriptor open until its
    // send is over.
    std::vector<std::shared_ptr<Client>> targets;
    {
        std::lock_guard lock(clientsMutex_);
        for (auto& c : clients_)
            if (c->role == role && !c->done) targets.push_back(c);
    }
    for (auto& c : targets) {
        // Shared with the reply function in Serve, so events and replies to one client go out one
        // at a time.
        std::lock_guard send(c->send);
        SendMessage(c->fd, kMsgEvent, 0, 0, payload.data(), payload.size());
    }
}

// Builds the trigger as a command header followed by a data block of fixed size; the fields a
// trigger does not use stay as its caller left them, mostly zero.
void Recorder::SendTrigger(int32_t type, const uint8_t* data80) {
    uint8_t event[sizeof(IPC_REQ_HEADER) + dazez::kTriggerDataSize] = {};
    IPC_REQ_HEADER header;
    header.nCommand = type;
    std::memcpy(event, &header, sizeof(header));
    std::memcpy(event + sizeof(header), data80, dazez::kTriggerDataSize);
    const uint16_t size = dazez::kTriggerDataSize;
    // Overwrites the first two bytes of the data block with its size, so callers need not fill
    // them.
    std::memcpy(event + sizeof(header), &size, 2);
    Broadcast(kRoleIpcClient, kEventTrigger, event, sizeof(event));
}

// Sends the input and output masks of all modules, not just the pin that changed. They are copied
// under the lock so that they belong to one moment, and sent after it.
void Recorder::SendPinStatus() {
    uint8_t data[dazez::kTriggerDataSize] = {};
    {
        std::lock_guard lock(stateMutex_);
        std::memcpy(data + dazez::kTriggerInputMasksOffset, inputs_, sizeof(inputs_));
        std::memcpy(data + dazez::kTriggerOutputMasksOffset, outputs_, sizeof(outputs_));
    }
    SendTrigger(kTriggerIoPinStatus, data);
}

void Recorder::SetOutput(int module, int pin, bool on) {
    bool changed;
    {
        std::lock_guard lock(stateMutex_);
        const uint16_t before = outputs_[module];
        // One bit per pin: with 0x0001 set, pin 3 on gives 0x0009 and off again gives 0x0001.
        // Setting a pin to the state it already has sends no event.
        outputs_[module] = on ? uint16_t(before | (1u << pin)) : uint16_t(before & ~(1u << pin));
        changed = before != outputs_[module];
    }
    if (changed) SendPinStatus();
}

void Recorder::SetUp(bool up) {
    {
        std::lock_guard lock(stateMutex_);
        // Changed before the connections are cut, so a client that reconnects at once is met with
        // kStatusDown.
        up_ = up;
    }
    for (auto& c : cameras_) StoreWord(static_cast<FrameBlockHeader*>(c->block.Data())->up, up ? 1 : 0);
    if (!up) {
        std::lock_guard lock(clientsMutex_);
        // Control links stay connected, and Serve still greets new ones while down; otherwise
        // nothing could send "up".
        for (auto& c : clients_)
            if (c->role != kRoleControl) shutdown(c->fd, SHUT_RDWR);
    }
}

bool Recorder::Apply(const Json::Value& ev, std::string& error) {
    // Has to come first: the branches below read fields and index the pin masks without testing
    // them again. A refused event changes nothing and leaves its reason in error.
    if (!CheckEvent(ev, scenario_, "event", error)) return false;
    const std::string name = ev["event"].asString();
    uint8_t data[dazez::kTriggerDataSize] = {};
    if (name == "input") {
        const int m = ev["module"].asInt(), p = ev["pin"].asInt();
        // Noted before the change goes out, with the time of the clock the frames are stamped with, so
        // that a record of what the input set off always comes after it.
        Json::Value rec;
        rec["record"] = "input";
        rec["module"] = m;
        rec["pin"] = p;
        rec["state"] = ev["state"].asInt();
        const platform::SystemTime now = platform::NowUtc();
        int64_t seconds = 0;
        platform::SystemTimeToUnix(now, seconds);
        // Whole seconds and the millisecond part are joined: 1700000000 s and 250 ms give
        // 1700000000250.
        rec["unix_ms"] = Json::Int64(seconds * 1000 + now.wMilliseconds);
        AppendRecord(rec);
        {
            std::lock_guard lock(stateMutex_);
            inputs_[m] =
                ev["state"].asInt() ? uint16_t(inputs_[m] | (1u << p)) : uint16_t(inputs_[m] & ~(1u << p));
        }
        SendPinStatus();
    } else if (name == "image_lost" || name == "modules_lost") {
        const uint32_t mask = ev["mask"].asUInt();
        std::memcpy(data + dazez::kTriggerMaskOffset, &mask, 4);
        if (name == "modules_lost") {
            const platform::SystemTime now = platform::NowLocal();
            std::memcpy(data + dazez::kTriggerIoLostTimeOffset, &now, sizeof(now));
        }
        SendTrigger(name == "image_lost" ? kTriggerImageLost : kTriggerIoLost, data);
    } else if (name == "config") {
        const uint32_t flags = ev["flags"].asUInt();
        std::memcpy(data + dazez::kTriggerConfigFlagsOffset, &flags, 4);
        SendTrigger(kTriggerConfigChanged, data);
    } else if (name == "source_changed") {
        SendTrigger(kTriggerSourceChanged, data);
    } else if (name == "restart") {
        // An event without "kind", or with another value than "dvr", is sent as a server restart.
        const bool dvr = ev.isMember("kind") && ev["kind"].asString() == "dvr";
        Broadcast(kRoleIpcClient, dvr ? kEventDvrRestart : kEventServerRestart, nullptr, 0);
    } else if (name == "camera_state" || name == "camera_size") {
        Camera* cam = FindCamera(ev["camera"].asInt());
        auto* h = static_cast<FrameBlockHeader*>(cam->block.Data());
        if (name == "camera_state") {
            StoreState(h->state, StateFromName(ev["state"].asString()));
        } else {
            const int w = ev["width"].asInt(), hgt = ev["height"].asInt();
            std::lock_guard lock(cam->mutex);
            // The timeline's sizes were allowed for in Start, but an injected event can ask for a
            // larger one.
            if (FrameCapacity(cam->setup, w, hgt) > h->slotCapacity) {
                error = "event.width: a frame of that size does not fit the camera's block";
                return false;
            }
            if (!cam->source.Build(w, hgt, error)) return false;
            // Makes both slots count as outdated, so the next frame in each copies the new pixels.
            ++cam->generation;
            cam->width = w;
            cam->height = hgt;
        }
        // Done after the block above has released the camera's lock, which Publish takes itself,
        // and before the broadcast, so a client told of the new size can already read a frame that
        // has it.
        if (name == "camera_size") Publish(*cam);
        CameraEvent ce{cam->setup.id, LoadState(h->state), cam->width, cam->height};
        Broadcast(kRoleCameras, kEventCamera, &ce, sizeof(ce));
    } else if (name == "card") {
        CardReadData card;
        card.nModuleID = ev["module"].asInt();
        card.nReaderNo = ev["reader"].asInt();
        card.nBitCount = uint8_t(ev.get("bits", 26).asInt());
        card.nDirection = ev.get("direction", 0).asInt();
        card.nReadTime = int32_t(time(nullptr));
        const uint64_t value = std::stoull(ev["value"].asString(), nullptr, 16);
        // Least significant byte first: the hex text "1A2B" puts 0x2B in cardValue[0], 0x1A in
        // cardValue[1] and zero in the rest.
        for (int i = 0; i < 8; ++i) card.cardValue[i] = uint8_t(value >> (8 * i));
        Broadcast(kRoleIoModule, kEventCard, &card, sizeof(card));
    } else if (name == "cgi_trigger") {
        const int32_t lane = ev["lane"].asInt();
        Broadcast(kRoleCgi, kEventCgiTrigger, &lane, sizeof(lane));
    } else if (name == "plate") {
        LPR_EVENT_DATA pe;
        pe.nLaneID = ev["lane"].asInt();
        pe.nEventID = ev["event_id"].asInt();
        std::u16string text;
        platform::Utf8ToUtf16(ev["text"].asString(), text);
        // Cuts the plate to its first 255 UTF-16 units; a shorter text keeps its length.
        text.resize(std::min<size_t>(text.size(), 255));
        std::copy(text.begin(), text.end(), pe.szPlateID);
        pe.stUTCTime = platform::NowUtc();
        platform::UtcToLocal(pe.stUTCTime, pe.stLocalTime);
        Broadcast(kRoleCgi, kEventPlate, &pe, sizeof(pe));
    } else if (name == "down" || name == "up") {
        SetUp(name == "up");
    }
    return true;
}

// ---- socket ----

void Recorder::AcceptLoop() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto client = std::make_shared<Client>();
        client->fd = fd;
        std::lock_guard lock(clientsMutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            // A finished client is cleared away when the next one connects. Serve sets done while
            // holding clientsMutex_, so once it is seen here the thread no longer needs that lock
            // and the join cannot deadlock.
            if ((*it)->done) {
                (*it)->thread.join();
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
        clients_.push_back(client);
        // Started under clientsMutex_: Serve needs that lock to set done, so nobody can see done
        // before the thread member is in place.
        client->thread = std::thread([this, client] { Serve(client); });
    }
}

std::vector<uint8_t> Recorder::CameraList() {
    std::vector<uint8_t> reply(sizeof(IPC_CAM_LIST_HEAD) + cameras_.size() * sizeof(IPC_CAM_RECORD));
    IPC_CAM_LIST_HEAD head;
    head.wSize = uint16_t(reply.size());
    head.wCamCount = uint16_t(cameras_.size());
    std::memcpy(reply.data(), &head, sizeof(head));
    for (size_t i = 0; i < cameras_.size(); ++i) {
        Camera& cam = *cameras_[i];
        IPC_CAM_RECORD rec;
        rec.DVRCamID = uint16_t(cam.setup.id);
        rec.wFlags = cam.setup.flags;
        {
            // Width and height are read together, so a size change in progress cannot give the
            // list the old one and the new one mixed.
            std::lock_guard lock(cam.mutex);
            rec.W = uint16_t(cam.width);
            rec.H = uint16_t(cam.height);
        }
        rec.dwCodec = cam.setup.mjpg ? platform::imaging::kBitmapCompressionMjpg : 0;
        // A camera whose hardware size the scenario leaves out has the size of its frames, as a
        // recorder reports a camera it sees.
        rec.HW_W = cam.setup.hwWidth >= 0 ? uint16_t(cam.setup.hwWidth) : rec.W;
        rec.HW_H = cam.setup.hwHeight >= 0 ? uint16_t(cam.setup.hwHeight) : rec.H;
        std::memcpy(reply.data() + sizeof(head) + i * sizeof(rec), &rec, sizeof(rec));
    }
    return reply;
}

std::vector<uint8_t> Recorder::IoList() {
    std::vector<uint8_t> reply(sizeof(IPC_IO_LIST));
    IPC_IO_LIST list;
    list.wModuleCount = uint16_t(scenario_.ioModules);
    std::memcpy(reply.data(), &list, sizeof(list));
    return reply;
}

uint32_t Recorder::OutputPin(const std::vector<uint8_t>& payload) {
    IPC_OUTPUT_PIN_REQ req;
    if (payload.size() != sizeof(req)) return kStatusRefused;
    std::memcpy(&req, payload.data(), sizeof(req));
    // The wire counts pins from kIpcOutputPinBase; a number below it turns negative here and is
    // refused in the next test.
    const int module = req.wModule, pin = int(req.wPin) - kIpcOutputPinBase, action = req.wAction;
    if (req.wSize != sizeof(req) || module >= kIpcMaxIoModules || pin < 0 || pin >= kIpcPinsPerModule)
        return kStatusRefused;
    Json::Value rec;
    rec["record"] = "output_pin";
    rec["module"] = module;
    rec["pin"] = pin;
    rec["action"] = action;
    AppendRecord(rec);
    // Action 0 is a pulse: on now, and off again by the schedule thread 500 ms later, so the reply
    // does not wait for it. 1 switches on and 3 switches off until told otherwise; another value
    // is recorded but moves no pin.
    if (action == 0) {
        SetOutput(module, pin, true);
        Schedule(Clock::now() + kPulseLength, [this, module, pin] { SetOutput(module, pin, false); });
    } else if (action == 1) {
        SetOutput(module, pin, true);
    } else if (action == 3) {
        SetOutput(module, pin, false);
    }
    return kStatusOk;
}

std::string Recorder::Control(const std::vector<uint8_t>& payload, uint32_t& status) {
    Json::Value msg;
    std::string error;
    const char* text = reinterpret_cast<const char*>(payload.data());
    // Refused until a command has succeeded, so each early return needs only its text, which
    // recsim ctl prints.
    status = kStatusRefused;
    if (!platform::ParseJsonText(std::string_view(text, payload.size()), msg, &error) || !msg.isObject())
        return "not a JSON object: " + error;
    const std::string command = msg["command"].asString();
    if (command == "down" || command == "up") {
        SetUp(command == "up");
    } else if (command == "inject") {
        if (!Apply(msg["event"], error)) return error;
    } else {
        return "command: must be \"inject\", \"down\" or \"up\"";
    }
    status = kStatusOk;
    return "ok";
}

// Handles one client from greeting to goodbye on its own thread, one request at a time in the
// order received. It ends when the receive fails, which is also how SetUp and Stop get rid of a
// client.
void Recorder::Serve(std::shared_ptr<Client> client) {
    MsgHeader header;
    std::vector<uint8_t> payload;
    // Reads header by reference, so each reply carries the id of the request in hand, which
    // Link::Request matches on.
    auto reply = [&](uint32_t status, const void* data, size_t size) {
        std::lock_guard send(client->send);
        return SendMessage(client->fd, kMsgReply, header.id, status, data, size);
    };
    bool greeted = false;
    while (ReceiveMessage(client->fd, header, payload)) {
        if (!greeted) {
            HelloPayload hello;
            // A first message that is not a proper greeting ends the connection without a reply.
            if (header.type != kMsgHello || payload.size() != sizeof(hello)) break;
            std::memcpy(&hello, payload.data(), sizeof(hello));
            bool up;
            {
                std::lock_guard lock(stateMutex_);
                up = up_;
            }
            uint32_t status = kStatusOk;
            if (hello.role < kRoleIpcClient || hello.role > kRoleCameras)
                status = kStatusRefused;
            else if (hello.role == kRoleIpcClient && hello.signature != kDazezClientSignature)
                status = kStatusRefused;
            else if (!up && hello.role != kRoleControl)
                status = kStatusDown;
            {
                // Broadcast and SetUp read the role under this lock from other threads.
                std::lock_guard lock(clientsMutex_);
                if (status == kStatusOk) client->role = hello.role;
            }
            // Sent for a refusal too, before the loop ends, so Link::Open can report why.
            reply(status, nullptr, 0);
            if (status != kStatusOk) break;
            greeted = true;
            continue;
        }
        switch (header.type) {
            case kMsgCameraList: {
                const auto list = CameraList();
                reply(kStatusOk, list.data(), list.size());
                break;
            }
            case kMsgIoList: {
                const auto list = IoList();
                reply(kStatusOk, list.data(), list.size());
                break;
            }
            case kMsgOutputPin:
                reply(OutputPin(payload), nullptr, 0);
                break;
            case kMsgControl: {
                uint32_t status = kStatusRefused;
                const std::string text =
                    client->role == kRoleControl ? Control(payload, status) : "not a control link";
                reply(status, text.data(), text.size());
                break;
            }
            default:
                // An unknown request is still answered; otherwise its sender would wait out the
                // full reply timeout.
                reply(kStatusUnknown, nullptr, 0);
        }
    }
    std::lock_guard lock(clientsMutex_);
    client->done = true;
    // Only shut down, not closed: a Broadcast may still hold this client, and closing now could
    // let the number be reused under its send.
    shutdown(client->fd, SHUT_RDWR);
}

}  // namespace recsim
