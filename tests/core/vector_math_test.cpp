// The fixed-path transcendentals against long-double values over the ranges the stages use, and
// the array forms, the scalar forms and SLEEF's pure C forms against each other bit for bit.

#include "core/vector_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "core/vector_math_avx.h"

namespace trivox {
namespace {

// One ulp of the double nearest to v: the spacing of doubles at |v|, and 2^-1074 for subnormal
// and zero values.
long double DoubleUlpAt(long double v) {
  const long double a = std::fabs(v);
  if (a < DBL_MIN) return std::ldexp(1.0L, -1074);
  return std::ldexp(1.0L, std::ilogb(a) - 52);
}

// Error of got in ulps of the exact value. The long-double functions carry 11 more bits than a
// double, so their own error adds at most about 0.001 ulp to the figure.
double UlpError(double got, long double exact) {
  return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / DoubleUlpAt(exact));
}

struct AccuracyCase {
  const char* name;
  double (*fixed)(double);
  void (*array)(const double*, int, double*);  // nullptr: the function has no array form
  double (*pure_c)(double);                    // the build without SSE2
  long double (*exact)(long double);
  double lo;
  double hi;
  bool log_spaced;  // arguments spread evenly over the exponents of [lo, hi] rather than its values
};

void SinOfSinCosArray(const double* x, int n, double* y) {
  std::vector<double> unused(static_cast<std::size_t>(n));
  SinCosArray(x, n, y, unused.data());
}

void CosOfSinCosArray(const double* x, int n, double* y) {
  std::vector<double> unused(static_cast<std::size_t>(n));
  SinCosArray(x, n, unused.data(), y);
}

std::vector<double> Arguments(const AccuracyCase& c, int count) {
  std::mt19937_64 rng(20261231);
  std::vector<double> x;
  x.push_back(c.lo);
  x.push_back(c.hi);
  if (c.log_spaced) {
    std::uniform_real_distribution<double> exponent(std::log2(c.lo), std::log2(c.hi));
    while (static_cast<int>(x.size()) < count) x.push_back(std::exp2(exponent(rng)));
  } else {
    std::uniform_real_distribution<double> value(c.lo, c.hi);
    while (static_cast<int>(x.size()) < count) x.push_back(value(rng));
  }
  return x;
}

// The ranges, and where the stages reach them (measured on every shared recording at pitch and
// formant ratios 1, 1.5/1.2, 0.5/0.8 and 2/0.5, and derived where features can reach further):
// - Exp: minimum-phase gains (the smoothed log amplitude, down to ln(DBL_MIN)/2 = -354 for power
//   shares of 0), the smoothed log envelope, the aperiodicity's log bands (down to -21.4) and the
//   warped log envelope; measured -58.1 ... 1.69. Tested over its whole domain with a finite
//   non-zero result, subnormal results included.
// - Log: envelope powers and their shares, floored at DBL_MIN, and band aperiodicities; measured
//   2.9e-29 ... 4.0e5. Tested over all positive doubles, subnormals included.
// - Cos: window phases (|x| <= pi for the envelope, <= 2 pi for the refinement, <= 6 pi for the
//   band filter window) and transform tables (0 ... pi/2); measured |x| <= 9.4. Sin: transform
//   tables; measured 1.2e-5 ... 2.36. SinCos: minimum-phase phases and the pulse delay ramp
//   (pi times the delay in samples at most); measured -46.3 ... 15.0. Tested on |x| <= 16 and on
//   |x| <= 2^17, the second argument reduction of the sine and cosine.
// - Pow: 2^y for the F0 estimator's band edges, y = band / bands per octave <= log2(f0 ceiling /
//   floor) < 16; measured 0 ... 3.5.
// - Atan: atan(1) = pi/4 for the transform tables; tested on |x| <= 4.
// Worst errors found with these arguments (200002 per row; ulps of the exact value): Exp 0.920 at
// 345.55 (0.909 on |x| <= 2), Log 0.594 (0.772 near 1), Cos 0.710 (0.707 far), Sin 0.684 (0.702
// far), SinCos 0.839 / 0.832 (0.831 / 0.872 far), Pow 0.635, Atan 0.817. A search of 2e7 arguments
// per range found at most: Exp 0.954 at 589.537, Log 0.778 at 1.48747, Cos 0.756, Sin 0.758,
// SinCos 0.892 / 0.883, Pow 0.651, Atan 0.937 at 0.99673. SLEEF bounds them all by 1 ulp.
// Each argument's value also equals, bit for bit, the pure C form's and the array form's.
TEST(VectorMath, WithinOneUlpOfLongDoubleOverTheUsedRanges) {
  const AccuracyCase cases[] = {
      {"Exp", Exp, ExpArray, detail::ExpPureC, [](long double x) { return std::exp(x); }, -745.0,
       709.78, false},
      {"Exp near 0", Exp, ExpArray, detail::ExpPureC, [](long double x) { return std::exp(x); },
       -2.0, 2.0, false},
      {"Log", Log, LogArray, detail::LogPureC, [](long double x) { return std::log(x); }, 4.9e-324,
       DBL_MAX, true},
      {"Log near 1", Log, LogArray, detail::LogPureC, [](long double x) { return std::log(x); },
       0.5, 2.0, false},
      {"Cos", Cos, CosArray, detail::CosPureC, [](long double x) { return std::cos(x); }, -16.0,
       16.0, false},
      {"Cos far", Cos, CosArray, detail::CosPureC, [](long double x) { return std::cos(x); },
       -131072.0, 131072.0, false},
      {"Sin", Sin, nullptr, detail::SinPureC, [](long double x) { return std::sin(x); }, -16.0,
       16.0, false},
      {"Sin far", Sin, nullptr, detail::SinPureC, [](long double x) { return std::sin(x); },
       -131072.0, 131072.0, false},
      {"SinCos sine", [](double x) { return SinCos(x).sin; }, SinOfSinCosArray,
       [](double x) { return detail::SinCosPureC(x).sin; },
       [](long double x) { return std::sin(x); }, -16.0, 16.0, false},
      {"SinCos cosine", [](double x) { return SinCos(x).cos; }, CosOfSinCosArray,
       [](double x) { return detail::SinCosPureC(x).cos; },
       [](long double x) { return std::cos(x); }, -16.0, 16.0, false},
      {"SinCos sine far", [](double x) { return SinCos(x).sin; }, SinOfSinCosArray,
       [](double x) { return detail::SinCosPureC(x).sin; },
       [](long double x) { return std::sin(x); }, -131072.0, 131072.0, false},
      {"SinCos cosine far", [](double x) { return SinCos(x).cos; }, CosOfSinCosArray,
       [](double x) { return detail::SinCosPureC(x).cos; },
       [](long double x) { return std::cos(x); }, -131072.0, 131072.0, false},
      {"Pow of 2", [](double y) { return Pow(2.0, y); }, nullptr,
       [](double y) { return detail::PowPureC(2.0, y); },
       [](long double y) { return std::pow(2.0L, y); }, 0.0, 16.0, false},
      {"Atan", Atan, nullptr, detail::AtanPureC, [](long double x) { return std::atan(x); }, -4.0,
       4.0, false},
  };
  const int count = 200000;
  for (const AccuracyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> x = Arguments(c, count);
    std::vector<double> array_values(x.size());
    if (c.array != nullptr) c.array(x.data(), static_cast<int>(x.size()), array_values.data());
    double worst = 0.0;
    double worst_at = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double got = c.fixed(x[i]);
      const double error = UlpError(got, c.exact(x[i]));
      if (error > worst) {
        worst = error;
        worst_at = x[i];
      }
      ASSERT_EQ(std::bit_cast<uint64_t>(c.pure_c(x[i])), std::bit_cast<uint64_t>(got)) << x[i];
      if (c.array != nullptr) {
        ASSERT_EQ(std::bit_cast<uint64_t>(array_values[i]), std::bit_cast<uint64_t>(got)) << x[i];
      }
    }
    std::printf("%-18s worst %.4f ulp at %.17g\n", c.name, worst, worst_at);
    EXPECT_LE(worst, 1.0) << "at " << worst_at;
  }
}

// Arguments that put the two elements of a pair on different code paths: both sides of the
// sine and cosine's reduction ranges (15 and 1e14), zeros, subnormals, infinities, NaN,
// negatives (outside the logarithm's domain), overflowing and underflowing exponentials.
std::vector<double> MixedArguments() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> x = {0.0,  -0.0,   4.9e-324, -4.9e-324, DBL_MIN, 1.0,     -1.0,   14.999,
                           15.0, 15.001, -15.0,    1e14,      -1e14,   9.9e13,  1e300,  inf,
                           -inf, nan,    709.78,   709.79,    -745.2,  -1000.0, 1e-300, 3.0,
                           0.5,  -708.5, 2.0,      1e15,      -0.3,    6.28318, 40.0,   -46.3};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> small(-20.0, 20.0);
  std::uniform_int_distribution<int> exponent(-60, 60);
  for (int i = 0; i < 200; ++i) x.push_back(std::ldexp(small(rng), exponent(rng)));
  return x;
}

bool SameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// Every element of an array form equals the scalar form of its argument, whatever its neighbour,
// the array's length and start (odd lengths leave one element alone), and in place; the scalar
// form equals the pure C form.
TEST(VectorMath, ArrayFormsGiveTheBitsOfTheScalarForms) {
  struct ArrayCase {
    const char* name;
    double (*scalar)(double);
    void (*array)(const double*, int, double*);
    double (*pure_c)(double);
  };
  const ArrayCase cases[] = {
      {"Exp", Exp, ExpArray, detail::ExpPureC},
      {"Log", Log, LogArray, detail::LogPureC},
      {"Cos", Cos, CosArray, detail::CosPureC},
      {"SinCos sine", [](double x) { return SinCos(x).sin; }, SinOfSinCosArray,
       [](double x) { return detail::SinCosPureC(x).sin; }},
      {"SinCos cosine", [](double x) { return SinCos(x).cos; }, CosOfSinCosArray,
       [](double x) { return detail::SinCosPureC(x).cos; }}};
  const std::vector<double> x = MixedArguments();
  const int total = static_cast<int>(x.size());
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int start = 0; start < 2; ++start) {
      for (int n = 0; start + n <= total; n += (n < 9 ? 1 : 37)) {
        std::vector<double> y(static_cast<std::size_t>(n));
        c.array(x.data() + start, n, y.data());
        std::vector<double> in_place(x.begin() + start, x.begin() + start + n);
        c.array(in_place.data(), n, in_place.data());
        for (int i = 0; i < n; ++i) {
          const double expected = c.scalar(x[start + i]);
          ASSERT_TRUE(SameBits(y[i], expected)) << "x = " << x[start + i] << ", n = " << n;
          ASSERT_TRUE(SameBits(in_place[i], expected)) << "x = " << x[start + i];
        }
      }
    }
    for (const double v : x) ASSERT_TRUE(SameBits(c.scalar(v), c.pure_c(v))) << v;
    // Every pair of the arguments, in both orders.
    for (int i = 0; i < total; ++i) {
      for (int j = 0; j < total; ++j) {
        const double pair[2] = {x[i], x[j]};
        double y[2];
        c.array(pair, 2, y);
        ASSERT_TRUE(SameBits(y[0], c.scalar(x[i]))) << x[i] << " beside " << x[j];
        ASSERT_TRUE(SameBits(y[1], c.scalar(x[j]))) << x[j] << " beside " << x[i];
      }
    }
  }
}

// Arguments spread over binary orders of magnitude: sign, exponent from min_exponent to
// max_exponent and mantissa at random, and a share of values near the sine's and cosine's
// reduction bounds (15 and 1e14) and of special values, in random order, so that groups of four
// mix ranges.
std::vector<double> SpreadArguments(int count, int min_exponent, int max_exponent, bool negative,
                                    uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> exponent(min_exponent, max_exponent);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {0.0,  -0.0,          inf,     -inf,   std::nan(""), 15.0,
                             1e14, DBL_MIN / 4.0, DBL_MAX, 709.78, -745.1};
  std::vector<double> x(static_cast<std::size_t>(count));
  for (double& v : x) {
    const uint64_t pick = random() % 64;
    if (pick == 0) {
      v = specials[random() % (sizeof(specials) / sizeof(specials[0]))];
    } else if (pick < 4) {
      const double bound = pick % 2 == 0 ? 15.0 : 1e14;
      v = std::nextafter(bound, (random() & 1) != 0 ? inf : 0.0) * (1.0 + 1e-15 * (pick - 2.0));
    } else {
      v = std::ldexp(mantissa(random), exponent(random));
    }
    if (negative && (random() & 1) != 0) v = -v;
  }
  return x;
}

// The four-double AVX forms give the bits of the two-double SSE2 forms on every argument,
// four at a time and at every length and start (the elements left over take the SSE2 forms),
// where the processor has AVX. The AVX forms perform the same operations without fused
// multiply-adds, so no tolerance: any differing bit is a fault of the choice between them.
TEST(VectorMath, AvxFormsGiveTheBitsOfTheSse2Forms) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX on this processor";
#else
  GTEST_SKIP() << "no AVX on this architecture";
#endif
  struct FormCase {
    const char* name;
    void (*avx)(const double*, int, double*);
    void (*sse2)(const double*, int, double*);
    std::vector<double> x;
  };
  const auto sin_avx = [](const double* x, int n, double* y) {
    std::vector<double> c(static_cast<std::size_t>(n));
    detail::SinCosArrayAvx(x, n, y, c.data());
  };
  const auto sin_sse2 = [](const double* x, int n, double* y) {
    std::vector<double> c(static_cast<std::size_t>(n));
    detail::SinCosArraySse2(x, n, y, c.data());
  };
  const auto cos_avx = [](const double* x, int n, double* y) {
    std::vector<double> s(static_cast<std::size_t>(n));
    detail::SinCosArrayAvx(x, n, s.data(), y);
  };
  const auto cos_sse2 = [](const double* x, int n, double* y) {
    std::vector<double> s(static_cast<std::size_t>(n));
    detail::SinCosArraySse2(x, n, s.data(), y);
  };
  constexpr int kCount = 1 << 19;
  const FormCase cases[] = {
      {"Exp", detail::ExpArrayAvx, detail::ExpArraySse2, SpreadArguments(kCount, -40, 10, true, 1)},
      {"Log", detail::LogArrayAvx, detail::LogArraySse2,
       SpreadArguments(kCount, -1070, 1023, false, 2)},
      {"Cos", detail::CosArrayAvx, detail::CosArraySse2, SpreadArguments(kCount, -40, 60, true, 3)},
      {"SinCos sine", sin_avx, sin_sse2, SpreadArguments(kCount, -40, 60, true, 4)},
      {"SinCos cosine", cos_avx, cos_sse2, SpreadArguments(kCount, -40, 60, true, 5)},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.x.size());
    std::vector<double> avx(c.x.size()), sse2(c.x.size());
    c.avx(c.x.data(), n, avx.data());
    c.sse2(c.x.data(), n, sse2.data());
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(SameBits(avx[i], sse2[i])) << "x = " << c.x[i] << " at " << i;
    // Short arrays at every start and length, in place.
    for (int start = 0; start < 4; ++start) {
      for (int length = 0; length <= 11; ++length) {
        std::vector<double> in_place(c.x.begin() + start, c.x.begin() + start + length);
        c.avx(in_place.data(), length, in_place.data());
        for (int i = 0; i < length; ++i)
          ASSERT_TRUE(SameBits(in_place[i], sse2[start + i])) << start << " " << length;
      }
    }
  }
}

// The sine and cosine of SinCosArray written over its own input.
TEST(VectorMath, SinCosArrayMayWriteOverItsInput) {
  const std::vector<double> x = MixedArguments();
  const int n = static_cast<int>(x.size());
  std::vector<double> sines(x), cosines(x);
  std::vector<double> other(x.size());
  SinCosArray(sines.data(), n, sines.data(), other.data());
  SinCosArray(cosines.data(), n, other.data(), cosines.data());
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(SameBits(sines[i], SinCos(x[i]).sin)) << x[i];
    EXPECT_TRUE(SameBits(cosines[i], SinCos(x[i]).cos)) << x[i];
  }
}

// The values at the edges of the domains, as the stages rely on them: exp(-inf) = 0 and
// log(0) = -inf for silent bins, exact values where the result is exact.
TEST(VectorMath, EdgeValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Exp(0.0), 1.0);
  EXPECT_EQ(Exp(-inf), 0.0);
  EXPECT_EQ(Exp(inf), inf);
  EXPECT_EQ(Exp(710.0), inf);
  EXPECT_EQ(Exp(-746.0), 0.0);
  EXPECT_EQ(Log(1.0), 0.0);
  EXPECT_EQ(Log(0.0), -inf);
  EXPECT_EQ(Log(inf), inf);
  EXPECT_TRUE(std::isnan(Log(-1.0)));
  EXPECT_EQ(Cos(0.0), 1.0);
  EXPECT_EQ(Sin(0.0), 0.0);
  EXPECT_EQ(SinCos(0.0).cos, 1.0);
  EXPECT_EQ(SinCos(0.0).sin, 0.0);
  EXPECT_TRUE(std::isnan(Cos(inf)));
  EXPECT_EQ(Pow(2.0, 10.0), 1024.0);
  EXPECT_EQ(Pow(2.0, 0.0), 1.0);
  EXPECT_EQ(Pow(2.0, -3.0), 0.125);
}

}  // namespace
}  // namespace trivox
