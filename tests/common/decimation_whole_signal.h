#pragma once
// The decimator's low-pass over a whole signal in one pass, which only the tests use.

#include "signal/decimation.h"

namespace trivox {

// One pass of the ratio-r low-pass over the m samples of v, starting from rest; writes m samples
// (out may be v).
void FilterDecimationLowpass(const double* v, int m, int r, double* out);

}  // namespace trivox
