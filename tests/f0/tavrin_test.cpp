// The Tavrin refinement: window geometry, the windowed spectra against a direct DFT, the
// harmonic average, a worked 203 Hz example, the 20 % rule and the 71 ... 800 Hz limits.

#include "f0/tavrin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/vector_math.h"

namespace trivox {
namespace {

constexpr double kPi = 3.141592653589793;

// Worked values of the half window, the window and the transform size for a rate and an F0.
TEST(TavrinFrameSizes, MatchWorkedValues) {
  const struct {
    int fs;
    double f0;
    int h, len, fft_size;
  } cases[] = {{44100, 100.0, 662, 1325, 4096},
               {44100, 200.0, 331, 663, 2048},
               {16000, 190.0, 127, 255, 512},
               {16000, 203.0, 119, 239, 512},
               {16000, 215.0, 112, 225, 512}};
  for (const auto& c : cases) {
    const detail::TavrinFrameSizes s = detail::ComputeTavrinFrameSizes(c.fs, c.f0);
    EXPECT_EQ(s.half_length, c.h) << c.f0;
    EXPECT_EQ(s.window_length, c.len) << c.f0;
    EXPECT_EQ(s.fft_size, c.fft_size) << c.f0;
    EXPECT_DOUBLE_EQ(s.duration_s, static_cast<double>(c.len) / c.fs);
  }
  EXPECT_NEAR(detail::ComputeTavrinFrameSizes(44100, 100.0).duration_s, 0.030, 0.0001);
}

TEST(DifferentiateWindow, IsTheNegatedCentralDifferenceWithZerosOutside) {
  const double w[4] = {1, 2, 4, 8};
  double dw[4];
  detail::DifferentiateWindow(w, 4, dw);
  EXPECT_EQ(dw[0], -1.0);  // -0.5 * (2 - 0)
  EXPECT_EQ(dw[1], -1.5);  // -0.5 * (4 - 1)
  EXPECT_EQ(dw[2], -3.0);  // -0.5 * (8 - 2)
  EXPECT_EQ(dw[3], 2.0);   // -0.5 * (0 - 4)
}

// The window at every sample read, bit for bit against 0.42 + 0.5 cos(2 pi e / T) +
// 0.08 cos(4 pi e / T) with both arguments written out, over windows longer than one block of
// arguments, on either side of a frame and at the two rates' lowest F0.
TEST(BlackmanWindowAt, EqualsTheTermsWrittenOut) {
  const struct {
    int fs;
    double f0, t;
  } cases[] = {
      {44100, 71.0, 0.505}, {44100, 800.0, 12.3451}, {16000, 71.0, 0.0}, {16000, 203.0, 1.0025}};
  for (const auto& c : cases) {
    const detail::TavrinFrameSizes sizes = detail::ComputeTavrinFrameSizes(c.fs, c.f0);
    for (const double shift : {-0.25 / c.f0, 0.25 / c.f0}) {
      std::vector<int64_t> indices(sizes.window_length);
      for (int j = 0; j < sizes.window_length; ++j)
        indices[j] =
            static_cast<int64_t>(std::llround((c.t + shift) * c.fs)) + j - sizes.half_length;
      std::vector<double> w(sizes.window_length);
      detail::BlackmanWindowAt(indices.data(), sizes.window_length, c.fs, c.t, shift,
                               sizes.duration_s, w.data());
      for (int j = 0; j < sizes.window_length; ++j) {
        const double e = static_cast<double>(indices[j] - 1) / c.fs - c.t - shift;
        const double expected = 0.42 + 0.5 * Cos(2.0 * kPi * e / sizes.duration_s) +
                                0.08 * Cos(4.0 * kPi * e / sizes.duration_s);
        ASSERT_EQ(w[j], expected) << c.fs << " " << c.f0 << " " << j;
      }
    }
  }
}

// S1 and S2 against a direct DFT with the negative exponent of the samples read, the indices
// reaching over both ends of a short signal (which repeat its end samples). Tolerance: rounding
// of a 64-point transform of values of order 1.
TEST(ComputeWindowedSpectra, AreNegativeExponentTransformsOfTheClampedReads) {
  const int x_length = 20, len = 30, n = 64;
  std::vector<double> x(x_length);
  for (int i = 0; i < x_length; ++i) x[i] = std::sin(0.4 * i) + 0.1 * i;
  std::vector<int64_t> indices(len);
  std::vector<double> w(len), dw(len);
  for (int j = 0; j < len; ++j) {
    indices[j] = j - 4;  // sample numbers -5 ... 24 read samples 0 ... 19, repeating the ends
    w[j] = 1.0 + 0.01 * j * j;
    dw[j] = std::cos(0.3 * j);
  }
  detail::TavrinTransforms transforms(n);
  detail::ComputeWindowedSpectra(x.data(), x_length, indices.data(), w.data(), dw.data(), len,
                                 transforms);
  for (int k = 0; k <= n / 2; ++k) {
    // The records hold the positive-exponent transforms: S1 and S2 are their conjugates.
    const ComplexValue s1{transforms.window.spectrum[k].re, -transforms.window.spectrum[k].im};
    const ComplexValue s2{transforms.derivative.spectrum[k].re,
                          -transforms.derivative.spectrum[k].im};
    std::complex<long double> e1 = 0.0L, e2 = 0.0L;
    for (int j = 0; j < len; ++j) {
      const auto sample = static_cast<int>(std::clamp<int64_t>(indices[j] - 1, 0, x_length - 1));
      const long double phase = -2.0L * 3.14159265358979323846264338327950288L * j * k / n;
      const std::complex<long double> e(std::cos(phase), std::sin(phase));
      e1 += static_cast<long double>(x[sample] * w[j]) * e;
      e2 += static_cast<long double>(x[sample] * dw[j]) * e;
    }
    EXPECT_NEAR(s1.re, static_cast<double>(e1.real()), 1e-12) << k;
    EXPECT_NEAR(s1.im, static_cast<double>(e1.imag()), 1e-12) << k;
    EXPECT_NEAR(s2.re, static_cast<double>(e2.real()), 1e-12) << k;
    EXPECT_NEAR(s2.im, static_cast<double>(e2.imag()), 1e-12) << k;
  }
}

// With no cross term the instantaneous frequency of bin b is b * fs / L, so the result is the
// harmonics' bin frequencies weighted by their amplitudes, over the amplitudes times the harmonic
// numbers.
TEST(F0FromHarmonics, HarmonicAverageOfBinFrequencies) {
  const int n = 512, fs = 16000;
  std::vector<double> p(n / 2 + 1, 0.25), q(n / 2 + 1, 0.0);
  // f_c = 203 Hz: b1 = round(6.496) = 6, b2 = 13; f1 = (6 * 31.25 * 0.25 + 0.25 * 13 * 31.25 * 0.5)
  // / 0.5 = 195.3125 Hz, g = 6.25 bins; six harmonics at bins 6, 13, 19, 25, 31, 38, amplitude 0.5.
  const double bin_hz = 31.25;
  const double num1 = 6 * bin_hz * 0.25 + 0.25 * (13 * bin_hz) * 0.5;
  const double den1 = 0.5;
  const int bins[6] = {6, 13, 19, 25, 31, 38};
  double numerator = 0.5 * 6 * bin_hz + num1;
  double denominator = 0.5 + den1;
  for (int k = 2; k <= 6; ++k) {
    numerator += 0.5 * bins[k - 1] * bin_hz;
    denominator += k * 0.5;
  }
  EXPECT_NEAR(detail::F0FromHarmonics(p.data(), q.data(), n, fs, 203.0), numerator / denominator,
              1e-12);
}

// At 2400 Hz and 800 Hz only the fundamental's bin lies at or below L/2 (L = 32, bins 11 and 21
// of 16): the result is that bin's frequency. Zero power gives no value.
TEST(F0FromHarmonics, HarmonicsPastHalfTheTransformAreLeftOut) {
  const int n = 32, fs = 2400;
  std::vector<double> p(n / 2 + 1, 1.0), q(n / 2 + 1, 0.0);
  EXPECT_NEAR(detail::F0FromHarmonics(p.data(), q.data(), n, fs, 800.0), 11 * 2400.0 / 32, 1e-12);
  std::vector<double> silent(n / 2 + 1, 0.0);
  EXPECT_TRUE(std::isnan(detail::F0FromHarmonics(silent.data(), q.data(), n, fs, 800.0)));
}

// The first seven harmonics of 203 Hz at 16000 Hz, harmonic k a sine of amplitude level * 0.1 / k.
std::vector<double> HarmonicSignal(double level, int fs = 16000, double f0 = 203.0,
                                   double seconds = 0.5) {
  std::vector<double> x(static_cast<int>(seconds * fs));
  for (size_t n = 0; n < x.size(); ++n) {
    double v = 0.0;
    for (int k = 1; k <= 7; ++k) v += 0.1 / k * std::sin(2.0 * kPi * k * f0 * n / fs);
    x[n] = level * v;
  }
  return x;
}

std::vector<double> Refine(const std::vector<double>& x, int fs, std::vector<double> time_axis,
                           std::vector<double> f0) {
  std::vector<double> refined(f0.size() + 1, -1.0);
  RefineF0Tavrin(x.data(), static_cast<int>(x.size()), fs, time_axis.data(), f0.data(),
                 static_cast<int>(f0.size()), refined.data());
  EXPECT_EQ(refined.back(), -1.0);  // nothing written past the contour
  refined.pop_back();
  return refined;
}

TEST(RefineF0Tavrin, SevenHarmonicsOf203HzRefineFromEitherSide) {
  const std::vector<double> x = HarmonicSignal(1.0);
  const std::vector<double> r = Refine(x, 16000, {0.25, 0.25, 0.25}, {190.0, 203.0, 215.0});
  for (double v : r) EXPECT_NEAR(v, 203.0, 0.12);
}

// The first-stage sums are in power units, the six-harmonic sums in magnitude units, so the level
// moves the result slightly: about 202.913 Hz, and 202.858 Hz at ten times the level, given to
// three decimals.
TEST(RefineF0Tavrin, ResultDependsSlightlyOnTheLevel) {
  const double quiet = Refine(HarmonicSignal(1.0), 16000, {0.25}, {190.0})[0];
  const double loud = Refine(HarmonicSignal(10.0), 16000, {0.25}, {190.0})[0];
  EXPECT_NEAR(quiet, 202.913, 0.0015);
  EXPECT_NEAR(loud, 202.858, 0.0015);
}

TEST(RefineF0Tavrin, UnvoicedFramesStayZero) {
  const std::vector<double> r =
      Refine(HarmonicSignal(1.0), 16000, {0.1, 0.2, 0.3}, {0.0, 203.0, 0.0});
  EXPECT_EQ(r[0], 0.0);
  EXPECT_NEAR(r[1], 203.0, 0.12);
  EXPECT_EQ(r[2], 0.0);
}

TEST(AcceptRefinedF0, ExactlyTwentyPercentIsAccepted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double refined, limited, kept;
  } cases[] = {
      {120.0, 100.0, 120.0},                         // 20/100 is exactly 0.2
      {80.0, 100.0, 80.0},                           //
      {std::nextafter(120.0, 200.0), 100.0, 100.0},  // just above 20 %
      {std::nextafter(80.0, 0.0), 100.0, 100.0},     //
      {nan, 100.0, 100.0},                           // no value: keep the limited F0
      {103.0, 100.0, 103.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::AcceptRefinedF0(c.refined, c.limited), c.kept) << c.refined;
  }
}

// A frame that cannot be refined keeps its F0 limited to 71 ... 800 Hz: over digital silence
// (zero power in every bin), and with no samples at all.
TEST(RefineF0Tavrin, UnrefinableFramesKeepTheLimitedF0) {
  const std::vector<double> silence(16000, 0.0);
  const std::vector<double> r =
      Refine(silence, 16000, {0.2, 0.3, 0.4, 0.5}, {60.0, 71.0, 900.0, 300.0});
  EXPECT_EQ(r, (std::vector<double>{71.0, 71.0, 800.0, 300.0}));
  const std::vector<double> none;
  EXPECT_EQ(Refine(none, 16000, {0.0}, {150.0}), (std::vector<double>{150.0}));
}

// The limit applies before the refinement: a 75 Hz voice marked 60 Hz is refined from 71 Hz,
// and lands on 75 Hz (within 20 % of 71 Hz).
TEST(RefineF0Tavrin, RefinementStartsFromTheLimitedF0) {
  const std::vector<double> x = HarmonicSignal(1.0, 16000, 75.0);
  const std::vector<double> r = Refine(x, 16000, {0.25}, {60.0});
  EXPECT_NEAR(r[0], 75.0, 0.2);
}

// Windows over either end of the signal read its end samples, and at low rates the harmonics
// past half the transform are left out: the values stay finite and within 20 % of the limited F0.
TEST(RefineF0Tavrin, EdgesAndLowRatesStayWithinTheArrays) {
  const struct {
    int fs;
    double f0;
  } cases[] = {{16000, 203.0}, {4000, 700.0}, {2400, 800.0}, {2400, 71.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fs);
    const std::vector<double> x = HarmonicSignal(1.0, c.fs, c.f0, 0.1);
    const std::vector<double> r = Refine(x, c.fs, {0.0, 0.05, 0.1, 0.2}, {c.f0, c.f0, c.f0, c.f0});
    for (double v : r) {
      EXPECT_TRUE(std::isfinite(v));
      EXPECT_LE(std::fabs(v - c.f0), 0.2 * c.f0);
    }
  }
}

}  // namespace
}  // namespace trivox
