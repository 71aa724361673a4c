// The worker's process-wide engines: one plate engine per device (HDDL, GPU, CPU) shared by all 16
// slots, with the detection turn that lets one slot at a time hand a frame to an engine and the
// per-device counts of frames that are inside an engine. Engines come from a replaceable factory, so
// the program uses the deep-learning library while tests put a fake engine behind the same interface.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "neuroread/QuillonApi.h"
#include "readmill/contracts/OcrShareBlock.h"

namespace neuroread {

using Engine = Quillon::ILPREngineWithOpenVINO;

// Devices in the order the accelerated engine type tries them.
enum Device : int { kDeviceHddl = 0, kDeviceGpu = 1, kDeviceCpu = 2, kDeviceCount = 3 };
const char* DeviceName(int device);  // "HDDL", "GPU", "CPU"

// Makes (or finds) the engine of a device: (country, device name, plate-detection threshold,
// text-detection threshold, image-pool size, most plates per image, rebuild) -> engine or null.
using EngineFactory =
    std::function<Engine*(int country, const std::string& device, float lpdThreshold, float textThreshold,
                          unsigned poolSize, unsigned maxPlates, bool rebuild)>;

// The engine countries the deep-learning engine library has a recognition strategy for: an engine
// made for any other number would refuse every frame.
inline constexpr int kLastEngineCountry = Quillon::ILPREngineWithOpenVINO::Indonesia;
inline constexpr bool KnownEngineCountry(int country) {
    return country >= 0 && country <= kLastEngineCountry;
}

inline constexpr int kInFlightLimit = 8;  // frames one device may hold at a time; also its pool size
inline constexpr unsigned kMaxPlatesPerImage = 10;
inline constexpr int kInferWaitTimeoutMs = 3000;

// What an open request asks of the engines.
struct EngineRequest {
    int engineType = 1;
    int country = 0;
    float lpdThreshold = 0.1f;
    float textThreshold = 0.5f;
    bool searchAlgo = false;
    bool runHddl = false;
};

// Wakes the slots' threads that wait for a change (a frame arriving, the turn moving, room in an
// engine, a result to collect) instead of letting them poll: each change raises a generation; a thread
// notes the generation before it looks and waits until it differs.
class ChangeSignal {
  public:
    uint64_t Seen() const {
        std::lock_guard<std::mutex> hold(lock_);
        return generation_;
    }
    void Raise() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++generation_;
        }
        changed_.notify_all();
    }
    // Returns at the first change after `seen`, or after `limit` at the latest.
    void WaitPast(uint64_t seen, std::chrono::milliseconds limit) const {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, limit, [&] { return generation_ != seen; });
    }
    // Returns at the first change after `seen`.
    void WaitPast(uint64_t seen) const {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return generation_ != seen; });
    }

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    uint64_t generation_ = 0;
};

class OcrEngineSet {
  public:
    explicit OcrEngineSet(EngineFactory factory);
    OcrEngineSet(const OcrEngineSet&) = delete;
    OcrEngineSet& operator=(const OcrEngineSet&) = delete;

    Engine* Get(int device) const { return engines_[device].load(std::memory_order_acquire); }

    // Creates the engines that are still missing for an open request (one request at a time across the
    // process) and updates the engines-ready flag; none for a country the engine library does not
    // know. Engines live as long as the process.
    void PrepareForOpen(const EngineRequest& request);

    // Applies new thresholds to every engine that exists (CPU, GPU, then HDDL).
    void ApplyThresholds(float lpdThreshold, float textThreshold);

    // The device that a slot of this engine type hands its frames to, or -1 when none can take them:
    // type 2 takes the first of HDDL, GPU, CPU whose engine exists; type 1 only the CPU engine.
    int ChooseDevice(int engineType) const;

    bool EnginesReady() const { return ready_.load(); }

    // Detection turn: the slot whose frame may go to an engine next.
    int Turn() const { return turn_.load(); }
    // Passes the turn from `slot` on, visiting the slots in order (after 15 comes 0): a slot without a
    // waiting frame would pass it on at once, so the turn goes straight to the next slot with one, or
    // to the next slot when none waits. Nothing when `slot` does not hold it. Wakes the new holder.
    void PassTurn(int slot);
    // Frames taken from the block that wait for their turn. A slot without a frame passes the turn on
    // only while some other slot has one, so idle slots do not hand the turn round for nothing.
    // Adding one wakes the slot itself and the holder of the turn (which may have to pass it on).
    void AddWaitingFrame(int slot);
    void TakeWaitingFrame(int slot);
    bool FramesWaiting() const { return waitingFrames_.load() > 0; }

    // Wakes a slot's detection thread, which waits for a change of its own: its frame, the turn coming
    // to it, room in an engine while it holds the turn, engines made or its engine type changed.
    ChangeSignal& DetectSignal(int slot) { return slotDetect_[size_t(slot)]; }
    // Wakes every slot's detection thread (engines made, stop).
    void WakeAllDetect();

    // Hands a slot's frame to a device's engine (LPDetectAsync with the slot as tag). The frames of one
    // device go in one at a time and their slots are noted in that order, which is the order in which
    // the engine gives the results back (oldest first): only the slot whose frame is at the head of a
    // device's queue then asks the engine for a result. Wakes the slot when its frame is the head.
    uint32_t Submit(int device, int slot, const std::vector<unsigned char>& rgb,
                    const std::vector<unsigned>& shape, uint64_t timestamp);
    // Asks the device's engine for the slot's result (LPRecogAsync) when the slot's frame is at the head
    // of that device's queue, and answers true with the engine's status. Otherwise asks nothing and
    // answers false: the result of another slot's frame comes first, or nothing was handed in. A frame
    // collected or refused (success, recognition failed) leaves the head and wakes the slot of the next
    // one; so does a head that the engine no longer holds (it answers with another slot's frame: the
    // noted one left the engine through a failed fetch).
    bool Collect(int device, int slot, Quillon::LicensePlateRecogResult& result, uint32_t& status);
    // The slot whose frame is at the head of a device's queue, or -1 when none is noted.
    int HeadSlot(int device) const;

    // Frames of a slot inside an engine, and the signal that wakes that slot's result thread: raised
    // when the slot's frame comes to the head of a device's queue, so that only the slot whose result
    // comes next looks for one.
    ChangeSignal& ResultSignal(int slot) { return slotResult_[size_t(slot)]; }
    int Awaiting(int slot) const { return awaiting_[size_t(slot)].load(); }
    void AddAwaiting(int slot) { ++awaiting_[size_t(slot)]; }
    void ReleaseAwaiting(int slot) { --awaiting_[size_t(slot)]; }
    // Wakes every slot's result thread (stop).
    void WakeAllResults();

    // Frames inside each device's engine.
    int InFlight(int device) const { return inFlight_[device].load(); }
    int AddInFlight(int device) { return ++inFlight_[device]; }
    // Lowers the count by one, never below 0; returns the new count.
    int ReleaseInFlight(int device);

  private:
    bool CreateEngine(int device, const EngineRequest& request);

    EngineFactory factory_;
    std::mutex createLock_;
    std::array<std::atomic<Engine*>, kDeviceCount> engines_{};
    std::atomic<bool> ready_{false};
    std::atomic<int> turn_{0};
    std::atomic<int> waitingFrames_{0};
    std::array<std::atomic<bool>, kSlotCount> waiting_{};
    std::array<ChangeSignal, kSlotCount> slotDetect_;
    std::array<std::atomic<int>, kDeviceCount> inFlight_{};
    std::array<ChangeSignal, kSlotCount> slotResult_;
    // Per device: submissions one at a time, and the slots of the frames inside the engine, oldest first.
    std::array<std::mutex, kDeviceCount> submitLock_;
    mutable std::array<std::mutex, kDeviceCount> queueLock_;
    std::array<std::deque<int>, kDeviceCount> queued_;
    std::array<std::atomic<int>, kSlotCount> awaiting_{};
};

}  // namespace neuroread
