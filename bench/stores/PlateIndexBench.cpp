// Fuzzy lookup of a read plate against 100,000 registered plates, and against a list of 10,000 spread
// over the slots, each against a plain scan that compares the same keys with memcmp in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "bench/common/ratio.h"
#include "lanekeeper/stores/RegPlateIndex.h"

namespace {

using lanekeeper::CRegPlateIndex;
using lanekeeper::kRegPlateKeyBytes;
using lanekeeper::kRegPlateSlots;
using lanekeeper::MakeRegPlateKey;
using lanekeeper::RegPlateKey;

const bool kTarget = lprbench::DeclareTarget("plate_index", 2.0);
const bool kTargetSparse = lprbench::DeclareTarget("plate_index_10k", 2.0);

// `count` plates of the usual shapes (some with a region character in front, letters and digits), in
// every slot or spread over the slots; the baseline's keys are the same plates, packed.
struct Fixture {
    explicit Fixture(int count) : count(count), keys(new RegPlateKey[count]()) {
        std::mt19937 rng(2024);
        const wchar_t letters[] = L"ABCDEFGHJKLMNPQRSTUVWXYZ";
        const wchar_t regions[] = L"京沪粤苏浙鲁";
        const int step = kRegPlateSlots / count;
        for (int i = 0; i < count; ++i) {
            std::wstring plate;
            if (rng() % 3 == 0) plate += regions[rng() % 6];
            plate += letters[rng() % 24];
            for (int k = 0; k < 5; ++k) plate += wchar_t(L'0' + rng() % 10);
            if (rng() % 2) plate += letters[rng() % 24];
            index.SetEntry(i * step + int(rng() % step), plate);
            MakeRegPlateKey(plate, keys[i]);
        }
        // A read plate one character away from a registered one.
        read = L"京Q12345X";
        index.SetEntry(kRegPlateSlots - 3, L"京Q12845X");
        MakeRegPlateKey(L"京Q12845X", keys[count - 1]);
        MakeRegPlateKey(read, readKey);
    }
    int count;
    CRegPlateIndex index;
    std::unique_ptr<RegPlateKey[]> keys;
    std::wstring read;
    RegPlateKey readKey{};
};

Fixture& Shared(int count) {
    static Fixture full(kRegPlateSlots);
    static Fixture sparse(10000);
    return count == kRegPlateSlots ? full : sparse;
}

void BM_FuzzyLookup(benchmark::State& state) {
    Fixture& f = Shared(int(state.range(0)));
    int diff = 0;
    std::wstring matched;
    for (auto _ : state) {
        int rc = f.index.SearchPlate(f.read, 2, diff, matched);
        benchmark::DoNotOptimize(rc);
    }
    if (matched != L"京Q12845X") state.SkipWithError("the lookup found the wrong plate");
}

void BM_MemcmpScan(benchmark::State& state) {
    Fixture& f = Shared(int(state.range(0)));
    for (auto _ : state) {
        int found = -1;
        for (int i = 0; i < f.count; ++i) {
            if (std::memcmp(f.keys[i].text, f.readKey.text, kRegPlateKeyBytes) == 0) {
                found = i;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_FuzzyLookup)->Name("plate_index/subject")->Arg(kRegPlateSlots)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcmpScan)->Name("plate_index/baseline")->Arg(kRegPlateSlots)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FuzzyLookup)->Name("plate_index_10k/subject")->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcmpScan)->Name("plate_index_10k/baseline")->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
