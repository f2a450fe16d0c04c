#pragma once
// The Gaussian noise generator's values drawn on several lanes at once (the envelope draws its
// frames' noise this way).
//
// A draw is twelve xorshift128 steps in a chain, each waiting for the one before it, so drawing
// one value after another leaves the processor mostly idle. The values of a run of draws are
// instead split into kNoiseLanes consecutive stretches of equal length; each stretch starts from
// the generator state its first draw has (a jump, core/noise_jump.h), and the lanes step side by
// side, which the compiler turns into vector instructions. Integer steps are exact, so every value
// is the one the generator drawing in order gives.
//
// Thread safety: a pure function of its arguments.

#include <cstddef>

#include "trivox/noise_state.h"

namespace trivox {

inline constexpr int kNoiseLanes = 8;

// The doubles DrawNoiseValues needs for count values: count rounded up to whole lanes.
std::size_t NoiseLaneBufferSize(int count);

// Writes the count values a NoiseGenerator at `start` draws next, in order, into out[0 ... count);
// out holds NoiseLaneBufferSize(count) doubles, of which the entries past count are scratch.
void DrawNoiseValues(const NoiseState& start, int count, double* out);

}  // namespace trivox
