// The library's public calls on top of the stages: Analyze runs the four analysis stages as the
// trivox run does, ModifyFeatures applies the pitch and formant modification, Synthesize continues
// the noise generator from the envelope stage's state and runs the synthesis.

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "aperiodicity/rovane_ap.h"
#include "aperiodicity/time_warp.h"
#include "api/f0_stages.h"
#include "api/feature_checks.h"
#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "core/limits.h"
#include "core/stage_timer.h"
#include "envelope/corva.h"
#include "f0/palix.h"
#include "f0/tavrin.h"
#include "modification/modification.h"
#include "synthesis/synthesis.h"
#include "trivox/trivox.h"

namespace trivox {
namespace detail {
namespace {

constexpr double kF0FloorHz = 80.0;
constexpr double kF0CeilHz = 800.0;
constexpr double kBandsPerOctave = 4.0;
constexpr int kDecimationRatio = 2;

}  // namespace

void NotifyStage(const StageObserver* observer, std::string_view stage_name, int elapsed_ms) {
  if (observer != nullptr && *observer) (*observer)(stage_name, elapsed_ms);
}

void RunF0Stages(const double* x, int x_length, int fs, int f0_length, double* f0,
                 double* time_axis, const StageObserver* observer) {
  std::vector<double> refined(static_cast<std::size_t>(f0_length));
  StageTimer timer;
  EstimateF0Palix(x, x_length, fs, kDecimationRatio, time_axis, f0, kFramePeriodMs, kF0FloorHz,
                  kF0CeilHz, kBandsPerOctave);
  NotifyStage(observer, "PALIX", timer.ElapsedMs());

  timer.Restart();
  RefineF0Tavrin(x, x_length, fs, time_axis, f0, f0_length, refined.data());
  NotifyStage(observer, "Tavrin", timer.ElapsedMs());

  for (int i = 0; i < f0_length; ++i) f0[i] = refined[i];
}

}  // namespace detail

namespace {

using Matrix = std::vector<std::vector<double>>;

Matrix MakeMatrix(int rows, int cols) {
  return Matrix(static_cast<std::size_t>(rows),
                std::vector<double>(static_cast<std::size_t>(cols)));
}

std::vector<double*> RowPointers(Matrix& m) {
  std::vector<double*> rows(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) rows[i] = m[i].data();
  return rows;
}

std::vector<const double*> RowPointers(const Matrix& m) {
  std::vector<const double*> rows(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) rows[i] = m[i].data();
  return rows;
}

// The aperiodicity stage warps the signal to a constant F0, which lengthens it by up to the ratio
// of the highest F0 to the target; its lengths are 32-bit counts.
void CheckWarpedLength(int x_length, int fs, const std::vector<double>& f0) {
  const int f0_length = static_cast<int>(f0.size());
  const double target = detail::WarpTargetF0(f0.data(), f0_length);
  const double bound =
      WarpedLengthBound(x_length, fs, f0.data(), f0_length, kFramePeriodMs / 1000.0, target);
  if (bound > kMaxWarpedUpsampledLength) {
    char message[200];
    std::snprintf(message, sizeof(message),
                  "the input is too long for the aperiodicity analysis: its F0-normalised signal "
                  "could reach %.0f samples, more than %d.",
                  bound, kMaxWarpedUpsampledLength);
    throw Error(message);
  }
}

// The generator state the envelope stage leaves after analysing the contour f0 from the seeds.
NoiseState ReplayEnvelopeNoise(int fs, const std::vector<double>& f0) {
  const long long draws = CountEnvelopeNoiseDraws(fs, f0.data(), static_cast<int>(f0.size()));
  NoiseGenerator noise;
  for (long long i = 0; i < draws; ++i) noise.Draw();
  return noise.state();
}

void CheckRatios(const Features& f, std::optional<double> f0_ratio,
                 std::optional<double> freq_ratio) {
  if (f0_ratio && !IsValidF0Ratio(*f0_ratio))
    throw Error(detail::Format("the F0 ratio %g must be a finite number of 0 or more.", *f0_ratio));
  if (f0_ratio) {
    for (double v : f.f0_hz) {
      if (!std::isfinite(v * *f0_ratio))
        throw Error(detail::Format("the F0 ratio %g takes an F0 of %g Hz beyond any number.",
                                   *f0_ratio, v));
    }
  }
  if (!freq_ratio) return;
  const int expected = FftSizeForF0Floor(f.sampling_frequency_hz);
  if (f.fft_size != expected)
    throw Error(detail::Format(
        "the frequency ratio needs fft_size %d at %d Hz, as the analysis uses; these features "
        "have %d.",
        expected, f.sampling_frequency_hz, f.fft_size));
  if (!IsValidFrequencyRatio(*freq_ratio, f.fft_size))
    throw Error(detail::Format("the frequency ratio %g must be a finite number of at least 1/%d.",
                               *freq_ratio, f.fft_size / 2));
}

}  // namespace

int FrameCountFor(int input_length, int fs, double frame_period_ms) {
  if (!(fs > 0) || !(frame_period_ms > 0.0) || input_length < 0) return -1;
  const double duration_s = static_cast<double>(input_length) / static_cast<double>(fs);
  const double quotient = duration_s / -(frame_period_ms / 1000.0);
  if (!(quotient > static_cast<double>(INT_MIN) + 2.0)) return -1;
  return 1 - static_cast<int>(quotient);
}

Features Analyze(const double* x, int x_length, int fs, const StageObserver* observer) {
  if (x_length < 0) throw Error(detail::Format("the input length %d is negative.", x_length));
  if (x == nullptr && x_length > 0) throw Error("the input signal is missing.");
  if (const std::optional<std::string> problem = CheckAnalysisLimits(fs, x_length))
    throw Error(*problem);

  Features f;
  f.sampling_frequency_hz = fs;
  f.frame_period_ms = kFramePeriodMs;
  f.fft_size = FftSizeForF0Floor(fs);
  f.input_length = x_length;
  const int f0_length = FrameCountForLength(x_length, fs);
  const int bins = f.fft_size / 2 + 1;
  f.time_axis_s.resize(static_cast<std::size_t>(f0_length));
  f.f0_hz.resize(static_cast<std::size_t>(f0_length));
  f.spectrogram = MakeMatrix(f0_length, bins);
  f.aperiodicity = MakeMatrix(f0_length, bins);

  detail::RunF0Stages(x, x_length, fs, f0_length, f.f0_hz.data(), f.time_axis_s.data(), observer);
  CheckWarpedLength(x_length, fs, f.f0_hz);

  // The F0 stages draw no noise; the envelope stage draws first, from the seeds.
  NoiseGenerator noise;
  StageTimer timer;
  EstimateEnvelopeCorva(x, x_length, fs, f.time_axis_s.data(), f.f0_hz.data(), f0_length,
                        RowPointers(f.spectrogram).data(), noise);
  detail::NotifyStage(observer, "CORVA", timer.ElapsedMs());
  f.noise_state = noise.state();

  timer.Restart();
  EstimateAperiodicity(x, x_length, fs, f.f0_hz.data(), f0_length, f.time_axis_s.data(), f.fft_size,
                       RowPointers(f.aperiodicity).data());
  detail::NotifyStage(observer, "ROVANE_AP", timer.ElapsedMs());
  return f;
}

void ValidateFeatures(const Features& features) {
  if (const auto problem = detail::FindFeatureProblem(features))
    throw Error(problem->stream + ": " + problem->message + ".");
}

void ModifyFeatures(Features& features, std::optional<double> f0_ratio,
                    std::optional<double> freq_ratio) {
  ValidateFeatures(features);
  CheckRatios(features, f0_ratio, freq_ratio);
  if (f0_ratio && !features.noise_state)
    features.noise_state = ReplayEnvelopeNoise(features.sampling_frequency_hz, features.f0_hz);
  const int frames = features.frame_count();
  if (f0_ratio) ScaleF0Contour(*f0_ratio, features.f0_hz.data(), frames);
  if (freq_ratio)
    WarpFrequencyAxis(*freq_ratio, features.sampling_frequency_hz,
                      RowPointers(features.spectrogram).data(), frames);
}

std::vector<double> Synthesize(const Features& features, const StageObserver* observer) {
  ValidateFeatures(features);
  const int fs = features.sampling_frequency_hz;
  const NoiseState state =
      features.noise_state ? *features.noise_state : ReplayEnvelopeNoise(fs, features.f0_hz);
  std::vector<double> y(static_cast<std::size_t>(features.input_length));
  const std::vector<const double*> spectrogram = RowPointers(features.spectrogram);
  const std::vector<const double*> aperiodicity = RowPointers(features.aperiodicity);

  NoiseGenerator noise(state);
  StageTimer timer;
  SynthesizeSpeech(features.f0_hz.data(), features.frame_count(), spectrogram.data(),
                   aperiodicity.data(), features.fft_size, fs, features.input_length, y.data(),
                   features.frame_period_ms, noise);
  detail::NotifyStage(observer, "TESSAN", timer.ElapsedMs());
  return y;
}

}  // namespace trivox
