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
// Thread safety: plain functions over caller-owned arrays; the work records are used by one caller
// at a time.

#include <vector>

#include "fft/transform_plan.h"

namespace trivox::detail {

// Dispersion and score of a rejected frame: 100000 Hz of spread over a candidate of 0 Hz.
inline constexpr double kRejectedDispersion = 100000.0;
inline constexpr double kRejectedScore = kRejectedDispersion / 1e-12;

// The intervals between successive events of one kind: one midpoint (seconds) and one F0 value
// (Hz) per interval, event_count - 1 of them.
struct EventSequence {
  std::vector<double> locations;
  std::vector<double> values;
  int event_count = 0;
};

inline constexpr int kEventKindCount = 4;

// The four event kinds of one band signal, in this order: falling zero crossings, rising zero
// crossings, peaks, dips. Each sequence has room for the band signal's length; estimates holds,
// per kind, that kind's F0 interpolated at the frame times (f0_length values).
struct EventIntervals {
  // Room for capacity events (at least one) of every kind and f0_length estimates, zeroed.
  EventIntervals(int capacity, int f0_length);

  EventSequence entries[kEventKindCount];
  std::vector<double> estimates[kEventKindCount];
};

// Buffers and plans of the band filtering, made once for all bands of one call: the window buffer
// and its spectrum (forward real plan), and the band signal that the backward real plan writes
// from that spectrum after it has been multiplied by the decimated signal's spectrum. Built whole
// by the constructor (std::invalid_argument for a length that is not a power of two from 2 up),
// released by the destructor. The plans point into the record's own buffers, so the record is not
// copied; a move keeps the buffers where they are.
struct BandFilterWork {
  explicit BandFilterWork(int fft_size);
  BandFilterWork(const BandFilterWork&) = delete;
  BandFilterWork& operator=(const BandFilterWork&) = delete;
  BandFilterWork(BandFilterWork&&) noexcept = default;
  BandFilterWork& operator=(BandFilterWork&&) noexcept = default;

  int fft_size;
  std::vector<double> window;                 // fft_size samples
  std::vector<ComplexValue> window_spectrum;  // fft_size/2 + 1 bins
  std::vector<double> band_signal;            // fft_size samples
  TransformPlan window_plan;                  // window -> window_spectrum
  TransformPlan band_plan;                    // window_spectrum -> band_signal
};

// Fills rows 0 ... band_count-1 of the candidate map (Hz, 0 = rejected) and of the score map
// (dispersion / candidate, 1e17 = rejected), each row f0_length values.
void ComputeBandCandidates(const double* boundary_f0, int band_count, int decimated_length,
                           const double* time_axis, int f0_length, const ComplexValue* spectrum,
                           int fft_size, double* const* candidate_map, double* const* score_map,
                           double decimated_fs, double f0_floor, double f0_ceil);

// Filters the decimated signal (its spectrum, fft_size/2 + 1 bins) with a 4h-tap Nuttall window
// and compensates the filter's delay of 2h samples: on return work.band_signal[0 ...
// decimated_length-1] is the band signal, scaled by fft_size. Needs decimated_length + 4h <=
// fft_size so that the convolution does not wrap around.
void LowpassBandSignal(int h, int fft_size, const ComplexValue* spectrum, int decimated_length,
                       BandFilterWork& work);

// The four-term Nuttall window at the n interior points of n + 1 equal steps (no value is 0).
void MakeNuttallWindow(int n, double* w);

// Fills the four sequences of record from the band signal v of n samples; overwrites v.
void DetectEventIntervals(double* v, int n, double decimated_fs, EventIntervals& record);

// Finds the falling zero crossings of v (v[j] > 0, v[j+1] <= 0) and writes, for every pair of
// successive crossings, the interval's F0 (Hz) and midpoint (seconds). Returns the number of
// crossings, or 0 (writing nothing) when there are fewer than two.
int ZeroCrossingIntervals(const double* v, int n, double decimated_fs, double* locations,
                          double* values);

// Per-frame candidate (Hz) and dispersion (Hz) of one band from its four event sequences. A band
// with fewer than three events of any kind is rejected in every frame. Writes record.estimates.
void InterpolateEventIntervals(EventIntervals& record, const double* time_axis, int f0_length,
                               double* candidate, double* dispersion, double boundary,
                               double f0_floor, double f0_ceil);

// Mean and sample standard deviation of the four estimates per frame; a mean outside
// [max(boundary/2, f0_floor), min(boundary, f0_ceil)] rejects the frame.
void CombineEventEstimates(const double* const* estimates, int f0_length, double* candidate,
                           double* dispersion, double f0_floor, double f0_ceil, double boundary);

}  // namespace trivox::detail
