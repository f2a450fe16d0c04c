#pragma once
// Per-band F0 candidates of the PALIX estimator.
//
// Each band low-pass filters the decimated signal with a Nuttall window about two periods of the
// band's boundary frequency long, so that an F0 inside the band leaves a nearly sinusoidal signal.
// That signal is measured in four independent ways (intervals between falling zero crossings,
// rising zero crossings, peaks and dips); the four interval sequences are interpolated onto the
// frame times, their mean is the band's candidate (Hz) and their standard deviation relative to
// the mean its score. Rejected frames hold candidate 0 and score 1e17.
//
// Thread safety: plain functions over caller-owned arrays.

namespace trivox::detail {

// Dispersion and score of a rejected frame: 100000 Hz of spread over a candidate of 0 Hz.
inline constexpr double kRejectedDispersion = 100000.0;
inline constexpr double kRejectedScore = kRejectedDispersion / 1e-12;

// The four-term Nuttall window at the n interior points of n + 1 equal steps (no value is 0).
void MakeNuttallWindow(int n, double* w);

// Mean and sample standard deviation of the four estimates per frame; a mean outside
// [max(boundary/2, f0_floor), min(boundary, f0_ceil)] rejects the frame.
void CombineEventEstimates(const double* const* estimates, int f0_length, double* candidate,
                           double* dispersion, double f0_floor, double f0_ceil, double boundary);

}  // namespace trivox::detail
