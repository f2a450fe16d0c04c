#pragma once
// Jumps of the Gaussian noise generator: the state after any number of draws, without drawing.
//
// A draw advances the xorshift128 state by twelve steps, and a step is linear over GF(2) (shifts
// and exclusive ors of the 128 state bits), so n draws are one 128 x 128 bit matrix, M^n for the
// matrix M of one draw. The powers M^(2^k) are built once, from the generator's own draws on the
// 128 unit states; a jump multiplies the state by the powers of the set bits of n. The state
// reached is exactly the one n draws reach, so a stage can hand each thread the state at the
// start of its frames or pulses, and every thread draws the values a single-threaded run draws
// there.

#include <cstdint>

#include "trivox/noise_state.h"

namespace trivox {

// The state a generator at `state` reaches after `draws` draws. At most 64 matrix-vector products
// of 128 x 128 bits: a few microseconds.
NoiseState AdvanceNoiseState(const NoiseState& state, uint64_t draws);

}  // namespace trivox
