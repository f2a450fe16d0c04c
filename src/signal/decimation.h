#pragma once
// Zero-phase decimation by an integer ratio r in 2 ... 12: a third-order Chebyshev type I
// low-pass (passband edge at 0.8/r of the Nyquist frequency), run forwards and backwards over the
// signal extended by nine point-reflected samples at each end, then every r-th sample kept so that
// the last output falls on the last input sample.

#include <cstdint>

namespace trivox {

// x holds n >= 10 samples; y receives n/r + 1 samples. Output j stands at input position
// (n mod r) - 1 + j*r.
void DecimateSignal(const double* x, int n, int r, double* y);

// Samples of point reflection added at each end before filtering.
inline constexpr int kDecimationPadding = 9;
// The fewest input samples the decimator handles: it reads ten samples at each end.
inline constexpr int kMinDecimationInputSamples = 10;

// DecimateSignal on a signal already placed at padded[kDecimationPadding ...] of a buffer of
// n + 2 * kDecimationPadding doubles, which the filter overwrites: a caller that builds the signal
// in such a buffer saves a copy of it.
void DecimatePaddedSignal(double* padded, int n, int r, double* y);

// The three state values of the low-pass between two samples; all zero at rest.
struct DecimationFilterState {
  double w1 = 0.0, w2 = 0.0, w3 = 0.0;
};

// One pass of the ratio-r low-pass over v[0 ... m) in place, continuing from state and leaving in
// it the state after the pass: forwards from v[0], or backwards from v[m-1] (the same recursion on
// the reversed signal). A pass split into pieces that hand on the state gives the bits of one pass.
void RunDecimationLowpassForward(double* v, int64_t m, int r, DecimationFilterState& state);
void RunDecimationLowpassBackward(double* v, int64_t m, int r, DecimationFilterState& state);

}  // namespace trivox
