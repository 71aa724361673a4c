// Process-wide engines of the worker: lazy creation on open requests, threshold changes for all
// engines, device choice, the detection turn and the in-flight counts.
#include "neuroread/OcrEngineSet.h"

#include <algorithm>

#include "neuroread/OcrClientLog.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"

namespace neuroread {

// Engines are made on open requests and published per device; detection threads then choose a
// device and submit frames, and result threads collect the readings. Each device keeps a queue of
// slot numbers in submission order, and only the slot at its front may collect, which ties every
// result to the slot that sent the frame. A single turn moves among the slots that have frames
// waiting. State changes come first and the slot signals after them, so a woken thread finds the
// new state.
const char* DeviceName(int device) {
    switch (device) {
        case kDeviceHddl:
            return "HDDL";
        case kDeviceGpu:
            return "GPU";
        default:
            return "CPU";
    }
}

namespace {

// Why the engine of an accelerator could not be made. The inference runtime lists GPU and HDDL only
// when LPR_INFERENCE_DEVICES names them, and the HDDL engine runs its plate detector alone there and its
// other networks on the GPU.
std::string MissingEngineReason(int device) {
    const std::vector<std::string> listed = Quillon::ILPREngineWithOpenVINO::GetAvailableDevices();
    const auto isListed = [&](const char* name) {
        return std::find(listed.begin(), listed.end(), name) != listed.end();
    };
    // The device's own absence is checked first, so the GPU explanation appears only when HDDL
    // itself is listed.
    if (!isListed(DeviceName(device)))
        return std::string(DeviceName(device)) +
               " is not listed by the inference runtime (LPR_INFERENCE_DEVICES)";
    if (device == kDeviceHddl && !isListed("GPU"))
        return "HDDL runs its text networks on the GPU, which the inference runtime does not list "
               "(LPR_INFERENCE_DEVICES)";
    return "its networks could not be built on that device, or the model files are missing or damaged";
}

}  // namespace

OcrEngineSet::OcrEngineSet(EngineFactory factory) : factory_(std::move(factory)) {
    for (auto& e : engines_) e.store(nullptr);
    for (auto& c : inFlight_) c.store(0);
    for (auto& c : awaiting_) c.store(0);
    for (auto& w : waiting_) w.store(false);
}

bool OcrEngineSet::CreateEngine(int device, const EngineRequest& request) {
    Engine* engine = nullptr;
    // An empty factory leaves the engine null and takes the same failure path as a factory that
    // returns null.
    if (factory_) {
        engine = factory_(request.country, DeviceName(device), request.lpdThreshold, request.textThreshold,
                          unsigned(kInFlightLimit), kMaxPlatesPerImage, false);
    }
    if (engine) {
        // Settings go in before the release store publishes the pointer, so a thread that acquires
        // it finds the engine configured.
        engine->SetSearchAlgo(request.searchAlgo);
        engine->SetInferWaitTimeout(kInferWaitTimeoutMs);
        engines_[device].store(engine, std::memory_order_release);
    }
    // The processor's engine always exists where models exist: its failure is the operator's business.
    if (!engine && device == kDeviceCpu) {
        platform::ErrorPrintf("Neuroread ILPREngine CrateLPREngine %s fail", DeviceName(device));
        ReportToClientLog(platform::Format(
            "Neuroread: no deep-learning engine for country %d on the %s: its model or dictionary files are "
            "missing, unreadable or damaged; the lanes of that country read nothing",
            request.country, DeviceName(device)));
    } else if (engine) {
        platform::DebugPrintf("Neuroread ILPREngine CrateLPREngine %s OK", DeviceName(device));
    } else {
        platform::DebugPrintf(
            "Neuroread ILPREngine CrateLPREngine %s fail: %s; its frames go to the next engine",
            DeviceName(device), MissingEngineReason(device).c_str());
    }
    return engine != nullptr;
}

// The lock keeps two simultaneous opens from both finding a device empty and making its engine
// twice. An engine already present is kept as it is, whatever this request's country or
// thresholds; a device whose creation failed is tried again at the next suitable open.
void OcrEngineSet::PrepareForOpen(const EngineRequest& request) {
    std::lock_guard<std::mutex> hold(createLock_);
    bool allThere = Get(kDeviceHddl) && Get(kDeviceGpu) && Get(kDeviceCpu);
    if (!allThere && request.engineType >= 1 && KnownEngineCountry(request.country)) {
        if (request.engineType == 2 && !Get(kDeviceHddl) && request.runHddl)
            CreateEngine(kDeviceHddl, request);
        if (!Get(kDeviceGpu)) CreateEngine(kDeviceGpu, request);
        if (!Get(kDeviceCpu)) CreateEngine(kDeviceCpu, request);
        // Tells that creation was tried, not that it succeeded; ChooseDevice and Submit look at
        // the engine pointers themselves.
        ready_.store(true);
    }
    if (request.engineType == 0) ready_.store(false);
    // Slots whose frames found no engine may have one now.
    WakeAllDetect();
}

// Devices without an engine are skipped; one made later takes its thresholds from its own open
// request.
void OcrEngineSet::ApplyThresholds(float lpdThreshold, float textThreshold) {
    for (int device : {kDeviceCpu, kDeviceGpu, kDeviceHddl}) {
        if (Engine* e = Get(device)) {
            e->SetLPDThreshold(lpdThreshold);
            e->SetTextDetectThreshold(textThreshold);
        }
    }
}

// Type 2 takes the first engine present in the order HDDL, GPU, CPU, so with no HDDL engine it
// gets the GPU. Type 1 uses the CPU alone. The result is -1 when nothing fits, and callers must
// not use that as an index.
int OcrEngineSet::ChooseDevice(int engineType) const {
    if (engineType == 2) {
        for (int device : {kDeviceHddl, kDeviceGpu, kDeviceCpu}) {
            if (Get(device)) return device;
        }
        return -1;
    }
    if (engineType == 1 && Get(kDeviceCpu)) return kDeviceCpu;
    return -1;
}

// Searches the slots after this one, wrapping round, for the nearest with a waiting frame. With
// four slots, slot 2 tries 3, 0, 1 and last itself, so it can keep the turn when no other slot
// waits. If nobody waits, the turn simply goes to the following slot.
void OcrEngineSet::PassTurn(int slot) {
    int next = slot >= kSlotCount - 1 ? 0 : slot + 1;
    for (int step = 1; step <= kSlotCount; ++step) {
        const int candidate = (slot + step) % kSlotCount;
        if (waiting_[size_t(candidate)].load()) {
            next = candidate;
            break;
        }
    }
    int expected = slot;
    // The exchange succeeds only while this slot still holds the turn, so a late or repeated call
    // cannot take it from another slot.
    if (turn_.compare_exchange_strong(expected, next)) slotDetect_[size_t(next)].Raise();
}

void OcrEngineSet::AddWaitingFrame(int slot) {
    // The exchange counts a slot once, however often it is added before its frame is taken;
    // TakeWaitingFrame mirrors this, so the total matches the flags set.
    if (!waiting_[size_t(slot)].exchange(true)) ++waitingFrames_;
    slotDetect_[size_t(slot)].Raise();
    // The holder of the turn may be a different slot, and it is woken as well so that it can react
    // to the new frame.
    slotDetect_[size_t(Turn())].Raise();
}

void OcrEngineSet::TakeWaitingFrame(int slot) {
    if (waiting_[size_t(slot)].exchange(false)) --waitingFrames_;
}

void OcrEngineSet::WakeAllDetect() {
    for (auto& signal : slotDetect_) signal.Raise();
}

uint32_t OcrEngineSet::Submit(int device, int slot, const std::vector<unsigned char>& rgb,
                              const std::vector<unsigned>& shape, uint64_t timestamp) {
    Engine* engine = Get(device);
    if (!engine) return kStatusNotReady;
    // Held through the call: the engine queues the frames in the order they are noted here.
    std::lock_guard<std::mutex> submitting(submitLock_[size_t(device)]);
    const uint32_t status = engine->LPDetectAsync(rgb, shape, timestamp, unsigned(slot));
    // A refused frame is not queued; its slot would otherwise block the front waiting for a result
    // that never comes.
    if (status != kStatusSuccess) return status;
    bool head = false;
    {
        // A separate lock, held only for the queue change, lets HeadSlot and Collect work on while
        // another thread is inside the engine call.
        std::lock_guard<std::mutex> hold(queueLock_[size_t(device)]);
        queued_[size_t(device)].push_back(slot);
        // Only a frame entering an empty queue is signalled here. After submissions from slots 3,
        // 5, 3, the first raises slot 3 at once, and the others are raised by Collect as they
        // reach the front.
        head = queued_[size_t(device)].size() == 1;
    }
    if (head) slotResult_[size_t(slot)].Raise();
    return status;
}

// Gives -1 for an empty queue, which matches no slot, so Collect then returns false.
int OcrEngineSet::HeadSlot(int device) const {
    std::lock_guard<std::mutex> hold(queueLock_[size_t(device)]);
    const auto& queue = queued_[size_t(device)];
    return queue.empty() ? -1 : queue.front();
}

// False means it was not this slot's turn or there is no engine, and status and result are left
// alone. True means the engine was asked, and status tells how it went.
bool OcrEngineSet::Collect(int device, int slot, Quillon::LicensePlateRecogResult& result, uint32_t& status) {
    Engine* engine = Get(device);
    // Only the head's slot asks, so no other thread takes the head away during the call.
    if (!engine || HeadSlot(device) != slot) return false;
    status = engine->LPRecogAsync(result, unsigned(slot));
    // Any other status, such as a wait that ran out, leaves the slot at the front so that it can
    // ask again for the same frame.
    if (status != kStatusSuccess && status != kStatusRecogFail && status != kStatusOtherTag) return true;
    int next = -1;
    {
        std::lock_guard<std::mutex> hold(queueLock_[size_t(device)]);
        auto& queue = queued_[size_t(device)];
        if (!queue.empty() && queue.front() == slot) queue.pop_front();
        if (!queue.empty()) next = queue.front();
    }
    // The next front may be the same slot again, when it has several frames queued; it is raised
    // all the same.
    if (next >= 0) slotResult_[size_t(next)].Raise();
    return true;
}

void OcrEngineSet::WakeAllResults() {
    for (auto& signal : slotResult_) signal.Raise();
}

int OcrEngineSet::ReleaseInFlight(int device) {
    int now = inFlight_[device].load();
    // A failed exchange reloads now, so the loop tries again with the current count and stops at
    // zero rather than going below it.
    while (now > 0 && !inFlight_[device].compare_exchange_weak(now, now - 1)) {
    }
    // Only the holder of the turn waits for room in an engine.
    slotDetect_[size_t(Turn())].Raise();
    // After a successful exchange now still holds the old count: 3 in flight returns 2, and an
    // idle engine returns 0.
    return now > 0 ? now - 1 : 0;
}

}  // namespace neuroread
