// Aperiodicity estimator entry: the target F0, the spectrum of a frame's band values, the
// unvoiced row, the floor at 0 Hz, silent and exactly periodic voiced input, and short inputs.

#include "aperiodicity/rovane_ap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/frame_grid.h"
#include "core/vector_math.h"
#include "signal/interpolation.h"

namespace trivox {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFloor = 5e-10;
constexpr double kCeiling = 0.9999999995;

struct ApMap {
  std::vector<double> map;
  std::vector<double*> rows;
  int bins = 0;
};

ApMap Estimate(const std::vector<double>& x, int fs, const std::vector<double>& f0, int fft_size) {
  const int frames = static_cast<int>(f0.size());
  std::vector<double> time_axis(frames);
  for (int i = 0; i < frames; ++i) time_axis[i] = i * 5.0 / 1000.0;
  ApMap run;
  run.bins = fft_size / 2 + 1;
  run.map.assign(static_cast<size_t>(frames) * run.bins, -1.0);
  run.rows.resize(frames);
  for (int i = 0; i < frames; ++i) run.rows[i] = run.map.data() + static_cast<size_t>(i) * run.bins;
  EstimateAperiodicity(x.data(), static_cast<int>(x.size()), fs, f0.data(), frames,
                       time_axis.data(), 5.0, fft_size, run.rows.data());
  return run;
}

void ExpectEveryValueInRangeWithFloorAtZeroHz(const ApMap& run) {
  for (const double* row : run.rows) {
    EXPECT_EQ(row[0], kFloor);  // exp(ln 5e-10) falls just below 5e-10 and is raised
    for (int k = 0; k < run.bins; ++k) {
      ASSERT_TRUE(row[k] >= kFloor && row[k] <= kCeiling) << k << " " << row[k];
    }
  }
}

// Every band at the ceiling: from the floor at 0 Hz linearly in the logarithm up to the ceiling
// at fs / 2^n_bands, then the ceiling (up to the rounding of exp(ln v), 2e-16).
void ExpectUnvoicedShape(const double* row, int fs, int fft_size, int n_bands) {
  const double edge_hz = fs / std::pow(2.0, n_bands);
  for (int k = 1; k <= fft_size / 2; ++k) {
    const double f = static_cast<double>(k) * fs / fft_size;
    const double expected =
        f >= edge_hz
            ? kCeiling
            : std::exp(std::log(kFloor) + (std::log(kCeiling) - std::log(kFloor)) * f / edge_hz);
    EXPECT_NEAR(row[k], expected, 1e-13 * expected) << k;
  }
}

std::vector<double> Noise(int n, unsigned seed, double deviation) {
  std::mt19937 engine(seed);
  std::normal_distribution<double> normal(0.0, deviation);
  std::vector<double> x(n);
  for (double& v : x) v = normal(engine);
  return x;
}

TEST(WarpTargetF0, LowestF0Above32HzLimitedTo200Hz) {
  struct Case {
    std::vector<double> f0;
    double target;
    int warped_window_ms;  // round(2000 / target)
  };
  const Case cases[] = {
      {{0.0, 150.0, 120.0, 0.0, 180.0}, 120.0, 17},
      {{0.0, 20.0, 32.0, 250.0}, 200.0, 10},  // at or below 32 and at or above 200 Hz only
      {{0.0, 0.0}, 200.0, 10},
      {{100.0, 300.0}, 100.0, 20},
      {{32.5, 90.0}, 32.5, 62},  // 2000 / 32.5 = 61.54
  };
  for (const Case& c : cases) {
    const double target = detail::WarpTargetF0(c.f0.data(), static_cast<int>(c.f0.size()));
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(static_cast<int>(2000.0 / target + 0.5), c.warped_window_ms);
  }
}

// The anchors' logarithms interpolated with the shared linear interpolator, as an oracle of the
// frame's spectrum: the same arithmetic and the same fixed-path logarithm and exponential, so the
// same bits.
TEST(BandsToAperiodicitySpectrum, ExponentialOfLinearInterpolationOfLogBandValues) {
  const int fs = 22050;
  const int fft_size = 1024;
  const int n_bands = 5;
  const double bands[n_bands] = {1e-3, 0.02, 0.3, 0.07, 0.9};
  for (const double scale : {1.0, 1.37, 2.0}) {
    double anchor_hz[n_bands + 1] = {0.0};
    double anchor_log[n_bands + 1] = {-21.416413017506358};
    for (int j = 0; j < n_bands; ++j) {
      anchor_hz[j + 1] = fs / std::pow(2.0, n_bands - j) * scale;
      anchor_log[j + 1] = Log(bands[j]);
    }
    std::vector<double> query(fft_size / 2 + 1), logs(fft_size / 2 + 1);
    for (int k = 0; k <= fft_size / 2; ++k) query[k] = static_cast<double>(k * fs) / fft_size;
    InterpolateLinear(anchor_hz, anchor_log, n_bands + 1, query.data(), fft_size / 2 + 1,
                      logs.data());
    std::vector<double> out(fft_size / 2 + 1);
    BandsToAperiodicitySpectrum(bands, n_bands, fft_size, fs, out.data(), scale);
    for (int k = 0; k <= fft_size / 2; ++k) EXPECT_EQ(out[k], Exp(logs[k])) << k;
  }
  std::vector<double> out(fft_size / 2 + 1, 1.0);
  BandsToAperiodicitySpectrum(bands, n_bands, fft_size, fs, out.data(), 0.0);
  for (double v : out) EXPECT_EQ(v, 0.0);
}

TEST(EstimateAperiodicity, UnvoicedRowsRiseToTheCeilingAtTheLowestBandEdge) {
  struct Case {
    int fs;
    int fft_size;
    int n_bands;
  };
  for (const Case c : {Case{16000, 1024, 4}, Case{44100, 2048, 6}}) {
    const std::vector<double> x = Noise(c.fs / 10, 1, 0.1);
    const std::vector<double> f0(FrameCountForLength(c.fs / 10, c.fs), 0.0);
    const ApMap run = Estimate(x, c.fs, f0, c.fft_size);
    ExpectEveryValueInRangeWithFloorAtZeroHz(run);
    for (const double* row : run.rows) ExpectUnvoicedShape(row, c.fs, c.fft_size, c.n_bands);
  }
}

// Speech-like input: a gliding harmonic voice with breath noise, voiced in the middle.
TEST(EstimateAperiodicity, VoicedRowsStayWithinFloorAndCeiling) {
  const int fs = 16000;
  const int length = 8000;
  std::vector<double> x = Noise(length, 2, 0.01);
  std::vector<double> f0(FrameCountForLength(length, fs), 0.0);
  double phase = 0.0;
  for (int i = 0; i < length; ++i) {
    const double f = 110.0 + 40.0 * std::sin(2.0 * kPi * i / length);
    phase += 2.0 * kPi * f / fs;
    for (int h = 1; h <= 20; ++h) x[i] += 0.3 * std::sin(h * phase) / h;
  }
  for (int i = 10; i < static_cast<int>(f0.size()) - 10; ++i)
    f0[i] = 110.0 + 40.0 * std::sin(2.0 * kPi * i * 0.005 * fs / length);
  const ApMap run = Estimate(x, fs, f0, 1024);
  ExpectEveryValueInRangeWithFloorAtZeroHz(run);
  // The harmonic part dominates below 2 kHz (bin 128): clearly periodic there.
  EXPECT_LT(run.rows[50][64], 0.1);
}

// Voiced frames over digital silence: every band value is the ceiling, as in unvoiced frames.
TEST(EstimateAperiodicity, SilentVoicedInputGivesTheUnvoicedShape) {
  const int fs = 16000;
  const std::vector<double> x(3200, 0.0);
  const std::vector<double> f0(FrameCountForLength(3200, fs), 140.0);
  const ApMap run = Estimate(x, fs, f0, 1024);
  ExpectEveryValueInRangeWithFloorAtZeroHz(run);
  for (const double* row : run.rows) ExpectUnvoicedShape(row, fs, 1024, 4);
}

// 250 Hz at 16 kHz has an integer period in every band (64, 32, 16, 8 and 8 samples): the direct
// estimate's normal matrices are singular to rounding. The map must stay finite, and the
// exactly periodic bands must come out near the floor in the interior frames.
TEST(EstimateAperiodicity, ExactlyPeriodicInputWithIntegerPeriods) {
  const int fs = 16000;
  const int length = 4800;
  std::vector<double> x(length, 0.0);
  for (int i = 0; i < length; ++i)
    for (int h = 1; h <= 28; ++h) x[i] += 0.2 * std::cos(2.0 * kPi * h * 250.0 * i / fs + h) / h;
  const std::vector<double> f0(FrameCountForLength(length, fs), 250.0);
  const ApMap run = Estimate(x, fs, f0, 1024);
  ExpectEveryValueInRangeWithFloorAtZeroHz(run);
  for (int i = 10; i < static_cast<int>(run.rows.size()) - 10; ++i)
    for (int k = 1; k < run.bins; ++k) EXPECT_LT(run.rows[i][k], 1e-6) << i << " " << k;
}

// The stage needs two frames and two octave bands; shorter or slower inputs are written as fully
// aperiodic. Inputs just long enough run without leaving their arrays (checked under the
// sanitizers).
TEST(EstimateAperiodicity, ShortInputsAreWrittenWithinTheirArrays) {
  struct Case {
    int fs;
    int length;
  };
  for (const Case c : {Case{16000, 1}, Case{16000, 79}, Case{16000, 80}, Case{16000, 100},
                       Case{2400, 12}, Case{2000, 200}, Case{44100, 221}}) {
    const std::vector<double> x = Noise(c.length, 3, 0.2);
    const int frames = FrameCountForLength(c.length, c.fs);
    const int fft_size = FftSizeForF0Floor(c.fs);
    const ApMap run = Estimate(x, c.fs, std::vector<double>(frames, 120.0), fft_size);
    ExpectEveryValueInRangeWithFloorAtZeroHz(run);
  }
}

}  // namespace
}  // namespace trivox
