#pragma once
// Process-wide Gaussian noise source: the sum of twelve uniform variates from one xorshift128
// generator, minus six. The spectral envelope draws from it first and the synthesis continues from
// where it left, so the number and order of draws is part of every output.
//
// Thread safety: the state is shared and unguarded; call from one thread only.

#include "trivox/noise_state.h"

namespace trivox {

// One approximately standard-normal value in [-6, 6); advances the generator by twelve steps.
double GaussianNoise();

// Puts the generator back to its seeds. Every run of the pipeline starts with this call, so a
// process that handles several files gives each the output of a fresh run.
void ResetGaussianNoise();

// Reads and restores the state, so that a synthesis run later can continue the sequence exactly
// where an analysis left it.
NoiseState GetGaussianNoiseState();
void SetGaussianNoiseState(const NoiseState& state);

}  // namespace trivox
