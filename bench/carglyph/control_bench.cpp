// The cost of the control around the reader: RecognizeFromMemoryByEngine called through Invoke with
// a raw 720 x 576 frame by address (argument conversion, the slot's lock, the record's checks, the
// copy into the slot's frame buffer, the timing) against ProcessFrame alone on the same frame with the
// same character model and lane parameters.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/carglyph/plate_reading.h"
#include "bench/common/ratio.h"
#include "carglyph/control/raw_frame.h"
#include "carglyph/control/tests/control_rig.h"
#include "carglyph/engine/lane_config.h"
#include "platform/base/sandbox.h"
#include "platform/com/lowmem.h"

namespace {

using namespace carglyph::testing;
using platform::com::MakeBool;
using platform::com::MakeDispatch;

const bool kTarget = lprbench::DeclareTarget("control", 1.2);

struct Fixture {
    fs::path folder;
    ControlRig rig;
    lprbench::FrameReadingRig reader;
    picturemaker::PlateFrame frame;
    platform::com::LowBuffer pixels;
    carglyph::RawFrameHeader header;
    std::vector<uint8_t> gray;  // mode 0: grey rows, bottom row first
    bool ready = false;

    Fixture() {
        folder = fs::path(platform::RuntimeRoot()) / "carglyph_control_bench";
        fs::remove_all(folder);
        if (!MakeFrame(frame, {"AB12CD"}) || !reader.Open(LPR_COMMITTED_MODEL)) return;
        if (rig.Open(InstallControl(folder)) != platform::com::S_OK || rig.Long(kVyrLPRInitialize) != 0 ||
            rig.Long(kOpenEngine, {I4(0), I4(720), I4(576), MakeBool(false)}) != 1)
            return;
        // The baseline reads with the lane parameters the slot took.
        carglyph::LaneConfig lanes;
        lanes.SetControl(folder, 6000);
        if (!lanes.LoadLaneConfig()) return;
        reader.Engine().ParseParams(lanes.LaneString(0).c_str());

        const std::vector<uint8_t> raw = picturemaker::RawFrame(frame);
        pixels = platform::com::LowBuffer(raw.size());
        if (!pixels.Data()) return;
        std::copy(raw.begin(), raw.end(), pixels.Data());
        header = carglyph::MakeRawFrameHeader(720, 576, pixels);
        picturemaker::FrameModeBuffer(frame, 0, gray);
        ready = true;
    }
    int32_t Recognize() {
        return rig.Long(kRecognizeFromMemoryByEngine,
                        {I4(1), MakeDispatch(reinterpret_cast<platform::com::IDispatch*>(&header)),
                         MakeBool(false), MakeBool(false)});
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void ThroughInvoke(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ready) return state.SkipWithError("no control, reader or plate frame");
    for (auto _ : state) benchmark::DoNotOptimize(f.Recognize());
    if (f.Recognize() != 0 || f.rig.Text(kGetCarIDByEngine, {I4(1)}) != "AB12CD")
        state.SkipWithError("the frame did not read through the control");
}

void ProcessFrameAlone(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ready) return state.SkipWithError("no control, reader or plate frame");
    carglyph::CarglyphEngine& engine = f.reader.Engine();
    for (auto _ : state) benchmark::DoNotOptimize(engine.ProcessFrame(f.gray.data(), 0, 0));
    if (std::string(engine.PlateResults[0].Text) != "AB12CD") state.SkipWithError("the frame did not read");
}

BENCHMARK(ThroughInvoke)->Name("control/subject")->Unit(benchmark::kMillisecond);
BENCHMARK(ProcessFrameAlone)->Name("control/baseline")->Unit(benchmark::kMillisecond);

}  // namespace
