// Duration change on the frame grid: positions of output frames on the input grid, and the F0,
// envelope and aperiodicity interpolated there.

#include "modification/time_stretch.h"

#include <algorithm>
#include <cmath>

#include "core/vector_math.h"

namespace trivox {

// A valid ratio can still give an empty output: 3 frames at ratio 0.1 round to 0.
double StretchedLength(int input_length, double duration_ratio) {
  return std::round(duration_ratio * static_cast<double>(input_length));
}

bool IsValidDurationRatio(double duration_ratio) {
  return std::isfinite(duration_ratio) && duration_ratio > 0.0;
}

StretchPosition FrameStretch::At(int frame) const {
  const int last = source_frames_ - 1;
  // Clamped while still a double, since a tiny ratio can make the quotient too large for an int.
  // With 5 source frames and ratio 2, frame 3 lands at 1.5 and frame 9 at 4.5, held to 4 with
  // weight 0.
  const double u = std::min(static_cast<double>(last), frame / ratio_);
  StretchPosition at;
  at.lower = std::min(last, static_cast<int>(std::floor(u)));
  at.upper = std::min(last, at.lower + 1);
  at.weight = u - at.lower;
  return at;
}

// Positions never decrease with the frame, so the two end frames bound the range. At ratio 2,
// output frames 2 to 4 give source frames 1 to 3.
void FrameStretch::SourceRange(int first, int count, int& first_source, int& source_count) const {
  const StretchPosition begin = At(first), end = At(first + count - 1);
  first_source = begin.lower;
  source_count = end.upper - begin.lower + 1;
}

void StretchF0(const FrameStretch& stretch, const double* f0, int frames, double* stretched) {
  for (int j = 0; j < frames; ++j) {
    const StretchPosition at = stretch.At(j);
    const double a = f0[at.lower], b = f0[at.upper];
    const double nearest = f0[at.nearest()];
    // Voicing is settled before any blending, so F0 never slides towards 0: between 100 and 0 Hz,
    // weight 0.3 gives 100 and weight 0.5 gives 0.
    if (at.weight == 0.0)
      stretched[j] = a;
    else if (nearest <= 0.0)
      stretched[j] = 0.0;
    else if (a > 0.0 && b > 0.0)
      stretched[j] = a + at.weight * (b - a);
    else
      stretched[j] = nearest;
  }
}

void StretchEnvelopeRow(const StretchPosition& at, const double* lower, const double* upper,
                        int bins, double* out) {
  if (at.weight == 0.0) {
    std::copy(lower, lower + bins, out);
    return;
  }
  const double w = at.weight;
  // A geometric mean, so bins must be above 0: 1 and 4 at weight 0.5 give 2.
  for (int k = 0; k < bins; ++k) out[k] = Exp((1.0 - w) * Log(lower[k]) + w * Log(upper[k]));
}

void StretchAperiodicityRow(const StretchPosition& at, const double* lower, const double* upper,
                            int bins, double* out) {
  if (at.weight == 0.0) {
    std::copy(lower, lower + bins, out);
    return;
  }
  const double w = at.weight;
  // Rounding could lift the sum just above 1.
  for (int k = 0; k < bins; ++k) out[k] = std::min(1.0, (1.0 - w) * lower[k] + w * upper[k]);
}

}  // namespace trivox
