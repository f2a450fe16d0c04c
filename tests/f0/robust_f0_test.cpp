// The robust F0 method against signals of known F0: a glide, an onset, a 400 Hz vowel, a short
// voiced run and a voice in noise; its frame analysis against a direct autocorrelation; and the
// same contour for every thread count and block size.

#include "f0/robust_f0.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "api/call_steps.h"
#include "common/same_bits.h"
#include "core/gaussian_noise.h"
#include "f0/robust_frames.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

constexpr int kFs = 16000;
constexpr double kPi = 3.141592653589793;
constexpr double kPeriodS = 0.005;

// A voice-like test signal: harmonics of a per-sample F0 (falling as 1/k up to 4 kHz), shaped by
// two formants, gated by a voicing envelope with 10 ms ramps, plus white noise at snr_db relative
// to the voiced part's power (no noise when snr_db is infinite).
struct Voice {
  std::function<double(double t)> f0_hz;  // the F0 at t seconds
  std::function<bool(double t)> voiced;   // whether t lies in a voiced stretch
  double seconds;
  double f1_hz = 700.0, f2_hz = 1200.0;
  double snr_db = HUGE_VAL;
};

// Magnitude of a resonance at f_hz with centre fc_hz and bandwidth bw_hz, 1 at 0 Hz.
double Resonance(double f_hz, double fc_hz, double bw_hz) {
  const double b = bw_hz / 2;
  return (fc_hz * fc_hz + b * b) / std::sqrt(((fc_hz - f_hz) * (fc_hz - f_hz) + b * b) *
                                             ((fc_hz + f_hz) * (fc_hz + f_hz) + b * b));
}

std::vector<double> MakeVoice(const Voice& v) {
  const int n = static_cast<int>(v.seconds * kFs);
  std::vector<double> gate(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n));
  const int ramp = kFs / 100;
  // The envelope: the mean of the voicing over the 10 ms centred on each sample, so onsets and
  // offsets ramp symmetrically about the truth's voicing changes.
  std::vector<double> flag(static_cast<std::size_t>(n) + ramp);
  for (int i = 0; i < n + ramp; ++i)
    flag[i] = v.voiced(static_cast<double>(i - ramp / 2) / kFs) ? 1.0 : 0.0;
  double sum = 0.0;
  for (int i = 0; i < n + ramp; ++i) {
    sum += flag[i] - (i >= ramp ? flag[i - ramp] : 0.0);
    if (i >= ramp) gate[i - ramp] = sum / ramp;
  }
  double phase = 0.0, power = 0.0;
  int voiced_samples = 0;
  for (int i = 0; i < n; ++i) {
    const double f0 = v.f0_hz(static_cast<double>(i) / kFs);
    phase += 2 * kPi * f0 / kFs;
    double s = 0.0;
    for (int k = 1; k * f0 < 4000.0; ++k)
      s += Resonance(k * f0, v.f1_hz, 90.0) * Resonance(k * f0, v.f2_hz, 110.0) / k *
           std::sin(k * phase);
    x[i] = 0.1 * gate[i] * s;
    if (v.voiced(static_cast<double>(i) / kFs)) {
      power += x[i] * x[i];
      ++voiced_samples;
    }
  }
  if (std::isfinite(v.snr_db)) {
    NoiseGenerator noise;
    const double rms = std::sqrt(power / voiced_samples / std::pow(10.0, v.snr_db / 10.0));
    for (double& s : x) s += rms * noise.Draw();
  }
  return x;
}

// The contour the analysis gives users: the robust path refined by Tavrin.
std::vector<double> RobustContour(const std::vector<double>& x, int threads = 1,
                                  double f0_ceil_hz = AnalysisOptions{}.f0_ceil_hz) {
  AnalysisOptions options;
  options.f0_method = F0Method::kRobust;
  options.threads = threads;
  options.f0_ceil_hz = f0_ceil_hz;
  return detail::AnalyzeContour(x.data(), static_cast<int>(x.size()), kFs, options, nullptr).f0_hz;
}

struct FrameCounts {
  int truth_voiced = 0;  // frames voiced in the truth, away from its voicing changes
  int hits = 0;          // of these, voiced within `tolerance` of the truth
  int misses = 0;        // of these, unvoiced
  int false_alarms = 0;  // frames unvoiced in the truth, away from its changes, called voiced
};

// Frames within 15 ms of a voicing change of the truth are left out: the 10 ms ramps make the
// exact change a matter of level, not of pitch.
FrameCounts Count(const Voice& v, const std::vector<double>& f0, double tolerance) {
  FrameCounts c;
  for (std::size_t i = 0; i < f0.size(); ++i) {
    const double t = i * kPeriodS;
    const bool truth = v.voiced(t);
    if (v.voiced(t - 0.015) != truth || v.voiced(t + 0.015) != truth) continue;
    if (!truth) {
      c.false_alarms += f0[i] > 0.0;
      continue;
    }
    ++c.truth_voiced;
    if (f0[i] <= 0.0)
      ++c.misses;
    else if (std::fabs(f0[i] / v.f0_hz(t) - 1.0) <= tolerance)
      ++c.hits;
  }
  return c;
}

// Every signal has a known contour. Tolerances: Tavrin refines a clean harmonic frame to well
// under 1 % (a sixth of a semitone); in noise the refinement may be refused and the path's value
// stands, whose lag is interpolated on the 8 kHz grid of the analysis (a lag of 20 samples at
// 400 Hz: half a sample is 2.5 %); 20 % is the gross-error bound.
TEST(RobustF0, FollowsSignalsOfKnownF0) {
  const auto always = [](double) { return true; };
  const struct {
    std::string name;
    Voice voice;
    double tolerance;
    double least_hit_share;  // of the truth's voiced frames
    int most_false_alarms;
    double f0_ceil_hz = AnalysisOptions{}.f0_ceil_hz;
  } cases[] = {
      // A glide over an octave, 120 to 240 Hz in 1.2 s, voiced throughout.
      {"glide",
       {[](double t) { return 120.0 * std::pow(2.0, t / 1.2); }, always, 1.2},
       0.01,
       0.98,
       0},
      // A 400 Hz sung vowel with a 5.5 Hz vibrato of +-30 cents, between two pauses.
      {"400 Hz vowel",
       {[](double t) { return 400.0 * std::pow(2.0, 0.3 / 12 * std::sin(2 * kPi * 5.5 * t)); },
        [](double t) { return t > 0.2 && t < 1.3; }, 1.5, 800.0, 1150.0},
       0.01,
       0.9,
       0},
      // A 170 Hz voice at 5 dB SNR in white noise: most frames stay voiced and in the octave.
      {"5 dB white noise",
       {[](double t) { return 170.0 * std::pow(2.0, 0.2 * std::sin(2 * kPi * t)); }, always, 1.5,
        700.0, 1200.0, 5.0},
       0.2,
       0.85,
       0},
      // A 1500 Hz whistle-like voice (its first two harmonics) with the ceiling raised to
      // 2000 Hz: the period is analysed on at least ten samples, so its multiples do not win.
      {"1500 Hz with a 2000 Hz ceiling",
       {[](double) { return 1500.0; }, always, 1.0, 1500.0, 3000.0},
       0.01,
       0.98,
       0,
       2000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> x = MakeVoice(c.voice);
    const FrameCounts counts = Count(c.voice, RobustContour(x, 1, c.f0_ceil_hz), c.tolerance);
    ASSERT_GT(counts.truth_voiced, 0);
    EXPECT_GE(counts.hits, c.least_hit_share * counts.truth_voiced)
        << counts.hits << " of " << counts.truth_voiced << ", " << counts.misses << " missed";
    EXPECT_LE(counts.false_alarms, c.most_false_alarms);
  }
}

// At a voice's onset the path starts in the right octave: every voiced frame of the run, the
// first ones included, lies within 20 % of the truth (a 2:1 step would be 100 % off), and the run
// starts within 20 ms of the onset. Cases at a low, middle and high F0, for voices whose onset
// window holds one period or several, and voices that start with the signal, whose first frames
// see it through part of their window only.
TEST(RobustF0, StartsAVoicedRunInTheRightOctave) {
  const struct {
    double f0_hz, onset_s;
  } cases[] = {{100.0, 0.3}, {150.0, 0.3}, {260.0, 0.3}, {380.0, 0.0}, {150.0, 0.0}};
  for (const auto& c : cases) {
    const double f0_hz = c.f0_hz, onset_s = c.onset_s, offset_s = 0.8;
    SCOPED_TRACE(std::to_string(f0_hz) + " Hz from " + std::to_string(onset_s) + " s");
    const Voice voice{[f0_hz](double) { return f0_hz; },
                      [=](double t) { return t >= onset_s && t < offset_s; }, 1.1};
    const std::vector<double> f0 = RobustContour(MakeVoice(voice));
    int first = -1;
    for (std::size_t i = 0; i < f0.size(); ++i) {
      if (f0[i] <= 0.0) continue;
      if (first < 0) first = static_cast<int>(i);
      EXPECT_NEAR(f0[i], f0_hz, 0.2 * f0_hz) << "frame " << i;
    }
    ASSERT_GE(first, 0);
    EXPECT_NEAR(first * kPeriodS, onset_s, 0.02);
  }
}

// A 40 ms voiced run (eight frames) between silences is found: at least four of its frames are
// voiced at its F0, and nothing is voiced more than 20 ms away from it.
TEST(RobustF0, KeepsAShortVoicedRun) {
  const double onset_s = 0.4, offset_s = 0.44;
  const Voice voice{[](double) { return 210.0; },
                    [=](double t) { return t >= onset_s && t < offset_s; }, 0.9};
  const std::vector<double> f0 = RobustContour(MakeVoice(voice));
  int hits = 0;
  for (std::size_t i = 0; i < f0.size(); ++i) {
    const double t = i * kPeriodS;
    if (t < onset_s - 0.02 || t > offset_s + 0.02) {
      EXPECT_EQ(f0[i], 0.0) << "frame " << i;
    } else if (std::fabs(f0[i] / 210.0 - 1.0) < 0.01) {
      ++hits;
    }
  }
  EXPECT_GE(hits, 4);
}

// The frame analysis against a direct computation: for a 250 Hz harmonic frame the candidate
// near 250 Hz has the F0 and strength match those of the normalised autocorrelation summed sample
// by sample in long double and interpolated with the same parabola; an inharmonic partial keeps the
// strength well below 1.
TEST(RobustF0, FrameCandidatesMatchADirectAutocorrelation) {
  const double rate_hz = 8000.0;
  const detail::RobustFrameSizes sizes = detail::ComputeRobustFrameSizes(rate_hz, 80.0, 800.0);
  std::vector<double> frame(static_cast<std::size_t>(sizes.window_length));
  for (int j = 0; j < sizes.window_length; ++j)
    frame[j] = std::sin(2 * kPi * 250.0 * j / rate_hz) +
               0.5 * std::sin(2 * kPi * 500.0 * j / rate_hz + 1.0) +
               0.3 * std::sin(2 * kPi * 1062.5 * j / rate_hz);
  detail::RobustFrameAnalyzer analyzer(sizes, 80.0, 800.0, 0.0);
  const detail::RobustFrameCandidates c = analyzer.Compute(frame.data(), 0, sizes.window_length);
  ASSERT_GE(c.count, 1);

  const int n = sizes.window_length;
  std::vector<long double> w(static_cast<std::size_t>(n)), rho(sizes.longest_lag + 1);
  long double mean = 0, weights = 0;
  for (int j = 0; j < n; ++j) {
    w[j] = 0.5L - 0.5L * std::cos(2 * static_cast<long double>(kPi) * (j + 1) / (n + 1));
    mean += w[j] * frame[j];
    weights += w[j];
  }
  mean /= weights;
  const auto lagged = [&](int lag, bool window_only) {
    long double sum = 0;
    for (int j = 0; j + lag < n; ++j) {
      const long double a = window_only ? w[j] : w[j] * (frame[j] - mean);
      const long double b = window_only ? w[j + lag] : w[j + lag] * (frame[j + lag] - mean);
      sum += a * b;
    }
    return sum;
  };
  for (int lag = 0; lag <= sizes.longest_lag; ++lag)
    rho[lag] = lagged(lag, false) / lagged(0, false) / (lagged(lag, true) / lagged(0, true));
  // The 250 Hz period is 32 samples: the direct peak lies there, and the candidate nearest 250 Hz
  // is that peak interpolated.
  int lag = 31;
  for (int l = 31; l <= 33; ++l)
    if (rho[l] > rho[lag]) lag = l;
  const long double a = rho[lag - 1], b = rho[lag], cc = rho[lag + 1];
  const long double offset = 0.5L * (a - cc) / (a - 2 * b + cc);
  const long double height = b - 0.25L * (a - cc) * offset;
  int nearest = 0;
  for (int k = 1; k < c.count; ++k)
    if (std::fabs(c.f0_hz[k] - 250.0) < std::fabs(c.f0_hz[nearest] - 250.0)) nearest = k;
  // Floats hold the candidates: 6e-8 relative, and the FFT's rounding is far below that.
  EXPECT_NEAR(c.f0_hz[nearest], static_cast<double>(rate_hz / (lag + offset)), 250.0 * 1e-6);
  EXPECT_NEAR(c.strength[nearest], static_cast<double>(height), 1e-6);
  // The 1062.5 Hz partial, 0.09 / 1.34 of the power, is a quarter cycle on after the 32-sample
  // period, so it adds nothing there: the strength is 1.25 / 1.34, up to the cross terms of the
  // partials, which a 37.5 ms window does not cancel fully (a few hundredths).
  EXPECT_NEAR(c.strength[nearest], 1.25 / 1.34, 0.03);
}

// The contour is the same for every thread count and every block size: frames depend only on their
// own samples and the path is serial. The signal (a voice in babble-like noise at 10 dB with
// pauses) gives every frame many candidates and the path many choices.
TEST(RobustF0, SameContourForAnyThreadCountAndBlockSize) {
  const Voice voice{[](double t) { return 140.0 * std::pow(2.0, std::sin(3.0 * t)); },
                    [](double t) { return std::fmod(t, 0.5) < 0.35; },
                    2.3,
                    600.0,
                    1700.0,
                    10.0};
  const std::vector<double> x = MakeVoice(voice);
  const int n = static_cast<int>(x.size());
  const int frames = FrameCountFor(n, kFs, 5.0);
  RobustF0Settings settings;
  std::vector<double> time_axis(static_cast<std::size_t>(frames));
  std::vector<double> expected(static_cast<std::size_t>(frames));
  RobustF0Estimator(settings).ComputeByBlocks(x.data(), n, kFs, time_axis.data(), expected.data(),
                                              frames);
  int voiced = 0;
  for (double v : expected) voiced += v > 0.0;
  ASSERT_GT(voiced, frames / 3);  // a contour with something to compare
  for (const int threads : {1, 3, 8}) {
    for (const int block_frames : {1, 7, 64, detail::kRobustBlockFrames}) {
      settings.threads = threads;
      std::vector<double> f0(static_cast<std::size_t>(frames), -1.0);
      RobustF0Estimator(settings).ComputeByBlocks(x.data(), n, kFs, time_axis.data(), f0.data(),
                                                  block_frames);
      EXPECT_TRUE(testing::SameBits(f0, expected)) << threads << " threads, " << block_frames;
    }
  }
  // The refined contour of the whole analysis too.
  EXPECT_TRUE(testing::SameBits(RobustContour(x, 1), RobustContour(x, 5)));
}

}  // namespace
}  // namespace trivox
