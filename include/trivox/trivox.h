#pragma once
// The trivox library: analysis of a speech signal into three parameter streams, pitch and formant
// modification of the streams, and synthesis of a waveform from them.
//
//   trivox::Features features = trivox::Analyze(x, fs);  // x: any range of doubles; default
//   options trivox::ModifyFeatures(features, 1.3, 0.9);   // pitch up 30 %, formants down 10 %
//   std::vector<double> y = trivox::Synthesize(features);
//
// Frame grid: frame i is centred at i * frame_period_ms milliseconds (AnalysisOptions, 5 ms by
// default).
// An input of input_length samples at sampling_frequency_hz Hz, duration d = input_length / fs
// seconds, has 1 + trunc(d / (frame_period_ms / 1000)) frames: every frame centre at or before the
// end counts. F0 is in Hz, 0 for an unvoiced frame. Spectrogram and aperiodicity rows hold
// fft_size / 2 + 1 bins, bin k standing at k * fs / fft_size Hz; the spectrogram is a power
// spectral envelope (squared magnitude of an unscaled transform of a unit-energy windowed
// segment), the aperiodicity an amplitude ratio in [0, 1] (near 0 periodic, near 1 noise-like).
// Signals are doubles with full scale +-1.
//
// Errors: every function reports bad input by throwing trivox::Error with a one-line message; none
// prints, exits or aborts on bad input.
//
// Thread safety: the library keeps no state between calls; its only process-wide state is its
// pool of worker threads, started at the first call that runs on more than one thread, shared by
// all calls and asleep between them. Every call works on its own arguments and its own scratch:
// Analyze starts a Gaussian noise generator of its own from the seeds, the envelope stage draws
// from it, and the features carry its state on to Synthesize, which continues it. So any number of
// threads may call Analyze, ModifyFeatures, ValidateFeatures and Synthesize at once, each on its
// own Features record, and every result is bit for bit the one of the same call made alone. A
// Features record is a plain value: threads may read one record at once, but a thread that modifies
// a record (ModifyFeatures, assignment) must be the only one using it. An observer is called on the
// thread of the call it observes.

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "trivox/analysis_options.h"
#include "trivox/matrix.h"
#include "trivox/noise_state.h"
#include "trivox/stop_request.h"

namespace trivox {

// The library's failure: bad input or a signal outside the analysis limits. what() is one line
// with no program name or "error:" in front, for example "the input has 45 samples; the analysis
// needs at least 80 at 16000 Hz."
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The three streams of one signal on its frame grid, with what a synthesis needs to be exact. The
// analysis derives the frame period, the transform length and the frame count once; the
// modification and the synthesis take them from here and never derive them again, so features
// of any valid fft_size can be modified and synthesized.
struct Features {
  int sampling_frequency_hz = 0;
  double frame_period_ms = kDefaultFramePeriodMs;
  int fft_size = 0;                 // a power of two; rows hold fft_size / 2 + 1 bins
  int input_length = 0;             // samples of the analysed signal, and of the synthesized one
  std::vector<double> time_axis_s;  // frame times in seconds, i * frame_period_ms / 1000
  std::vector<double> f0_hz;        // one value per frame, 0 unvoiced
  // frames x (fft_size / 2 + 1) each, one row-major block per stream (trivox/matrix.h).
  Matrix spectrogram;   // positive
  Matrix aperiodicity;  // in [0, 1]
  // The noise generator's state right after the envelope stage, where the synthesis continues.
  // Unknown for streams made elsewhere: the synthesis then replays from the seeds the draws the
  // envelope stage would make for f0_hz (see ModifyFeatures for modified contours).
  std::optional<NoiseState> noise_state;
  // The F0 search range of the analysis in Hz (AnalysisOptions). The envelope stage analysed the
  // frames whose F0 is at or below min(71, f0_floor_hz) with a substitute F0, and a replay of its
  // noise draws does the same; the ceiling is kept for the record.
  double f0_floor_hz = AnalysisOptions{}.f0_floor_hz;
  double f0_ceil_hz = AnalysisOptions{}.f0_ceil_hz;
  // The F0 method of the analysis and, for the robust method, its settings, kept for the record
  // (meta.json). Features made elsewhere take the defaults.
  F0Method f0_method = F0Method::kPalix;
  RobustF0Options robust_f0;

  int frame_count() const { return static_cast<int>(f0_hz.size()); }
};

// Called after each timed stage with its name ("PALIX", "Tavrin", "CORVA", "ROVANE_AP" for the
// analysis, "TESSAN" for the synthesis) and its wall-clock time in milliseconds.
using StageObserver = std::function<void(std::string_view stage_name, int elapsed_ms)>;

// Analyses x (x_length samples at fs Hz) on the grid of options.frame_period_ms: F0 estimation in
// the options' search range and refinement, spectral envelope, aperiodicity. The transform length
// is AnalysisFftSize(fs, options): the smallest power of two above 3 * fs / min(71, f0_floor_hz)
// + 1 (1024 at 16 kHz, 2048 at 44.1 kHz for the default floor). Each
// call starts its own noise generator from the seeds, so the result never depends on earlier or
// concurrent calls. Throws Error for a negative length, a rate below 2400 Hz, options outside
// their ranges (see AnalysisOptions) or an input too short for the analysis; throws Stopped when
// options.stop is set during the analysis.
Features Analyze(std::span<const double> x, int fs, const AnalysisOptions& options = {},
                 const StageObserver* observer = nullptr);

// The same analysis of the x_length samples at x. Throws Error for a negative length or a
// missing signal as well.
Features Analyze(const double* x, int x_length, int fs, const AnalysisOptions& options = {},
                 const StageObserver* observer = nullptr);

// The checks Analyze makes before any stage runs: the rate, the options and the input length
// (too short, or too long for the analysis' 32-bit sizes). Throws Error with the message Analyze
// would throw, so that a program can refuse an input before it starts an analysis.
void CheckAnalysisInput(int fs, int x_length, const AnalysisOptions& options = {});

// The transform length Analyze uses at fs Hz (fs > 0) with the options: the features' fft_size,
// rows of AnalysisFftSize(fs, options) / 2 + 1 bins. It holds three periods of the lowest F0 the
// envelope analyses with its own window, min(71 Hz, f0_floor_hz): 1024 at 16 kHz and 2048 at
// 44.1 kHz for the default floor, 2048 at 16 kHz for a floor of 40 Hz.
int AnalysisFftSize(int fs, const AnalysisOptions& options = {});

// The analysis with the default options.
inline Features Analyze(std::span<const double> x, int fs, const StageObserver* observer) {
  return Analyze(x, fs, AnalysisOptions{}, observer);
}
inline Features Analyze(const double* x, int x_length, int fs, const StageObserver* observer) {
  return Analyze(x, x_length, fs, AnalysisOptions{}, observer);
}

// Multiplies the F0 contour by f0_ratio (0 makes every frame unvoiced) and stretches the frequency
// axis of the spectral envelope by freq_ratio (above 1 the formants move up). Either may be
// absent. The warp works on the features' own fft_size, whichever power of two it is. Throws
// Error, leaving the features unchanged, for an F0 ratio that is negative or not finite, a
// frequency ratio that is not finite or below 1 / (fft_size / 2), or features that
// ValidateFeatures rejects. When the noise state is unknown it is fixed from the contour before
// scaling, so that a modified stream synthesizes as the same modification of an analysis would.
//
// threads: the threads the warp runs on, from 1 to 1024, or 0 (the default) for the count that
// AnalysisOptions::threads describes for the input's length; the result is the same for every
// count.
void ModifyFeatures(Features& features, std::optional<double> f0_ratio,
                    std::optional<double> freq_ratio, int threads = 0);

// The modifications ModifyFeatures applies, each optional.
struct Modification {
  // F0 multiplied by f0_ratio (0 makes every frame unvoiced).
  std::optional<double> f0_ratio;
  // The envelope's frequency axis stretched by freq_ratio (above 1 the formants move up).
  std::optional<double> freq_ratio;
  // Time stretched by duration_ratio (above 1 slower): the output has round(duration_ratio *
  // input_length) samples on a frame grid of the same period, and every frame takes the F0,
  // envelope and aperiodicity of the input at the same fraction of the duration (the envelope
  // interpolated between frames in the logarithm, the aperiodicity linearly). The pitch and the
  // formants stay; the voicing of a frame is that of the nearest input frame, so voiced stretches
  // keep their places in proportion; voiced F0 is interpolated between voiced frames. A ratio of
  // 1 leaves the features as they are.
  std::optional<double> duration_ratio;
  // The threads the warp and the stretch run on, as for ModifyFeatures.
  int threads = 0;
  // A request to stop, checked between blocks of frames of the frequency warp; a stopped call
  // throws Stopped and leaves the features unchanged. Not owned; none when null.
  const StopRequest* stop = nullptr;
};

// Applies the modification: first the duration change, then the F0 ratio and the frequency warp
// on the new grid. Throws Error, leaving the features unchanged, for the ratios ModifyFeatures
// refuses, for a duration ratio that is not a finite number above 0 or that gives an output
// outside 1 ... 2147483629 samples, or for features ValidateFeatures rejects. An unknown noise
// state is fixed from the input contour first, as ModifyFeatures does.
void ModifyFeatures(Features& features, const Modification& modification);

// The checks of ModifyFeatures that need no features, so that a program can refuse its ratios
// before it runs an analysis: kBadF0Ratio for an F0 ratio that is negative or not finite, else
// kBadFrequencyRatio for a frequency ratio that is not finite or below 1 / (fft_size / 2), else
// kValid. Absent ratios are valid.
enum class RatioCheck { kValid, kBadF0Ratio, kBadFrequencyRatio };
RatioCheck CheckModificationRatios(int fft_size, std::optional<double> f0_ratio,
                                   std::optional<double> freq_ratio);

// Checks that the features can be synthesized: a rate of at least 2400 Hz, a positive finite frame
// period, a power-of-two fft_size from 16 to 1048576, at least one frame, an input_length whose
// frame grid has exactly that many frames, rows of fft_size / 2 + 1 bins, F0 finite and >= 0,
// spectrogram finite and > 0, aperiodicity within [0, 1], and a time axis that is either empty or
// has one time per frame within 1 microsecond of the grid. Throws Error naming the stream.
void ValidateFeatures(const Features& features);

// Synthesizes input_length samples at the features' rate, with a noise generator of its own that
// continues from the features' noise state (or from a replay of the envelope stage's draws, when
// the state is unknown). Throws Error for features that ValidateFeatures rejects.
//
// threads as for ModifyFeatures; the samples are the same for every count. stop: checked between
// blocks of frames; a stopped synthesis throws Stopped.
std::vector<double> Synthesize(const Features& features, const StageObserver* observer = nullptr,
                               int threads = 0, const StopRequest* stop = nullptr);

// The number of frames for input_length samples at fs Hz and the frame period in milliseconds.
int FrameCountFor(int input_length, int fs, double frame_period_ms);

}  // namespace trivox
