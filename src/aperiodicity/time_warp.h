#pragma once
// F0-normalising time warp of the aperiodicity estimator.
//
// The signal is upsampled by four with raised-cosine weights, each upsampled sample is given the
// F0 of the contour at its time, and the warped time advances by F0 / target_f0 times real time,
// so that every voiced stretch runs at target_f0 on the warped axis (one input period lasts
// 1 / target_f0 seconds) and unvoiced stretches, whose F0 is taken as target_f0, keep their
// duration. The signal is resampled on that axis and decimated back to fs.

#include <cstdint>
#include <vector>

#include "core/team.h"

namespace trivox {

// Upsampled samples between two stored values of the warped time.
inline constexpr int64_t kWarpCheckpointSpacing = 1024;
// Upsampled samples per batch of the running time's steps, computed ahead of the sum, and the
// batches a team computes ahead of it at once.
inline constexpr int64_t kWarpStepsPerBatch = int64_t{1} << 17;
inline constexpr int64_t kWarpBatchesAhead = 4;

// The resampled signal A of the warp, at four times the input rate, for any range of its samples
// without holding it. The warped time o[j] of upsampled sample j is a running sum over j; the
// constructor runs it once over the whole signal and keeps o at every spacing-th sample, the
// warped time of every frame and the final o (which fixes u, the length of A). A range of A is
// recomputed from the stored o before it, forwards in the order of the sum, so each sample has
// the bits of a sweep over the whole signal whatever the spacing.
//
// The steps of the sum depend on the contour alone, so they are computed a batch ahead of the sum
// as tasks: built inside a team (RunTeam, core/team.h), the warp has the team compute them;
// elsewhere they run in order. The sum itself runs in order.
//
// Holds x, which must outlive the warp, and copies of the contour. The const members are safe to
// call from several threads at once.
class TimeWarp {
 public:
  // x: x_length >= 1 samples at fs Hz; f0: f0_length >= 2 values in Hz (0 = unvoiced) on frames
  // spaced frame_period_ms milliseconds apart; target_f0 in Hz; spacing >= 1. steps_per_batch
  // (>= 1) sets memory and work only, never a value.
  TimeWarp(const double* x, int x_length, int fs, const double* f0, int f0_length,
           double frame_period_ms, double target_f0, int64_t spacing = kWarpCheckpointSpacing,
           int64_t steps_per_batch = kWarpStepsPerBatch);

  // Samples of the upsampled input, 4 * x_length + 6.
  int64_t upsampled_length() const { return n_up_; }
  // u, the samples of A: trunc(o[last] * 4 fs) + 1.
  int64_t resampled_length() const { return u_; }
  // L = u / 4 + 1, the warped signal at fs after decimating A by four.
  int64_t warped_length() const { return u_ / kUpsampling + 1; }
  // Warped time (seconds) of every frame, f0_length values.
  const std::vector<double>& warped_frame_times_s() const { return frame_times_s_; }

  // Writes A[begin ... begin + count - 1] into out; 0 <= begin, begin + count <= u.
  void Resample(int64_t begin, int64_t count, double* out) const;

 private:
  static constexpr int kUpsampling = 4;
  class RunningTime;

  void SweepWarpedTime(int64_t steps_per_batch);
  // The first upsampled sample j >= 1 whose time j / (4 fs) is later than t_s; n_up if none.
  int64_t FirstSampleAfter(double t_s) const;
  // Tasks that write the steps F0(j) / (4 fs target) of samples begin ... begin + count - 1 into
  // out.
  void ComputeStepsInTasks(int64_t begin, int64_t count, double* out, TaskGroup& tasks) const;

  const double* x_;
  int x_length_;
  int fs_;
  double up_rate_hz_;
  double step_scale_;
  int64_t n_up_;
  int64_t spacing_;
  std::vector<double> contour_times_s_;  // f0_length + 1 points
  std::vector<double> contour_hz_;
  std::vector<double> checkpoints_;  // o[c * spacing] for c * spacing <= n_up - 2
  std::vector<double> frame_times_s_;
  int64_t u_ = 0;
};

namespace detail {

// Lowest F0 (Hz) that the straight-line extension of the contour beyond the last frame may take.
// After a steep fall into the last frame the extension would reach zero or below and the warped
// time would stop increasing; holding it at 1 Hz keeps every warped step at least
// 1 / (4 * fs * target_f0) seconds, far above the rounding of the accumulated time.
inline constexpr double kMinExtensionF0Hz = 1.0;

// Sample j of the four-times upsampled signal of x_length samples (4 * x_length + 6 samples,
// input sample i at index 4i + 3, with a raised-cosine rise from silence before x[0] and a fall
// after x[N-1]).
double UpsampledSample(const double* x, int x_length, int64_t j);

}  // namespace detail
}  // namespace trivox
