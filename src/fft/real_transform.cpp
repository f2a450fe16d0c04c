// Real-sequence transforms: the n samples are taken as n/2 complex values z[j] = x[2j] + i x[2j+1],
// transformed by the complex engine, and one pass separates the transforms E and O of the even
// and odd samples and combines them, X[k] = E[k] + W_n^k O[k] (W_n = exp(+2 pi i/n)).

#include "fft/real_transform.h"

#include <cmath>

#include "fft/complex_engine.h"

namespace trivox::detail {
namespace {

// Combines bins k = j/2 and n/2 - k of the half-length transform: X[k] = Z[k] - w D and
// X[n/2-k] = Z[n/2-k] + conj(w D), D = Z[k] - conj(Z[n/2-k]), w = (1 + i W_n^k)/2 = wr + i wi.
void RealForwardPostPass(int n, double* a, int nc, const double* rt) {
  const int hn = n / 2;
  const int ks = (2 * nc) / hn;
  int kk = 0;
  for (int j = 2; j < hn; j += 2) {
    const int k = n - j;
    kk += ks;
    const double wr = 0.5 - rt[nc - kk];
    const double wi = rt[kk];
    const double xr = a[j] - a[k];
    const double xi = a[j + 1] + a[k + 1];
    const double yr = wr * xr - wi * xi;
    const double yi = wr * xi + wi * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

// The inverse of RealForwardPostPass: the same updates with conj(w) in place of w.
void RealBackwardPrePass(int n, double* a, int nc, const double* rt) {
  const int hn = n / 2;
  const int ks = (2 * nc) / hn;
  int kk = 0;
  for (int j = 2; j < hn; j += 2) {
    const int k = n - j;
    kk += ks;
    const double wr = 0.5 - rt[nc - kk];
    const double wi = rt[kk];
    const double xr = a[j] - a[k];
    const double xi = a[j + 1] + a[k + 1];
    const double yr = wr * xr + wi * xi;
    const double yi = wr * xi - wi * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

}  // namespace

void BuildRealTransformTable(int nc, int32_t* index_table, double* table) {
  index_table[1] = nc;
  if (nc <= 1) return;
  const int nch = nc / 2;
  const double delta = std::atan(1.0) / nch;
  table[0] = std::cos(delta * nch);
  table[nch] = 0.5 * table[0];
  for (int j = 1; j < nch; ++j) {
    table[j] = 0.5 * std::cos(j * delta);
    table[nc - j] = 0.5 * std::sin(j * delta);
  }
}

void TransformRealForward(int n, double* a, const int32_t* index_table,
                          const double* twiddle_table) {
  const int nw = index_table[0];
  const int nc = index_table[1];
  if (n > 4) {
    TransformComplexForward(n, a, index_table, nw, twiddle_table);
    RealForwardPostPass(n, a, nc, twiddle_table + nw);
  } else if (n == 4) {
    TransformComplexForward(4, a, index_table, nw, twiddle_table);
  }
  // Bins 0 and n/2 from the sums of the even and the odd samples.
  const double t = a[0] - a[1];
  a[0] = a[0] + a[1];
  a[1] = t;
}

void TransformRealBackward(int n, double* a, const int32_t* index_table,
                           const double* twiddle_table) {
  const int nw = index_table[0];
  const int nc = index_table[1];
  a[1] = 0.5 * (a[0] - a[1]);
  a[0] = a[0] - a[1];
  if (n > 4) {
    RealBackwardPrePass(n, a, nc, twiddle_table + nw);
    TransformComplexBackward(n, a, index_table, nw, twiddle_table);
  } else if (n == 4) {
    TransformComplexBackward(4, a, index_table, nw, twiddle_table);
  }
}

}  // namespace trivox::detail
