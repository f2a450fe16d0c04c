// Fixed-path transcendentals on SLEEF's entry points of 1-ulp accuracy ("u10"): the SSE2 forms,
// the four-double AVX forms for arrays on processors with AVX (vector_math_avx.cpp), and the pure
// C forms where SSE2 is missing. None uses fused multiply-add, and none goes through SLEEF's
// dispatcher, which would pick a variant by the processor; the choice between the SSE2 and the
// AVX forms, which give the same bits, is made once here.

#include "core/vector_math.h"

#include <sleef.h>

#include <cstdlib>
#include <cstring>

#include "core/vector_math_avx.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trivox {

namespace detail {

bool Sse2OnlyRequested() {
  static const bool requested = [] {
    const char* value = std::getenv("TRIVOX_SSE2_ONLY");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
  }();
  return requested;
}

bool AvxFormsChosen() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool chosen = !Sse2OnlyRequested() && __builtin_cpu_supports("avx");
  return chosen;
#else
  return false;
#endif
}

double ExpPureC(double x) { return Sleef_expd1_u10purec(x); }
double LogPureC(double x) { return Sleef_logd1_u10purec(x); }
double SinPureC(double x) { return Sleef_sind1_u10purec(x); }
double CosPureC(double x) { return Sleef_cosd1_u10purec(x); }
double PowPureC(double x, double y) { return Sleef_powd1_u10purec(x, y); }
double AtanPureC(double x) { return Sleef_atand1_u10purec(x); }

SinCosValue SinCosPureC(double x) {
  const Sleef_double_2 r = Sleef_sincosd1_u10purec(x);
  return SinCosValue{r.x, r.y};
}

}  // namespace detail

#if defined(__SSE2__)
namespace {

// The argument reduction of SLEEF's sine and cosine has three ranges of |x| (below 15, below
// 1e14, beyond or not a number) and takes, for a pair, the range of the larger element. An
// element's bits are those of the single-double form only when both elements of its pair fall
// in the same range; other pairs are evaluated one element at a time.
int ReductionRange(double x) {
  const double a = x < 0.0 ? -x : x;
  if (a < 15.0) return 0;
  if (a < 1e14) return 1;
  return 2;
}

// Applies a function of one __m128d to x[0 ... n) element by element, two at a time where
// same_path(x[i], x[i + 1]) holds and one at a time (the element in both lanes) elsewhere.
template <typename PairFunction, typename Store, typename SamePath>
void ApplyInPairs(const double* x, int n, PairFunction f, Store store, SamePath same_path) {
  int i = 0;
  for (; i + 1 < n; i += 2) {
    if (same_path(x[i], x[i + 1])) {
      store(i, f(_mm_loadu_pd(x + i)), 2);
    } else {
      const double second = x[i + 1];
      store(i, f(_mm_set1_pd(x[i])), 1);
      store(i + 1, f(_mm_set1_pd(second)), 1);
    }
  }
  if (i < n) store(i, f(_mm_set1_pd(x[i])), 1);
}

bool AlwaysSamePath(double, double) { return true; }

bool SameReductionRange(double a, double b) { return ReductionRange(a) == ReductionRange(b); }

// Stores count (1 or 2) lanes of v at y + i.
void StoreLanes(double* y, int i, __m128d v, int count) {
  if (count == 2) {
    _mm_storeu_pd(y + i, v);
  } else {
    _mm_store_sd(y + i, v);
  }
}

}  // namespace

// A single argument goes in both lanes, so that the pair takes the argument's own path.
double Exp(double x) { return _mm_cvtsd_f64(Sleef_expd2_u10sse2(_mm_set1_pd(x))); }
double Log(double x) { return _mm_cvtsd_f64(Sleef_logd2_u10sse2(_mm_set1_pd(x))); }
double Sin(double x) { return _mm_cvtsd_f64(Sleef_sind2_u10sse2(_mm_set1_pd(x))); }
double Cos(double x) { return _mm_cvtsd_f64(Sleef_cosd2_u10sse2(_mm_set1_pd(x))); }
double Atan(double x) { return _mm_cvtsd_f64(Sleef_atand2_u10sse2(_mm_set1_pd(x))); }

double Pow(double x, double y) {
  return _mm_cvtsd_f64(Sleef_powd2_u10sse2(_mm_set1_pd(x), _mm_set1_pd(y)));
}

SinCosValue SinCos(double x) {
  const Sleef___m128d_2 r = Sleef_sincosd2_u10sse2(_mm_set1_pd(x));
  return SinCosValue{_mm_cvtsd_f64(r.x), _mm_cvtsd_f64(r.y)};
}

namespace detail {

void ExpArraySse2(const double* x, int n, double* y) {
  ApplyInPairs(
      x, n, [](__m128d v) { return Sleef_expd2_u10sse2(v); },
      [y](int i, __m128d v, int count) { StoreLanes(y, i, v, count); }, AlwaysSamePath);
}

void LogArraySse2(const double* x, int n, double* y) {
  ApplyInPairs(
      x, n, [](__m128d v) { return Sleef_logd2_u10sse2(v); },
      [y](int i, __m128d v, int count) { StoreLanes(y, i, v, count); }, AlwaysSamePath);
}

void CosArraySse2(const double* x, int n, double* y) {
  ApplyInPairs(
      x, n, [](__m128d v) { return Sleef_cosd2_u10sse2(v); },
      [y](int i, __m128d v, int count) { StoreLanes(y, i, v, count); }, SameReductionRange);
}

void SinCosArraySse2(const double* x, int n, double* sin_x, double* cos_x) {
  ApplyInPairs(
      x, n, [](__m128d v) { return Sleef_sincosd2_u10sse2(v); },
      [sin_x, cos_x](int i, Sleef___m128d_2 v, int count) {
        StoreLanes(sin_x, i, v.x, count);
        StoreLanes(cos_x, i, v.y, count);
      },
      SameReductionRange);
}

}  // namespace detail

#else

double Exp(double x) { return detail::ExpPureC(x); }
double Log(double x) { return detail::LogPureC(x); }
double Sin(double x) { return detail::SinPureC(x); }
double Cos(double x) { return detail::CosPureC(x); }
double Pow(double x, double y) { return detail::PowPureC(x, y); }
double Atan(double x) { return detail::AtanPureC(x); }
SinCosValue SinCos(double x) { return detail::SinCosPureC(x); }

// Without SSE2 the pure C forms run one element at a time, under the SSE2 forms' names.
namespace detail {

void ExpArraySse2(const double* x, int n, double* y) {
  for (int i = 0; i < n; ++i) y[i] = Exp(x[i]);
}

void LogArraySse2(const double* x, int n, double* y) {
  for (int i = 0; i < n; ++i) y[i] = Log(x[i]);
}

void CosArraySse2(const double* x, int n, double* y) {
  for (int i = 0; i < n; ++i) y[i] = Cos(x[i]);
}

void SinCosArraySse2(const double* x, int n, double* sin_x, double* cos_x) {
  for (int i = 0; i < n; ++i) {
    const SinCosValue v = SinCos(x[i]);
    sin_x[i] = v.sin;
    cos_x[i] = v.cos;
  }
}

}  // namespace detail

#endif

void ExpArray(const double* x, int n, double* y) {
  if (detail::AvxFormsChosen()) {
    detail::ExpArrayAvx(x, n, y);
  } else {
    detail::ExpArraySse2(x, n, y);
  }
}

void LogArray(const double* x, int n, double* y) {
  if (detail::AvxFormsChosen()) {
    detail::LogArrayAvx(x, n, y);
  } else {
    detail::LogArraySse2(x, n, y);
  }
}

void CosArray(const double* x, int n, double* y) {
  if (detail::AvxFormsChosen()) {
    detail::CosArrayAvx(x, n, y);
  } else {
    detail::CosArraySse2(x, n, y);
  }
}

void SinCosArray(const double* x, int n, double* sin_x, double* cos_x) {
  if (detail::AvxFormsChosen()) {
    detail::SinCosArrayAvx(x, n, sin_x, cos_x);
  } else {
    detail::SinCosArraySse2(x, n, sin_x, cos_x);
  }
}

}  // namespace trivox
