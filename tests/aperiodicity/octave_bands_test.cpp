// Octave band decomposition: band counts, level sizes, the filters through transforms against a
// direct convolution, their gains at 3/8 and 1/8 of the rate, short signals, and blocks of frames
// analysed from the parts of the bands they read.

#include "aperiodicity/octave_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "aperiodicity/band_predictor.h"
#include "common/octave_bands_whole_signal.h"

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

// The direct split against a long-double sum and against the whole-signal transform split, on
// random signals of lengths that leave the filters' reach at both ends, short ones included. The
// direct sum of 41 products of |h| <= 0.52 and |a| <= 1 in double is within 41 eps sum |h| a_max
// (about 1e-14) of the exact sum; the transform split rounds three transforms of up to 16384
// points, whose errors scale with the signal's whole energy: measured below 2e-15 here, so 1e-13
// leaves room and still catches a wrong tap, phase or alignment (errors of order 1e-3 and up).
TEST(SplitBandAtKeptSamples, MatchesTheLongDoubleSumAndTheTransformSplit) {
  double high_pass[kHighBandTaps];
  double low_pass[kLowBandTaps];
  InitBandFilters(high_pass, low_pass);
  std::mt19937 engine(11);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (const int len : {1, 2, 10, 45, 46, 1000, 5003}) {
    SCOPED_TRACE(len);
    std::vector<double> a(len);
    for (double& v : a) v = uniform(engine);
    const int n = len + 82;
    const int half = (n + 1) / 2;
    std::vector<double> low(half, -7.0), band(half, -7.0);
    SplitBandAtKeptSamples(a.data(), len, n, high_pass, low_pass, low.data(), band.data());

    const int fft_len = detail::LevelTransformLength(n);
    ForwardFftWork forward_work(fft_len);
    InverseFftWork inverse_work(fft_len);
    std::vector<ComplexValue> spectrum(fft_len / 2 + 1);
    std::vector<double> transform_low(half), transform_band(half);
    SplitBand(fft_len, a.data(), len, n, high_pass, low_pass, forward_work, inverse_work,
              spectrum.data(), transform_low.data(), transform_band.data());

    for (int k = 0; k < half; ++k) {
      long double exact_band = 0.0L, exact_low = 0.0L;
      for (int t = 0; t < kHighBandTaps; ++t)
        if (2 * k - t >= 0 && 2 * k - t < len)
          exact_band += static_cast<long double>(high_pass[t]) * a[2 * k - t];
      for (int t = 0; t < kLowBandTaps; ++t)
        if (2 * k - t >= 0 && 2 * k - t < len)
          exact_low += static_cast<long double>(low_pass[t]) * a[2 * k - t];
      ASSERT_NEAR(band[k], static_cast<double>(exact_band), 1e-14) << k;
      ASSERT_NEAR(low[k], static_cast<double>(exact_low), 1e-14) << k;
      ASSERT_NEAR(band[k], transform_band[k], 1e-13) << k;
      ASSERT_NEAR(low[k], transform_low[k], 1e-13) << k;
    }
  }
}

// The band values of the decomposition by direct splits against those of a decomposition by
// whole-signal transform splits (each level split by SplitBand, as a transform implementation
// does), on a voiced signal with a gliding F0 and some noise. The band signals agree to about
// 1e-15 of their scale; the 6 x 6 least-squares fits amplify that by their condition number,
// about 1e8 at most for a strongly periodic band, so the values agree within 1e-6 in the natural
// logarithm; frames whose normal equations are singular to rounding may differ more and must be
// rare.
// One second at 16 kHz of a voiced glide from 140 to 200 Hz with some noise, unvoiced in the
// first 20 and the last 15 frames.
struct GlideFixture {
  static constexpr int fs = 16000;
  static constexpr int length = 16000;
  static constexpr int frames = 201;
  std::vector<double> f0 = std::vector<double>(frames);
  std::vector<double> times = std::vector<double>(frames);
  std::vector<double> x = std::vector<double>(length);

  GlideFixture() {
    for (int i = 0; i < frames; ++i) {
      times[i] = i * 0.005;
      f0[i] = (i < 20 || i > 185) ? 0.0 : 140.0 + 60.0 * i / frames;
    }
    std::mt19937 engine(3);
    std::normal_distribution<double> gauss(0.0, 0.01);
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
      const double hz = 140.0 + 60.0 * (i / 80.0) / frames;
      phase += 2.0 * kPi * hz / fs;
      x[i] = 0.5 * std::sin(phase) + 0.25 * std::sin(2.0 * phase + 0.4) +
             0.1 * std::sin(5.0 * phase + 1.1) + gauss(engine);
    }
  }
};

TEST(AnalyzeOctaveBands, BandValuesMatchTheTransformDecomposition) {
  const GlideFixture glide;
  const int fs = glide.fs;
  const int length = glide.length;
  const int frames = glide.frames;
  const std::vector<double>& f0 = glide.f0;
  const std::vector<double>& times = glide.times;
  const std::vector<double>& x = glide.x;
  const int n_bands = OctaveBandCount(fs);
  std::vector<double> direct(frames * n_bands), transform(frames * n_bands);
  std::vector<double*> direct_rows(frames), transform_rows(frames);
  for (int i = 0; i < frames; ++i) {
    direct_rows[i] = &direct[i * n_bands];
    transform_rows[i] = &transform[i * n_bands];
  }
  AnalyzeOctaveBands(x.data(), length, fs, f0.data(), frames, times.data(), 30, direct_rows.data());

  double high_pass[kHighBandTaps];
  double low_pass[kLowBandTaps];
  InitBandFilters(high_pass, low_pass);
  std::vector<double> signal = x;
  double rate = 0.0;
  const std::vector<detail::OctaveLevel> levels = detail::PlanOctaveLevels(length, n_bands);
  for (int i = 0; i < n_bands - 1; ++i) {
    rate = 2.0 * (fs / std::pow(2.0, i + 2));
    ForwardFftWork forward_work(levels[i].fft_len);
    InverseFftWork inverse_work(levels[i].fft_len);
    std::vector<ComplexValue> spectrum(levels[i].fft_len / 2 + 1);
    std::vector<double> low(levels[i].half_length), band(levels[i].half_length);
    SplitBand(levels[i].fft_len, signal.data(), static_cast<int>(signal.size()), levels[i].n,
              high_pass, low_pass, forward_work, inverse_work, spectrum.data(), low.data(),
              band.data());
    EstimateBandAperiodicity(band.data(), levels[i].half_length, f0.data(), times.data(), frames,
                             30, n_bands - 1 - i, transform_rows.data(), rate, 20.5 / rate);
    signal = low;
  }
  EstimateBandAperiodicity(signal.data(), static_cast<int>(signal.size()), f0.data(), times.data(),
                           frames, 30, 0, transform_rows.data(), rate, 20.5 / rate);

  int beyond = 0;
  double largest = 0.0;
  for (int i = 0; i < frames * n_bands; ++i) {
    const double error = std::fabs(std::log(direct[i]) - std::log(transform[i]));
    largest = std::max(largest, error);
    if (error > 1e-6) ++beyond;
  }
  EXPECT_LE(beyond, frames * n_bands / 100) << "largest " << largest;
}

// Blocks of frames cut into stretches of any span give the whole-signal band values bit for bit,
// and a block reads only its own stretch of the signal with the margins of its windows and
// filters: at 16 kHz a 30 ms window (240 samples each side), two periods of at least 140 Hz (229
// samples) and the 41-tap filters of three splits (40 (1 + 2 + 4) = 280 samples), under 1000
// samples on each side.
TEST(OctaveBandAnalysis, AnyBlocksAndStretchesGiveTheWholeSignalValues) {
  const GlideFixture glide;
  const int frames = glide.frames;
  const int n_bands = OctaveBandCount(glide.fs);
  std::vector<double> whole(frames * n_bands);
  std::vector<double*> whole_rows(frames);
  for (int i = 0; i < frames; ++i) whole_rows[i] = &whole[i * n_bands];
  AnalyzeOctaveBands(glide.x.data(), glide.length, glide.fs, glide.f0.data(), frames,
                     glide.times.data(), 30, whole_rows.data());

  const OctaveSplitPlan plan = PlanOctaveSplits(glide.length, glide.fs);
  const int blocks[][2] = {{0, frames}, {0, 1}, {frames - 1, 1}, {17, 40}, {150, 51}};
  for (const int64_t span : {int64_t{1}, int64_t{100}, int64_t{3000}, kMaxBandStretchSamples}) {
    for (const auto& block : blocks) {
      SCOPED_TRACE(testing::Message()
                   << "span " << span << ", frames " << block[0] << " + " << block[1]);
      int64_t samples_read = 0;
      const SampleRangeReader read = [&](int64_t begin, int64_t count, double* out) {
        ASSERT_GE(begin, 0);
        ASSERT_LE(begin + count, glide.length);
        samples_read += count;
        std::copy(glide.x.begin() + begin, glide.x.begin() + begin + count, out);
      };
      std::vector<double> part(block[1] * n_bands, -1.0);
      std::vector<double*> rows(block[1]);
      for (int i = 0; i < block[1]; ++i) rows[i] = &part[i * n_bands];
      OctaveBandAnalysis analysis(plan, glide.f0.data(), glide.times.data(), block[0], block[1], 30,
                                  span);
      analysis.Run(read, rows.data());
      for (int i = 0; i < block[1]; ++i)
        for (int j = 0; j < n_bands; ++j)
          ASSERT_EQ(part[i * n_bands + j], whole[(block[0] + i) * n_bands + j]) << i << " " << j;
      if (span == kMaxBandStretchSamples && block[1] < frames) {  // one stretch
        const int64_t block_samples = (block[1] - 1) * glide.fs / 200;
        EXPECT_LE(samples_read, block_samples + 2000);
      }
    }
  }
}

}  // namespace
}  // namespace trivox
