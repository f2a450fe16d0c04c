// Real-sequence transforms: the n samples are taken as n/2 complex values z[j] = x[2j] + i x[2j+1],
// transformed by the complex engine, and one pass separates the transforms E and O of the even
// and odd samples and combines them, X[k] = E[k] + W_n^k O[k] (W_n = exp(+2 pi i/n)).

#include "fft/real_transform.h"

#include <cmath>

#include "core/vector_math.h"
#include "fft/complex_engine.h"
#include "fft/complex_value_ops.h"

namespace trivox::detail {
namespace {

using namespace complex_ops;

// One step of both passes on the values at double indices j and k = n - j, bins b = j/2 and
// n/2 - b, read from `from` and written to `to` (which may be `from`): with
// x = (a[j] - a[k], a[j+1] + a[k+1]) and y = w x, a[j], a[j+1] -= yr, yi and a[k] += yr,
// a[k+1] -= yi.
inline void CombineBinPair(const double* from, double* to, int j, int k, Cx w) {
  const Cx at_j = Load(from + j), at_k = Load(from + k);
  const Cx y = Mul(w, at_j + NegateRe(at_k));
  Store(to + j, at_j - y);
  Store(to + k, at_k + Conj(y));
}

// Combines bins k = j/2 and n/2 - k of the half-length transform: X[k] = Z[k] - w D and
// X[n/2-k] = Z[n/2-k] + conj(w D), D = Z[k] - conj(Z[n/2-k]), w = (1 + i W_n^k)/2 = wr + i wi;
// wr = 0.5 - RT[nc - kk] and wi = RT[kk] with kk = j/2.
#if defined(TRIVOX_WIDE_VECTORS)
// The conjugates of the factors of a Spread2: the spread imaginary parts negated as they load.
struct ConjugateSpread2 {
  const double* f;
};
TRIVOX_WIDE Cx2 Mul(ConjugateSpread2 w, Cx2 z) {
  const __m256d im = _mm256_xor_pd(_mm256_loadu_pd(w.f + 4), _mm256_set1_pd(-0.0));
  return {_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(w.f), z.v), _mm256_mul_pd(im, Swapped(z).v))};
}

// The bin pairs of two neighbouring steps at once: the values at j, j + 2 and at k - 2, k.
template <class W>
TRIVOX_WIDE void CombineTwoBinPairs(const double* from, double* to, int j, int k, W w) {
  const Cx2 at_j = Load2(from + j), at_k = Reversed(Load2(from + k - 2));
  const Cx2 y = Mul(w, at_j + NegateRe(at_k));
  Store2(to + j, at_j - y);
  Store2(to + k - 2, Reversed(at_k + Conj(y)));
}

// The bin pairs of steps j = 2 + 4i and j + 2 with the factors of spread entry i (8 doubles); the
// backward pass takes conj(w), the spread imaginary parts negated. Without a spread table (long
// transforms) the factors are gathered from RT.
template <bool kConjugateFactor>
__attribute__((target("avx"))) void CombinePassWide(int n, const double* from, double* to, int nc,
                                                    const double* rt, const double* spread) {
  const int hn = n / 2;
  const int ks = (2 * nc) / hn;
  const double sign = kConjugateFactor ? -1.0 : 1.0;
  int kk = 0, j = 2;
  if (spread == nullptr) {
    for (; j + 2 < hn; j += 4) {
      const int kk0 = kk + ks, kk1 = kk0 + ks;
      kk = kk1;
      const __m256d w =
          _mm256_set_pd(sign * rt[kk1], 0.5 - rt[nc - kk1], sign * rt[kk0], 0.5 - rt[nc - kk0]);
      CombineTwoBinPairs(from, to, j, n - j, Cx2{w});
    }
  }
  for (; spread != nullptr && j + 2 < hn; j += 4, kk += 2 * ks, spread += 8) {
    if constexpr (kConjugateFactor) {
      CombineTwoBinPairs(from, to, j, n - j, ConjugateSpread2{spread});
    } else {
      CombineTwoBinPairs(from, to, j, n - j, Spread2{spread});
    }
  }
  for (; j < hn; j += 2) {
    kk += ks;
    CombineBinPair(from, to, j, n - j, MakeCx(0.5 - rt[nc - kk], sign * rt[kk]));
  }
}
#endif

void RealForwardPostPass(int n, double* a, int nc, const double* rt, const double* spread) {
#if defined(TRIVOX_WIDE_VECTORS)
  if (UseWideVectors()) return CombinePassWide<false>(n, a, a, nc, rt, spread);
#endif
  const int hn = n / 2;
  const int ks = (2 * nc) / hn;
  int kk = 0;
  for (int j = 2; j < hn; j += 2) {
    kk += ks;
    const double wr = 0.5 - rt[nc - kk];
    const double wi = rt[kk];
    CombineBinPair(a, a, j, n - j, MakeCx(wr, wi));
  }
}

// The inverse of RealForwardPostPass: the same updates with conj(w) in place of w, that is
// yr = wr xr + wi xi and yi = wr xi - wi xr. Reads bins 1 ... n/2 - 1 from `from` and writes them
// to `a`; bin n/4 passes unchanged.
void RealBackwardPrePass(int n, const double* from, double* a, int nc, const double* rt,
                         const double* spread) {
  const int hn = n / 2;
  a[hn] = from[hn];
  a[hn + 1] = from[hn + 1];
#if defined(TRIVOX_WIDE_VECTORS)
  if (UseWideVectors()) return CombinePassWide<true>(n, from, a, nc, rt, spread);
#endif
  const int ks = (2 * nc) / hn;
  int kk = 0;
  for (int j = 2; j < hn; j += 2) {
    kk += ks;
    const double wr = 0.5 - rt[nc - kk];
    const double wi = rt[kk];
    CombineBinPair(from, a, j, n - j, MakeCx(wr, -wi));
  }
}

}  // namespace

void BuildRealTransformTable(int nc, int32_t* index_table, double* table) {
  index_table[1] = nc;
  if (nc <= 1) return;
  const int nch = nc / 2;
  const double delta = Atan(1.0) / nch;
  table[0] = Cos(delta * nch);
  table[nch] = 0.5 * table[0];
  for (int j = 1; j < nch; ++j) {
    table[j] = 0.5 * Cos(j * delta);
    table[nc - j] = 0.5 * Sin(j * delta);
  }
}

// Longest real transform whose combining factors are spread (n doubles of table).
constexpr int kMostSpreadCombine = 8192;

int RealTransformTableDoubles(int n) {
  return TwiddleTableDoubles(n / 4) + (n <= kMostSpreadCombine ? n : 0);
}

// The spread combining factors of a real transform of n samples, or none for long transforms.
const double* CombineSpread(int n, const double* twiddle_table) {
  return n <= kMostSpreadCombine ? twiddle_table + TwiddleTableDoubles(n / 4) : nullptr;
}

// Entry i holds the factors w of steps j = 2 + 4i and j + 2 of the combining pass,
// w = (0.5 - RT[nc - kk], RT[kk]), as CombinePassWide walks them.
void BuildRealCombineSpread(int n, double* twiddle_table) {
  const int nw = n / 4, nc = n / 4, hn = n / 2;
  if (n <= 4 || n > kMostSpreadCombine) return;
  const double* rt = twiddle_table + nw;
  double* spread = twiddle_table + TwiddleTableDoubles(nw);
  const int ks = (2 * nc) / hn;
  int kk = 0;
  for (int j = 2; j + 2 < hn; j += 4, spread += 8) {
    const int kk0 = kk + ks, kk1 = kk0 + ks;
    kk = kk1;
    const double wr0 = 0.5 - rt[nc - kk0], wi0 = rt[kk0];
    const double wr1 = 0.5 - rt[nc - kk1], wi1 = rt[kk1];
    const double values[8] = {wr0, wr0, wr1, wr1, -wi0, wi0, -wi1, wi1};
    for (int i = 0; i < 8; ++i) spread[i] = values[i];
  }
}

void TransformRealForward(int n, const double* input, double* a, double* output,
                          const int32_t* index_table, const double* twiddle_table) {
  const int nw = index_table[0];
  const int nc = index_table[1];
  if (n > 4) {
    TransformComplexForward(n, input, a, output, index_table, nw, twiddle_table);
    RealForwardPostPass(n, output, nc, twiddle_table + nw, CombineSpread(n, twiddle_table));
  } else if (n == 4) {
    TransformComplexForward(4, input, a, output, index_table, nw, twiddle_table);
  } else {
    output[0] = input[0];
    output[1] = input[1];
  }
  // Bins 0 and n/2 from the sums of the even and the odd samples.
  const double t = output[0] - output[1];
  output[0] = output[0] + output[1];
  output[1] = t;
}

void TransformRealBackward(int n, const double* input, double* a, double* output,
                           const int32_t* index_table, const double* twiddle_table) {
  const int nw = index_table[0];
  const int nc = index_table[1];
  a[1] = 0.5 * (a[0] - a[1]);
  a[0] = a[0] - a[1];
  if (n > 4) {
    RealBackwardPrePass(n, input, a, nc, twiddle_table + nw, CombineSpread(n, twiddle_table));
    TransformComplexBackwardDoubled(n, a, a, output, index_table, nw, twiddle_table);
    return;
  }
  if (n == 4) {
    a[2] = input[2];
    a[3] = input[3];
    TransformComplexBackward(4, a, a, a, index_table, nw, twiddle_table);
  }
  for (int j = 0; j < n; ++j) output[j] = 2.0 * a[j];
}

}  // namespace trivox::detail
