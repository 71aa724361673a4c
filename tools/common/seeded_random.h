// The seeded random numbers of the generators (sample characters, plate frames): one seed gives the
// same numbers on every machine and build, so what they make can be committed and checked.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tools {

inline constexpr double kPi = 3.14159265358979323846;

class SeededRandom {
  public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1), from the top 53 bits.
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }
    int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
    bool Chance(double p) { return Unit() < p; }
    double Normal() {
        const double u = std::max(Unit(), 1e-12), v = Unit();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
    }

  private:
    uint64_t state_;
};

}  // namespace tools
