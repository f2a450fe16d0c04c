// The mel-cepstral coder's kernels: the plain form, the dispatched one and the AVX form (where
// the processor has AVX) give the same bits, and their values agree with long double; and the
// decoder as a whole stays within the bound of its interpolation between grid points.

#include "coding/cepstrum_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "coding/mel_cepstrum.h"

namespace trivox {
namespace {

constexpr long double kPiL = 3.141592653589793238462643383279502884L;
constexpr double kUlp = 0x1p-52;  // of 1.0
// The decoder's exponential: its series stops at r^10 / 10!, which leaves at most
// (ln 2 / 2)^11 / 11! = 2.2e-13 of the value, and its roundings add a few ulps.
constexpr double kExpError = 2.2e-13 + 4 * kUlp;

class Sequence {
 public:
  explicit Sequence(std::uint64_t seed) : x_(seed) {}
  std::uint64_t Bits() {
    x_ = x_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return x_;
  }
  double Next(double low, double high) {
    return low + (high - low) * (static_cast<double>(Bits() >> 11) / 9007199254740992.0);
  }

 private:
  std::uint64_t x_;
};

template <typename Form>
std::vector<Form> Forms(Form plain, Form dispatched, Form avx) {
  std::vector<Form> forms = {plain, dispatched};
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx")) forms.push_back(avx);
#else
  (void)avx;
#endif
  return forms;
}

// Positive finite doubles from their bits, over the whole range with the subnormals, and the
// mantissas on both sides of sqrt(2), where the log's reduction switches, and around 1.
std::vector<double> PositiveValues() {
  Sequence random(3);
  std::vector<double> x = {std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(),
                           1.0,
                           0.5,
                           2.0,
                           std::nextafter(1.0, 0.0),
                           std::nextafter(1.0, 2.0)};
  for (double edge : {std::sqrt(0.5), std::sqrt(2.0)})
    for (double v = edge * (1 - 8 * kUlp); v < edge * (1 + 8 * kUlp); v = std::nextafter(v, 2.0))
      x.push_back(v);
  while (x.size() < 20000) {
    const double v = std::bit_cast<double>(random.Bits() >> 1);
    if (std::isfinite(v) && v > 0) x.push_back(v);
  }
  for (int i = 0; i < 2000; ++i) x.push_back(random.Next(0.5, 2.0));
  return x;
}

// The log's error: the quotient s, the series (truncated below 2e-17 of itself) and the sum of
// the exponent's two parts with it each round by about half an ulp of the result; 3 ulps bound
// them (the worst seen over millions of values is 1.9).
TEST(LogOfPositive, AllFormsGiveTheSameBitsWithinThreeUlpsOfTheLog) {
  using Form = void (*)(const double*, int, double*);
  const std::vector<Form> forms =
      Forms<Form>(detail::LogOfPositivePlain, LogOfPositive, detail::LogOfPositiveAvx);
  const std::vector<double> x = PositiveValues();
  const int n = static_cast<int>(x.size());
  std::vector<double> expected(x.size());
  detail::LogOfPositivePlain(x.data(), n, expected.data());
  for (int i = 0; i < n; ++i) {
    const long double exact = std::log(static_cast<long double>(x[i]));
    const double ulp = std::max(std::fabs(static_cast<double>(exact)), 0x1p-1022) * kUlp;
    ASSERT_LE(std::fabs(static_cast<double>(expected[i] - exact)), 3 * ulp) << x[i];
  }
  for (std::size_t form = 0; form < forms.size(); ++form)
    // Every length from 1 to 9 (each tail of a group of four), then all values, in place too.
    for (int length : {1, 2, 3, 4, 5, 6, 7, 8, 9, n}) {
      std::vector<double> y(x.begin(), x.begin() + length);
      y.push_back(-1.0);  // a sentinel past the end
      forms[form](y.data(), length, y.data());
      EXPECT_EQ(std::memcmp(y.data(), expected.data(), sizeof(double) * length), 0)
          << "form " << form << ", length " << length;
      EXPECT_EQ(y[length], -1.0) << "form " << form << ", length " << length;
    }
}

// The decoder's tables for a test: the cosines of the grid, and bins at random places with
// random weights.
struct GridCase {
  int coefficients, intervals, bins;
  std::vector<double> cosines;
  std::vector<int> first;
  std::vector<double> weights;
  WarpedGridTables Tables() const {
    const int stride = (intervals / 2 + 4) / 4 * 4;
    return {coefficients, intervals, stride, cosines.data(), bins, first.data(), weights.data()};
  }
};

GridCase MakeGridCase(int coefficients, int intervals, int bins, Sequence& random) {
  GridCase c{coefficients, intervals, bins, {}, {}, {}};
  const int stride = (intervals / 2 + 4) / 4 * 4;
  for (int m = 0; m < coefficients; ++m)
    for (int j = 0; j < stride; ++j)
      c.cosines.push_back(static_cast<double>(std::cos(kPiL * m * j / intervals)));
  for (int k = 0; k < bins; ++k) {
    c.first.push_back(std::min(static_cast<int>(random.Next(0, intervals)), intervals - 1));
    for (int q = 0; q < 6; ++q) c.weights.push_back(random.Next(-1.0, 1.0));
  }
  return c;
}

// The documented value in long double: the grid folded at 0 and pi, the six weighted points, the
// clamp and the exponential. With |c| <= 1 and |w| <= 1, the double sums carry at most
// (coefficients + 8) roundings of a partial result below sum |w| * sum |c|; twice that error in
// the log power, plus the exponential's own error, bound the relative error.
TEST(WarpedGridDecoder, AllFormsGiveTheSameBitsAsTheSeriesOnTheGrid) {
  using Form =
      void (*)(const WarpedGridTables&, int, const double* const*, double* const*, double*);
  const std::vector<Form> forms = Forms<Form>(detail::DecodeOnWarpedGridPlain, DecodeOnWarpedGrid,
                                              detail::DecodeOnWarpedGridAvx);
  Sequence random(17);
  struct Shape {
    int coefficients, intervals, bins;
  };
  for (const Shape s : {Shape{1, 8, 1}, Shape{2, 8, 5}, Shape{7, 14, 6}, Shape{8, 18, 7},
                        Shape{43, 258, 513}, Shape{61, 366, 1025}})
    for (int count : {1, 3, 4, 9}) {
      SCOPED_TRACE(::testing::Message()
                   << s.coefficients << " coefficients, " << s.intervals << " intervals, " << s.bins
                   << " bins, " << count << " rows");
      const GridCase g = MakeGridCase(s.coefficients, s.intervals, s.bins, random);
      const WarpedGridTables t = g.Tables();
      std::vector<std::vector<double>> c(count);
      std::vector<const double*> cp(count);
      for (int f = 0; f < count; ++f) {
        for (int m = 0; m < s.coefficients; ++m) c[f].push_back(random.Next(-1.0, 1.0));
        // Rows that clamp: a huge level, and sums that overflow to not-a-number.
        if (f == 1) c[f][0] = 400.0;
        if (f == 2) c[f].assign(s.coefficients, s.coefficients > 1 ? 1.5e308 : -1e300);
        cp[f] = c[f].data();
      }
      std::vector<std::vector<double>> expected(count, std::vector<double>(s.bins));
      std::vector<double*> ep(count);
      for (int f = 0; f < count; ++f) ep[f] = expected[f].data();
      std::vector<double> scratch(static_cast<std::size_t>(WarpedGridScratchSize(t)));
      detail::DecodeOnWarpedGridPlain(t, count, cp.data(), ep.data(), scratch.data());
      for (int f = 0; f < count; ++f) {
        double scale = 0.0;
        for (double v : c[f]) scale += 6 * std::fabs(v);
        const double bound = 2 * (s.coefficients + 8) * kUlp / 2 * scale + kExpError;
        for (int k = 0; k < s.bins; ++k) {
          long double log_amplitude = 0;
          for (int q = 0; q < 6; ++q) {
            int j = g.first[k] - 2 + q;
            j = j < 0 ? -j : (j > s.intervals ? 2 * s.intervals - j : j);
            long double sum = 0;
            for (int m = 0; m < s.coefficients; ++m)
              sum += static_cast<long double>(c[f][m]) * std::cos(kPiL * m * j / s.intervals);
            log_amplitude += g.weights[6 * k + q] * sum;
          }
          long double y = 2 * log_amplitude;
          y = std::isnan(y) ? kLogPowerLimit : std::clamp<long double>(y, -700, 700);
          const long double exact = std::exp(y);
          if (f == 2) {
            // Overflowed sums: the clamp at one end or the other.
            const long double top = expected[f][k] / std::exp(700.0L);
            const long double bottom = expected[f][k] / std::exp(-700.0L);
            EXPECT_TRUE(std::fabs(top - 1) < kExpError || std::fabs(bottom - 1) < kExpError)
                << "bin " << k << ": " << expected[f][k];
          } else {
            ASSERT_NEAR(static_cast<double>(expected[f][k] / exact), 1.0, bound) << "bin " << k;
          }
        }
      }
      for (std::size_t form = 0; form < forms.size(); ++form) {
        std::vector<std::vector<double>> out(count, std::vector<double>(s.bins + 1, -1.0));
        std::vector<double*> op(count);
        for (int f = 0; f < count; ++f) op[f] = out[f].data();
        forms[form](t, count, cp.data(), op.data(), scratch.data());
        for (int f = 0; f < count; ++f) {
          EXPECT_EQ(std::memcmp(out[f].data(), expected[f].data(), sizeof(double) * s.bins), 0)
              << "form " << form << ", row " << f;
          EXPECT_EQ(out[f][s.bins], -1.0) << "form " << form << ", row " << f;
        }
      }
    }
}

// The decoded envelope against the series summed at every bin in long double. The six-point
// interpolation between grid steps h = pi / intervals leaves at most
// h^6 / 720 * max |(t + 2)(t + 1) t (t - 1)(t - 2)(t - 3)| * max |S^(6)| of the log amplitude,
// where the product is at most 3.52 (at t = 1/2) and |S^(6)| <= sum of m^6 |c[m]|; rounding adds
// far less than 1e-12. Coefficients of resonances (as speech has, decaying with m) and of a flat
// random series (the worst case for the bound) at the default settings and beyond.
TEST(MelCepstrum, DecodedEnvelopeStaysWithinTheInterpolationBoundOfTheSeries) {
  struct Case {
    int fft_size;
    double alpha;
    int order;
  };
  Sequence random(29);
  for (const Case s :
       {Case{1024, 0.41, 42}, Case{2048, 0.55, 60}, Case{256, -0.3, 24}, Case{4096, 0.7, 100}}) {
    SCOPED_TRACE(::testing::Message()
                 << s.fft_size << ", alpha " << s.alpha << ", order " << s.order);
    const MelCepstrumCoder coder({s.fft_size, s.alpha, s.order, CepstrumFit::kWarpedGrid});
    const int n = s.order + 1, bins = coder.bins();
    const double h = M_PI / coder.grid_intervals();
    for (bool resonances : {true, false}) {
      std::vector<double> c(n);
      c[0] = random.Next(-3.0, 3.0);
      for (int m = 1; m < n; ++m)
        c[m] = resonances ? 2 * std::pow(0.93, m) * std::cos(m * 0.4) / m +
                                2 * std::pow(0.85, m) * std::cos(m * 1.9) / m
                          : random.Next(-0.05, 0.05);
      double sixth = 0.0;
      for (int m = 1; m < n; ++m) sixth += std::pow(m, 6) * std::fabs(c[m]);
      const double bound = std::pow(h, 6) / 720 * 3.52 * sixth + 1e-12;
      std::vector<double> power(bins);
      coder.Decode(c.data(), power.data());
      double worst = 0.0;
      for (int k = 0; k < bins; ++k) {
        const long double w = 2 * kPiL * k / s.fft_size;
        const long double b =
            w + 2 * std::atan(s.alpha * std::sin(w) / (1 - s.alpha * std::cos(w)));
        long double sum = 0;
        for (int m = 0; m < n; ++m) sum += c[m] * std::cos(m * b);
        worst = std::max(worst, static_cast<double>(std::fabs(0.5L * std::log(power[k]) - sum)));
      }
      EXPECT_LE(worst, bound) << (resonances ? "resonances" : "flat series");
    }
  }
}

}  // namespace
}  // namespace trivox
