// Pitch-pulse timing: the F0 contour is resampled onto the output's sample grid, integrated into
// a phase, and a pulse is placed wherever the phase passes a multiple of 2 pi.

#include "synthesis/pulse_timing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/frame_grid.h"
#include "core/numeric.h"
#include "core/parallel_errors.h"
#include "core/team.h"
#include "signal/interpolation.h"

namespace trivox {
namespace {

constexpr double kVoicingThreshold = 0.5;
// The fewest samples a thread of the locator takes in a chunk: fewer do not pay for its wake-up.
constexpr int kMinSamplesPerThread = 256;

}  // namespace

void PrepareSampleContours(const double* f0, int f0_length, int fs, int y_length,
                           double frame_period_ms, double* sample_times, double* frame_times,
                           double* f0_ext, double* voiced_ext) {
  const double fs_hz = static_cast<double>(fs);
  const double frame_period_s = FramePeriodS(frame_period_ms);
  for (int i = 0; i < y_length; ++i) sample_times[i] = static_cast<double>(i) / fs_hz;
  for (int j = 0; j <= f0_length; ++j) frame_times[j] = static_cast<double>(j) * frame_period_s;
  for (int j = 0; j < f0_length; ++j) {
    f0_ext[j] = f0[j];
    voiced_ext[j] = f0[j] != 0.0 ? 1.0 : 0.0;
  }
  const int last = f0_length - 1;
  if (f0_length >= 2) {
    f0_ext[f0_length] = 2.0 * f0[last] - f0[last - 1];
    voiced_ext[f0_length] = 2.0 * voiced_ext[last] - voiced_ext[last - 1];
  } else {
    // One frame: there is no slope to extrapolate, so the frame is held.
    f0_ext[f0_length] = f0[last];
    voiced_ext[f0_length] = voiced_ext[last];
  }
}

int DetectPulses(const double* f0_per_sample, const double* sample_times, int y_length, int fs,
                 double* pulse_time, int32_t* pulse_index, double* pulse_offset) {
  if (y_length < 2) return 0;
  const double fs_hz = static_cast<double>(fs);
  // One pass: the phase step, the running phase (summed in sample order: the pulse positions
  // depend on its last bit) and the wrapped phase of samples k and k + 1.
  double step = f0_per_sample[0] * kTwoPi / fs_hz;
  double phase = step;
  double wrapped = std::fmod(phase, kTwoPi);
  int count = 0;
  for (int k = 0; k + 1 < y_length; ++k) {
    const double next_step = f0_per_sample[k + 1] * kTwoPi / fs_hz;
    const double next_phase = phase + next_step;
    const double next_wrapped = std::fmod(next_phase, kTwoPi);
    if (std::fabs(next_wrapped - wrapped) > kPi) {
      pulse_time[count] = sample_times[k];
      pulse_index[count] = RoundHalfAway(fs_hz * pulse_time[count]);
      pulse_offset[count] = (std::fmod(phase, kPi) - kPi) / step;
      // A step of 0, or one so small that the quotient overflows (an F0 scaled down to subnormal
      // values), puts the pulse on its sample: the crossing lies before sample k + 1 anyway.
      if (!std::isfinite(pulse_offset[count])) pulse_offset[count] = 0.0;
      ++count;
    }
    step = next_step;
    phase = next_phase;
    wrapped = next_wrapped;
  }
  return count;
}

PulseLocator::PulseLocator(const double* f0, int f0_length, int fs, int y_length,
                           double frame_period_ms, int chunk_samples, int threads)
    : f0_(f0, f0 + std::max(f0_length, 0)),
      fs_(fs),
      y_length_(y_length),
      frame_period_s_(FramePeriodS(frame_period_ms)),
      chunk_samples_(std::max(chunk_samples, 1)),
      threads_(std::max(threads, 1)) {
  // Fewer than two samples give no pulse, and without a frame there is no contour to follow.
  if (y_length < 2 || f0_length < 1) {
    done_ = true;
    return;
  }
  const int last = f0_length - 1;
  const double voicing_last = FrameVoicing(last);
  if (f0_length >= 2) {
    f0_after_last_ = 2.0 * f0[last] - f0[last - 1];
    voicing_after_last_ = 2.0 * voicing_last - FrameVoicing(last - 1);
  } else {
    // One frame: there is no slope to extrapolate, so the frame is held.
    f0_after_last_ = f0[last];
    voicing_after_last_ = voicing_last;
  }
  Segment segment = SegmentValues(1);
  double f0_hz = 0.0;
  SampleContour(0, segment, f0_hz, voiced_);
  step_ = PhaseStep(f0_hz);
  phase_ = step_;
  // The work arrays of a chunk are made here, so that the passes allocate nothing but pulses.
  const std::size_t entries = static_cast<std::size_t>(std::min(chunk_samples_, y_length_ - 1)) + 1;
  steps_.resize(entries);
  voicings_.resize(entries);
  phases_.resize(entries);
  found_.resize(static_cast<std::size_t>(threads_));
}

double PulseLocator::FrameTime(int j) const { return static_cast<double>(j) * frame_period_s_; }

double PulseLocator::FrameF0(int j) const {
  return j < static_cast<int>(f0_.size()) ? f0_[j] : f0_after_last_;
}

double PulseLocator::FrameVoicing(int j) const {
  if (j < static_cast<int>(f0_.size())) return f0_[j] != 0.0 ? 1.0 : 0.0;
  return voicing_after_last_;
}

double PulseLocator::PhaseStep(double f0_hz) const {
  return f0_hz * kTwoPi / static_cast<double>(fs_);
}

int PulseLocator::SegmentAt(double time_s) const {
  // The frame times j * period never decrease with j, so the index is found from the quotient's
  // estimate by stepping down while the frame before lies above time_s and up while the frame
  // itself does not.
  const int last = static_cast<int>(f0_.size());
  const double estimate = std::floor(time_s / frame_period_s_) + 1.0;
  int j = estimate >= static_cast<double>(last) ? last
          : estimate > 1.0                      ? static_cast<int>(estimate)
                                                : 1;
  while (j > 1 && FrameTime(j - 1) > time_s) --j;
  while (j < last && FrameTime(j) <= time_s) ++j;
  return j;
}

PulseLocator::Segment PulseLocator::SegmentValues(int k) const {
  Segment s;
  s.k = k;
  s.time_lo_s = FrameTime(k - 1);
  s.time_hi_s = FrameTime(k);
  s.f0_lo_hz = FrameF0(k - 1);
  s.f0_hi_hz = FrameF0(k);
  s.voicing_lo = FrameVoicing(k - 1);
  s.voicing_hi = FrameVoicing(k);
  return s;
}

void PulseLocator::SampleContour(int i, Segment& segment, double& f0_hz, double& voiced) const {
  const double q = static_cast<double>(i) / static_cast<double>(fs_);
  // The smallest grid index above the sample's time, limited to 1 ... f0_length, as one forward
  // merge over the sorted sample times finds it (sample times are never negative).
  const int last = static_cast<int>(f0_.size());
  while (segment.k < last && segment.time_hi_s <= q) segment = SegmentValues(segment.k + 1);
  const Segment& s = segment;
  const double position = (q - s.time_lo_s) / (s.time_hi_s - s.time_lo_s);
  f0_hz = (s.f0_hi_hz - s.f0_lo_hz) * position + s.f0_lo_hz;
  const double voicing = (s.voicing_hi - s.voicing_lo) * position + s.voicing_lo;
  // A sample is voiced when it lies closer to a voiced frame than to an unvoiced one.
  voiced = voicing > kVoicingThreshold ? 1.0 : 0.0;
  if (voiced == 0.0) f0_hz = kUnvoicedPulseF0Hz;
}

void PulseLocator::InterpolateSteps(int begin, int end) {
  if (begin >= end) return;
  Segment segment =
      SegmentValues(SegmentAt(static_cast<double>(k_ + begin) / static_cast<double>(fs_)));
  for (int m = begin; m < end; ++m) {
    double f0_hz = 0.0;
    SampleContour(k_ + m, segment, f0_hz, voicings_[static_cast<std::size_t>(m)]);
    steps_[static_cast<std::size_t>(m)] = PhaseStep(f0_hz);
  }
}

void PulseLocator::SumPhases(int length) {
  // The pulse positions depend on the last bit of the running phase: summed in sample order.
  double phase = phases_[0];
  for (int m = 1; m <= length; ++m) {
    phase += steps_[static_cast<std::size_t>(m)];
    phases_[static_cast<std::size_t>(m)] = phase;
  }
}

void PulseLocator::FindPulses(int begin, int end, std::vector<Pulse>& found) const {
  if (begin >= end) return;
  const double fs_hz = static_cast<double>(fs_);
  // fmod is exact, so the wrapped phase of a run's first sample is the one the run before it
  // computes for its last.
  double wrapped = std::fmod(phases_[static_cast<std::size_t>(begin)], kTwoPi);
  for (int m = begin; m < end; ++m) {
    const std::size_t e = static_cast<std::size_t>(m);
    const double next_wrapped = std::fmod(phases_[e + 1], kTwoPi);
    if (std::fabs(next_wrapped - wrapped) > kPi) {
      Pulse pulse;
      pulse.time_s = static_cast<double>(k_ + m) / fs_hz;
      pulse.index = RoundHalfAway(fs_hz * pulse.time_s);
      pulse.offset = (std::fmod(phases_[e], kPi) - kPi) / steps_[e];
      // As in DetectPulses: a step too small for a finite quotient puts the pulse on its sample.
      if (!std::isfinite(pulse.offset)) pulse.offset = 0.0;
      // fs * (k / fs) lies within k * 2^-52 of k, so the pulse's sample is k itself and its
      // voicing is the one of sample k.
      pulse.voiced = voicings_[e];
      found.push_back(pulse);
    }
    wrapped = next_wrapped;
  }
}

void PulseLocator::LocateChunk(std::vector<Pulse>& pulses) {
  LocateChunkOn(pulses, threads_, chunk_samples_);
}

void PulseLocator::LocateChunkOnThisThread(std::vector<Pulse>& pulses, int max_samples) {
  LocateChunkOn(pulses, 1, std::clamp(max_samples, 1, chunk_samples_));
}

void PulseLocator::LocateChunkOn(std::vector<Pulse>& pulses, int threads, int samples) {
  if (done_) return;
  // Samples k_ ... k_ + length - 1 may carry a pulse; their successors are entries 1 ... length.
  const int length = static_cast<int>(std::min<long long>(
      samples, static_cast<long long>(y_length_) - 1 - static_cast<long long>(k_)));
  steps_[0] = step_;
  voicings_[0] = voiced_;
  phases_[0] = phase_;
  const int team = std::clamp(length / kMinSamplesPerThread, 1, threads);
  if (team == 1) {
    InterpolateSteps(1, length + 1);
    SumPhases(length);
    FindPulses(0, length, pulses);
  } else {
    LocateInTeam(length, team, pulses);
  }
  k_ += length;
  step_ = steps_[static_cast<std::size_t>(length)];
  voiced_ = voicings_[static_cast<std::size_t>(length)];
  phase_ = phases_[static_cast<std::size_t>(length)];
  if (k_ + 1 >= y_length_) done_ = true;
}

void PulseLocator::LocateInTeam(int length, int team, std::vector<Pulse>& pulses) {
  // Thread t's run of samples [length * t / n, length * (t + 1) / n): pass 1 fills the entries
  // after them, pass 3 tests them.
  for (std::vector<Pulse>& found : found_) found.clear();
  ParallelErrors errors;
  const auto run_begin = [&](int64_t t) {
    return static_cast<int>(static_cast<long long>(length) * t / team);
  };
  ParallelFor(team, team,
              [&](int64_t t, int) { InterpolateSteps(run_begin(t) + 1, run_begin(t + 1) + 1); });
  SumPhases(length);
  ParallelFor(team, team, [&](int64_t t, int) {
    errors.Run(
        [&] { FindPulses(run_begin(t), run_begin(t + 1), found_[static_cast<std::size_t>(t)]); });
  });
  errors.Rethrow();
  for (const std::vector<Pulse>& found : found_)
    pulses.insert(pulses.end(), found.begin(), found.end());
}

}  // namespace trivox
