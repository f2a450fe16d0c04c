// Octave band decomposition: band counts, level sizes, the filters through transforms against a
// direct convolution, their gains at 3/8 and 1/8 of the rate, and short signals.

#include "aperiodicity/octave_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace trivox {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(OctaveBandCount, TruncatedOctavesAbove600Hz) {
  const int cases[][2] = {{2400, 2}, {8000, 3}, {16000, 4}, {22050, 5}, {44100, 6}, {48000, 6}};
  for (const auto& c : cases) EXPECT_EQ(OctaveBandCount(c[0]), c[1]) << c[0];
}

TEST(PlanOctaveLevels, ThousandSampleDecomposition) {
  const std::vector<detail::OctaveLevel> levels = detail::PlanOctaveLevels(1000, 4);
  ASSERT_EQ(levels.size(), 3u);
  // n = len + 82, fft_len = 2^(trunc(log2 n) + 1), half = round(n / 2).
  const int expected[3][3] = {{1082, 2048, 541}, {623, 1024, 312}, {394, 512, 197}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(levels[i].n, expected[i][0]) << i;
    EXPECT_EQ(levels[i].fft_len, expected[i][1]) << i;
    EXPECT_EQ(levels[i].half_length, expected[i][2]) << i;
  }
  // A power of two is exceeded, never met: the convolution must fit.
  EXPECT_EQ(detail::LevelTransformLength(128), 256);
  EXPECT_EQ(detail::LevelTransformLength(127), 128);
}

// The transform filter against a direct convolution: the two differ by the rounding of three
// transforms of 256 points on values of order 1, far below 1e-13.
TEST(FilterByFft, EqualsDirectConvolutionDividedByTheLength) {
  double high_pass[kHighBandTaps];
  double low_pass[kLowBandTaps];
  InitBandFilters(high_pass, low_pass);
  EXPECT_EQ(high_pass[20], 0.5124068258062764);
  EXPECT_EQ(low_pass[18], 0.5282734359405503);
  const int fft_len = 256;
  const int n = 120;
  std::mt19937 engine(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = uniform(engine);
  ForwardFftWork forward_work(fft_len);
  InverseFftWork inverse_work(fft_len);
  for (const auto& [h, taps] : {std::pair{high_pass, kHighBandTaps}, {low_pass, kLowBandTaps}}) {
    std::vector<double> out(fft_len);
    FilterByFft(x.data(), n, h, taps, fft_len, forward_work, inverse_work, out.data());
    for (int k = 0; k < fft_len; ++k) {
      double direct = 0.0;
      for (int j = std::max(0, k - taps + 1); j <= std::min(k, n - 1); ++j)
        direct += x[j] * h[k - j];
      EXPECT_NEAR(out[k] * fft_len, direct, 1e-13) << taps << " " << k;
    }
  }
}

// A sinusoid at 3/8 of the rate lies in the high band, one at 1/8 in the low band. Amplitudes are
// read as the RMS of the middle of the half-rate outputs, away from the filters' start and end;
// both tones fall at a quarter of the half rate, so 300 samples hold whole periods. The half-rate
// bands are the even samples of the full-rate filter outputs, checked against FilterByFft.
TEST(SplitBand, GainsAtThreeEighthsAndOneEighthOfTheRate) {
  double high_pass[kHighBandTaps];
  double low_pass[kLowBandTaps];
  InitBandFilters(high_pass, low_pass);
  const int len = 1000;
  const int n = len + 82;
  const int fft_len = detail::LevelTransformLength(n);
  struct Case {
    double cycles_per_sample;
    bool in_high_band;
  };
  for (const Case c : {Case{3.0 / 8.0, true}, Case{1.0 / 8.0, false}}) {
    std::vector<double> a(len);
    for (int i = 0; i < len; ++i) a[i] = std::sin(2.0 * kPi * c.cycles_per_sample * i + 0.3);
    ForwardFftWork forward_work(fft_len);
    InverseFftWork inverse_work(fft_len);
    std::vector<ComplexValue> spectrum(fft_len / 2 + 1);
    std::vector<double> low((n + 1) / 2), band((n + 1) / 2);
    SplitBand(fft_len, a.data(), len, n, high_pass, low_pass, forward_work, inverse_work,
              spectrum.data(), low.data(), band.data());
    auto rms_gain = [&](const std::vector<double>& y) {
      double sum = 0.0;
      for (int i = 100; i < 400; ++i) sum += y[i] * y[i];
      return std::sqrt(sum / 300.0) * std::sqrt(2.0);
    };
    const double passed = rms_gain(c.in_high_band ? band : low);
    const double stopped = rms_gain(c.in_high_band ? low : band);
    EXPECT_GT(passed, 0.999) << c.cycles_per_sample;
    EXPECT_LT(passed, 1.001) << c.cycles_per_sample;
    EXPECT_LT(stopped, 0.001) << c.cycles_per_sample;

    // The same samples through the full-rate filter, zero-padded to n, scaled by fft_len.
    std::vector<double> padded(n, 0.0), high(fft_len), full_low(fft_len);
    std::copy(a.begin(), a.end(), padded.begin());
    FilterByFft(padded.data(), n, high_pass, kHighBandTaps, fft_len, forward_work, inverse_work,
                high.data());
    FilterByFft(padded.data(), n, low_pass, kLowBandTaps, fft_len, forward_work, inverse_work,
                full_low.data());
    for (int k = 0; 2 * k < n; ++k) {
      ASSERT_EQ(band[k], high[2 * k] * fft_len) << k;
      ASSERT_EQ(low[k], full_low[2 * k] * fft_len) << k;
    }
  }
}

// Signals shorter than 46 samples grow towards 82 samples per level, so a later level needs a
// longer transform than the first; the working arrays must hold it (checked under the
// sanitizers), and every band value must be a positive number.
TEST(AnalyzeOctaveBands, ShortSignalsStayInsideTheWorkingArrays) {
  const std::vector<detail::OctaveLevel> growing = detail::PlanOctaveLevels(10, 4);
  EXPECT_GT(growing[1].fft_len, growing[0].fft_len);
  const int fs = 16000;
  const int frames = 3;
  const double f0[frames] = {150.0, 0.0, 210.0};
  const double times[frames] = {0.0, 0.005, 0.01};
  for (const int length : {1, 10, 45, 46, 200}) {
    std::vector<double> x(length);
    for (int i = 0; i < length; ++i) x[i] = std::sin(0.37 * i) + 0.1 * std::cos(2.1 * i);
    std::vector<double> table(frames * 4, -1.0);
    std::vector<double*> rows = {&table[0], &table[4], &table[8]};
    AnalyzeOctaveBands(x.data(), length, fs, f0, frames, times, 30, rows.data());
    for (double v : table) EXPECT_TRUE(std::isfinite(v) && v > 0.0) << length;
  }
}

}  // namespace
}  // namespace trivox
