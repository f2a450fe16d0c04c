// F0-normalising time warp: raised-cosine upsampling by four, the warped time of every upsampled
// sample accumulated from the F0 contour, linear resampling on the warped axis and decimation by
// four back to the input rate.
//
// Both interpolations follow one rule: the value at a query q lies on the segment that ends at
// the first abscissa above q (limited to the segments that exist, the end segments extended), as
// (y[k] - y[k-1]) * ((q - x[k-1]) / (x[k] - x[k-1])) + y[k-1]. The abscissae rise, so that
// segment depends on q alone, and a run of ascending queries finds it by merging.

#include "aperiodicity/time_warp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/frame_grid.h"
#include "core/large_buffer.h"
#include "signal/block_decimation.h"

namespace trivox {
namespace detail {

double UpsampledSample(const double* x, int x_length, int64_t j) {
  // (1 - cos(pi * q / 4)) / 2 for q = 1, 2, 3; the middle weight is the double just below 0.5.
  constexpr double c1 = 0.1464466094067262;
  constexpr double c2 = 0.49999999999999994;
  constexpr double c3 = 0.8535533905932737;
  constexpr double rise[3] = {c1, c2, c3};
  if (j < 3) return rise[j] * x[0];
  const int64_t i = (j - 3) / 4;  // x[i] sits at 4i + 3
  const int64_t phase = (j - 3) % 4;
  if (i >= x_length) return 0.0;
  if (phase == 0) return x[i];
  if (i == x_length - 1) return rise[3 - phase] * x[i];  // the fall after the last sample
  if (phase == 1) return c3 * x[i] + c1 * x[i + 1];
  if (phase == 2) return c2 * x[i] + c2 * x[i + 1];
  return c1 * x[i] + c3 * x[i + 1];
}

}  // namespace detail

namespace {

// Contour of the warp on f0_length + 1 points: the F0 of every frame (target_f0 for unvoiced
// frames) at i * frame_period_s, and one straight-line extension point a frame beyond the last.
void BuildWarpContour(const double* f0, int f0_length, double frame_period_s, double target_f0,
                      double* times_s, double* contour_hz) {
  for (int i = 0; i < f0_length; ++i) {
    contour_hz[i] = f0[i] != 0.0 ? f0[i] : target_f0;
    times_s[i] = i * frame_period_s;
  }
  double extension = 2.0 * contour_hz[f0_length - 1] - contour_hz[f0_length - 2];
  if (!(extension > detail::kMinExtensionF0Hz)) extension = detail::kMinExtensionF0Hz;
  contour_hz[f0_length] = extension;
  times_s[f0_length] = f0_length * frame_period_s;
}

// The value at q on the segment from (x_lo, y_lo) to (x_hi, y_hi).
double OnSegment(double q, double x_lo, double x_hi, double y_lo, double y_hi) {
  const double s = (q - x_lo) / (x_hi - x_lo);
  return (y_hi - y_lo) * s + y_lo;
}

// Adds steps[0 ... count) to o in order, count >= 1; returns the last sum and leaves the one
// before it in before. Kept apart so that the sum stays in a register.
[[gnu::noinline]] double AddSteps(const double* steps, int64_t count, double o, double& before) {
  double previous = o;
  for (int64_t i = 0; i < count; ++i) {
    previous = o;
    o = steps[i] + o;
  }
  before = previous;
  return o;
}

}  // namespace

// The running warped time o[j] = o[j-1] + F0(j) / (4 fs target), advanced one upsampled sample at
// a time from a known o, with the contour segment of the current sample merged along.
class TimeWarp::RunningTime {
 public:
  RunningTime(const TimeWarp& warp, int64_t j, double o)
      : warp_(warp), j_(j), o_(o), segment_(FirstSegment(warp, j)) {}

  int64_t index() const { return j_; }
  double value() const { return o_; }
  // The time of the current sample in seconds.
  double time_s() const { return static_cast<double>(j_) / warp_.up_rate_hz_; }

  // The step of the current sample, then on to the next sample; the running time is left as is.
  double StepThenMove() {
    const double step = Step();
    ++j_;
    return step;
  }

  void Advance() {
    ++j_;
    o_ = Step() + o_;
  }

 private:
  // F0(j) / (4 fs target) at the current sample j.
  double Step() {
    const std::vector<double>& times = warp_.contour_times_s_;
    const std::vector<double>& hz = warp_.contour_hz_;
    const int last = static_cast<int>(times.size()) - 1;
    const double q = time_s();
    while (segment_ < last && times[segment_] <= q) ++segment_;
    return OnSegment(q, times[segment_ - 1], times[segment_], hz[segment_ - 1], hz[segment_]) /
           warp_.step_scale_;
  }

  // The segment of sample j: the first contour time above its time, within 1 ... last.
  static int FirstSegment(const TimeWarp& warp, int64_t j) {
    const std::vector<double>& times = warp.contour_times_s_;
    const double q = static_cast<double>(j) / warp.up_rate_hz_;
    const auto above = std::upper_bound(times.begin() + 1, times.end(), q);
    return std::min(static_cast<int>(above - times.begin()), static_cast<int>(times.size()) - 1);
  }

  const TimeWarp& warp_;
  int64_t j_;
  double o_;
  int segment_;
};

TimeWarp::TimeWarp(const double* x, int x_length, int fs, const double* f0, int f0_length,
                   double frame_period_ms, double target_f0, int64_t spacing,
                   int64_t steps_per_batch)
    : x_(x),
      x_length_(x_length),
      fs_(fs),
      up_rate_hz_(static_cast<double>(fs) * kUpsampling),
      step_scale_(static_cast<double>(fs) * target_f0 * kUpsampling),
      n_up_(kUpsampling * static_cast<int64_t>(x_length) + 6),
      spacing_(std::max<int64_t>(spacing, 1)),
      contour_times_s_(static_cast<std::size_t>(f0_length + 1)),
      contour_hz_(static_cast<std::size_t>(f0_length + 1)),
      frame_times_s_(static_cast<std::size_t>(f0_length)) {
  BuildWarpContour(f0, f0_length, FramePeriodS(frame_period_ms), target_f0, contour_times_s_.data(),
                   contour_hz_.data());
  SweepWarpedTime(std::max<int64_t>(steps_per_batch, 1));
}

int64_t TimeWarp::FirstSampleAfter(double t_s) const {
  // The sample's time j / (4 fs) rises with j, so the search near t_s * 4 fs finds the first.
  const auto later = [&](int64_t j) { return static_cast<double>(j) / up_rate_hz_ > t_s; };
  int64_t j = std::clamp<int64_t>(static_cast<int64_t>(t_s * up_rate_hz_), 1, n_up_);
  while (j > 1 && later(j - 1)) --j;
  while (j < n_up_ && !later(j)) ++j;
  return j;
}

void TimeWarp::ComputeStepsInTasks(int64_t begin, int64_t count, double* out,
                                   TaskGroup& tasks) const {
  constexpr int64_t kPiece = 16384;
  for (int64_t p = 0; p < count; p += kPiece) {
    const int64_t piece_begin = begin + p;
    const int64_t piece_count = std::min(kPiece, count - p);
    double* piece_out = out + p;
    // Ahead of other work: the sum waits for these.
    tasks.SpawnAhead([this, piece_begin, piece_count, piece_out] {
      RunningTime time(*this, piece_begin, 0.0);
      for (int64_t i = 0; i < piece_count; ++i) piece_out[i] = time.StepThenMove();
    });
  }
}

void TimeWarp::SweepWarpedTime(int64_t steps_per_batch) {
  const int frames = static_cast<int>(frame_times_s_.size());
  checkpoints_.reserve(static_cast<std::size_t>((n_up_ - 2) / spacing_ + 1));
  const auto batch_size = static_cast<std::size_t>(std::min(steps_per_batch, n_up_));
  const int64_t batches = (n_up_ + steps_per_batch - 1) / steps_per_batch;
  // A team computes the steps of several batches ahead of the sum, so that the sum does not wait
  // for a batch whenever the team's threads are slow to take its tasks; each batch in flight has
  // its own buffer, reused by the batch that many later.
  const int64_t in_flight =
      std::min<int64_t>(CurrentTeamSize() > 1 ? kWarpBatchesAhead : 1, batches);
  // Uninitialised: every step is written before the sum reads it, and the tasks that write them
  // touch the pages first, not the sum's thread.
  const auto slots = static_cast<std::size_t>(in_flight + 1);
  const LargeBuffer<double> ring = MakeLargeBuffer<double>(slots * batch_size);
  std::vector<TaskGroup> groups(slots);
  const auto slot = [&](int64_t batch) { return static_cast<std::size_t>(batch) % slots; };
  const auto steps_of = [&](int64_t batch) { return ring.get() + slot(batch) * batch_size; };
  const auto compute_batch = [&](int64_t batch) {
    const int64_t begin = batch * steps_per_batch;
    ComputeStepsInTasks(begin, std::min(steps_per_batch, n_up_ - begin), steps_of(batch),
                        groups[slot(batch)]);
  };
  for (int64_t batch = 0; batch < in_flight; ++batch) compute_batch(batch);
  groups[0].Wait();
  double hi = steps_of(0)[0];  // o[0]
  double lo = hi;
  checkpoints_.push_back(hi);
  // A frame's warped time is interpolated on the upsampled sample grid, on the segment ending at
  // the first sample later than the frame.
  int frame = 0;
  int64_t frame_sample = frames > 0 ? FirstSampleAfter(contour_times_s_[0]) : n_up_;
  int64_t next_checkpoint = spacing_;
  for (int64_t batch = 0; batch < batches; ++batch) {
    const int64_t first = batch * steps_per_batch;
    const int64_t count = std::min(steps_per_batch, n_up_ - first);
    const int64_t next = first + count;
    // The buffer of the batch before this one is free again.
    if (batch + in_flight < batches) compute_batch(batch + in_flight);
    groups[slot(batch)].Wait();
    // Between two events (a stored time, a frame) the sum runs alone, so that it stays in
    // registers.
    const double* step = steps_of(batch);  // step[j - first] for j in first ... next - 1
    for (int64_t j = std::max<int64_t>(first, 1); j < next; ++j) {
      const int64_t event = std::min({next, next_checkpoint, frame_sample});
      if (event > j) {
        hi = AddSteps(step + (j - first), event - j, hi, lo);
        j = event;
      }
      if (j == next) break;
      lo = hi;
      hi = step[j - first] + hi;
      if (j == next_checkpoint) {
        if (j <= n_up_ - 2) checkpoints_.push_back(hi);
        next_checkpoint += spacing_;
      }
      while (j == frame_sample) {
        const double t_lo = static_cast<double>(j - 1) / up_rate_hz_;
        const double t_hi = static_cast<double>(j) / up_rate_hz_;
        frame_times_s_[frame] = OnSegment(contour_times_s_[frame], t_lo, t_hi, lo, hi);
        ++frame;
        frame_sample = frame < frames ? FirstSampleAfter(contour_times_s_[frame]) : n_up_;
      }
    }
  }
  // Frames at or after the last sample's time lie on the last segment, extended.
  const double t_lo = static_cast<double>(n_up_ - 2) / up_rate_hz_;
  const double t_hi = static_cast<double>(n_up_ - 1) / up_rate_hz_;
  for (; frame < frames; ++frame)
    frame_times_s_[frame] = OnSegment(contour_times_s_[frame], t_lo, t_hi, lo, hi);
  u_ = static_cast<int64_t>(hi * fs_ * kUpsampling) + 1;
}

void TimeWarp::Resample(int64_t begin, int64_t count, double* out) const {
  if (count <= 0) return;
  // Start from the last stored warped time at or before the first query (sample 0 when the query
  // precedes o[0]): every sample before it lies at or before the query, so the segment of the
  // query ends after it.
  const double first_query = static_cast<double>(begin) / up_rate_hz_;
  const auto above = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), first_query);
  const int64_t c = std::max<int64_t>(above - checkpoints_.begin() - 1, 0);
  RunningTime time(*this, c * spacing_, checkpoints_[static_cast<std::size_t>(c)]);
  int64_t k = time.index() + 1;
  double o_lo = time.value();
  time.Advance();
  double o_hi = time.value();
  double y_lo = detail::UpsampledSample(x_, x_length_, k - 1);
  double y_hi = detail::UpsampledSample(x_, x_length_, k);
  for (int64_t i = 0; i < count; ++i) {
    const double q = static_cast<double>(begin + i) / up_rate_hz_;
    while (k < n_up_ - 1 && o_hi <= q) {
      ++k;
      time.Advance();
      o_lo = o_hi;
      o_hi = time.value();
      y_lo = y_hi;
      y_hi = detail::UpsampledSample(x_, x_length_, k);
    }
    out[i] = OnSegment(q, o_lo, o_hi, y_lo, y_hi);
  }
}

}  // namespace trivox
