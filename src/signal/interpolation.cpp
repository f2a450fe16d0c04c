// Piecewise-linear interpolation on ascending and on uniform grids, first differences and the
// exchange of the two halves of an array.

#include "signal/interpolation.h"

#include <cstddef>
#include <vector>

namespace trivox {

void FirstDifference(const double* x, int n, double* d) {
  for (int i = 0; i < n - 1; ++i) d[i] = x[i + 1] - x[i];
}

void SwapHalves(const double* x, int n, double* y) {
  const int h = n / 2;
  for (int i = 0; i < h; ++i) {
    y[i] = x[h + i];
    y[h + i] = x[i];
  }
}

void InterpolateLinear(const double* x, const double* y, int n, const double* xq, int nq,
                       double* yq) {
  std::vector<double> widths(static_cast<std::size_t>(n > 1 ? n - 1 : 0));
  FirstDifference(x, n, widths.data());

  // One forward merge over the sorted queries: each takes the smallest k with x[k] > q,
  // limited to 1 ... n-1.
  int k = 1;
  for (int i = 0; i < nq; ++i) {
    const double q = xq[i];
    if (q >= x[0]) {
      while (k < n - 1 && x[k] <= q) ++k;
    }
    const double s = (q - x[k - 1]) / widths[k - 1];
    yq[i] = (y[k] - y[k - 1]) * s + y[k - 1];
  }
}

void InterpolateUniformGrid(const double* y, int n, const double* xq, int nq, double* yq, double x0,
                            double dx) {
  std::vector<double> d(static_cast<std::size_t>(n));
  FirstDifference(y, n, d.data());
  d[n - 1] = 0.0;
  for (int i = 0; i < nq; ++i) {
    const double t = (xq[i] - x0) / dx;
    const int cell = static_cast<int>(t);
    const double fraction = t - cell;
    yq[i] = fraction * d[cell] + y[cell];
  }
}

}  // namespace trivox
