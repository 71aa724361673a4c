// The step lengths of the multi-prime method: the one place they are written down. Every model file
// shipped with the system is encoded with these values, so they never change.
//
// They scramble the bytes of a model file so that it is not readable as it stands; they are not a
// secret and give no protection against anyone who has this library.
#pragma once

#include <array>
#include <cstdint>

namespace netcloak {

inline constexpr std::array<std::uint64_t, 5> kMultiPrimeSteps = {3, 7, 13, 31, 61};

}  // namespace netcloak
