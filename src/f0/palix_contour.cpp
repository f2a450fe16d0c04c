// Candidate selection and the six contour-fixing steps of the PALIX estimator.

#include "f0/palix_contour.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/frame_grid.h"

namespace trivox::detail {

namespace {

// One extension step from frame j to its neighbour t on the working contour w. Takes the
// candidate of bands 1 ... band_count-1 nearest to the present F0 b or to c = 2b - w[t]; band 0
// only sets the starting distance. Returns false, clearing w[t], when even the nearest one is
// more than the allowed range away.
bool ExtendOneFrame(double* w, int j, int t, const double* const* candidate_map, int band_count,
                    double allowed_range) {
  const double b = w[j];
  const double c = 2.0 * b - w[t];
  double f = std::min(std::fabs(b - candidate_map[0][t]), std::fabs(c - candidate_map[0][t]));
  for (int k = 1; k < band_count; ++k) {
    const double o =
        std::min(std::fabs(b - candidate_map[k][t]), std::fabs(c - candidate_map[k][t]));
    if (o < f) {
      w[t] = candidate_map[k][t];
      f = o;
    }
  }
  const double g = std::min(f / (b + 1e-12), f / (c + 1e-12));
  if (g > allowed_range) {
    w[t] = 0.0;
    return false;
  }
  return true;
}

}  // namespace

ContourLimits ContourLimitsForFramePeriod(double frame_period_ms) {
  ContourLimits limits;
  limits.min_voiced_frames = static_cast<int>(50.0 / frame_period_ms + 0.5);
  // 0.1 per frame of the standard period, in proportion to the period.
  limits.allowed_range = frame_period_ms * 0.1 / kDefaultFramePeriodMs;
  return limits;
}

void SelectBestCandidates(int f0_length, const double* const* candidate_map,
                          const double* const* score_map, int band_count, double* best) {
  for (int k = 0; k < f0_length; ++k) {
    double best_candidate = candidate_map[0][k];
    double best_score = score_map[0][k];
    for (int i = 1; i < band_count; ++i) {
      if (score_map[i][k] < best_score) {
        best_candidate = candidate_map[i][k];
        best_score = score_map[i][k];
      }
    }
    best[k] = best_candidate;
  }
}

void CleanF0Contour(int band_count, const double* const* candidate_map, const double* best,
                    int f0_length, double* f0, double frame_period_ms) {
  const ContourLimits limits = ContourLimitsForFramePeriod(frame_period_ms);
  std::vector<double> first(static_cast<std::size_t>(f0_length));
  std::vector<double> second(static_cast<std::size_t>(f0_length));

  RemoveUnstableFrames(best, f0_length, limits, first.data());
  RequireVoicedNeighbourhood(first.data(), f0_length, limits, second.data());
  const VoicedSections sections = FindVoicedSections(second.data(), f0_length);
  ExtendSectionsForward(second.data(), f0_length, sections, candidate_map, band_count, limits,
                        first.data());
  ExtendSectionsBackward(first.data(), f0_length, sections, candidate_map, band_count, limits,
                         second.data());
  RemoveShortVoicedRuns(second.data(), f0_length, limits, f0);
}

void RemoveUnstableFrames(const double* best, int f0_length, const ContourLimits& limits,
                          double* out) {
  const int m = limits.min_voiced_frames;
  // The ends of the contour are cleared first (all of it when it has 2m frames or fewer).
  std::vector<double> a(best, best + f0_length);
  for (int i = 0; i < std::min(m, f0_length); ++i) a[i] = 0.0;
  for (int i = std::max(f0_length - m, 0); i < f0_length; ++i) a[i] = 0.0;

  for (int i = 0; i < std::min(m, f0_length); ++i) out[i] = 0.0;
  // Frame 0 has no predecessor; it is only reached when m is 0 (a frame period above 100 ms).
  if (m < 1 && f0_length > 0) out[0] = 0.0;
  for (int i = std::max(m, 1); i < f0_length; ++i) {
    const double jump = std::fabs((a[i] - a[i - 1]) / (a[i] + 1e-12));
    out[i] = jump < limits.allowed_range ? a[i] : 0.0;
  }
}

void RequireVoicedNeighbourhood(const double* in, int f0_length, const ContourLimits& limits,
                                double* out) {
  const int m = limits.min_voiced_frames;
  std::copy(in, in + f0_length, out);
  for (int i = m; i < f0_length; ++i) {
    for (int j = 1; j < m; ++j) {
      // A neighbour past the last frame counts as unvoiced.
      if (in[i - j] == 0.0 || i + j >= f0_length || in[i + j] == 0.0) {
        out[i] = 0.0;
        break;
      }
    }
  }
}

VoicedSections FindVoicedSections(const double* contour, int f0_length) {
  VoicedSections sections;
  for (int i = 1; i < f0_length; ++i) {
    if (contour[i] != 0.0 && contour[i - 1] == 0.0) sections.starts.push_back(i);
    if (contour[i] == 0.0 && contour[i - 1] != 0.0) sections.ends.push_back(i - 1);
  }
  // The ends of the contour are cleared before this step, so every section closes; only a
  // contour still voiced in its last frame (a frame period above 100 ms) needs this.
  if (sections.ends.size() < sections.starts.size()) sections.ends.push_back(f0_length - 1);
  // A section open at frame 0 (likewise only without cleared ends) has no start of its own.
  if (sections.ends.size() > sections.starts.size()) sections.ends.erase(sections.ends.begin());
  sections.count = static_cast<int>(sections.starts.size());
  return sections;
}

void ExtendSectionsForward(const double* in, int f0_length, const VoicedSections& sections,
                           const double* const* candidate_map, int band_count,
                           const ContourLimits& limits, double* out) {
  std::copy(in, in + f0_length, out);
  for (int s = 0; s < sections.count; ++s) {
    const bool last = s == sections.count - 1;
    for (int j = sections.ends[s]; j < f0_length - 1; ++j) {
      const int t = j + 1;
      if (!ExtendOneFrame(out, j, t, candidate_map, band_count, limits.allowed_range)) break;
      // The gap to the next section is closed once its first frame has been decided again.
      if (!last && t == sections.starts[s + 1]) break;
    }
  }
}

void ExtendSectionsBackward(const double* in, int f0_length, const VoicedSections& sections,
                            const double* const* candidate_map, int band_count,
                            const ContourLimits& limits, double* out) {
  std::copy(in, in + f0_length, out);
  for (int s = sections.count - 1; s >= 0; --s) {
    // Starts one frame inside, so the section's own first frame is decided again; never frame 0.
    for (int j = std::min(sections.starts[s] + 1, f0_length - 1); j > 1; --j) {
      const int t = j - 1;
      if (!ExtendOneFrame(out, j, t, candidate_map, band_count, limits.allowed_range)) break;
      if (s > 0 && t == sections.ends[s - 1]) break;
    }
  }
}

void RemoveShortVoicedRuns(const double* in, int f0_length, const ContourLimits& limits,
                           double* out) {
  std::copy(in, in + f0_length, out);
  int r = 0;
  while (r < f0_length) {
    if (in[r] == 0.0) {
      ++r;
      continue;
    }
    int z = r;
    while (z < f0_length && in[z] != 0.0) ++z;
    if (z - r <= limits.min_voiced_frames) std::fill(out + r, out + z, 0.0);
    r = z;
  }
}

}  // namespace trivox::detail
