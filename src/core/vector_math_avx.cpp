// SLEEF's four-double AVX forms of 1-ulp accuracy ("u10avx", no fused multiply-add), four
// elements at a time. This file is built with AVX enabled, so it holds no inline function of a
// shared header (whose one copy in the program might then carry AVX instructions into code that
// runs on any processor): only intrinsics and SLEEF's declarations.

#include "core/vector_math_avx.h"

#if defined(__AVX__)
#include <immintrin.h>
#include <sleef.h>

namespace trivox::detail {
namespace {

// The argument reduction of SLEEF's sine and cosine has three ranges of |x| (below 15, below
// 1e14, beyond or not a number) and takes, for a group of lanes, the range of the largest. Four
// elements take the four-double form only when they share a range, so that each gets the path
// of its own range, as in the single-double form.
int ReductionRange(double x) {
  const double a = x < 0.0 ? -x : x;
  if (a < 15.0) return 0;
  if (a < 1e14) return 1;
  return 2;
}

bool FourInOneRange(const double* x) {
  const int range = ReductionRange(x[0]);
  return ReductionRange(x[1]) == range && ReductionRange(x[2]) == range &&
         ReductionRange(x[3]) == range;
}

}  // namespace

void ExpArrayAvx(const double* x, int n, double* y) {
  int i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(y + i, Sleef_expd4_u10avx(_mm256_loadu_pd(x + i)));
  if (i < n) ExpArraySse2(x + i, n - i, y + i);
}

void LogArrayAvx(const double* x, int n, double* y) {
  int i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(y + i, Sleef_logd4_u10avx(_mm256_loadu_pd(x + i)));
  if (i < n) LogArraySse2(x + i, n - i, y + i);
}

void CosArrayAvx(const double* x, int n, double* y) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    if (FourInOneRange(x + i)) {
      _mm256_storeu_pd(y + i, Sleef_cosd4_u10avx(_mm256_loadu_pd(x + i)));
    } else {
      CosArraySse2(x + i, 4, y + i);
    }
  }
  if (i < n) CosArraySse2(x + i, n - i, y + i);
}

void SinCosArrayAvx(const double* x, int n, double* sin_x, double* cos_x) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    if (FourInOneRange(x + i)) {
      const Sleef___m256d_2 r = Sleef_sincosd4_u10avx(_mm256_loadu_pd(x + i));
      _mm256_storeu_pd(sin_x + i, r.x);
      _mm256_storeu_pd(cos_x + i, r.y);
    } else {
      SinCosArraySse2(x + i, 4, sin_x + i, cos_x + i);
    }
  }
  if (i < n) SinCosArraySse2(x + i, n - i, sin_x + i, cos_x + i);
}

}  // namespace trivox::detail

#else

// Without AVX in the build, the SSE2 forms stand in; AvxFormsChosen() is then false.
namespace trivox::detail {
void ExpArrayAvx(const double* x, int n, double* y) { ExpArraySse2(x, n, y); }
void LogArrayAvx(const double* x, int n, double* y) { LogArraySse2(x, n, y); }
void CosArrayAvx(const double* x, int n, double* y) { CosArraySse2(x, n, y); }
void SinCosArrayAvx(const double* x, int n, double* sin_x, double* cos_x) {
  SinCosArraySse2(x, n, sin_x, cos_x);
}
}  // namespace trivox::detail

#endif
