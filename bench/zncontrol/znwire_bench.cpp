// Decoding one frame of 10,000 distinct fields. Subject: the control's decoder on the payload.
// Baseline: the same message built directly (each field made and appended). Both in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/common/ratio.h"
#include "suite/ZnServer/zn_wire.h"

namespace {

// Measures what decoding costs beyond making the same fields in memory. Built makes the message
// for both sides: Decode encodes it once before its loop and then parses the payload again and
// again, while BuildDirectly repeats Built itself. The field names come from one shared list.
const bool kTarget = lprbench::DeclareTarget("control_frame_decode", 3.0);
constexpr int kFields = 10000;

const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < kFields; ++i) n.push_back("_IPCField_ValidLaneIO" + std::to_string(i));
        return n;
    }();
    return names;
}

znwire::Message Built() {
    znwire::Message m;
    m.name = "_IPCEventName_LOG_ON";
    m.fields.reserve(kFields);
    for (int i = 0; i < kFields; ++i) m.fields.push_back(znwire::Field::Int(Names()[i], i));
    return m;
}

void Decode(benchmark::State& state) {
    const std::string frame = znwire::Encode(Built());
    // The decoder takes the payload alone, so the head that Encode puts in front is cut off. The
    // view points into frame, which must outlive the loop.
    const std::string_view payload = std::string_view(frame).substr(znwire::kHeadBytes);
    for (auto _ : state) {
        auto m = znwire::Decode(payload);
        // Counting the fields keeps a decode that stops early from passing as a fast one.
        if (!m || m->fields.size() != kFields) {
            state.SkipWithError("the frame did not decode");
            break;
        }
        benchmark::DoNotOptimize(m);
    }
}

void BuildDirectly(benchmark::State& state) {
    // Makes the shared names now, so that the first timed pass does not pay for 10,000 string
    // joins.
    Names();
    for (auto _ : state) {
        znwire::Message m = Built();
        benchmark::DoNotOptimize(m);
    }
}

}  // namespace

BENCHMARK(Decode)->Name("control_frame_decode/subject")->UseRealTime();
BENCHMARK(BuildDirectly)->Name("control_frame_decode/baseline")->UseRealTime();
