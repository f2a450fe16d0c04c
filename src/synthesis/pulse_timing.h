#pragma once
// Pitch-pulse timing: where the synthesis places one response per pulse.
//
// The F0 contour and a voicing flag are resampled from the frame grid (frame j at j times the
// frame period) onto the sample grid of the output; every unvoiced sample gets a substitute F0 of
// 500 Hz. The per-sample F0 is integrated into a phase, and a pulse sits at the last sample before
// the phase reaches each multiple of 2 pi. Pure functions over caller-owned arrays; no state.

#include <cstdint>
#include <limits>
#include <vector>

namespace trivox {

// F0 in Hz given to every unvoiced output sample.
inline constexpr double kUnvoicedPulseF0Hz = 500.0;

// Writes sample_times[i] = i / fs seconds (y_length values) and the frame grid of frame_period_ms
// extended by one frame (f0_length + 1 values each): frame_times in seconds, f0_ext in Hz and the
// voicing entries voiced_ext (1.0 voiced, 0.0 unvoiced), the extra entry extrapolated linearly from
// the last two frames (so voiced_ext may end in -1 or 2). With a single frame the extra entry
// repeats it.
void PrepareSampleContours(const double* f0, int f0_length, int fs, int y_length,
                           double frame_period_ms, double* sample_times, double* frame_times,
                           double* f0_ext, double* voiced_ext);

// Integrates f0_per_sample (Hz, y_length values) into a phase summed in sample order and writes
// one pulse for every sample k < y_length - 1 where the phase wrapped to one period jumps by more
// than pi between samples k and k + 1. Returns the number of pulses, at most y_length - 1, so at
// most one pulse per sample even when the F0 is above fs / 2.
int DetectPulses(const double* f0_per_sample, const double* sample_times, int y_length, int fs,
                 double* pulse_time, int32_t* pulse_index, double* pulse_offset);

// One pitch pulse.
struct Pulse {
  double time_s;  // the pulse's sample index / fs
  int32_t index;  // its output sample
  // Its fractional offset in samples: minus the distance from the pulse's sample to the phase
  // crossing, in samples of the local phase step; 0 where that quotient is not finite.
  double offset;
  double voiced;  // the voicing flag of its sample, 0.0 or 1.0
};

// Samples per LocateChunk call unless the constructor is given another count.
inline constexpr int kPulseLocatorChunkSamples = 4096;

// The pitch pulses of an output of y_length samples at fs Hz (at most y_length - 1): each sample's
// F0 and voicing are interpolated from the frame grid (a sample is voiced when it lies closer to
// a voiced frame than to an unvoiced one, and an unvoiced sample takes kUnvoicedPulseF0Hz), and
// a pulse stands wherever the phase integrated from them wraps (DetectPulses). They are found
// chunk by chunk of output samples without any array of the output's length, the running phase
// carried from chunk to chunk, so the phase is summed in sample order as one pass over the whole
// output sums it. Every chunk length and thread count gives the pulses of that one pass bit for
// bit.
//
// A chunk is located in three passes: the team interpolates the contour and the phase step of
// its samples (each thread over a contiguous run, the segment search started by a direct
// computation at the run's first sample); one thread sums the steps in sample order, the only
// part whose bits depend on the order; the team then wraps the phases, tests every sample for a
// pulse and fills the pulse fields, and the runs' pulses are appended in sample order. Keeps a
// copy of the contour (one value per frame) and work arrays of one chunk. One instance per
// thread; a chunk runs on up to `threads` threads.
class PulseLocator {
 public:
  // chunk_samples: samples per LocateChunk call (at least 1).
  PulseLocator(const double* f0, int f0_length, int fs, int y_length, double frame_period_ms,
               int chunk_samples = kPulseLocatorChunkSamples, int threads = 1);

  // True once every sample has been passed; no pulse follows.
  bool done() const { return done_; }
  // Appends the pulses of the next chunk of samples to pulses, in sample order (possibly none).
  void LocateChunk(std::vector<Pulse>& pulses);
  // The same on the calling thread alone, for a call from inside a team, over at most
  // max_samples samples (1 ... chunk_samples); the pulses are the same.
  void LocateChunkOnThisThread(std::vector<Pulse>& pulses,
                               int max_samples = std::numeric_limits<int>::max());

 private:
  // The extended frame grid: frame j at j times the frame period, j = 0 ... f0_length, with the
  // extrapolated entry after the last frame.
  double FrameTime(int j) const;
  double FrameF0(int j) const;
  double FrameVoicing(int j) const;
  // The smallest grid index j in 1 ... f0_length with FrameTime(j) above time_s, or f0_length
  // when there is none: the index a forward merge over ascending sample times reaches.
  int SegmentAt(double time_s) const;
  // Grid segment k, from frame k - 1 to frame k, with the values at both ends.
  struct Segment {
    int k;
    double time_lo_s, time_hi_s;
    double f0_lo_hz, f0_hi_hz;
    double voicing_lo, voicing_hi;
  };
  Segment SegmentValues(int k) const;
  // The F0 (500 Hz where unvoiced) and the voicing flag of output sample i. segment is the
  // search's position for an earlier sample (or SegmentAt of one) and is moved on to sample i.
  void SampleContour(int i, Segment& segment, double& f0_hz, double& voiced) const;
  double PhaseStep(double f0_hz) const;
  // Pass 1 over chunk entries m in [begin, end): the step and voicing of sample k_ + m.
  void InterpolateSteps(int begin, int end);
  // Pass 2: the running phase of entries 1 ... length, summed in sample order.
  void SumPhases(int length);
  // Pass 3 over chunk entries m in [begin, end): a pulse on sample k_ + m where the wrapped
  // phase jumps by more than pi to the next sample, appended to found.
  void FindPulses(int begin, int end, std::vector<Pulse>& found) const;
  // The next `samples` samples (at most chunk_samples_) on up to `threads` threads.
  void LocateChunkOn(std::vector<Pulse>& pulses, int threads, int samples);
  // The three passes over a chunk of length samples on a team of `team` threads.
  void LocateInTeam(int length, int team, std::vector<Pulse>& pulses);

  std::vector<double> f0_;
  int fs_;
  int y_length_;
  double frame_period_s_;
  double f0_after_last_ = 0.0;
  double voicing_after_last_ = 0.0;
  int chunk_samples_;
  int threads_;
  // The pass's state at sample k_: its phase step and voicing, and the running phase summed
  // through it.
  int k_ = 0;
  double step_ = 0.0;
  double voiced_ = 0.0;
  double phase_ = 0.0;
  bool done_ = false;
  // One chunk: entry m holds sample k_ + m (entry 0 the carried state).
  std::vector<double> steps_;
  std::vector<double> voicings_;
  std::vector<double> phases_;
  std::vector<std::vector<Pulse>> found_;  // each thread's pulses of the chunk
};

}  // namespace trivox
