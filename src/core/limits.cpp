// The highest sampling frequency the analysis supports.

#include "core/limits.h"

#include <climits>

#include "core/frame_grid.h"

namespace trivox {

int MaxSamplingFrequencyHz() {
  // FftSizeForF0Floor grows with the rate: the largest rate within the bound, by bisection.
  int low = kMinSamplingFrequencyHz;  // within the bound
  int high = INT_MAX;                 // beyond it
  while (high - low > 1) {
    const int middle = low + (high - low) / 2;
    (FftSizeForF0Floor(middle) <= kMaxAnalysisFftSize ? low : high) = middle;
  }
  return low;
}

}  // namespace trivox
