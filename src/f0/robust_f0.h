#pragma once
// The robust F0 method: normalised autocorrelation candidates per frame (f0/robust_frames.h) and
// one best path through all frames (f0/robust_path.h), which chooses voicing and F0 together.
//
// The signal is first decimated, by the largest ratio (up to 12) that keeps a rate of at least
// 8 kHz and ten samples per period of the F0 ceiling: the autocorrelation needs the harmonics up to
// a few kHz, not the whole band. The frames are analysed block by block of frames, each block's
// decimated samples read on their own, so apart from the input only the compact candidates of every
// frame grow with its length. The frames of a block are analysed on up to threads threads; every
// frame depends only on its own samples and the path is one serial pass, so the contour is the same
// for every thread count and block size.
//
// Frame grid: frame i is centred at i * frame_period_ms / 1000 seconds, FrameCountForLength
// frames (core/frame_grid.h). F0 in Hz, 0 for an unvoiced frame; voiced values lie between
// f0_floor_hz and f0_ceil_hz. The caller refines the voiced frames (f0/tavrin.h).
//
// Thread safety: an estimator holds only its settings; Compute may run on several threads at once.

#include <cstdint>

#include "trivox/analysis_options.h"

namespace trivox {

// The ranges of the method's options: strengths and fractions from 0 to 1, costs from 0 to 10.
inline constexpr double kMostRobustStrength = 1.0;
inline constexpr double kMostRobustCost = 10.0;

struct RobustF0Settings {
  double frame_period_ms = kDefaultFramePeriodMs;
  double f0_floor_hz = AnalysisOptions{}.f0_floor_hz;
  double f0_ceil_hz = AnalysisOptions{}.f0_ceil_hz;
  RobustF0Options options;
  int threads = 1;
};

namespace detail {
// Frames per block of the analysis: about 41 s on the 5 ms grid.
inline constexpr int kRobustBlockFrames = 1 << 13;
}  // namespace detail

class RobustF0Estimator {
 public:
  explicit RobustF0Estimator(const RobustF0Settings& settings) : settings_(settings) {}

  // x: x_length samples at fs Hz. Writes time_axis (s) and f0 (Hz), one value per frame.
  void Compute(const double* x, int x_length, int fs, double* time_axis, double* f0) const {
    ComputeByBlocks(x, x_length, fs, time_axis, f0, detail::kRobustBlockFrames);
  }

  // Compute with the frames analysed in blocks of block_frames frames (any value from 1 up gives
  // the same contour).
  void ComputeByBlocks(const double* x, int x_length, int fs, double* time_axis, double* f0,
                       int block_frames) const;

  // The decimation ratio for a signal at fs Hz.
  int DecimationRatio(int fs) const;

 private:
  RobustF0Settings settings_;
};

}  // namespace trivox
