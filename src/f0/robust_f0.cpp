// The robust F0 method's front end: the decimated signal, the frames block by block, the path.

#include "f0/robust_f0.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/frame_grid.h"
#include "core/team.h"
#include "f0/palix.h"
#include "f0/robust_frames.h"
#include "f0/robust_path.h"

namespace trivox {
namespace {

using detail::RobustFrameAnalyzer;
using detail::RobustFrameCandidates;
using detail::RobustFrameSizes;

// The lowest rate the frames are analysed at: harmonics up to 4 kHz carry the period.
constexpr double kLowestAnalysisRateHz = 8000.0;
// Samples per period of the F0 ceiling, at least: a parabola through three lags of a shorter
// period misjudges the peak's height enough for a multiple of the period to win.
constexpr double kLeastSamplesPerCeilingPeriod = 10.0;
// The path's costs are given for transitions 10 ms apart.
constexpr double kCostFramePeriodMs = 10.0;
// The decimator reads ten samples at each end.
constexpr int kShortestDecimatedInput = 10;

// The frames' centres in decimated samples, and the blocks' sample ranges.
class DecimatedGrid {
 public:
  DecimatedGrid(int x_length, int fs, int ratio, double frame_period_ms)
      : fs_(fs), ratio_(ratio), frame_period_ms_(frame_period_ms) {
    // Decimated sample j stands at input sample offset_ + j * ratio: the decimator's outputs
    // start at padded sample (x_length mod ratio) + kDecimationPadding - 1.
    if (ratio >= 2 && x_length >= kShortestDecimatedInput) offset_ = x_length % ratio - 1;
  }
  int64_t Centre(int frame) const {
    const double input_position = FrameTimeS(frame, frame_period_ms_) * fs_;
    return static_cast<int64_t>(std::floor((input_position - offset_) / ratio_ + 0.5));
  }

 private:
  int fs_, ratio_;
  double frame_period_ms_;
  int offset_ = 0;
};

// Samples [first, first + count) of the decimated signal, zeros outside it.
void ReadWithZeros(const detail::PalixDecimatedSignal& signal, int64_t first, int64_t count,
                   double* out) {
  std::fill(out, out + count, 0.0);
  const int64_t begin = std::max<int64_t>(first, 0);
  const int64_t end = std::min(first + count, signal.length());
  if (begin < end) signal.Read(begin, end - begin, out + (begin - first));
}

}  // namespace

int RobustF0Estimator::DecimationRatio(int fs) const {
  const double target_hz =
      std::max(kLowestAnalysisRateHz, kLeastSamplesPerCeilingPeriod * settings_.f0_ceil_hz);
  return std::clamp(static_cast<int>(fs / target_hz), 1, 12);
}

void RobustF0Estimator::ComputeByBlocks(const double* x, int x_length, int fs, double* time_axis,
                                        double* f0, int block_frames) const {
  const RobustF0Settings& s = settings_;
  const int frames = FrameCountForLength(x_length, fs, s.frame_period_ms);
  for (int i = 0; i < frames; ++i) time_axis[i] = FrameTimeS(i, s.frame_period_ms);
  const int ratio = DecimationRatio(fs);
  const int threads = std::max(1, s.threads);
  const RobustFrameSizes sizes =
      detail::ComputeRobustFrameSizes(static_cast<double>(fs) / ratio, s.f0_floor_hz, s.f0_ceil_hz);
  const DecimatedGrid grid(x_length, fs, ratio, s.frame_period_ms);

  std::vector<RobustFrameCandidates> candidates(static_cast<std::size_t>(frames));
  {
    const detail::PalixDecimatedSignal signal(x, x_length, ratio, threads);
    std::vector<std::optional<RobustFrameAnalyzer>> analyzers(static_cast<std::size_t>(threads));
    std::vector<double> block;
    const int step = std::max(1, block_frames);
    for (int first = 0; first < frames; first += step) {
      const int count = std::min(step, frames - first);
      const int64_t begin = grid.Centre(first) - sizes.half_window;
      const int64_t end = grid.Centre(first + count - 1) + sizes.half_window + 1;
      block.resize(static_cast<std::size_t>(end - begin));
      ReadWithZeros(signal, begin, end - begin, block.data());
      ParallelFor(threads, count, [&](int64_t k, int slot) {
        std::optional<RobustFrameAnalyzer>& analyzer = analyzers[static_cast<std::size_t>(slot)];
        if (!analyzer)
          analyzer.emplace(sizes, s.f0_floor_hz, s.f0_ceil_hz,
                           s.options.subharmonic_cost_per_octave);
        const int i = first + static_cast<int>(k);
        const int64_t window_begin = grid.Centre(i) - sizes.half_window;
        const int covered_first =
            static_cast<int>(std::clamp<int64_t>(-window_begin, 0, sizes.window_length));
        const int covered_end = static_cast<int>(
            std::clamp<int64_t>(signal.length() - window_begin, 0, sizes.window_length));
        candidates[static_cast<std::size_t>(i)] =
            analyzer->Compute(block.data() + (window_begin - begin), covered_first,
                              std::max(covered_first, covered_end));
      });
    }
  }

  const double scale = kCostFramePeriodMs / s.frame_period_ms;
  const detail::RobustPathCosts costs{
      s.options.voicing_threshold_strength, s.options.silence_threshold_of_peak,
      s.options.octave_jump_cost_per_octave * scale, s.options.voicing_transition_cost * scale};
  detail::ChooseRobustPath(candidates, costs, f0);
}

}  // namespace trivox
