#pragma once
// ROVANE_AP, the aperiodicity estimator: one aperiodicity spectrum per frame, from octave band
// values of periodic prediction measured twice, on the signal warped to a constant target F0
// (window of two target periods) and on the signal itself (30 ms window); bin by bin the smaller
// of the two spectra is kept, limited to 5e-10 ... 0.9999999995. Values are amplitude ratios
// (prediction error over signal standard deviation), interpolated in the logarithm over
// frequency. The estimator draws no noise; its result depends only on its inputs.

namespace trivox {

// Fills aperiodicity[i][0 ... fft_size/2] for every frame i; bin k stands at k * fs / fft_size Hz.
// f0 in Hz (0 = unvoiced) and time_axis in seconds, f0_length of each, on the frame grid of
// frame_period_ms.
// Needs f0_length >= 2 and fs >= 2400 Hz (two octave bands); for other inputs every row is
// written as fully aperiodic (the floor at 0 Hz, the ceiling elsewhere).
void EstimateAperiodicity(const double* x, int x_length, int fs, const double* f0, int f0_length,
                          const double* time_axis, double frame_period_ms, int fft_size,
                          double* const* aperiodicity);

// Writes out[0 ... fft_size/2] from the n_bands band values of one frame by linear interpolation
// of their natural logarithms over frequency: band j anchored at fs / 2^(n_bands-j) * scale Hz,
// and ln 5e-10 at 0 Hz. scale = 0 writes zeros.
void BandsToAperiodicitySpectrum(const double* bands, int n_bands, int fft_size, int fs,
                                 double* out, double scale);

namespace detail {
// Target F0 of the warp (Hz): the lowest F0 above 32 Hz, or 200 Hz if none is lower; in 32 ... 200.
double WarpTargetF0(const double* f0, int f0_length);
}  // namespace detail

}  // namespace trivox
