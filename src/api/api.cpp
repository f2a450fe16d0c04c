// The library's public calls on top of the stages: Analyze runs the four analysis stages as the
// trivox run does, ModifyFeatures applies the pitch and formant modification, Synthesize continues
// the noise generator from the envelope stage's state and runs the synthesis.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "aperiodicity/rovane_ap.h"
#include "aperiodicity/time_warp.h"
#include "api/analysis_limits.h"
#include "api/background_aperiodicity.h"
#include "api/call_steps.h"
#include "api/feature_checks.h"
#include "api/stoppable_calls.h"
#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "core/limits.h"
#include "core/message_format.h"
#include "core/noise_jump.h"
#include "core/row_pointers.h"
#include "core/stage_timer.h"
#include "core/team.h"
#include "core/thread_count.h"
#include "envelope/corva.h"
#include "f0/palix.h"
#include "f0/robust_f0.h"
#include "f0/tavrin.h"
#include "modification/modification.h"
#include "synthesis/synthesis.h"
#include "trivox/trivox.h"

namespace trivox {

using detail::CheckRatios;
using detail::CheckThreadCount;
using detail::InputSamples;
using detail::NotifyStage;
using detail::ReplayEnvelopeNoise;

namespace {

// The refinement limits cover the search range: 71 ... 800 Hz, widened to the floor and the
// ceiling of the search where they lie outside.
void RefineF0(const double* x, int x_length, int fs, const AnalysisOptions& options, int f0_length,
              double* f0, const double* time_axis, const StageObserver* observer, int threads) {
  std::vector<double> refined(static_cast<std::size_t>(f0_length));
  const double lowest_hz = std::min(detail::kTavrinLowestF0, options.f0_floor_hz);
  const double highest_hz = std::max(detail::kTavrinHighestF0, options.f0_ceil_hz);
  StageTimer timer;
  if (options.stop != nullptr)
    detail::RefineF0ByBlocks(x, x_length, fs, time_axis, f0, f0_length, refined.data(), lowest_hz,
                             highest_hz, threads, options.stop);
  else
    RefineF0Tavrin(x, x_length, fs, time_axis, f0, f0_length, refined.data(), lowest_hz, highest_hz,
                   threads);
  NotifyStage(observer, "Tavrin", timer.ElapsedMs());
  for (int i = 0; i < f0_length; ++i) f0[i] = refined[i];
}

// The options' F0 method (PALIX or the robust method) on their grid and search range, then the
// Tavrin refinement into a scratch contour that replaces the raw one only when it is complete.
// Fills time_axis and f0 (f0_length values each); reports "PALIX" or "ROBUST_F0", then "Tavrin",
// to the observer when there is one.
void RunF0Stages(const double* x, int x_length, int fs, const AnalysisOptions& options,
                 int f0_length, double* f0, double* time_axis, const StageObserver* observer,
                 int threads) {
  StageTimer timer;
  if (options.f0_method == F0Method::kRobust) {
    RobustF0Settings settings;
    settings.frame_period_ms = options.frame_period_ms;
    settings.f0_floor_hz = options.f0_floor_hz;
    settings.f0_ceil_hz = options.f0_ceil_hz;
    settings.options = options.robust_f0;
    settings.threads = threads;
    RobustF0Estimator(settings).Compute(x, x_length, fs, time_axis, f0);
    NotifyStage(observer, "ROBUST_F0", timer.ElapsedMs());
  } else {
    const PalixF0Estimator palix({.frame_period_ms = options.frame_period_ms,
                                  .f0_floor_hz = options.f0_floor_hz,
                                  .f0_ceil_hz = options.f0_ceil_hz,
                                  .bands_per_octave = options.f0_bands_per_octave,
                                  .decimation_ratio = options.f0_decimation_ratio,
                                  .threads = threads,
                                  .stop = options.stop});
    palix.Compute(x, x_length, fs, time_axis, f0);
    NotifyStage(observer, "PALIX", timer.ElapsedMs());
  }
  RefineF0(x, x_length, fs, options, f0_length, f0, time_axis, observer, threads);
}

// The block is zeroed by the threads that later fill its rows, so that its pages are first
// touched (and faulted in) in parallel.
Matrix MakeMatrix(int rows, int cols, int threads) {
  Matrix m = Matrix::Uninitialized(rows, cols);
  ParallelFor(threads, rows, [&](int64_t i, int) {
    const std::span<double> row = m.row(static_cast<int>(i));
    std::fill(row.begin(), row.end(), 0.0);
  });
  return m;
}

}  // namespace

void CheckAnalysisInput(int fs, int x_length, const AnalysisOptions& options) {
  if (const std::optional<std::string> problem = CheckAnalysisLimits(fs, x_length, options))
    throw Error(*problem);
}

int AnalysisFftSize(int fs, const AnalysisOptions& options) {
  return FftSizeForF0Floor(fs, EnvelopeF0FloorHz(options.f0_floor_hz));
}

RatioCheck CheckModificationRatios(int fft_size, std::optional<double> f0_ratio,
                                   std::optional<double> freq_ratio) {
  if (f0_ratio && !IsValidF0Ratio(*f0_ratio)) return RatioCheck::kBadF0Ratio;
  if (freq_ratio && !IsValidFrequencyRatio(*freq_ratio, fft_size))
    return RatioCheck::kBadFrequencyRatio;
  return RatioCheck::kValid;
}

int FrameCountFor(int input_length, int fs, double frame_period_ms) {
  return FrameCountForLength(input_length, fs, frame_period_ms);
}

namespace detail {

Features AnalyzeContour(const double* x, int x_length, int fs, const AnalysisOptions& options,
                        const StageObserver* observer) {
  if (x_length < 0) throw Error(detail::Format("the input length %d is negative.", x_length));
  if (x == nullptr && x_length > 0) throw Error("the input signal is missing.");
  CheckAnalysisInput(fs, x_length, options);

  // The grid and the transform length are derived here, once, and travel with the features.
  Features f;
  f.sampling_frequency_hz = fs;
  f.frame_period_ms = options.frame_period_ms;
  // The transform holds three periods of the lowest F0 that the envelope analyses on its own.
  f.fft_size = AnalysisFftSize(fs, options);
  f.f0_floor_hz = options.f0_floor_hz;
  f.f0_ceil_hz = options.f0_ceil_hz;
  f.f0_method = options.f0_method;
  if (options.f0_method == F0Method::kRobust) f.robust_f0 = options.robust_f0;
  f.input_length = x_length;
  const int f0_length = FrameCountForLength(x_length, fs, options.frame_period_ms);
  f.time_axis_s.resize(static_cast<std::size_t>(f0_length));
  f.f0_hz.resize(static_cast<std::size_t>(f0_length));
  RunF0Stages(x, x_length, fs, options, f0_length, f.f0_hz.data(), f.time_axis_s.data(), observer,
              ResolveThreadCount(options.threads, static_cast<double>(x_length)));
  // The F0 stages draw no noise; the envelope stage draws first, from the seeds.
  f.noise_state = ReplayEnvelopeNoise(f);
  return f;
}

}  // namespace detail

Features Analyze(std::span<const double> x, int fs, const AnalysisOptions& options,
                 const StageObserver* observer) {
  return Analyze(x.data(), detail::SignalLength(x.size()), fs, options, observer);
}

Features Analyze(const double* x, int x_length, int fs, const AnalysisOptions& options,
                 const StageObserver* observer) {
  Features f = detail::AnalyzeContour(x, x_length, fs, options, observer);
  const int f0_length = f.frame_count();
  const int bins = f.fft_size / 2 + 1;
  const int threads = ResolveThreadCount(options.threads, static_cast<double>(x_length));
  // The aperiodicity's whole-signal work runs beside the rows' allocation and the envelope, which
  // need nothing of it.
  std::optional<detail::BackgroundAperiodicity> aperiodicity;
  if (options.stop == nullptr)
    aperiodicity.emplace(AperiodicityInput{x, x_length, f.sampling_frequency_hz, f.f0_hz.data(),
                                           f0_length, f.time_axis_s.data()},
                         AperiodicitySettings{f.frame_period_ms, f.fft_size, threads});
  f.spectrogram = MakeMatrix(f0_length, bins, threads);
  f.aperiodicity = MakeMatrix(f0_length, bins, threads);
  if (options.stop != nullptr) {
    detail::ComputeRowsByBlocks(x, x_length, EnvelopeF0FloorHz(options.f0_floor_hz), threads,
                                options.stop, observer, f);
    return f;
  }

  NoiseGenerator noise;
  StageTimer timer;
  EstimateEnvelopeCorva({x, x_length, f.time_axis_s.data(), f.f0_hz.data()}, f0_length,
                        {fs, f.fft_size, EnvelopeF0FloorHz(options.f0_floor_hz),
                         aperiodicity->ThreadsBeside(threads)},
                        RowPointers(f.spectrogram).data(), noise);
  NotifyStage(observer, "CORVA", timer.ElapsedMs());

  timer.Restart();
  const AperiodicityRowEstimator& estimator = aperiodicity->Get();
  const std::vector<double*> rows = RowPointers(f.aperiodicity);
  for (int first = 0; first < f0_length; first += kAperiodicityFramesPerBlock)
    estimator.ComputeRows(first, std::min(kAperiodicityFramesPerBlock, f0_length - first),
                          rows.data() + first);
  NotifyStage(observer, "ROVANE_AP", timer.ElapsedMs());
  return f;
}

void ValidateFeatures(const Features& features) {
  if (const auto problem = detail::FindFeatureProblem(features))
    throw Error(problem->stream + ": " + problem->message + ".");
}

void ModifyFeatures(Features& features, std::optional<double> f0_ratio,
                    std::optional<double> freq_ratio, int threads) {
  Modification modification;
  modification.f0_ratio = f0_ratio;
  modification.freq_ratio = freq_ratio;
  modification.threads = threads;
  ModifyFeatures(features, modification);
}

void ModifyFeatures(Features& features, const Modification& m) {
  CheckThreadCount(m.threads);
  ValidateFeatures(features);
  CheckRatios(features, m.f0_ratio, m.freq_ratio);
  if (m.duration_ratio) detail::CheckDurationRatio(features, *m.duration_ratio);
  // Every check is made before the first change, so a refusal leaves the features as they were.
  const bool stretch = m.duration_ratio && *m.duration_ratio != 1.0;
  Features stretched;
  if (stretch)
    stretched = detail::StretchFeatures(
        features, *m.duration_ratio,
        ResolveThreadCount(m.threads, *m.duration_ratio * InputSamples(features)));
  // With a stop request the warp, the long part, runs first into new rows, so that a stop
  // leaves the features alone; from there on nothing stops and the changes are made.
  std::optional<Matrix> warped;
  if (m.stop != nullptr && m.freq_ratio) {
    const Features& source = stretch ? stretched : features;
    warped = detail::WarpedRowsByBlocks(
        source, *m.freq_ratio, ResolveThreadCount(m.threads, InputSamples(source)), m.stop);
  }
  if (stretch) features = std::move(stretched);
  if (m.f0_ratio && !features.noise_state) features.noise_state = ReplayEnvelopeNoise(features);
  const int frames = features.frame_count();
  if (m.f0_ratio) ScaleF0Contour(*m.f0_ratio, features.f0_hz.data(), frames);
  if (warped)
    features.spectrogram = std::move(*warped);
  else if (m.freq_ratio)
    WarpFrequencyAxis(*m.freq_ratio, features.sampling_frequency_hz, features.fft_size,
                      RowPointers(features.spectrogram).data(), frames,
                      ResolveThreadCount(m.threads, InputSamples(features)));
}

std::vector<double> Synthesize(const Features& features, const StageObserver* observer, int threads,
                               const StopRequest* stop) {
  CheckThreadCount(threads);
  ValidateFeatures(features);
  const int fs = features.sampling_frequency_hz;
  const NoiseState state =
      features.noise_state ? *features.noise_state : ReplayEnvelopeNoise(features);
  if (stop != nullptr) {
    StageTimer timer;
    std::vector<double> y = detail::SynthesizeByBlocks(
        features, state, ResolveThreadCount(threads, InputSamples(features)), stop);
    NotifyStage(observer, "TESSAN", timer.ElapsedMs());
    return y;
  }
  std::vector<double> y(static_cast<std::size_t>(features.input_length));
  const std::vector<const double*> spectrogram = RowPointers(features.spectrogram);
  const std::vector<const double*> aperiodicity = RowPointers(features.aperiodicity);

  NoiseGenerator noise(state);
  StageTimer timer;
  SynthesizeSpeech(features.f0_hz.data(), features.frame_count(), spectrogram.data(),
                   aperiodicity.data(),
                   {fs, features.fft_size, features.input_length, features.frame_period_ms,
                    ResolveThreadCount(threads, InputSamples(features))},
                   y.data(), noise);
  NotifyStage(observer, "TESSAN", timer.ElapsedMs());
  return y;
}

}  // namespace trivox
