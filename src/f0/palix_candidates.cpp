// Per-band F0 candidates of the PALIX estimator: the Nuttall window of the band filters and the
// per-frame mean and spread of the four interval sequences.

#include "f0/palix_candidates.h"

#include <cmath>

#include "core/numeric.h"
#include "core/vector_math.h"

namespace trivox::detail {

void MakeNuttallWindow(int n, double* w) {
  for (int i = 0; i < n; ++i) {
    const double t = ((i + 1) - (n + 1) * 0.5) / (n + 1);
    w[i] = 0.355768 + 0.487396 * Cos(2.0 * kPi * t) + 0.144232 * Cos(4.0 * kPi * t) +
           0.012604 * Cos(6.0 * kPi * t);
  }
}

void CombineEventEstimates(const double* const* estimates, int f0_length, double* candidate,
                           double* dispersion, double f0_floor, double f0_ceil, double boundary) {
  for (int k = 0; k < f0_length; ++k) {
    const double a0 = estimates[0][k];
    const double a1 = estimates[1][k];
    const double a2 = estimates[2][k];
    const double a3 = estimates[3][k];
    const double e = (a0 + a1 + a2 + a3) * 0.25;
    const double s = std::sqrt(
        ((a1 - e) * (a1 - e) + (a0 - e) * (a0 - e) + (a2 - e) * (a2 - e) + (a3 - e) * (a3 - e)) /
        3.0);
    if (e > boundary || e < boundary * 0.5 || e > f0_ceil || e < f0_floor) {
      candidate[k] = 0.0;
      dispersion[k] = kRejectedDispersion;
    } else {
      candidate[k] = e;
      dispersion[k] = s;
    }
  }
}

}  // namespace trivox::detail
