#pragma once
// Per-frame F0 candidates of the robust F0 method, from a normalised autocorrelation.
//
// Each frame looks at the (decimated) signal through a Hann window three periods of the F0 floor
// long, centred on the frame. The frame's autocorrelation, found by the FFT of the windowed
// samples, is divided by its value at lag 0 and by the window's own normalised autocorrelation:
// the quotient at a lag is the fraction of the frame's energy that repeats after that lag, about
// 1 for a periodic signal at its period and SNR / (1 + SNR) for a periodic signal in noise. Every
// local maximum between the lags of the F0 ceiling and floor is a candidate; a parabola through
// the maximum and its two neighbours gives its lag between samples and its strength. The
// strongest candidates, after a small cost per octave below the ceiling that prefers the true
// period over its multiples, are kept, with the frame's peak level for the silence test.

#include <cstdint>
#include <vector>

#include "fft/fft_work.h"

namespace trivox::detail {

// Periodic candidates kept per frame, at most.
inline constexpr int kRobustCandidatesPerFrame = 8;

// The sizes of the per-frame analysis at the decimated rate.
struct RobustFrameSizes {
  double rate_hz;       // the decimated sampling frequency
  int half_window;      // h: the window spans samples centre - h ... centre + h
  int window_length;    // 2h + 1 samples, three periods of the F0 floor
  int level_half_span;  // the level is measured over centre -+ this: a period of the floor
  int shortest_lag;     // samples: at least 2, the period of the ceiling rounded down
  int longest_lag;      // samples: the period of the floor rounded up, plus one
  int fft_size;         // a power of two holding the window and the longest lag
};
RobustFrameSizes ComputeRobustFrameSizes(double rate_hz, double f0_floor_hz, double f0_ceil_hz);

// The candidates of one frame: count periodic ones, strongest first (strength after the octave
// preference), as F0 in Hz and strength; peak: the largest magnitude in the window, for the
// silence test, within a period of the floor around the centre. Stored as floats: the path needs no
// more, and the refinement that follows starts from the F0 only.
struct RobustFrameCandidates {
  float f0_hz[kRobustCandidatesPerFrame];
  float strength[kRobustCandidatesPerFrame];
  float peak;
  int8_t count;
};

// The per-frame analysis with its window, the window's normalised autocorrelation and the
// transforms, built once. Compute is not const (it uses the transforms): one instance per thread.
class RobustFrameAnalyzer {
 public:
  RobustFrameAnalyzer(const RobustFrameSizes& sizes, double f0_floor_hz, double f0_ceil_hz,
                      double subharmonic_cost_per_octave);

  // samples: window_length samples centred on the frame, of which [first, end) lie within the
  // signal (the whole window, 0 ... window_length, except near the signal's ends).
  RobustFrameCandidates Compute(const double* samples, int first, int end);

 private:
  // The normalised autocorrelation of the windowed frame at lags 0 ... longest_lag into
  // normalised_; false for a frame with no energy.
  bool NormaliseAutocorrelation(const double* samples, int first, int end);
  // The normalised autocorrelation of the window's part over [first, end) into
  // covered_autocorrelation_.
  void CoveredWindowAutocorrelation(int first, int end);
  void CollectPeaks(RobustFrameCandidates& out) const;

  RobustFrameSizes sizes_;
  double f0_floor_hz_, f0_ceil_hz_, subharmonic_cost_;
  std::vector<double> window_;                   // window_length Hann weights
  std::vector<double> window_autocorrelation_;   // lags 0 ... longest_lag, 1 at lag 0
  std::vector<double> covered_autocorrelation_;  // the same for a window cut by a signal end
  std::vector<double> normalised_;               // lags 0 ... longest_lag
  ForwardFftWork forward_;
  InverseFftWork inverse_;
};

}  // namespace trivox::detail
