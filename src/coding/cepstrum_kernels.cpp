// The mel-cepstral coder's log and grid decoder: the dispatch and the plain forms, one value at a
// time, in the order of operations the AVX forms keep lane by lane.

#include "coding/cepstrum_kernels.h"

#include <bit>
#include <cstdint>

#include "core/vector_math_avx.h"

namespace trivox {
namespace detail {
namespace {

double LogOfPositiveValue(double x) {
  const bool tiny = x < 0x1p-1022;  // subnormal: scaled into the normal range first
  const double v = x * (tiny ? 0x1p54 : 1.0);
  const auto bits = std::bit_cast<std::uint64_t>(v);
  double e = static_cast<double>(static_cast<int>(bits >> 52)) - 1023.0;
  e = e + (tiny ? -54.0 : 0.0);
  // The mantissa in [1, 2), or in [0.5, 1) above sqrt(2), from the bits.
  const std::uint64_t fraction = bits & 0x000fffffffffffffULL;
  const bool high = std::bit_cast<double>(fraction | 0x3ff0000000000000ULL) > kSqrt2;
  const double m =
      std::bit_cast<double>(fraction | (high ? 0x3fe0000000000000ULL : 0x3ff0000000000000ULL));
  e = e + (high ? 1.0 : 0.0);
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s;
  // The series in z by Estrin's scheme: short chains of dependent operations.
  const double* a = kLogSeries;
  const double z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  const double p01 = a[0] + a[1] * z, p23 = a[2] + a[3] * z;
  const double p45 = a[4] + a[5] * z, p67 = a[6] + a[7] * z;
  const double p03 = p01 + z2 * p23, p47 = p45 + z2 * p67;
  const double p = (p03 + z4 * p47) + z8 * a[8];
  const double twice = s + s;
  const double log_m = twice + twice * (z * p);
  return e * kLn2High + (e * kLn2Low + log_m);
}

// exp(y) for |y| <= kLogPowerLimit: y = n ln 2 + r with |r| <= ln 2 / 2, exp(r) by its series,
// times 2^n built from its bits.
double ExpOfLimited(double y) {
  const double n = (y * kLog2E + kRoundingShift) - kRoundingShift;
  const double r = (y - n * kLn2High) - n * kLn2Low;
  const double* c = kExpSeries;
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const double q0 = c[0] + c[1] * r, q1 = c[2] + c[3] * r, q2 = c[4] + c[5] * r;
  const double q3 = c[6] + c[7] * r, q4 = c[8] + c[9] * r;
  const double s0 = q0 + r2 * q1, s1 = q2 + r2 * q3, s2 = q4 + r2 * c[10];
  const double p = (s0 + r4 * s1) + r8 * s2;
  const auto exponent = static_cast<std::uint64_t>(static_cast<std::int64_t>(n) + 1023) << 52;
  return p * std::bit_cast<double>(exponent);
}

// The grid values S(b_j) of coefficients c at g[j] for j = -2 ... intervals + 2.
void SumOnGrid(const WarpedGridTables& t, const double* c, double* g) {
  const int half = t.intervals / 2, n = t.coefficients;
  for (int j = 0; j <= half; ++j) {
    double even = 0.0, odd = 0.0;
    for (int m = 0; m < n; m += 2) even += t.cosines[m * t.stride + j] * c[m];
    for (int m = 1; m < n; m += 2) odd += t.cosines[m * t.stride + j] * c[m];
    g[t.intervals - j] = even - odd;
    g[j] = even + odd;
  }
  g[-1] = g[1];
  g[-2] = g[2];
  g[t.intervals + 1] = g[t.intervals - 1];
  g[t.intervals + 2] = g[t.intervals - 2];
}

}  // namespace

void LogOfPositivePlain(const double* x, int n, double* y) {
  for (int i = 0; i < n; ++i) y[i] = LogOfPositiveValue(x[i]);
}

void DecodeOnWarpedGridPlain(const WarpedGridTables& t, int count,
                             const double* const* coefficients, double* const* power,
                             double* scratch) {
  double* g = scratch + 2;
  for (int f = 0; f < count; ++f) {
    SumOnGrid(t, coefficients[f], g);
    double* out = power[f];
    for (int k = 0; k < t.bins; ++k) {
      const double* w = t.weights + 6 * k;
      const double* v = g + t.first[k] - 2;
      double s = w[0] * v[0];
      for (int q = 1; q < 6; ++q) s = s + w[q] * v[q];
      double y = s + s;
      y = y < kLogPowerLimit ? y : kLogPowerLimit;
      y = y > -kLogPowerLimit ? y : -kLogPowerLimit;
      out[k] = ExpOfLimited(y);
    }
  }
}

}  // namespace detail

void LogOfPositive(const double* x, int n, double* y) {
  if (detail::AvxFormsChosen()) {
    detail::LogOfPositiveAvx(x, n, y);
  } else {
    detail::LogOfPositivePlain(x, n, y);
  }
}

int WarpedGridScratchSize(const WarpedGridTables& t) {
  // The AVX form's four interleaved rows of coefficients and of grid values.
  return 4 * (t.coefficients + t.intervals + 5);
}

void DecodeOnWarpedGrid(const WarpedGridTables& t, int count, const double* const* coefficients,
                        double* const* power, double* scratch) {
  if (detail::AvxFormsChosen()) {
    detail::DecodeOnWarpedGridAvx(t, count, coefficients, power, scratch);
  } else {
    detail::DecodeOnWarpedGridPlain(t, count, coefficients, power, scratch);
  }
}

}  // namespace trivox
