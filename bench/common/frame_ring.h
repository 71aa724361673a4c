// Out-of-cache frames for benchmarks: each round takes the next buffer of a ring larger than the
// processor's caches, so that a subject and its memcpy baseline both pay for memory, as a lane's
// frames do.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lprbench {

inline constexpr std::size_t kRingBytes = std::size_t(256) << 20;

// Enough buffers of `bytes` each, filled with `fill`, to exceed the ring size (at least two).
inline std::vector<std::vector<uint8_t>> FrameRing(std::size_t bytes, uint8_t fill) {
    const std::size_t count = std::max<std::size_t>(2, kRingBytes / std::max<std::size_t>(bytes, 1));
    return std::vector<std::vector<uint8_t>>(count, std::vector<uint8_t>(bytes, fill));
}

// The baseline: one memcpy of `bytes` per iteration, from and to buffers of two rings.
inline void OutOfCacheMemcpy(benchmark::State& state, std::size_t bytes) {
    auto src = FrameRing(bytes, 7), dst = FrameRing(bytes, 0);
    std::size_t k = 0;
    for (auto _ : state) {
        std::memcpy(dst[k].data(), src[k].data(), bytes);
        benchmark::DoNotOptimize(dst[k].data());
        benchmark::ClobberMemory();
        k = (k + 1) % src.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace lprbench
