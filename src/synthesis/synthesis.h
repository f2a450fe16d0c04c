#pragma once
// Speech synthesis from the three parameter streams on the frame grid (frame i at
// i * frame_period ms): one response per pitch pulse, overlap-added with its middle sample on the
// pulse's sample.
//
// Thread safety: the aperiodic parts draw from the caller's noise generator, continuing from
// wherever earlier stages left it. The stage keeps no state of its own, so calls with different
// generators and outputs run on different threads at once.

#include "core/gaussian_noise.h"

namespace trivox {

// Writes y[0 ... y_length-1] at fs Hz from the F0 contour (f0_length values in Hz, 0 unvoiced),
// the spectrogram and the aperiodicity map (f0_length rows of fft_size/2 + 1 bins each, only read)
// on the frame grid of frame_period_ms. Response samples that fall before the first or after the
// last output sample are added into y[0] or y[y_length-1]. Fewer than two output samples give no
// pulse, so such an output is all zeros. Draws the aperiodic parts from noise.
void SynthesizeSpeech(const double* f0, int f0_length, const double* const* spectrogram,
                      const double* const* aperiodicity, int fft_size, int fs, int y_length,
                      double* y, double frame_period_ms, NoiseGenerator& noise);

}  // namespace trivox
