// The mel-cepstral coder's log and grid decoder on four values per AVX register: the plain forms'
// operations lane by lane, multiplies and adds kept apart (AVX alone has no fused multiply-add),
// so every value gets the plain form's bits. The decoder runs four frames side by side, one in
// each lane, and turns the lanes into rows at the end. This file is built with AVX enabled, so it
// holds no inline function of a shared header (whose one copy in the program might then carry AVX
// instructions into code that runs on any processor): only intrinsics and constants.

#include <cstddef>

#include "coding/cepstrum_kernels.h"

#if defined(__AVX__)
#include <immintrin.h>

namespace trivox::detail {
namespace {

// The upper 32 bits of each of four doubles.
__m128i UpperWords(__m256d v) {
  const __m256 f = _mm256_castpd_ps(v);
  const __m128 low = _mm256_castps256_ps128(f), high = _mm256_extractf128_ps(f, 1);
  return _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
}

// a if the mask's lanes are set, else b.
[[gnu::always_inline]] inline __m256d Select(__m256d mask, double a, double b) {
  return _mm256_or_pd(_mm256_and_pd(mask, _mm256_set1_pd(a)),
                      _mm256_andnot_pd(mask, _mm256_set1_pd(b)));
}

// a + b x
[[gnu::always_inline]] inline __m256d Line(double a, double b, __m256d x) {
  return _mm256_add_pd(_mm256_set1_pd(a), _mm256_mul_pd(_mm256_set1_pd(b), x));
}

// a + x b
[[gnu::always_inline]] inline __m256d Step(__m256d a, __m256d x, __m256d b) {
  return _mm256_add_pd(a, _mm256_mul_pd(x, b));
}

[[gnu::always_inline]] inline __m256d LogOfPositive4(__m256d x) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d tiny = _mm256_cmp_pd(x, _mm256_set1_pd(0x1p-1022), _CMP_LT_OQ);
  const __m256d v = _mm256_mul_pd(x, Select(tiny, 0x1p54, 1.0));
  __m256d e =
      _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_srli_epi32(UpperWords(v), 20)), _mm256_set1_pd(1023.0));
  e = _mm256_add_pd(e, Select(tiny, -54.0, 0.0));
  const __m256d fraction =
      _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x000fffffffffffffLL)));
  const __m256d high =
      _mm256_cmp_pd(_mm256_or_pd(fraction, one), _mm256_set1_pd(kSqrt2), _CMP_GT_OQ);
  const __m256d m = _mm256_or_pd(fraction, Select(high, 0.5, 1.0));
  e = _mm256_add_pd(e, Select(high, 1.0, 0.0));
  const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
  const __m256d z = _mm256_mul_pd(s, s);
  const double* a = kLogSeries;
  const __m256d z2 = _mm256_mul_pd(z, z), z4 = _mm256_mul_pd(z2, z2), z8 = _mm256_mul_pd(z4, z4);
  const __m256d p01 = Line(a[0], a[1], z), p23 = Line(a[2], a[3], z);
  const __m256d p45 = Line(a[4], a[5], z), p67 = Line(a[6], a[7], z);
  const __m256d p03 = Step(p01, z2, p23), p47 = Step(p45, z2, p67);
  const __m256d p = Step(Step(p03, z4, p47), z8, _mm256_set1_pd(a[8]));
  const __m256d twice = _mm256_add_pd(s, s);
  const __m256d log_m = Step(twice, twice, _mm256_mul_pd(z, p));
  return _mm256_add_pd(_mm256_mul_pd(e, _mm256_set1_pd(kLn2High)),
                       _mm256_add_pd(_mm256_mul_pd(e, _mm256_set1_pd(kLn2Low)), log_m));
}

// Grid points j0 ... j0 + 3 (those up to intervals / 2) of four interleaved coefficient rows cv,
// and their mirror images intervals - j, into the interleaved grid gv (gv + 4 j holds point j).
void SumGridBlock(const WarpedGridTables& t, const double* cv, int j0, double* gv) {
  __m256d e0 = _mm256_setzero_pd(), e1 = e0, e2 = e0, e3 = e0;
  __m256d o0 = e0, o1 = e0, o2 = e0, o3 = e0;
  const int n = t.coefficients;
  int m = 0;
  for (; m + 1 < n; m += 2) {
    const __m256d ce = _mm256_loadu_pd(cv + 4 * m), co = _mm256_loadu_pd(cv + 4 * m + 4);
    const double* te = t.cosines + static_cast<std::ptrdiff_t>(m) * t.stride + j0;
    const double* to = te + t.stride;
    e0 = _mm256_add_pd(e0, _mm256_mul_pd(_mm256_broadcast_sd(te), ce));
    e1 = _mm256_add_pd(e1, _mm256_mul_pd(_mm256_broadcast_sd(te + 1), ce));
    e2 = _mm256_add_pd(e2, _mm256_mul_pd(_mm256_broadcast_sd(te + 2), ce));
    e3 = _mm256_add_pd(e3, _mm256_mul_pd(_mm256_broadcast_sd(te + 3), ce));
    o0 = _mm256_add_pd(o0, _mm256_mul_pd(_mm256_broadcast_sd(to), co));
    o1 = _mm256_add_pd(o1, _mm256_mul_pd(_mm256_broadcast_sd(to + 1), co));
    o2 = _mm256_add_pd(o2, _mm256_mul_pd(_mm256_broadcast_sd(to + 2), co));
    o3 = _mm256_add_pd(o3, _mm256_mul_pd(_mm256_broadcast_sd(to + 3), co));
  }
  if (m < n) {
    const __m256d ce = _mm256_loadu_pd(cv + 4 * m);
    const double* te = t.cosines + static_cast<std::ptrdiff_t>(m) * t.stride + j0;
    e0 = _mm256_add_pd(e0, _mm256_mul_pd(_mm256_broadcast_sd(te), ce));
    e1 = _mm256_add_pd(e1, _mm256_mul_pd(_mm256_broadcast_sd(te + 1), ce));
    e2 = _mm256_add_pd(e2, _mm256_mul_pd(_mm256_broadcast_sd(te + 2), ce));
    e3 = _mm256_add_pd(e3, _mm256_mul_pd(_mm256_broadcast_sd(te + 3), ce));
  }
  const __m256d even[4] = {e0, e1, e2, e3}, odd[4] = {o0, o1, o2, o3};
  const int half = t.intervals / 2;
  for (int i = 0; i < 4 && j0 + i <= half; ++i) {
    const int j = j0 + i;
    _mm256_storeu_pd(gv + 4 * (t.intervals - j), _mm256_sub_pd(even[i], odd[i]));
    _mm256_storeu_pd(gv + 4 * j, _mm256_add_pd(even[i], odd[i]));
  }
}

// 2^n from its bits: (n + 1023) in the exponent field, the upper word of each double.
[[gnu::always_inline]] inline __m256d TwoToThe(__m256d n) {
  const __m128i words =
      _mm_slli_epi32(_mm_add_epi32(_mm256_cvtpd_epi32(n), _mm_set1_epi32(1023)), 20);
  const __m128i zero = _mm_setzero_si128();
  const __m256i bits = _mm256_insertf128_si256(
      _mm256_castsi128_si256(_mm_unpacklo_epi32(zero, words)), _mm_unpackhi_epi32(zero, words), 1);
  return _mm256_castsi256_pd(bits);
}

// The exponentials of kWays registers at once, each constant fetched once for all.
template <int kWays>
[[gnu::always_inline]] inline void ExpOfLimitedGroup(__m256d* y) {
  __m256d n[kWays], r[kWays], r2[kWays], r4[kWays], r8[kWays], p[kWays];
  const __m256d shift = _mm256_set1_pd(kRoundingShift), log2e = _mm256_set1_pd(kLog2E);
  for (int i = 0; i < kWays; ++i)
    n[i] = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(y[i], log2e), shift), shift);
  const __m256d high = _mm256_set1_pd(kLn2High), low = _mm256_set1_pd(kLn2Low);
  for (int i = 0; i < kWays; ++i) {
    r[i] = _mm256_sub_pd(_mm256_sub_pd(y[i], _mm256_mul_pd(n[i], high)), _mm256_mul_pd(n[i], low));
    r2[i] = _mm256_mul_pd(r[i], r[i]);
    r4[i] = _mm256_mul_pd(r2[i], r2[i]);
    r8[i] = _mm256_mul_pd(r4[i], r4[i]);
  }
  const double* c = kExpSeries;
  __m256d q[5][kWays];
  for (int j = 0; j < 5; ++j) {
    const __m256d a = _mm256_set1_pd(c[2 * j]), b = _mm256_set1_pd(c[2 * j + 1]);
    for (int i = 0; i < kWays; ++i) q[j][i] = _mm256_add_pd(a, _mm256_mul_pd(b, r[i]));
  }
  const __m256d c10 = _mm256_set1_pd(c[10]);
  for (int i = 0; i < kWays; ++i) {
    const __m256d s0 = Step(q[0][i], r2[i], q[1][i]), s1 = Step(q[2][i], r2[i], q[3][i]);
    const __m256d s2 = Step(q[4][i], r2[i], c10);
    p[i] = Step(Step(s0, r4[i], s1), r8[i], s2);
  }
  for (int i = 0; i < kWays; ++i) y[i] = _mm256_mul_pd(p[i], TwoToThe(n[i]));
}

// The clamped log power 2 L(k) of bin k for the four interleaved rows of the grid gv.
[[gnu::always_inline]] inline __m256d LogPowerOfBin(const WarpedGridTables& t, const double* gv,
                                                    int k) {
  const double* w = t.weights + 6 * k;
  const double* v = gv + 4 * (t.first[k] - 2);
  __m256d s = _mm256_mul_pd(_mm256_broadcast_sd(w), _mm256_loadu_pd(v));
  for (int q = 1; q < 6; ++q)
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(w + q), _mm256_loadu_pd(v + 4 * q)));
  __m256d y = _mm256_add_pd(s, s);
  y = _mm256_min_pd(y, _mm256_set1_pd(kLogPowerLimit));
  return _mm256_max_pd(y, _mm256_set1_pd(-kLogPowerLimit));
}

// Bins k0 ... k0 + 3 (those below bins) of the grid gv into the rows power[0 ... lanes - 1].
void StoreBins(const WarpedGridTables& t, const double* gv, int k0, int lanes,
               double* const* power) {
  // Past the last bin, the last bin again (not stored).
  const int last = t.bins - 1;
  __m256d v[4] = {LogPowerOfBin(t, gv, k0), LogPowerOfBin(t, gv, k0 + 1 < last ? k0 + 1 : last),
                  LogPowerOfBin(t, gv, k0 + 2 < last ? k0 + 2 : last),
                  LogPowerOfBin(t, gv, k0 + 3 < last ? k0 + 3 : last)};
  ExpOfLimitedGroup<4>(v);
  const __m256d v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
  // Four bins of four rows to four rows of four bins.
  const __m256d t0 = _mm256_unpacklo_pd(v0, v1), t1 = _mm256_unpackhi_pd(v0, v1);
  const __m256d t2 = _mm256_unpacklo_pd(v2, v3), t3 = _mm256_unpackhi_pd(v2, v3);
  const __m256d rows[4] = {
      _mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
      _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
  const int width = t.bins - k0 < 4 ? t.bins - k0 : 4;
  for (int l = 0; l < lanes; ++l) {
    if (width == 4) {
      _mm256_storeu_pd(power[l] + k0, rows[l]);
    } else {
      double held[4];
      _mm256_storeu_pd(held, rows[l]);
      for (int i = 0; i < width; ++i) power[l][k0 + i] = held[i];
    }
  }
}

}  // namespace

void LogOfPositiveAvx(const double* x, int n, double* y) {
  int i = 0;
  // Two groups at a time: their long chains of dependent operations overlap.
  for (; i + 8 <= n; i += 8) {
    const __m256d a = LogOfPositive4(_mm256_loadu_pd(x + i));
    const __m256d b = LogOfPositive4(_mm256_loadu_pd(x + i + 4));
    _mm256_storeu_pd(y + i, a);
    _mm256_storeu_pd(y + i + 4, b);
  }
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(y + i, LogOfPositive4(_mm256_loadu_pd(x + i)));
  if (i < n) {
    double held[4] = {1.0, 1.0, 1.0, 1.0};
    for (int l = 0; i + l < n; ++l) held[l] = x[i + l];
    _mm256_storeu_pd(held, LogOfPositive4(_mm256_loadu_pd(held)));
    for (int l = 0; i + l < n; ++l) y[i + l] = held[l];
  }
}

void DecodeOnWarpedGridAvx(const WarpedGridTables& t, int count, const double* const* coefficients,
                           double* const* power, double* scratch) {
  const int n = t.coefficients, intervals = t.intervals;
  double* cv = scratch;
  double* gv = scratch + 4 * n + 8;  // grid point j at gv + 4 j, for j = -2 ... intervals + 2
  for (int f0 = 0; f0 < count; f0 += 4) {
    const int lanes = count - f0 < 4 ? count - f0 : 4;
    for (int m = 0; m < n; ++m)
      for (int l = 0; l < 4; ++l) cv[4 * m + l] = l < lanes ? coefficients[f0 + l][m] : 0.0;
    for (int j0 = 0; j0 <= intervals / 2; j0 += 4) SumGridBlock(t, cv, j0, gv);
    // The series is even about 0 and about pi.
    for (int fold = 1; fold <= 2; ++fold) {
      _mm256_storeu_pd(gv - 4 * fold, _mm256_loadu_pd(gv + 4 * fold));
      _mm256_storeu_pd(gv + 4 * (intervals + fold), _mm256_loadu_pd(gv + 4 * (intervals - fold)));
    }
    for (int k0 = 0; k0 < t.bins; k0 += 4) StoreBins(t, gv, k0, lanes, power + f0);
  }
}

}  // namespace trivox::detail

#else

namespace trivox::detail {

void LogOfPositiveAvx(const double* x, int n, double* y) { LogOfPositivePlain(x, n, y); }

void DecodeOnWarpedGridAvx(const WarpedGridTables& t, int count, const double* const* coefficients,
                           double* const* power, double* scratch) {
  DecodeOnWarpedGridPlain(t, count, coefficients, power, scratch);
}

}  // namespace trivox::detail

#endif
