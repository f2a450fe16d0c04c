// Working sizes, band boundaries and the decimated spectrum of the PALIX estimator, and its
// behaviour on inputs too short or too quiet to hold any F0.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "f0/palix.h"
#include "signal/decimation.h"

namespace trivox {
namespace {

using detail::ComputePalixWorkingSizes;
using detail::PalixWorkingSizes;

// The working sizes for the options of a trivox run: 5 ms frames, 80 ... 800 Hz, 4 bands an
// octave.
PalixWorkingSizes RunSizes(int x_length, int fs, int ratio = 2) {
  return ComputePalixWorkingSizes(x_length, fs, ratio, 5.0, 80.0, 800.0, 4.0);
}

// Worked values: the decimated length x_length / 2 + 1 at half the rate, the longest band filter's
// half length, the transform that holds the decimated signal and that filter, and the frames of
// the grid.
TEST(PalixWorkingSizes, MatchWorkedValuesForTheRunOptions) {
  struct Case {
    int x_length, fs;
    int decimated_length, q, fft_size, f0_length;
    double decimated_fs;
  };
  const Case cases[] = {
      {44100, 44100, 22051, 276, 32768, 201, 22050.0},
      {16000, 16000, 8001, 101, 16384, 201, 8000.0},
      {5 * 44100, 44100, 110251, 276, 131072, 1001, 22050.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x_length);
    const PalixWorkingSizes s = RunSizes(c.x_length, c.fs);
    EXPECT_EQ(s.band_count, 15);
    EXPECT_EQ(s.ratio, 2);
    EXPECT_EQ(s.decimated_length, c.decimated_length);
    EXPECT_EQ(s.longest_half_taps, c.q);
    EXPECT_EQ(s.fft_size, c.fft_size);
    EXPECT_EQ(s.f0_length, c.f0_length);
    EXPECT_EQ(s.decimated_fs, c.decimated_fs);
  }
}

TEST(PalixWorkingSizes, DecimationRatioIsLimitedToOneToTwelve) {
  const struct {
    int requested, used;
  } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {12, 12}, {20, 12}};
  for (const auto& c : cases) {
    const PalixWorkingSizes s = RunSizes(16000, 16000, c.requested);
    EXPECT_EQ(s.ratio, c.used) << c.requested;
    EXPECT_EQ(s.decimated_length, 16000 / c.used + 1) << c.requested;
    EXPECT_EQ(s.decimated_fs, 16000.0 / c.used) << c.requested;
  }
}

TEST(PalixBoundaries, AreQuarterOctavesFromTheFloor) {
  const double expected[15] = {80,  95.14,  113.14, 134.54, 160, 190.27, 226.27, 269.09,
                               320, 380.55, 452.55, 538.17, 640, 761.09, 905.1};
  double boundary[15];
  detail::ComputeBoundaryF0(80.0, 4.0, 15, boundary);
  // 80 Hz * 2^(i / 4), rounded to two decimals.
  for (int i = 0; i < 15; ++i) EXPECT_NEAR(boundary[i], expected[i], 0.005) << i;
}

// Direct DFT with the positive exponent of the mean-removed, zero-padded sequence.
std::vector<std::complex<long double>> DirectSpectrum(std::vector<double> v, int n) {
  long double mean = 0.0L;
  for (double s : v) mean += s;
  mean /= v.size();
  std::vector<std::complex<long double>> out(n / 2 + 1);
  const long double pi = 3.14159265358979323846264338327950288L;
  for (int k = 0; k <= n / 2; ++k) {
    std::complex<long double> sum = 0.0L;
    for (size_t j = 0; j < v.size(); ++j) {
      const long double phase = 2.0L * pi * static_cast<long double>(j) * k / n;
      sum += (v[j] - mean) * std::complex<long double>(std::cos(phase), std::sin(phase));
    }
    out[k] = sum;
  }
  return out;
}

std::vector<double> TestSignal(int n) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = 0.3 + 0.5 * std::sin(0.07 * i) + 0.2 * std::cos(0.9 * i * i);
  return x;
}

// The spectrum is checked against a direct DFT of the decimator's output (ratio 2), and of the
// input with one extra zero sample (ratio 1). Tolerance: rounding of a 256-point transform of
// values of order 1, relative to the sum of magnitudes (about 1e-15 per operation, 8 stages).
TEST(ComputeDecimatedSpectrum, IsTheTransformOfTheMeanRemovedPaddedSignal) {
  const int x_length = 200;
  const int n = 256;
  const std::vector<double> x = TestSignal(x_length);
  for (int ratio : {1, 2}) {
    SCOPED_TRACE(ratio);
    const int decimated_length = x_length / ratio + 1;
    std::vector<double> decimated(decimated_length, 0.0);
    if (ratio == 1) {
      std::copy(x.begin(), x.end(), decimated.begin());  // the extra last sample stays 0
    } else {
      DecimateSignal(x.data(), x_length, ratio, decimated.data());
    }
    const auto expected = DirectSpectrum(decimated, n);
    std::vector<ComplexValue> spectrum(n / 2 + 1);
    detail::ComputeDecimatedSpectrum(x.data(), x_length, decimated_length, n, ratio,
                                     spectrum.data());
    EXPECT_NEAR(spectrum[0].re, 0.0, 1e-12);  // zero mean over decimated_length samples
    for (int k = 0; k <= n / 2; ++k) {
      EXPECT_NEAR(spectrum[k].re, static_cast<double>(expected[k].real()), 1e-11) << k;
      EXPECT_NEAR(spectrum[k].im, static_cast<double>(expected[k].imag()), 1e-11) << k;
    }
  }
}

struct PalixRun {
  std::vector<double> time_axis;
  std::vector<double> f0;
};

// Runs the estimator with arrays one frame longer than needed, to catch a write past the end.
PalixRun RunPalix(const std::vector<double>& x, int fs, int ratio = 2) {
  const int f0_length = RunSizes(static_cast<int>(x.size()), fs, ratio).f0_length;
  PalixRun run{std::vector<double>(f0_length + 1, -7.0), std::vector<double>(f0_length + 1, -7.0)};
  EstimateF0Palix(x.data(), static_cast<int>(x.size()), fs, ratio, run.time_axis.data(),
                  run.f0.data(), 5.0, 80.0, 800.0, 4.0);
  EXPECT_EQ(run.time_axis.back(), -7.0);
  EXPECT_EQ(run.f0.back(), -7.0);
  run.time_axis.pop_back();
  run.f0.pop_back();
  return run;
}

TEST(EstimateF0Palix, OneSecondOfSilenceIsUnvoicedOnTheFiveMillisecondGrid) {
  const PalixRun run = RunPalix(std::vector<double>(44100, 0.0), 44100);
  ASSERT_EQ(run.time_axis.size(), 201u);
  for (int i = 0; i < 201; ++i) {
    EXPECT_DOUBLE_EQ(run.time_axis[i], i * 0.005) << i;
    EXPECT_EQ(run.f0[i], 0.0) << i;
  }
  EXPECT_EQ(run.time_axis[200], 1.0);
}

// Inputs too short for the decimator's end padding (fewer than ten samples) and barely longer
// ones: nothing is read outside the input, and no frame can be voiced.
TEST(EstimateF0Palix, ShortInputsYieldUnvoicedFrames) {
  for (int ratio : {1, 2, 12}) {
    for (int x_length : {0, 1, 5, 9, 10, 11, 50, 400}) {
      SCOPED_TRACE(::testing::Message() << "ratio " << ratio << " length " << x_length);
      const PalixRun run = RunPalix(TestSignal(x_length), 16000, ratio);
      for (double v : run.f0) EXPECT_EQ(v, 0.0);
    }
  }
}

// A steady 150 Hz tone: the extensions carry the contour from its middle back to frame 1 (frame 0
// is never reached) and forward to the last frame; away from the ends the F0 is the tone's.
TEST(EstimateF0Palix, SteadyToneIsVoicedAtItsFrequency) {
  const int fs = 16000;
  std::vector<double> x(fs);
  for (int i = 0; i < fs; ++i) x[i] = 0.5 * std::sin(2.0 * 3.141592653589793 * 150.0 * i / fs);
  const PalixRun run = RunPalix(x, fs);
  EXPECT_EQ(run.f0[0], 0.0);
  for (int i = 1; i < 201; ++i) EXPECT_NEAR(run.f0[i], 150.0, 3.0) << i;
  for (int i = 10; i < 191; ++i) EXPECT_NEAR(run.f0[i], 150.0, 0.05) << i;
}

}  // namespace
}  // namespace trivox
