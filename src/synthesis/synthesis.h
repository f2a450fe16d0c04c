#pragma once
// Speech synthesis from the three parameter streams on the frame grid (frame i at
// i * frame_period ms): one response per pitch pulse, overlap-added with its middle sample on the
// pulse's sample.
//
// The synthesis streams: the F0 contour is given whole (it fixes every pulse's place and noise),
// the envelope and aperiodicity rows follow in frame order, and each output sample is given out
// as soon as no later pulse can add to it. A pulse at time t reads only the two frames around t,
// and its response covers fft_size samples around its own, so the synthesis holds a few frames'
// rows and a few thousand output samples whatever the output's length.
//
// Thread safety: the aperiodic parts draw from the caller's noise generator, continuing from
// wherever earlier stages left it. The stage keeps no state of its own, so calls with different
// generators and outputs run on different threads at once; a StreamingSynthesizer is used by one
// thread at a time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/gaussian_noise.h"
#include "core/large_buffer.h"
#include "synthesis/pulse_response.h"
#include "synthesis/pulse_timing.h"

namespace trivox {

// Frames per AddRows call when SynthesizeSpeech feeds its streams: 10 s at a 5 ms period.
inline constexpr int kSynthesisBlockFrames = 2000;

// The settings of a synthesis: the output's rate and length in samples, the transform size of the
// rows (fft_size / 2 + 1 bins), the frame grid in milliseconds and the threads of the responses.
struct SynthesisSettings {
  int fs_hz = 0;
  int fft_size = 0;
  int y_length = 0;
  double frame_period_ms = 5.0;
  int threads = 1;
};

// Writes y[0 ... y_length-1] at fs Hz from the F0 contour (f0_length values in Hz, 0 unvoiced),
// the spectrogram and the aperiodicity map (f0_length rows of fft_size/2 + 1 bins each, only read)
// on the frame grid of frame_period_ms. Response samples that fall before the first or after the
// last output sample are added into y[0] or y[y_length-1]. Fewer than two output samples give no
// pulse, so such an output is all zeros. Draws the aperiodic parts from noise. The pulse
// responses are computed on up to threads threads; their noise is drawn beforehand in pulse order
// and every output sample takes its terms in pulse order, so every count gives the same samples.
// A StreamingSynthesizer fed kSynthesisBlockFrames rows at a time.
void SynthesizeSpeech(const double* f0, int f0_length, const double* const* spectrogram,
                      const double* const* aperiodicity, const SynthesisSettings& settings,
                      double* y, NoiseGenerator& noise);

// The synthesis of SynthesizeSpeech with the rows given block by block: the samples equal its
// y bit for bit for every sequence of row counts and every thread count, since each pulse is
// built from the same rows and noise values and each sample takes the same terms in pulse order.
//
// A pulse is built once the rows of the two frames around its time are in and the next pulse
// (whose distance sets its noise interval) is located; its noise starts from `state` advanced by
// the draws of all earlier pulses. Built pulses are added in pulse order into a window of output
// samples, which is released up to the first sample the next pending pulse touches (clamped as in
// SynthesizeSpeech, so y[0] and y[y_length-1] wait for every pulse that folds onto them).
//
// The pulses of the next batch are located by one thread while the team builds the current
// batch's responses (the locator needs the contour only).
//
// Memory: the contour, the pending and located pulses (two batches and the pulses of two locator
// chunks at most), the rows from the earliest frame a pending pulse reads, the response batch (up
// to 1024 x fft_size doubles) and the unreleased samples. One instance per thread; the pulses of
// one call are built on up to `threads` threads.
class StreamingSynthesizer {
 public:
  // f0: f0_length values in Hz (copied); state: the noise generator's state where the synthesis
  // starts drawing.
  StreamingSynthesizer(const double* f0, int f0_length, const SynthesisSettings& settings,
                       NoiseState state);
  ~StreamingSynthesizer();
  // Move-only: the work records and the kept rows belong to one synthesis.
  StreamingSynthesizer(StreamingSynthesizer&&);
  StreamingSynthesizer& operator=(StreamingSynthesizer&&);
  StreamingSynthesizer(const StreamingSynthesizer&) = delete;
  StreamingSynthesizer& operator=(const StreamingSynthesizer&) = delete;

  // Rows of the next `count` frames (in frame order; the pointers are read during the call
  // only: the rows later pulses still need are copied). Throws std::invalid_argument for a
  // negative count or more rows than frames.
  void AddRows(int count, const double* const* spectrogram, const double* const* aperiodicity);
  // Moves the samples that are now final, from the first not yet taken, to the end of out;
  // returns how many. After the last frame's rows every sample is final.
  int64_t TakeFinished(std::vector<double>& out);

  // Rows received so far.
  int frames_received() const { return rows_in_; }
  // The generator state after the draws of the pulses built so far: after the last frame's rows,
  // the state the synthesis leaves.
  NoiseState noise_state() const;

 private:
  struct ThreadWork;
  // The rows of one AddRows call, frames first ... first + count - 1.
  struct CallRows {
    const double* const* spectrogram;
    const double* const* aperiodicity;
    int first;
  };

  PulseFrames FramesOf(const Pulse& pulse) const;
  int NoiseSize(std::size_t j) const;
  void LocateAhead(int rows_available);
  void LocateDuringBatch(int count, const std::atomic<int>& next_chunk, int chunks);
  int ReadyCount(int rows_available) const;
  void BuildReadyPulses(int rows_available, const CallRows& call);
  void BuildAndAdd(int count, const CallRows& call);
  PulseRows RowsOf(const Pulse& pulse, const CallRows& call) const;
  void KeepRowsStillNeeded(int rows_available, const CallRows& call);
  void UpdateFinished();

  int f0_length_;
  int fft_size_;
  int y_length_;
  double frame_period_ms_;
  NoiseState start_;
  int threads_;
  PulseLocator locator_;
  std::vector<Pulse> pending_;         // located and not yet added, in pulse order
  std::vector<Pulse> located_ahead_;   // located during a batch, after pending_
  uint64_t draws_before_pending_ = 0;  // noise values of the pulses before pending_[0]
  int rows_in_ = 0;
  int row_base_ = 0;  // frame of kept_spectrogram_[0]
  std::deque<std::vector<double>> kept_spectrogram_;
  std::deque<std::vector<double>> kept_aperiodicity_;
  std::vector<ThreadWork> works_;
  LargeBuffer<double> responses_;  // response_capacity_ values
  std::size_t response_capacity_ = 0;
  std::vector<double> window_;  // output samples window_base_ ... window_base_ + size - 1
  int window_base_ = 0;
  int finished_ = 0;  // samples before this one take no more terms
};

}  // namespace trivox
