// Speed of the frame hand-over: one 1920 x 1080 frame of the recorder's 16-bit format converted into
// a slot of the OCR worker's block by the lane client (block opened and mapped, slot locked, frame
// converted to BGR, the worker's acknowledgement awaited), against a bare memcpy of the slot's BGR
// bytes in the same run; both take their frames from rings larger than the caches. A thread of this
// program acts as the worker.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/common/frame_ring.h"
#include "bench/common/ratio.h"
#include "platform/kobj/kobj.h"
#include "readmill/contracts/OcrShareBlock.h"
#include "readmill/recog/lane/cthread.h"
#include "readmill/recog/lane/slot_access.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
const bool kTarget = lprbench::DeclareTarget("handover", 3.0);

class BenchEnvironment : public readmill::RecogEnvironment {
  public:
    readmill::DeepLearningSettings DlSettings() const override { return {}; }
    readmill::LanePlateLimits PlateLimits(int) const override { return {}; }
    readmill::LPRResultCallback ResultCallback() const override { return nullptr; }
};

// Creates the block and takes every frame of slot 0 at once, as a worker that keeps up.
class WorkerStandIn {
  public:
    WorkerStandIn()
        : block_(platform::SharedMemory::CreateOrOpen(neuroread::kShareMemoryName, neuroread::kBlockSize)),
          wait_(readmill::OpenSlotEvent(neuroread::kWaitPrefix, 0)),
          waitReturn_(readmill::OpenSlotEvent(neuroread::kWaitReturnPrefix, 0)),
          thread_([this] {
              while (!stop_) {
                  if (!wait_.Wait(50).IsSignaled()) continue;
                  wait_.Reset();
                  waitReturn_.Set();
              }
          }) {}
    ~WorkerStandIn() {
        stop_ = true;
        thread_.join();
    }

  private:
    platform::SharedMemory block_;
    platform::NamedEvent wait_, waitReturn_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Frames of the recorder's format from a ring larger than the caches, as a lane's frames arrive.
std::vector<std::vector<uint8_t>> Frames() {
    auto frames = lprbench::FrameRing(size_t(kW) * kH * 2, 0);
    for (auto& frame : frames)
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(16 + (i * 13) % 220);
    return frames;
}

void BM_HandOver(benchmark::State& state) {
    WorkerStandIn worker;
    BenchEnvironment env;
    readmill::CThread lane(env);
    lane.m_Width = kW;
    lane.m_Height = kH;
    lane.motionMode = true;
    lane.SetHandshakeTimeoutForTesting(1);
    lane.ReInit(0);  // opens the slot's objects; nobody answers the open handshake here
    const auto frames = Frames();
    platform::SystemTime time;
    time.wYear = 2024;
    time.wMonth = 5;
    time.wDay = 1;
    time.wHour = 10;
    // The first hand-over maps the block and gives the slot its pages: steady state is what counts.
    lane.InputFrame(frames[0].data(), kW, kH, &time);
    size_t k = 0;
    for (auto _ : state) {
        k = (k + 1) % frames.size();
        if (!lane.InputFrame(frames[k].data(), kW, kH, &time)) state.SkipWithError("hand-over refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}

void BM_Memcpy(benchmark::State& state) { lprbench::OutOfCacheMemcpy(state, size_t(kW) * kH * 3); }

BENCHMARK(BM_HandOver)->Name("handover/subject")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Name("handover/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
