// Plans checked against a direct DFT in long double at every power-of-two length from 2 to 65536
// and at 131072, plus the closed-form cases of the sign and scaling conventions.

#include "fft/transform_plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace trivox {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr long double kTwoPi = 6.283185307179586476925286766559L;

// exp(+2 pi i r/n) for r = 0 ... n-1 in long double; indices j*k are reduced mod n exactly.
struct RootTable {
  explicit RootTable(int n) : cos_values(n), sin_values(n) {
    for (int r = 0; r < n; ++r) {
      cos_values[r] = std::cos(kTwoPi * r / n);
      sin_values[r] = std::sin(kTwoPi * r / n);
    }
  }
  std::vector<long double> cos_values, sin_values;
};

// Bins to check: all of them up to 4096 points; above, 256 seeded random bins and the edges, so
// the O(n) sum per bin keeps the test fast while every block of the array is hit.
std::vector<int> BinsToCheck(int count, std::mt19937& rng) {
  std::vector<int> bins;
  if (count <= 4096) {
    for (int k = 0; k < count; ++k) bins.push_back(k);
    return bins;
  }
  bins = {0, 1, count / 2 - 1, count / 2, count - 1};
  std::uniform_int_distribution<int> pick(0, count - 1);
  for (int i = 0; i < 256; ++i) bins.push_back(pick(rng));
  return bins;
}

std::vector<ComplexValue> RandomComplex(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<ComplexValue> x(n);
  for (ComplexValue& v : x) v = ComplexValue{u(rng), u(rng)};
  return x;
}

double Norm(const std::vector<ComplexValue>& x, int count) {
  long double sum = 0.0L;
  for (int j = 0; j < count; ++j)
    sum += (long double)x[j].re * x[j].re + (long double)x[j].im * x[j].im;
  return static_cast<double>(std::sqrt(sum));
}

// A split-radix transform has an error of order epsilon * log2(n) * ||x||_2 in every bin (each
// value passes through log2(n) butterfly levels). Observed errors, including the interpolated
// odd twiddles of the first pass and the combining pass of the real transforms, stay below a
// quarter of this bound at every length; a wrong factor or index gives errors of order ||x||_2.
double Tolerance(int n, double input_norm) {
  const double log2n = std::max(1.0, std::log2(static_cast<double>(n)));
  return 2.0 * kEpsilon * log2n * input_norm;
}

class DirectDftTest : public ::testing::TestWithParam<int> {};

TEST_P(DirectDftTest, ComplexForwardMatchesDirectSum) {
  const int n = GetParam();
  std::mt19937 rng(1000 + n);
  const std::vector<ComplexValue> x = RandomComplex(n, rng);
  std::vector<ComplexValue> out(n);
  TransformPlan plan = PlanComplexTransform(n, x.data(), out.data());
  RunTransform(plan);

  const RootTable w(n);
  const double tolerance = Tolerance(n, Norm(x, n));
  for (int k : BinsToCheck(n, rng)) {
    long double re = 0.0L, im = 0.0L;
    for (int j = 0; j < n; ++j) {
      const int r = static_cast<int>((static_cast<int64_t>(j) * k) % n);
      re += x[j].re * w.cos_values[r] - x[j].im * w.sin_values[r];
      im += x[j].re * w.sin_values[r] + x[j].im * w.cos_values[r];
    }
    ASSERT_NEAR(out[k].re, static_cast<double>(re), tolerance) << "n=" << n << " k=" << k;
    ASSERT_NEAR(out[k].im, static_cast<double>(im), tolerance) << "n=" << n << " k=" << k;
  }
}

TEST_P(DirectDftTest, RealToComplexMatchesDirectSum) {
  const int n = GetParam();
  std::mt19937 rng(2000 + n);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = u(rng);
  std::vector<ComplexValue> out(n / 2 + 1);
  TransformPlan plan = PlanRealToComplexTransform(n, x.data(), out.data());
  RunTransform(plan);

  const RootTable w(n);
  long double energy = 0.0L;
  for (double v : x) energy += (long double)v * v;
  const double tolerance = Tolerance(n, static_cast<double>(std::sqrt(energy)));
  for (int k : BinsToCheck(n, rng)) {
    if (k > n / 2) continue;
    long double re = 0.0L, im = 0.0L;
    for (int j = 0; j < n; ++j) {
      const int r = static_cast<int>((static_cast<int64_t>(j) * k) % n);
      re += x[j] * w.cos_values[r];
      im += x[j] * w.sin_values[r];
    }
    ASSERT_NEAR(out[k].re, static_cast<double>(re), tolerance) << "n=" << n << " k=" << k;
    ASSERT_NEAR(out[k].im, static_cast<double>(im), tolerance) << "n=" << n << " k=" << k;
  }
  EXPECT_EQ(out[0].im, 0.0);
  EXPECT_EQ(out[n / 2].im, 0.0);
}

TEST_P(DirectDftTest, ComplexToRealMatchesDirectSum) {
  const int n = GetParam();
  std::mt19937 rng(3000 + n);
  const std::vector<ComplexValue> spectrum = RandomComplex(n / 2 + 1, rng);
  std::vector<double> out(n);
  TransformPlan plan = PlanComplexToRealTransform(n, spectrum.data(), out.data());
  RunTransform(plan);

  // x[j] = X0 + (-1)^j X[n/2] + 2 sum_{k=1}^{n/2-1} (Re X[k] cos(2 pi jk/n) + Im X[k] sin(...)).
  const RootTable w(n);
  // The Hermitian extension has norm sqrt(X0^2 + X[n/2]^2 + 2 sum |X[k]|^2).
  long double energy = (long double)spectrum[0].re * spectrum[0].re +
                       (long double)spectrum[n / 2].re * spectrum[n / 2].re;
  for (int k = 1; k < n / 2; ++k) {
    energy += 2.0L * ((long double)spectrum[k].re * spectrum[k].re +
                      (long double)spectrum[k].im * spectrum[k].im);
  }
  const double tolerance = Tolerance(n, static_cast<double>(std::sqrt(energy)));
  for (int j : BinsToCheck(n, rng)) {
    long double sum = spectrum[0].re + ((j % 2 == 0) ? 1.0L : -1.0L) * spectrum[n / 2].re;
    for (int k = 1; k < n / 2; ++k) {
      const int r = static_cast<int>((static_cast<int64_t>(j) * k) % n);
      sum += 2.0L * (spectrum[k].re * w.cos_values[r] + spectrum[k].im * w.sin_values[r]);
    }
    ASSERT_NEAR(out[j], static_cast<double>(sum), tolerance) << "n=" << n << " j=" << j;
  }
}

std::vector<int> AllLengths() {
  std::vector<int> lengths;
  for (int n = 2; n <= 131072; n *= 2) lengths.push_back(n);
  return lengths;
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, DirectDftTest, ::testing::ValuesIn(AllLengths()),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return std::to_string(param_info.param);
                         });

// ----- closed-form cases -----

TEST(TransformPlanTest, ShortestLengthsGiveSumsAndDifferences) {
  const std::vector<double> x2 = {3.0, 5.0};
  std::vector<ComplexValue> bins2(2);
  TransformPlan forward2 = PlanRealToComplexTransform(2, x2.data(), bins2.data());
  RunTransform(forward2);
  EXPECT_EQ(bins2[0].re, 8.0);
  EXPECT_EQ(bins2[0].im, 0.0);
  EXPECT_EQ(bins2[1].re, -2.0);
  EXPECT_EQ(bins2[1].im, 0.0);

  const std::vector<ComplexValue> half2 = {{3.0, 7.0}, {5.0, -9.0}};
  std::vector<double> y2(2);
  TransformPlan backward2 = PlanComplexToRealTransform(2, half2.data(), y2.data());
  RunTransform(backward2);
  EXPECT_EQ(y2[0], 8.0);
  EXPECT_EQ(y2[1], -2.0);

  const std::vector<ComplexValue> z2 = {{1.0, 2.0}, {4.0, -8.0}};
  std::vector<ComplexValue> out2(2);
  TransformPlan complex2 = PlanComplexTransform(2, z2.data(), out2.data());
  RunTransform(complex2);
  EXPECT_EQ(out2[0].re, 5.0);
  EXPECT_EQ(out2[0].im, -6.0);
  EXPECT_EQ(out2[1].re, -3.0);
  EXPECT_EQ(out2[1].im, 10.0);

  const std::vector<double> x4 = {1.0, 2.0, 4.0, 8.0};
  std::vector<ComplexValue> bins4(3);
  TransformPlan forward4 = PlanRealToComplexTransform(4, x4.data(), bins4.data());
  RunTransform(forward4);
  EXPECT_EQ(bins4[0].re, 15.0);
  EXPECT_EQ(bins4[0].im, 0.0);
  EXPECT_EQ(bins4[1].re, 1.0 - 4.0);
  EXPECT_EQ(bins4[1].im, 2.0 - 8.0);
  EXPECT_EQ(bins4[2].re, 1.0 - 2.0 + 4.0 - 8.0);
  EXPECT_EQ(bins4[2].im, 0.0);
}

// A unit sample at position 1 transforms to exp(+2 pi i k/n): the sign convention. Each bin is a
// handful of table products, so a few epsilon suffice.
TEST(TransformPlanTest, UnitSampleAtOneGivesPositiveExponent) {
  for (int n : {8, 64, 1024, 4096}) {
    std::vector<double> x(n, 0.0);
    x[1] = 1.0;
    std::vector<ComplexValue> bins(n / 2 + 1);
    TransformPlan real_plan = PlanRealToComplexTransform(n, x.data(), bins.data());
    RunTransform(real_plan);
    std::vector<ComplexValue> z(n, ComplexValue{0.0, 0.0});
    z[1] = ComplexValue{1.0, 0.0};
    std::vector<ComplexValue> out(n);
    TransformPlan complex_plan = PlanComplexTransform(n, z.data(), out.data());
    RunTransform(complex_plan);
    const double tolerance = 8.0 * kEpsilon * std::log2(static_cast<double>(n));
    for (int k = 0; k <= n / 2; ++k) {
      const double angle = 2.0 * M_PI * k / n;
      EXPECT_NEAR(bins[k].re, std::cos(angle), tolerance) << "n=" << n << " k=" << k;
      EXPECT_NEAR(bins[k].im, std::sin(angle), tolerance) << "n=" << n << " k=" << k;
      EXPECT_NEAR(out[k].re, std::cos(angle), tolerance) << "n=" << n << " k=" << k;
      EXPECT_NEAR(out[k].im, std::sin(angle), tolerance) << "n=" << n << " k=" << k;
    }
  }
}

// Round trip through both real plans returns n x; the forward input is left untouched, a second
// execution repeats the first bit for bit, and the complex-to-real plan reads neither the
// imaginary parts of bins 0 and n/2 nor anything above bin n/2.
TEST(TransformPlanTest, RealRoundTripAndIgnoredBins) {
  for (int n : {8, 512, 2048}) {
    std::mt19937 rng(n);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = u(rng);
    const std::vector<double> x_copy = x;
    std::vector<ComplexValue> spectrum(n);
    std::vector<double> y(n), y_again(n);
    TransformPlan forward = PlanRealToComplexTransform(n, x.data(), spectrum.data());
    TransformPlan backward = PlanComplexToRealTransform(n, spectrum.data(), y.data());
    RunTransform(forward);
    for (int k = n / 2 + 1; k < n; ++k) spectrum[k] = ComplexValue{1e300, -1e300};
    const std::vector<ComplexValue> spectrum_copy = spectrum;
    RunTransform(backward);
    EXPECT_EQ(x, x_copy);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(spectrum[k].re, spectrum_copy[k].re);
      EXPECT_EQ(spectrum[k].im, spectrum_copy[k].im);
    }
    // Rounding of two transforms, relative to the sample scale times n.
    for (int j = 0; j < n; ++j) EXPECT_NEAR(y[j], n * x[j], 16.0 * kEpsilon * n * std::log2(n));

    spectrum[0].im = 123.0;
    spectrum[n / 2].im = -456.0;
    TransformPlan backward_again = PlanComplexToRealTransform(n, spectrum.data(), y_again.data());
    RunTransform(backward_again);
    EXPECT_EQ(y_again, y);
  }
}

// Every test runs in a process of its own, so the plans here find no tables of their length yet:
// eight threads start at once and each builds every real and complex plan from 2 to twice the
// longest shared length, starting at a different length, so that several threads race to build
// the same tables and the losers must take the winner's. Each thread's transforms of one fixed
// input must give the bits of the same transforms run afterwards on the main thread (a plan that
// kept tables a losing thread had released, or half-built ones, would not).
TEST(TransformPlanTest, PlansBuiltOnManyThreadsAtOnceGiveTheBitsOfOneBuiltAlone) {
  std::vector<int> lengths;
  for (int n = 2; n <= 2 * kLongestSharedTables; n *= 2) lengths.push_back(n);
  const int count = static_cast<int>(lengths.size());
  std::mt19937 rng(7);
  const std::vector<ComplexValue> input = RandomComplex(lengths.back(), rng);
  std::vector<double> real_input(input.size());
  for (std::size_t j = 0; j < input.size(); ++j) real_input[j] = input[j].re;
  // The spectra of length n of both kinds, one after another, in the order of lengths.
  const auto transform_all = [&](int start) {
    std::vector<std::vector<ComplexValue>> spectra(2 * lengths.size());
    for (int step = 0; step < count; ++step) {
      const int i = (start + step) % count, n = lengths[i];
      std::vector<ComplexValue>& complex_out = spectra[2 * i];
      std::vector<ComplexValue>& real_out = spectra[2 * i + 1];
      complex_out.resize(n);
      real_out.resize(n);
      TransformPlan complex_plan = PlanComplexTransform(n, input.data(), complex_out.data());
      TransformPlan real_plan = PlanRealToComplexTransform(n, real_input.data(), real_out.data());
      RunTransform(complex_plan);
      RunTransform(real_plan);
    }
    return spectra;
  };
  constexpr int kThreads = 8;
  std::vector<std::vector<std::vector<ComplexValue>>> results(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      results[t] = transform_all(t % 3);
    });
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::vector<ComplexValue>> alone = transform_all(0);
  for (int t = 0; t < kThreads; ++t)
    for (std::size_t s = 0; s < alone.size(); ++s)
      for (std::size_t k = 0; k < alone[s].size(); ++k) {
        ASSERT_EQ(results[t][s][k].re, alone[s][k].re) << "thread " << t << " spectrum " << s;
        ASSERT_EQ(results[t][s][k].im, alone[s][k].im) << "thread " << t << " spectrum " << s;
      }
}

}  // namespace
}  // namespace trivox
