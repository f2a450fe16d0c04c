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

void FindLinearSegments(const double* x, int n, const double* xq, int nq, int* segment,
                        double* position) {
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
    segment[i] = k;
    position[i] = (q - x[k - 1]) / widths[k - 1];
  }
}

void InterpolateOnSegments(const double* y, const int* segment, const double* position, int nq,
                           double* yq) {
  for (int i = 0; i < nq; ++i) {
    const int k = segment[i];
    yq[i] = (y[k] - y[k - 1]) * position[i] + y[k - 1];
  }
}

void InterpolateLinear(const double* x, const double* y, int n, const double* xq, int nq,
                       double* yq) {
  std::vector<int> segment(static_cast<std::size_t>(nq));
  std::vector<double> position(static_cast<std::size_t>(nq));
  FindLinearSegments(x, n, xq, nq, segment.data(), position.data());
  InterpolateOnSegments(y, segment.data(), position.data(), nq, yq);
}

}  // namespace trivox
