// The lane client's side of the hand-over: the named objects of its slot, the settings it writes and
// the open handshake, frames converted into the slot, the trigger window and the recognition region.
#include "readmill/recog/lane/cthread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "readmill/contracts/OcrShareBlock.h"
#include "readmill/recog/lane/frame_convert.h"
#include "readmill/recog/lane/lane_groups.h"
#include "readmill/recog/lane/slot_access.h"
#include "readmill/recog/lane/worker_limits.h"
#include "suite/VyrDDrawV2/VyrDDrawV2.h"

namespace readmill {

CThread::CThread(RecogEnvironment& environment)
    : env_(environment),
      converter_(ZNColor_Create(kZNColorFormatYuv422)),
      resultPicture_(new uint8_t[kMaxPictureBytes]) {
    for (auto& g : groups_) g.picture.reset(new uint8_t[kMaxPictureBytes]);
    const WorkerLimits limits = CurrentWorkerLimits();
    handshakeTimeoutMs_ = limits.handshakeTimeoutMs;
    frameTakeTimeoutMs_ = limits.frameTakeTimeoutMs;
}

CThread::~CThread() {
    if (threadsStarted_) Close();
    events_.reset();
    if (converter_) ZNColor_Release(converter_, kZNColorFormatYuv422);
}

bool CThread::OpenNamedObjects(int lane) {
    if (events_) return true;  // the threads may be waiting on them: never replace them
    auto e = std::make_unique<Events>();
    using R = platform::EventReset;
    e->wait = OpenSlotEvent(neuroread::kWaitPrefix, lane);
    e->waitReturn = OpenSlotEvent(neuroread::kWaitReturnPrefix, lane);
    e->setInfoClose = OpenSlotEvent(neuroread::kSetInfoClosePrefix, lane);
    e->setInfoOpen = OpenSlotEvent(neuroread::kSetInfoOpenPrefix, lane);
    e->setInfoOpenReturn = OpenSlotEvent(neuroread::kSetInfoOpenReturnPrefix, lane);
    e->returnData = OpenSlotEvent(neuroread::kReturnPrefix, lane);
    e->returnEnd = OpenSlotEvent(neuroread::kReturnEndPrefix, lane);
    e->mutex = OpenSlotMutex(lane);
    e->close = OpenOwnEvent(platform::Format("VyrLPR_DL_CThread_Close%d", lane), R::Auto);
    e->closeReturn = OpenOwnEvent(platform::Format("VyrLPR_DL_CThread_CloseReturn%d", lane), R::Manual);
    e->setInfoEngineType = OpenSlotEvent(neuroread::kSetInfoEngineTypePrefix, lane);
    e->setInfoLPDThreshold = OpenSlotEvent(neuroread::kSetInfoLPDThresholdPrefix, lane);
    events_ = std::move(e);
    return true;
}

bool CThread::WriteSettingsAndOpen(bool first, const std::function<bool()>& workerLost) {
    const DeepLearningSettings s = env_.DlSettings();
    const int n = m_CamIndex;
    ShareBlockRef block = OpenShareBlock(kBlockAttempts);
    if (!block) {
        if (s.debug)
            platform::DebugPrintf("%s", first ? "Morvel CThread Initialize OpenShareDataBlock fail"
                                              : "Morvel ReInit OpenShareDataBlock fail");
        return false;
    }
    if (s.debug)
        platform::DebugPrintf("%s", first ? "Morvel CThread Initialize OpenShareDataBlock ok"
                                          : "Morvel ReInit OpenShareDataBlock ok");
    {
        SlotLock lock(events_->mutex, handshakeTimeoutMs_);
        if (lock.Owned()) {
            if (s.debug)
                platform::DebugPrintf(
                    first ? "Morvel CThread Initialize dvlLPDThreshold:%f, dvlTextDetectThreshold:%f"
                          : "Morvel CThread ReInit dvlLPDThreshold:%f, dvlTextDetectThreshold:%f",
                    double(s.lpdThreshold), double(s.textDetectThreshold));
            auto* b = BlockOf(block);
            b->EngineType[n] = s.engineType;
            b->WordWidthPercent[n] = s.wordWidthPercent;
            b->WordHeightPercent[n] = s.wordHeightPercent;
            b->LPDThreshold[n] = s.lpdThreshold;
            b->TextDetectThreshold[n] = s.textDetectThreshold;
            b->EngineCountry[n] = s.engineCountry;
            b->MinScore[n] = s.score;
            b->SearchAlgo[n] = s.searchAlgo;
            b->MultiSearchAlgo[n] = s.multiSearchAlgo ? 1 : 0;
            // Written by every opening: a restarted worker's block starts from zeros.
            b->RunHDDL[n] = s.runHDDL ? 1 : 0;
            handedOver_ = true;
        }
    }
    block.Close();

    // A late answer to an earlier, timed-out request must not pass for this one.
    events_->setInfoOpenReturn.Reset();
    events_->setInfoOpen.Set();
    if (s.debug)
        platform::DebugPrintf("%s",
                              first ? "Morvel CThread m_hSet_Infor_Open" : "Morvel ReInit m_hSet_Infor_Open");
    if (!WaitForOpenAnswer(workerLost)) {
        events_->setInfoOpen.Reset();
        if (s.debug)
            platform::DebugPrintf("%s", first ? "Morvel CThread m_hSet_Infor_Open_Return timeout"
                                              : "Morvel ReInit m_hSet_Infor_Open_Return timeout");
        return false;
    }
    events_->setInfoOpenReturn.Reset();
    if (s.debug)
        platform::DebugPrintf("%s", first ? "Morvel CThread m_hSet_Infor_Open_Return"
                                          : "Morvel ReInit m_hSet_Infor_Open_Return");
    return true;
}

bool CThread::WaitForOpenAnswer(const std::function<bool()>& workerLost) {
    if (!workerLost) return events_->setInfoOpenReturn.Wait(handshakeTimeoutMs_).IsSignaled();
    // In short steps, so that a worker that ends meanwhile does not hold the caller for the whole limit.
    constexpr uint32_t kStepMs = 50;
    const uint32_t start = platform::TickCount();
    for (;;) {
        const uint32_t waited = platform::TickCount() - start;
        if (waited >= handshakeTimeoutMs_) return false;
        if (events_->setInfoOpenReturn.Wait(std::min(kStepMs, handshakeTimeoutMs_ - waited)).IsSignaled())
            return true;
        if (workerLost()) return false;
    }
}

bool CThread::SlotHoldsSettings() const {
    const int32_t engineType = env_.DlSettings().engineType;
    if (engineType == 0 || m_CamIndex < 0 || m_CamIndex >= neuroread::kSlotCount) return true;
    const ShareBlockRef block = OpenShareBlock(1);
    return !block || BlockOf(block)->EngineType[m_CamIndex] == engineType;
}

bool CThread::Initialize(int lane, const std::function<bool()>& workerLost) {
    const bool ok = Start(lane, true, workerLost);
    if (env_.DlSettings().debug) platform::DebugPrintf("Morvel CThread Initialize end");
    return ok;
}

bool CThread::Start(int lane, bool open, const std::function<bool()>& workerLost) {
    m_CamIndex = lane;
    OpenNamedObjects(lane);
    closed_ = false;
    const DeepLearningSettings s = env_.DlSettings();
    keepTimeMs_ = static_cast<uint32_t>(std::max(0, s.textKeepTimeOut));
    const bool ok = open && WriteSettingsAndOpen(true, workerLost);
    // The threads run even after a failed opening: the worker's restart re-opens the slot (ReInit),
    // and the lane's results must then be collected.
    if (!threadsStarted_) {
        running_ = true;
        threadsStarted_ = true;
        resultThread_.Start([this] { ResultThreadProc(this); });
        coverThread_.Start([this] { RegionCoverThreadProc(this); });
    }
    return ok;
}

bool CThread::ReInit(int lane, const std::function<bool()>& workerLost) {
    m_CamIndex = lane;
    OpenNamedObjects(lane);
    return WriteSettingsAndOpen(false, workerLost);
}

bool CThread::InputFrame(const uint8_t* frame, int width, int height, const platform::SystemTime* time,
                         bool* notTaken) {
    if (notTaken) *notTaken = false;
    const uint32_t window = window_;  // before the window is looked at: a hand-over belongs to no later one
    if (closed_ || (!triggerPending && !motionMode)) return false;
    if (width != m_Width || height != m_Height) return false;
    if (!frame || !time || width <= 0 || height <= 0 || int64_t(width) * height > kMaxMaskCells || !events_)
        return false;
    // A lane that no worker has been handed yet (the first one did not answer) has no slot to fill.
    if (!handedOver_) {
        if (notTaken) *notTaken = true;
        ++refusedFrames_;
        return false;
    }
    ShareBlockRef block = OpenShareBlock(kBlockAttempts);
    if (!block) return false;
    {
        // A worker stopped while it holds the slot must not hold the host's frame thread.
        SlotLock lock(events_->mutex, frameTakeTimeoutMs_);
        if (!lock.Owned()) {
            if (notTaken) *notTaken = true;
            ++refusedFrames_;
            return false;
        }
        auto* b = BlockOf(block);
        const int n = m_CamIndex;
        b->ImgW[n] = width;
        b->ImgH[n] = height;
        b->ImgSize[n] = width * height * 3;
        const platform::SystemTime t = SlotInputTime(*time);
        platform::SystemTime& slotTime = b->FrameTime[n];
        slotTime.wYear = t.wYear;
        slotTime.wMonth = t.wMonth;
        slotTime.wDay = t.wDay;
        slotTime.wHour = t.wHour;
        slotTime.wMinute = t.wMinute;
        slotTime.wSecond = t.wSecond;
        slotTime.wMilliseconds = t.wMilliseconds;
        handed_.Handed(slotTime, window);
        ConvertFrameIntoSlot(frame, b->FrameData[n], width, height);
    }
    block.Close();
    // An acknowledgement left from an earlier frame (taken late, or released after a restart) must not
    // pass for this one's.
    events_->waitReturn.Reset();
    events_->wait.Set();
    // A worker that is dead, stopped or being restarted does not take the frame: it is refused after
    // the frame limit and stays offered in the slot, where a late taker still finds it.
    const bool taken = WaitForTake();
    events_->waitReturn.Reset();
    if (!taken && notTaken) *notTaken = true;
    if (taken) {
        untakenInRow_ = 0;
    } else {
        ++untakenInRow_;
        ++refusedFrames_;
    }
    return taken;
}

// Close signals the acknowledgement for a moment only; a host thread that reaches the wait after that
// moment, or is not run within it on a busy machine, would miss it and wait the whole frame limit. The
// wait goes in short steps and ends as soon as the lane is closed.
bool CThread::WaitForTake() {
    constexpr uint32_t kStepMs = 50;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(frameTakeTimeoutMs_);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const uint32_t step = static_cast<uint32_t>(std::min<int64_t>(kStepMs, left.count()));
        if (events_->waitReturn.Wait(step).IsSignaled() || closed_) return true;
    }
}

bool CThread::ConvertFrameIntoSlot(const uint8_t* frame, uint8_t* slot, int width, int height) {
    return ConvertFrameToBgr(converter_, frame, slot, width, height);
}

void CThread::TriggerRecog(int recogFrameNo) {
    const uint32_t now = platform::TickCount();
    const int group = FindSharedLaneGroup(m_CamIndex);
    const bool debug = env_.DlSettings().debug;
    std::lock_guard lane(laneLock_);
    const bool reset = TriggerTime != 0 && now >= TriggerTime && now - TriggerTime > 500 && !motionMode;
    if (reset) {
        if (debug)
            platform::DebugPrintf(
                "Morvel LPRTriggerRecog TriggerTime != 0 && nowTime >= TriggerTime && (nowTime - TriggerTime "
                "> 500) ");
        if (group >= 0) {
            auto& reported = LaneGroups().reported[group];
            std::lock_guard g(reported.lock);
            reported.texts.clear();
        }
        ResetTriggerState();
    }
    OpenTriggerWindow(reset);
    TriggerTime = now;
    triggerPending = true;
    nTriggerFrameNo = 0;
    RecogFrameNo = recogFrameNo;
    resultSent_ = false;
    if (group >= 0) LaneGroups().triggerFind[group] = false;
    if (debug) platform::DebugPrintf("Morvel Trigger nTriggerFrameNo=0");
}

void CThread::ResetTriggerState() {
    std::lock_guard lane(laneLock_);
    reportedTexts_.clear();
    groupCount_ = 0;
}

void CThread::ReleaseWaitingFrame() {
    if (events_) events_->waitReturn.Set();
}

int CThread::GroupCount() const {
    std::lock_guard lane(laneLock_);
    return groupCount_;
}

bool CThread::AddRecogRect(const Rect& frameRect) {
    {
        std::lock_guard region(regionLock_);
        if (rectCount_ >= kMaxRecogRects) return false;
        rects_[rectCount_++] = frameRect;
    }
    return AddRecogRegion();
}

void CThread::ResetRecogRects() {
    std::lock_guard region(regionLock_);
    rectCount_ = 0;
}

int CThread::RecogRectCount() const {
    std::lock_guard region(regionLock_);
    return rectCount_;
}

bool CThread::AddRecogRegion() {
    const int width = m_Width, height = m_Height;
    const bool debug = env_.DlSettings().debug;
    if (int64_t(width) * height > kMaxMaskCells) {
        if (debug) platform::DebugPrintf("Morvel AddRecogRegion m_Width* m_Height>1920*1080");
        return false;
    }
    std::lock_guard region(regionLock_);
    if (rectCount_ < 0 || rectCount_ > kMaxRecogRects) return false;
    if (rectCount_ == 0) return true;
    const int w2 = std::max(0, width / 2), h2 = std::max(0, height / 2);
    maskWidth_ = w2;
    maskHeight_ = h2;
    regionMask_.assign(size_t(w2) * h2, 0);
    for (int k = 0; k < rectCount_; ++k) {
        const int left = rects_[k].left >> 1, top = rects_[k].top >> 1;
        const int right = rects_[k].right >> 1, bottom = rects_[k].bottom >> 1;
        if (left < 0 || top < 0 || right > w2 || bottom > h2) return false;
        if (debug)
            platform::DebugPrintf(
                "Morvel AddRecogRegion m_CamIndex:%d, nRecogRectNo:%d, left:%d, top:%d, right:%d, bottom:%d",
                m_CamIndex, k, left, top, right, bottom);
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) regionMask_[size_t(y) * w2 + x] = 1;
    }
    return true;
}

bool CThread::IsInRecogRegion(int left, int top, int right, int bottom) const {
    const int width = m_Width, height = m_Height;
    if (width <= 0 || height <= 0) return true;
    const int64_t w2 = width / 2, h2 = height / 2;
    auto sx = [&](int x) { return static_cast<int>(int64_t(x) * w2 / width); };
    auto sy = [&](int y) { return static_cast<int>(int64_t(y) * h2 / height); };
    left = std::max(0, sx(left));
    top = std::max(0, sy(top));
    right = sx(right);
    bottom = sy(bottom);
    std::lock_guard region(regionLock_);
    const int rowEnd = std::min<int64_t>(h2, bottom), colEnd = std::min<int64_t>(w2, right);
    for (int y = top; y < rowEnd; ++y) {
        for (int x = left; x < colEnd; ++x) {
            // A cell outside the mask that was built counts as outside the region.
            if (y >= maskHeight_ || x >= maskWidth_ || !regionMask_[size_t(y) * maskWidth_ + x]) return false;
        }
    }
    return true;
}

bool CThread::SetInfor_EngineType() {
    if (!events_) return false;
    const DeepLearningSettings s = env_.DlSettings();
    ShareBlockRef block = OpenShareBlock(kSettingsBlockAttempts);
    if (!block) {
        if (s.debug) platform::DebugPrintf("Morvel SetInfor_EngineType OpenShareDataBlock fail");
        return false;
    }
    if (s.debug) platform::DebugPrintf("Morvel SetInfor_EngineType OpenShareDataBlock ok");
    {
        SlotLock lock(events_->mutex, handshakeTimeoutMs_);
        if (lock.Owned()) BlockOf(block)->EngineType[m_CamIndex] = s.engineType;
    }
    block.Close();
    events_->setInfoEngineType.Set();
    return true;
}

bool CThread::SetInfor_LPDThreshold() {
    if (!running_ || !events_) return false;
    const DeepLearningSettings s = env_.DlSettings();
    ShareBlockRef block = OpenShareBlock(kSettingsBlockAttempts);
    if (!block) return false;
    {
        SlotLock lock(events_->mutex, handshakeTimeoutMs_);
        if (lock.Owned()) {
            auto* b = BlockOf(block);
            b->LPDThreshold[m_CamIndex] = s.lpdThreshold;
            b->TextDetectThreshold[m_CamIndex] = s.textDetectThreshold;
        }
    }
    block.Close();
    events_->setInfoLPDThreshold.Set();
    return true;
}

bool CThread::Stalled() {
    if (untakenInRow_ < kStalledHandOvers) return false;
    untakenInRow_ = 0;
    return true;
}

bool CThread::Close() {
    running_ = false;
    closed_ = true;
    if (!events_) return true;
    events_->waitReturn.Set();
    platform::Sleep(10);
    events_->waitReturn.Reset();
    events_->returnEnd.Set();
    platform::Sleep(10);
    events_->returnEnd.Reset();
    if (threadsStarted_) {
        events_->close.Set();
        platform::Sleep(300);
        // The events are shared with other processes, which may have spoiled them: the result thread
        // looks at its flag between bounded waits, so the joins below end whatever the answer.
        events_->closeReturn.Wait(kCloseAnswerWaitMs);
        events_->closeReturn.Reset();
        resultThread_.Join();
        coverThread_.Join();
        threadsStarted_ = false;
    }
    // The objects stay open until the destructor: a host thread may still be on its way out of a
    // hand-over. Later hand-overs are refused.
    closed_ = true;
    return true;
}

}  // namespace readmill
