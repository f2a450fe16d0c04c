// The table of coding defaults, and the choice of its nearest row.

#include "coding/coding_defaults.h"

#include <algorithm>
#include <limits>

namespace trivox {
namespace {

constexpr CodingDefaults kDefaults[] = {
    {8000, 0.31, 24, 4},  {11025, 0.35, 30, 4}, {16000, 0.41, 42, 5}, {22050, 0.45, 46, 6},
    {24000, 0.46, 48, 6}, {32000, 0.50, 54, 6}, {44100, 0.55, 60, 7}, {48000, 0.55, 60, 7},
};

}  // namespace

CodingDefaults DefaultCoding(int sampling_frequency_hz) {
  const CodingDefaults* best = &kDefaults[0];
  double best_distance = std::numeric_limits<double>::infinity();
  for (const CodingDefaults& row : kDefaults) {
    // The ratio of the larger rate to the smaller, a correctly rounded quotient.
    const double fs = sampling_frequency_hz, table = row.sampling_frequency_hz;
    const double distance = std::max(fs, table) / std::min(fs, table);
    if (distance < best_distance) {
      best_distance = distance;
      best = &row;
    }
  }
  return *best;
}

}  // namespace trivox
