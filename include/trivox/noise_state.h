#pragma once
// The state of the library's Gaussian noise generator (xorshift128), as plain data: the envelope
// stage draws from the seeds and the synthesis continues from the state it left. Includes nothing
// but <cstdint>, so the public header and the library's basics can both use it.

#include <cstdint>

namespace trivox {

// The generator's four state words.
struct NoiseState {
  uint32_t x;
  uint32_t y;
  uint32_t z;
  uint32_t w;
};

// The xorshift128 seeds every analysis starts from.
inline constexpr NoiseState kNoiseSeeds{123456789u, 362436069u, 521288629u, 88675123u};

}  // namespace trivox
