// The decimator's low-pass over a whole signal, built on its forward pass.

#include "common/decimation_whole_signal.h"

#include <algorithm>

namespace trivox {

void FilterDecimationLowpass(const double* v, int m, int r, double* out) {
  if (out != v) std::copy(v, v + m, out);
  DecimationFilterState state;
  RunDecimationLowpassForward(out, m, r, state);
}

}  // namespace trivox
