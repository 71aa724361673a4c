// The slot worker's four threads: frame intake and open requests, detection scheduling, result
// collection and hand-over, and parameter changes.
#include "neuroread/OcrSlotWorker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>

#include "neuroread/OcrClientLog.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/imaging/yuv.h"

namespace neuroread {

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An engine that answered a look at this slot's own frame with "not finished yet" (rather than
// waiting for the frame's inference itself) is asked again after this long, then after twice as long
// each time, up to the longest; any signal of the slot asks it again at once.
constexpr std::chrono::milliseconds kResultLookAgain{5};
constexpr std::chrono::milliseconds kResultLookAgainMost{100};

// Word for a device in the submit and result lines of the given engine type.
const char* SubmitPrefix(int engineType, int device) {
    if (engineType == 1) return "Neuroread EngineType == 1 CPU";
    switch (device) {
        case kDeviceHddl:
            return "Neuroread EngineType == 2 HDDL";
        case kDeviceGpu:
            return "Neuroread EngineType == 2 GPU";
        default:
            return "Neuroread CPU";
    }
}

// Word for a device in the line of a device at its in-flight limit: the submit lines' word, except
// that the CPU line of the accelerated type keeps the engine type like the HDDL and GPU lines.
const char* FullPrefix(int engineType, int device) {
    if (engineType == 2 && device == kDeviceCpu) return "Neuroread EngineType == 2 CPU";
    return SubmitPrefix(engineType, device);
}

}  // namespace

bool IsStalled(uint32_t since, uint32_t now, uint32_t limitMs) {
    return since != 0 && now != 0 && now >= since && now - since > limitMs;
}

OcrSlotWorker::OcrSlotWorker(WorkerShared& shared) : shared_(shared) {}

OcrSlotWorker::~OcrSlotWorker() { Stop(); }

bool OcrSlotWorker::Initialize(int slot) {
    m_CamIndex = slot;
    using platform::EventReset;
    m_hWait_Data = OpenSlotEvent(kWaitPrefix, slot);
    m_hSetInfo_Close = OpenSlotEvent(kSetInfoClosePrefix, slot);
    m_hSet_Infor_Open = OpenSlotEvent(kSetInfoOpenPrefix, slot);
    m_hReturn = OpenSlotEvent(kReturnPrefix, slot);
    m_hMutex = OpenSlotMutex(slot);
    m_hWait_Return = OpenSlotEvent(kWaitReturnPrefix, slot);
    m_hReturn_End = OpenSlotEvent(kReturnEndPrefix, slot);
    m_hSetInfo_Open_Return = OpenSlotEvent(kSetInfoOpenReturnPrefix, slot);
    m_hSetInfo_EngineType = OpenSlotEvent(kSetInfoEngineTypePrefix, slot);
    m_hSetInfo_LPDThreshold = OpenSlotEvent(kSetInfoLPDThresholdPrefix, slot);
    stop_ = platform::NamedEvent::CreateUnnamed(EventReset::Manual);

    run_ = 1;
    threads_[0] = std::thread([this] { RunThreadGetData(); });
    threads_[1] = std::thread([this] { RunThreadDetect(); });
    threads_[2] = std::thread([this] { RunThreadRecog(); });
    threads_[3] = std::thread([this] { RunThreadGetSetEvent(); });
    return m_hWait_Data && m_hSetInfo_Close && m_hSet_Infor_Open && m_hWait_Return && m_hSetInfo_Open_Return;
}

void OcrSlotWorker::Stop() {
    if (run_.exchange(0) == 0 && !threads_[0].joinable()) return;
    SleepMs(20);
    m_hSetInfo_Close.Set();
    stop_.Set();
    shared_.engines.WakeAllDetect();
    shared_.engines.WakeAllResults();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
}

bool OcrSlotWorker::LockSlot() {
    if (!shared_.block || !m_hMutex) return false;
    const platform::WaitResult r = m_hMutex.Wait(kSlotLockWaitMs);
    if (r.IsTimeout())
        ReportToClientLog(
            platform::Format("Neuroread: the mutex of slot %d was held by another process for %u ms; "
                             "the slot's access is skipped",
                             m_CamIndex, kSlotLockWaitMs));
    return r.Acquired();
}

void OcrSlotWorker::UnlockSlot() { m_hMutex.Release(); }

void OcrSlotWorker::SetLastDetect(uint32_t v) {
    std::lock_guard<std::mutex> hold(detectTimeLock_);
    LastDetectTime = v;
}

void OcrSlotWorker::SetLastRecog(uint32_t v) {
    std::lock_guard<std::mutex> hold(recogTimeLock_);
    LastRecogTime = v;
}

// ---- Frame thread ----

void OcrSlotWorker::RunThreadGetData() {
    while (run_ == 1) {
        // Lowest index wins: a frame is served before a close, a close before an open request. Bounded,
        // so that the run flag is looked at again whatever the client did to the events.
        platform::WaitResult r =
            platform::WaitAny({&m_hWait_Data, &m_hSetInfo_Close, &m_hSet_Infor_Open}, kEventLookAgainMs);
        if (!r.IsSignaled()) {
            if (r.IsFailed()) SleepMs(10);
            continue;
        }
        if (r.index() == 0) {
            FrameIntake();
        } else if (r.index() == 2) {
            CrateLPREngine();
        }
    }
}

void OcrSlotWorker::FrameIntake() {
    m_hWait_Data.Reset();
    bool arrived = false;
    {
        std::lock_guard<std::mutex> frameHold(frameLock_);
        if (LockSlot()) {
            OcrShareBlock& block = *shared_.block;
            int32_t w = block.ImgW[m_CamIndex];
            int32_t h = block.ImgH[m_CamIndex];
            platform::SystemTime time = block.FrameTime[m_CamIndex];
            if (w <= 0 || h <= 0 || int64_t(w) * h * 3 > int64_t(kFrameBytes)) {
                // A size that the slot cannot hold: the frame is refused, the waiting one (if any) stays.
                platform::DebugPrintf("Neuroread m_hWait_Data refused m_CamIndex:%d ImgW:%d, ImgH:%d",
                                      m_CamIndex, w, h);
            } else {
                size_t bytes = size_t(w) * size_t(h) * 3;
                platform::DebugPrintf("Neuroread m_hWait_Data get m_CamIndex:%d ImgW:%d, ImgH:%d", m_CamIndex,
                                      w, h);
                // Converted once, straight from the slot into the order the engine takes. Both buffers
                // hold a whole frame of the slot from the slot's first frame on, so a frame never
                // reallocates or clears them.
                if (frameBuffer_.capacity() < kFrameBytes) frameBuffer_.reserve(kFrameBytes);
                frameBuffer_.resize(bytes);
                platform::imaging::SwapRedBlue24(block.FrameData[m_CamIndex], frameBuffer_.data(),
                                                 size_t(w) * size_t(h));
                frameShape_[0] = unsigned(w);
                frameShape_[1] = unsigned(h);
                frameShape_[2] = 3;
                frameTime_ = time;
                if (!frameReady_ && !frameParked_) shared_.engines.AddWaitingFrame(m_CamIndex);
                frameReady_ = true;
                arrived = true;
                SaveSettings save = shared_.save.Get();
                if (save.save) SaveInputFrame(save, block.FrameData[m_CamIndex]);
            }
            UnlockSlot();
        }

        uint32_t now = platform::TickCount();
        {
            std::lock_guard<std::mutex> hold(detectTimeLock_);
            if (IsStalled(LastDetectTime, now, shared_.limits.detectStallMs)) {
                platform::DebugPrintf(
                    "Neuroread m_hWait_Data get m_CamIndex:%d LastDetectTime:%d, GetPicTime:%d", m_CamIndex,
                    int(LastDetectTime), int(now));
                shared_.alive = false;
            }
        }
        {
            std::lock_guard<std::mutex> hold(recogTimeLock_);
            if (IsStalled(LastRecogTime, now, shared_.limits.recogStallMs)) {
                platform::DebugPrintf(
                    "Neuroread m_hWait_Data get m_CamIndex:%d LastRecogTime:%d, GetPicTime:%d", m_CamIndex,
                    int(LastRecogTime), int(now));
                shared_.alive = false;
            }
        }
    }
    m_hWait_Return.Set();
    if (arrived) shared_.engines.DetectSignal(m_CamIndex).Raise();
}

void OcrSlotWorker::SaveInputFrame(const SaveSettings& save, const uint8_t* bgr) {
    // An invalid frame time names the files by the time of arrival instead.
    platform::SystemTime t = platform::IsValidSystemTime(frameTime_) ? frameTime_ : platform::NowLocal();
    std::filesystem::path folder = SlotSaveFolder(save.folder, t, m_CamIndex);
    if (folder.empty()) return;
    if (saveCounter_ > 1'147'483'646) saveCounter_ = 0;
    std::filesystem::path file = folder / (TimeStem(t) + "_in" + std::to_string(saveCounter_) + ".jpg");
    WriteBgrJpeg(file, bgr, int(frameShape_[0]), int(frameShape_[1]));
    ++saveCounter_;
}

void OcrSlotWorker::CrateLPREngine() {
    m_hSet_Infor_Open.Reset();
    platform::DebugPrintf("Neuroread get m_hSet_Infor_Open");
    if (LockSlot()) {
        const OcrShareBlock& block = *shared_.block;
        int n = m_CamIndex;
        EngineType = block.EngineType[n];
        WordWidthPercent = block.WordWidthPercent[n];
        WordHeightPercent = block.WordHeightPercent[n];
        LPDThreshold = block.LPDThreshold[n];
        TextDetectThreshold = block.TextDetectThreshold[n];
        ThreadNum = block.ThreadNum[n];
        EngineCountry = block.EngineCountry[n];
        MinScore = block.MinScore[n];
        SearchAlgo = block.SearchAlgo[n];
        MultiSearchAlgo = block.MultiSearchAlgo[n];
        RunHDDL = block.RunHDDL[n];
        UnlockSlot();
    }
    platform::DebugPrintf(
        "Neuroread CrateLPREngine run EngineType:%d, m_CamIndex:%d, ThreadNum:%d, EngineCountry:%d, "
        "LPDThreshold:%f, TextDetectThreshold:%f",
        EngineType.load(), m_CamIndex, ThreadNum.load(), EngineCountry.load(), double(LPDThreshold.load()),
        double(TextDetectThreshold.load()));

    EngineRequest request;
    request.engineType = EngineType;
    request.country = EngineCountry;
    request.lpdThreshold = LPDThreshold;
    request.textThreshold = TextDetectThreshold;
    request.searchAlgo = SearchAlgo != 0;
    request.runHddl = RunHDDL != 0;
    shared_.engines.PrepareForOpen(request);
    // A lane that asks for an engine this worker cannot give it would read nothing without a word.
    if (request.engineType != 0 && !KnownEngineCountry(request.country))
        ReportToClientLog(platform::Format(
            "Neuroread: lane %d asks for engine country %d, which the deep-learning engine does not know "
            "(it reads the countries 0 to %d: DLV_Country of the country's section in Readmill.ini); the "
            "lane reads nothing",
            m_CamIndex, request.country, kLastEngineCountry));
    else if (request.engineType != 0 && shared_.engines.ChooseDevice(request.engineType) < 0)
        ReportToClientLog(
            platform::Format("Neuroread: lane %d asks for engine type %d of country %d, for which "
                             "this worker has no engine; the lane reads nothing",
                             m_CamIndex, request.engineType, request.country));

    if (LockSlot()) {
        shared_.block->EngineType[m_CamIndex] = EngineType;
        shared_.block->OpenAck[m_CamIndex] = 1;
        UnlockSlot();
    }
    m_hSetInfo_Open_Return.Set();
}

// ---- Detection thread ----

void OcrSlotWorker::RunThreadDetect() {
    OcrEngineSet& engines = shared_.engines;
    unsigned shape[3] = {0, 0, 0};
    // Every change that can let this thread go on raises the slot's detection signal (its frame, the
    // turn coming to it, room in an engine while it holds the turn, engines made, its engine type, the
    // stop), so it waits for one without a time limit.
    ChangeSignal& signal = engines.DetectSignal(m_CamIndex);
    while (run_ == 1) {
        const uint64_t seen = signal.Seen();
        std::unique_lock<std::mutex> frameHold(frameLock_);
        if (!frameReady_) {
            frameHold.unlock();
            if (engines.FramesWaiting()) engines.PassTurn(m_CamIndex);
            signal.WaitPast(seen);
            continue;
        }
        int engineType = EngineType;
        int device = engines.ChooseDevice(engineType);
        if (device < 0) {
            // No device can take this slot's frames: the frame waits aside, the other slots go on.
            if (!frameParked_) {
                frameParked_ = true;
                engines.TakeWaitingFrame(m_CamIndex);
            }
            frameHold.unlock();
            engines.PassTurn(m_CamIndex);
            signal.WaitPast(seen);
            continue;
        }
        if (frameParked_) {
            frameParked_ = false;
            engines.AddWaitingFrame(m_CamIndex);
        }
        if (engines.Turn() != m_CamIndex) {
            frameHold.unlock();
            signal.WaitPast(seen);
            continue;
        }
        if (engines.InFlight(device) >= kInFlightLimit) {
            frameHold.unlock();
            platform::DebugPrintf("%s full iopenvion_%s_num:%d, m_CamIndex:%d",
                                  FullPrefix(engineType, device), DeviceName(device),
                                  engines.InFlight(device), m_CamIndex);
            signal.WaitPast(seen);
            continue;
        }

        // Take the frame: its pixels (swapped, not copied) and shape snapshot belong to this thread from
        // here on.
        rgbBuffer_.swap(frameBuffer_);
        if (frameBuffer_.capacity() < kFrameBytes) {
            // The slot's first frame: its second buffer is made (and its pages touched) now, not
            // while the next frame is converted.
            frameBuffer_.reserve(kFrameBytes);
            frameBuffer_.resize(rgbBuffer_.size());
        }
        std::memcpy(shape, frameShape_, sizeof shape);
        uint64_t timestamp = LocalToTimestamp(frameTime_);
        frameReady_ = false;
        engines.TakeWaitingFrame(m_CamIndex);
        frameHold.unlock();

        SetLastDetect(platform::TickCount());
        // Marked pending before the frame goes in: marked after, it could outlive a result that came
        // back at once and trip the stall check of an idle slot later.
        SetLastRecog(platform::TickCount());
        int inFlight = engines.AddInFlight(device);
        engines.AddAwaiting(m_CamIndex);
        engines.PassTurn(m_CamIndex);
        platform::DebugPrintf("%s LPDetectAsync start m_CamIndex:%d, imagesize:%d",
                              SubmitPrefix(engineType, device), m_CamIndex, int(rgbBuffer_.size()));
        std::vector<unsigned> shapeVec(shape, shape + 3);
        uint32_t status = engines.Submit(device, m_CamIndex, rgbBuffer_, shapeVec, timestamp);
        if (status != kStatusSuccess) engines.ReleaseAwaiting(m_CamIndex);
        if (status == kStatusEngineBroken) {
            inFlight = engines.ReleaseInFlight(device);
            platform::DebugPrintf(
                "Neuroread %s LPDetectAsync broken m_CamIndex:%d, StatusCode:%d, iopenvion_%s_num:%d",
                DeviceName(device), m_CamIndex, int(status), DeviceName(device), inFlight);
        } else {
            SetLastDetect(0);
            if (status != kStatusSuccess) {
                // A frame the engine refused has no result coming.
                inFlight = engines.ReleaseInFlight(device);
                SetLastRecog(0);
            }
            const char* sep = (engineType == 2 && device == kDeviceCpu) ? " , " : ", ";
            platform::DebugPrintf("%s LPDetectAsync end m_CamIndex:%d, dwValue:%d%siopenvion_%s_num:%d",
                                  SubmitPrefix(engineType, device), m_CamIndex, int(status), sep,
                                  DeviceName(device), inFlight);
        }
    }
}

// ---- Result thread ----

void OcrSlotWorker::HandOverResult() {
    // An acknowledgement can only answer a result that was announced: one left over (by a worker killed
    // between the client's answer and its own reset) would otherwise end this hand-over at once, and
    // the client could miss the announcement.
    m_hReturn_End.Reset();
    m_hReturn.Set();
    SetLastRecog(0);
    platform::WaitAny({&m_hReturn_End, &stop_}, shared_.limits.returnEndWaitMs);
    m_hReturn.Reset();
    m_hReturn_End.Reset();
}

void OcrSlotWorker::RunThreadRecog() {
    OcrEngineSet& engines = shared_.engines;
    ChangeSignal& signal = engines.ResultSignal(m_CamIndex);
    Quillon::LicensePlateRecogResult result;
    uint64_t seen = signal.Seen();
    // The first pass looks before it waits: this slot's frames may have gone into an engine, and their
    // signals been raised, before this thread ran.
    bool collected = true;
    // Zero while the slot waits for its signal alone: the engine's own wait for an inference ends a
    // look at a frame at the head of its queue, and the head moves on only through a collected result
    // or a frame put into an empty engine, both of which raise the signal.
    std::chrono::milliseconds lookAgain{0};
    while (run_ == 1) {
        // After a result the engines are looked at again at once: another of this slot's frames may be
        // at the head already.
        if (!collected) {
            if (lookAgain.count() > 0)
                signal.WaitPast(seen, lookAgain);
            else
                signal.WaitPast(seen);
        }
        if (run_ != 1) break;
        seen = signal.Seen();
        collected = false;
        bool unfinished = false;  // an engine answered without a result and without another slot's frame
        int engineType = EngineType;
        if (engineType != 1 && engineType != 2 && engines.Awaiting(m_CamIndex) <= 0) {
            lookAgain = std::chrono::milliseconds{0};
            continue;
        }
        for (int device : {kDeviceHddl, kDeviceGpu, kDeviceCpu}) {
            if (engines.InFlight(device) <= 0) continue;
            const char* name = DeviceName(device);
            bool cpu = device == kDeviceCpu;
            // Asked only when this slot's frame is at the head of the device's queue; a collected frame
            // wakes the slot of the next one, which collects it while this one hands its result over.
            uint32_t status = kStatusOtherTag;
            if (!engines.Collect(device, m_CamIndex, result, status)) continue;
            if (status != kStatusSuccess && status != kStatusRecogFail && status != kStatusOtherTag)
                unfinished = true;
            if (status == kStatusSuccess) {
                platform::DebugPrintf("Neuroread %s LPRecogAsync S_SUCCESS start m_CamIndex:%d", name,
                                      m_CamIndex);
                std::vector<KeptPlate> kept;
                int count = 0;
                if (LockSlot()) {
                    kept = WriteResult(*shared_.block, m_CamIndex, result, MinScore, MultiSearchAlgo != 0);
                    count = int(kept.size());
                    SaveSettings save = shared_.save.Get();
                    if (save.save && !result.plates.empty())
                        SaveResult(save, kept, result.width, result.height);
                    UnlockSlot();
                }
                platform::DebugPrintf("Neuroread %s LPRecogAsync S_SUCCESS m_CamIndex:%d, OutputCount:%d",
                                      name, m_CamIndex, count);
                HandOverResult();
                engines.ReleaseAwaiting(m_CamIndex);
                collected = true;
                int left = engines.ReleaseInFlight(device);
                platform::DebugPrintf(
                    "Neuroread %s LPRecogAsync S_SUCCESS end m_CamIndex:%d,%siopenvion_%s_num:%d", name,
                    m_CamIndex, cpu ? "" : " ", name, left);
            } else if (status == kStatusRecogFail) {
                if (LockSlot()) {
                    shared_.block->OutputCount[m_CamIndex] = 0;
                    UnlockSlot();
                }
                platform::DebugPrintf("Neuroread %s LPRecogAsync fail m_CamIndex:%d, OutputCount:%d", name,
                                      m_CamIndex, 0);
                HandOverResult();
                engines.ReleaseAwaiting(m_CamIndex);
                collected = true;
                int left = engines.ReleaseInFlight(device);
                platform::DebugPrintf(
                    "Neuroread %s LPRecogAsync fail m_CamIndex:%d, StatusCode:%d%siopenvion_%s_num:%d", name,
                    m_CamIndex, int(status), cpu ? " ," : ", ", name, left);
            } else if (status == kStatusEngineBroken) {
                platform::DebugPrintf(
                    "Neuroread %s LPRecogAsync broken m_CamIndex:%d, StatusCode:%d, iopenvion_%s_num:%d",
                    name, m_CamIndex, int(status), name, engines.InFlight(device));
            } else if (status != kStatusOtherTag && status != kStatusNoPendingFrame) {
                // Another slot's frame at the head, or none pending, is the normal outcome of polling.
                platform::DebugPrintf(
                    "Neuroread %s %s error m_CamIndex:%d, StatusCode %d, iopenvion_%s_num:%d", name,
                    cpu ? "SetResult" : "LPRecogAsync", m_CamIndex, int(status), name,
                    engines.InFlight(device));
            }
        }
        if (unfinished && !collected && engines.Awaiting(m_CamIndex) > 0)
            lookAgain =
                lookAgain.count() == 0 ? kResultLookAgain : std::min(lookAgain * 2, kResultLookAgainMost);
        else
            lookAgain = std::chrono::milliseconds{0};
    }
}

void OcrSlotWorker::SaveResult(const SaveSettings& save, const std::vector<KeptPlate>& kept, uint32_t width,
                               uint32_t height) {
    const OcrShareBlock& block = *shared_.block;
    platform::SystemTime date = platform::NowLocal();
    std::filesystem::path folder = SlotSaveFolder(save.folder, date, m_CamIndex);
    if (folder.empty()) return;
    std::string stem = TimeStem(block.ResultTime[m_CamIndex]);
    {
        std::ofstream text(folder / (stem + "_out.txt"), std::ios::binary | std::ios::trunc);
        text << FormatSavedPlates(block, m_CamIndex, kept);
    }
    std::filesystem::path jpg = folder / (stem + "_out.jpg");
    // The picture has the result's own size, as written by WriteResult.
    if (int64_t(block.ResultSize[m_CamIndex]) == int64_t(width) * height * 3) {
        WriteBgrJpeg(jpg, block.ResultImage[m_CamIndex], int(width), int(height));
    }
    platform::DebugPrintf("Neuroread bSave_LPD jpgpath:%s", jpg.string().c_str());
}

// ---- Change thread ----

void OcrSlotWorker::RunThreadGetSetEvent() {
    while (run_ == 1) {
        platform::WaitResult r =
            platform::WaitAny({&m_hSetInfo_EngineType, &m_hSetInfo_LPDThreshold, &stop_}, kEventLookAgainMs);
        if (!r.IsSignaled()) {
            if (r.IsFailed()) SleepMs(10);
            continue;
        }
        if (r.index() == 0) {
            m_hSetInfo_EngineType.Reset();
            if (LockSlot()) {
                EngineType = shared_.block->EngineType[m_CamIndex];
                UnlockSlot();
            }
            shared_.engines.DetectSignal(m_CamIndex).Raise();
            shared_.engines.ResultSignal(m_CamIndex).Raise();
            platform::DebugPrintf("Neuroread RunThreadGetSetEvent change EngineType:%d, m_CamIndex:%d",
                                  EngineType.load(), m_CamIndex);
        } else if (r.index() == 1) {
            m_hSetInfo_LPDThreshold.Reset();
            if (LockSlot()) {
                LPDThreshold = shared_.block->LPDThreshold[m_CamIndex];
                TextDetectThreshold = shared_.block->TextDetectThreshold[m_CamIndex];
                UnlockSlot();
            }
            shared_.engines.ApplyThresholds(LPDThreshold, TextDetectThreshold);
            platform::DebugPrintf(
                "Neuroread RunThreadGetSetEvent change LPDThreshold:%f, TextDetectThreshold:%f, "
                "m_CamIndex:%d",
                double(LPDThreshold.load()), double(TextDetectThreshold.load()), m_CamIndex);
        }
    }
}

}  // namespace neuroread
