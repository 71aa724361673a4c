// Speed of a frame request: one 1920 x 1080 packed YUV 4:2:2 frame asked of the recorder's IPC client
// library (SyncRequest copies the camera's newest frame out of the simulated recorder's shared block
// into the calling thread's reply), against a bare memcpy of the same 4,147,200 bytes between two
// buffers in the same run. A real recsim process serves the camera.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/common/ratio.h"
#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "suite/DAZEZ/DAZEZ.h"
#include "suite/recsim/link.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
const bool kTarget = lprbench::DeclareTarget("recsim_frame", 3.0);

// recsim with one camera showing one picture, for as long as the program runs.
class Recorder {
  public:
    Recorder() {
        std::vector<uint8_t> frame(size_t(kW) * kH * 2);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(16 + (i * 13) % 220);
        const std::string picture = platform::RuntimePath("bench/frame.yuv");
        std::ofstream(picture, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        const std::string scenario = platform::RuntimePath("bench/scenario.json");
        std::ofstream(scenario) << R"({"cameras":[{"id":1,"width":1920,"height":1080,"source":{"pictures":[")"
                                << picture << R"("]}}]})";
        platform::SpawnOptions options;
        options.program = RECSIM_EXE;
        options.commandLine = platform::JoinCommandLine({RECSIM_EXE, scenario});
        child_ = platform::SpawnProcess(options);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end && !child_.Wait(0)) {
            recsim::Link probe(recsim::kRoleControl);
            if (probe.Open()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Recorder() {
        if (child_) {
            kill(child_.Id(), SIGTERM);
            child_.Wait(10000);
        }
    }

  private:
    platform::ChildProcess child_;
};

void BM_FrameRequest(benchmark::State& state) {
    static Recorder recorder;
    IPC_CLIENT_CREATE block;
    block.dwSignature = kDazezClientSignature;
    IJVIPCClient* client = CreateIJVIPCClientEx(&block);
    if (!client) {
        state.SkipWithError("recsim is not serving");
        return;
    }
    IPC_REQ_HEADER header;
    header.nKind = kIpcRequestFrame;
    header.nCommand = 1;
    IPC_FRAME_REQ data;
    for (auto _ : state) {
        void* h = &header;
        void* d = &data;
        void* rh = nullptr;
        void* rd = nullptr;
        if (!client->SyncRequest(&h, &d, &rh, &rd) ||
            static_cast<IPC_RPY_CAM_EXT*>(rd)->bmiHeader.sizeImage != uint32_t(kW) * kH * 2) {
            state.SkipWithError("frame request failed");
            break;
        }
        benchmark::DoNotOptimize(rd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 2);
    ReleaseIJVIPC(client);
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> src(size_t(kW) * kH * 2, 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 2);
}

BENCHMARK(BM_FrameRequest)->Name("recsim_frame/subject")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Name("recsim_frame/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
