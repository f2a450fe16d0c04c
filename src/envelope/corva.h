#pragma once
// CORVA: the power spectral envelope of every analysis frame.
//
// Each frame is windowed on its own by a Hanning window three fundamental periods long, placed at
// the frame time and normalised to unit energy; a noise floor of 1e-13 times a Gaussian sample is
// added to every windowed sample. The natural logarithm of the frame's power spectrum is then
// averaged over a band one F0 wide around every bin, and the envelope is the exponential of that
// average: the geometric mean of the power spectrum over an F0-wide band.
//
// Units: element k of a row stands at k * fs / fft_size Hz and is in the units of the squared
// magnitude of the unscaled forward real transform (fft/transform_plan.h) of a unit-energy
// windowed segment. The caller gives fft_size, at least FftSizeForF0Floor(fs) so that the window
// of every frame fits; h = fft_size / 2.
//
// Noise: the stage draws exactly 2H + 1 values from the caller's noise generator per frame (H the
// window half-length in samples), frames in order and within a frame in window order. The
// synthesis continues from the generator state this stage leaves.
//
// Thread safety: the stage keeps no state of its own; calls with different generators, outputs and
// work records run on different threads at once. One call analyses its frames on up to `threads`
// threads, each with its own work record, in chunks of frames: the generator state at the start
// of each chunk is the one the draws before it in the order above reach (core/noise_jump.h), so
// every chunk draws the values of a single-threaded run and every count gives the same values.

#include <cstdint>
#include <vector>

#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "fft/fft_work.h"

namespace trivox {

// Frames whose F0 is at or below this (unvoiced frames, 0 Hz, included) use the substitute F0.
inline constexpr double kCorvaF0FloorHz = kEnvelopeF0FloorHz;
inline constexpr double kCorvaSubstituteF0Hz = 500.0;
// Scale of the Gaussian sample added to every windowed sample.
inline constexpr double kCorvaNoiseLevel = 1e-13;

// Scratch arrays of one frame, allocated once per call of the stage and reused for every frame.
// One instance per caller.
struct EnvelopeFrameScratch {
  explicit EnvelopeFrameScratch(int fft_size);  // zeroed arrays for fft_size

  int fft_size;
  std::vector<double> power;           // fft_size doubles; the frame's power spectrum in 0 ... h
  std::vector<double> log_power_step;  // h doubles: ln(power[m]) * fs / fft_size
  std::vector<double> log_integral;    // up to 3h + 1 doubles: running integral of ln(power)
  std::vector<double> integral_step;   // as many: first differences of the running integral
  std::vector<double> upper_edge_position;  // h + 1 doubles: the bands' upper edges on that grid
  std::vector<int> lower_edge_cell;         // h + 1 cells of that grid, below each band
  std::vector<int> upper_edge_cell;         // h + 1 cells of that grid, above each band
  std::vector<double> bin_frequency_hz;     // h + 1 bin frequencies at the rate bin_frequency_fs
  int bin_frequency_fs = 0;                 // 0 until the frequencies are made
};

// The signal and the contour the envelope is estimated for: x_length samples (full scale +-1),
// the frame times in seconds and the F0 in Hz (0 for unvoiced frames). Held, not copied.
struct EnvelopeInput {
  const double* x = nullptr;
  int x_length = 0;
  const double* time_axis_s = nullptr;
  const double* f0_hz = nullptr;
};

// The settings of the stage: the signal's rate, the transform size (h = fft_size / 2), the F0
// at or below which frames use the substitute F0, and the threads of a call.
struct EnvelopeSettings {
  int fs_hz = 0;
  int fft_size = 0;
  double f0_floor_hz = kCorvaF0FloorHz;
  int threads = 1;
};

// Fills spectrogram[i][0 ... h] for i = 0 ... f0_length - 1; nothing beyond element h is
// written. Frames whose F0 is at or below f0_floor_hz (71 Hz unless given; see EnvelopeF0FloorHz)
// use the substitute F0. Throws std::invalid_argument for an fft_size below
// FftSizeForF0Floor(fs, f0_floor_hz) or not a power of two. x: x_length samples at fs Hz, full
// scale +-1; time_axis in seconds; f0 in Hz with 0 for unvoiced frames. An empty signal
// (x_length = 0) is analysed as silence. Draws from noise.
void EstimateEnvelopeCorva(const EnvelopeInput& input, int f0_length,
                           const EnvelopeSettings& settings, double* const* spectrogram,
                           NoiseGenerator& noise);

// The envelopes of frames first ... first + count - 1 alone, bit for bit those a whole run
// writes: rows[r][0 ... h] receives frame first + r. time_axis and f0 hold the whole contour and
// are read at those frames; the windows read x wherever they fall, so x is the whole signal.
// state_at_first is the generator state after the draws of frames 0 ... first - 1 (see
// EnvelopeNoiseStateAtFrame); the range draws from copies of it, so ranges can be analysed in
// any order and at once. Returns the number of noise values the range draws. Throws as
// EstimateEnvelopeCorva does for a bad fft_size.
uint64_t EstimateEnvelopeCorvaFrames(const EnvelopeInput& input, int first, int count,
                                     const EnvelopeSettings& settings, double* const* rows,
                                     const NoiseState& state_at_first);

// The generator state at frame `frame` of the envelope stage that starts at `start`: start
// advanced by the draws of frames 0 ... frame - 1 of the contour f0 (CountEnvelopeNoiseDraws of
// those frames).
NoiseState EnvelopeNoiseStateAtFrame(const NoiseState& start, int fs, const double* f0, int frame,
                                     double f0_floor_hz = kCorvaF0FloorHz);

// The number of noise values EstimateEnvelopeCorva draws for the contour f0 (f0_length
// values in Hz) at fs Hz: 2H + 1 per frame, H = round(1.5 fs / F) with F0 values at or below
// f0_floor_hz (71 Hz unless given) replaced by 500 Hz. Replaying that many draws from the seeds
// gives the generator state the stage leaves, for streams whose state was not kept.
// draws[i], i = 0 ... f0_length: the noise values the envelope stage draws for frames
// 0 ... i - 1 of the contour f0, so that a caller analysing many frame ranges finds each range's
// generator state (AdvanceNoiseState(start, draws[first])) without counting from frame 0 again.
std::vector<uint64_t> EnvelopeNoiseDrawsBeforeFrames(int fs, const double* f0, int f0_length,
                                                     double f0_floor_hz = kCorvaF0FloorHz);

long long CountEnvelopeNoiseDraws(int fs, const double* f0, int f0_length,
                                  double f0_floor_hz = kCorvaF0FloorHz);

// The envelope of the frame at t seconds for the F0 value f0_hz (above 71 Hz, already
// substituted); writes out[0 ... h]. work and scratch are for fft_size = FftSizeForF0Floor(fs).
void ComputeEnvelopeFrame(const double* x, int x_length, int fs, ForwardFftWork& work,
                          EnvelopeFrameScratch& scratch, double* out, double f0_hz, double t,
                          NoiseGenerator& noise);

// The power spectrum of the frame at t seconds into power[0 ... h], with power[0] a copy of
// power[1]. Leaves the windowed frame in work.waveform. f0_hz must be above 71 Hz so that the
// window of 2H + 1 samples fits in work.fft_size. Draws 2H + 1 values from noise.
void ComputeFramePowerSpectrum(const double* x, int x_length, int fs, ForwardFftWork& work,
                               double* power, double f0_hz, double t, NoiseGenerator& noise);

// The same with the frame's 2H + 1 noise values given in window order instead of drawn.
void ComputeFramePowerSpectrum(const double* x, int x_length, int fs, ForwardFftWork& work,
                               double* power, double f0_hz, double t, const double* noise);

// The unit-energy windows of the last two (F0, fractional frame position) pairs met, for frames
// that share them: unvoiced frames all take the substitute F0, and their positions fs * t mostly
// take one or two fractional parts, so their window is found here instead of computed again.
// One instance per thread.
class EnvelopeWindowCache {
 public:
  explicit EnvelopeWindowCache(int fft_size);  // for windows of up to fft_size samples
  // The 2H + 1 coefficients for f0_hz (already substituted) and the fractional part delta.
  const double* Window(int fs, double f0_hz, double delta);

 private:
  static bool SameBits(double a, double b);
  // The samples' offsets b / fs / 1.5, b = -fft_size / 2 ... fft_size / 2, at index b of the
  // result; made again when the rate changes.
  const double* Offsets(int fs);
  static constexpr int kEntries = 2;
  struct Entry {
    bool filled = false;
    int fs = 0;
    double f0_hz = 0.0;
    double delta = 0.0;
    std::vector<double> window;
  };
  Entry entries_[kEntries];
  int next_ = 0;
  std::vector<double> offsets_;
  int offsets_fs_ = 0;
};

// One thread's transform work record and window cache for the frames it analyses. Past the first
// `written` waveform samples the waveform is zero, so a frame clears only what a longer window
// before it left.
struct EnvelopeFrameWork {
  explicit EnvelopeFrameWork(int fft_size) : work(fft_size), windows(fft_size) {}
  ForwardFftWork work;
  EnvelopeWindowCache windows;
  int written = 0;
};

// The same with the frame's window taken from frame_work.windows, in frame_work.work.
void ComputeFramePowerSpectrum(const double* x, int x_length, int fs, EnvelopeFrameWork& frame_work,
                               double* power, double f0_hz, double t, const double* noise);

// Geometric mean of power over a band f0_hz wide around every bin: reads power[0 ... h-1] (never
// power[h]) and writes out[0 ... h]. The mirrored extension holds at most h - 1 bins on each
// side, so a band of h - 1 bins or more (f0_hz >= (h - 1) * fs / fft_size, far above any F0 of
// speech) is narrowed to (h - 2) * fs / fft_size Hz rather than read outside the spectrum.
void SmoothLogSpectrum(const double* power, int fs, int fft_size, double f0_hz, double* out,
                       EnvelopeFrameScratch& scratch);

}  // namespace trivox
