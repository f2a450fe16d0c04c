// The corpus figures of one file.

#include "api/corpus_quality.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace trivox {

CorpusQuality ContourQuality(const double* f0, int frames) {
  CorpusQuality q;
  std::vector<double> voiced;
  int pairs = 0, jumps = 0;
  for (int i = 0; i < frames; ++i) {
    if (!(f0[i] > 0.0)) continue;
    voiced.push_back(f0[i]);
    if (i > 0 && f0[i - 1] > 0.0) {
      ++pairs;
      if (std::fabs(std::log2(f0[i] / f0[i - 1])) > kOctaveJumpOctaves) ++jumps;
    }
  }
  if (frames > 0) q.voiced_share = static_cast<double>(voiced.size()) / frames;
  if (pairs > 0) q.octave_jump_share = static_cast<double>(jumps) / pairs;
  if (!voiced.empty()) {
    // The middle value, or the mean of the two middle values of an even count.
    std::sort(voiced.begin(), voiced.end());
    const std::size_t n = voiced.size();
    q.median_f0_hz = n % 2 == 1 ? voiced[n / 2] : (voiced[n / 2 - 1] + voiced[n / 2]) / 2.0;
  }
  return q;
}

int64_t CountFullScaleSamples(const double* x, int64_t length) {
  int64_t count = 0;
  for (int64_t i = 0; i < length; ++i) count += std::fabs(x[i]) >= kClippedMagnitude ? 1 : 0;
  return count;
}

}  // namespace trivox
