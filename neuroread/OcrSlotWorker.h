// One slot of the shared block, served by four threads: the frame thread (frames and open requests),
// the detection thread (hands the slot's frame to an engine when the slot has the turn), the result
// thread (collects the slot's results, writes them into the block and hands them to the client) and
// the change thread (engine-type and threshold changes). Lock order: frame lock, then slot mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "neuroread/OcrEngineSet.h"
#include "neuroread/OcrResultWriter.h"
#include "neuroread/OcrSaving.h"
#include "platform/kobj/kobj.h"
#include "readmill/contracts/OcrSlotObjects.h"

namespace neuroread {

inline constexpr uint32_t kDetectStallMs = 10'000;
inline constexpr uint32_t kRecogStallMs = 20'000;
inline constexpr uint32_t kReturnEndWaitMs = 5'000;
// How long a slot thread waits for the slot mutex: a client stopped or hung while it holds the mutex
// holds the slot's access no longer, and the access is skipped as when the mutex is missing.
inline constexpr uint32_t kSlotLockWaitMs = 5'000;
// How often a slot thread that waits for its client's events looks again at its run flag.
inline constexpr uint32_t kEventLookAgainMs = 500;

// How long an engine call may run before the worker counts its engine as stalled (and stops the
// keep-alive for good), and how long a result keeps its slot while the client does not acknowledge
// it. Tests shorten them so that a stall or a silent client shows within a second.
struct SlotLimits {
    uint32_t detectStallMs = kDetectStallMs;
    uint32_t recogStallMs = kRecogStallMs;
    uint32_t returnEndWaitMs = kReturnEndWaitMs;
};

// What the whole process shares with its slot workers.
struct WorkerShared {
    explicit WorkerShared(EngineFactory factory, SlotLimits slotLimits = {})
        : limits(slotLimits), engines(std::move(factory)) {}
    const SlotLimits limits;
    OcrShareBlock* block = nullptr;  // null while the process has no block
    std::atomic<bool> alive{false};  // cleared for good when a slot sees a stalled engine
    SharedSaveSettings save;
    OcrEngineSet engines;
};

// True when a call started at `since` (0 = none) has run longer than `limitMs` at `now`.
bool IsStalled(uint32_t since, uint32_t now, uint32_t limitMs);

class OcrSlotWorker {
  public:
    explicit OcrSlotWorker(WorkerShared& shared);
    ~OcrSlotWorker();  // stops and joins the threads
    OcrSlotWorker(const OcrSlotWorker&) = delete;
    OcrSlotWorker& operator=(const OcrSlotWorker&) = delete;

    // Opens the slot's named objects and starts the four threads.
    bool Initialize(int slot);
    // Clears the run flag, wakes every thread of the slot and joins them.
    void Stop();

    int Slot() const { return m_CamIndex; }

  private:
    void RunThreadGetData();
    void RunThreadDetect();
    void RunThreadRecog();
    void RunThreadGetSetEvent();

    void FrameIntake();
    void CrateLPREngine();
    void SaveInputFrame(const SaveSettings& save, const uint8_t* bgr);
    void HandOverResult();
    void SaveResult(const SaveSettings& save, const std::vector<KeptPlate>& kept, uint32_t width,
                    uint32_t height);
    bool LockSlot();
    void UnlockSlot();
    void SetLastDetect(uint32_t v);
    void SetLastRecog(uint32_t v);

    WorkerShared& shared_;
    std::atomic<int> run_{0};
    int m_CamIndex = -1;

    platform::NamedEvent m_hWait_Data, m_hWait_Return, m_hSetInfo_Close, m_hSet_Infor_Open,
        m_hSetInfo_Open_Return;
    platform::NamedEvent m_hReturn, m_hReturn_End, m_hSetInfo_EngineType, m_hSetInfo_LPDThreshold;
    platform::NamedMutex m_hMutex;
    platform::NamedEvent stop_;  // private: wakes the change thread and a pending hand-over at stop

    // Slot settings, copied from the block; each a single word, read without a lock.
    std::atomic<int> EngineType{1};
    std::atomic<float> WordWidthPercent{0}, WordHeightPercent{0};
    std::atomic<float> LPDThreshold{0.1f}, TextDetectThreshold{0.5f};
    std::atomic<int> ThreadNum{1};
    std::atomic<int> EngineCountry{0};
    std::atomic<float> MinScore{0};
    std::atomic<int> SearchAlgo{0};
    std::atomic<uint8_t> MultiSearchAlgo{0};
    std::atomic<uint8_t> RunHDDL{0};

    // Frame intake -> detection, under frameLock_.
    std::mutex frameLock_;
    unsigned frameShape_[3] = {0, 0, 0};
    std::vector<uint8_t> frameBuffer_;  // the slot's frame, converted to red-green-blue
    bool frameReady_ = false;
    // The waiting frame has no device that could take it (engine type or engines missing): it stays
    // out of the frames that wait for the turn until engines or the engine type change.
    bool frameParked_ = false;
    platform::SystemTime frameTime_{};

    // Owned by the detection thread alone.
    std::vector<uint8_t> rgbBuffer_;

    std::mutex detectTimeLock_, recogTimeLock_;
    uint32_t LastDetectTime = 0;
    uint32_t LastRecogTime = 0;

    int saveCounter_ = 0;  // running number of saved input frames

    std::thread threads_[4];
};

}  // namespace neuroread
