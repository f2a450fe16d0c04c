#pragma once
// Candidate selection and contour fixing of the PALIX estimator.
//
// Per frame the candidate of the band with the smallest score is taken. The contour is then
// fixed in six steps: the ends and every frame that jumps against its predecessor are cleared,
// only frames deep inside a voiced stretch are kept, the surviving sections are grown forwards and
// backwards through the candidates of bands 1 ... band_count-1 while a candidate continues them
// smoothly, and voiced runs that are still too short are removed. F0 in Hz, 0 = unvoiced.
//
// Thread safety: plain functions over caller-owned arrays.

#include <vector>

namespace trivox::detail {

// The two constants of the fixing, from the frame period in milliseconds.
struct ContourLimits {
  int min_voiced_frames;  // m: 10 frames (50 ms) at 5 ms
  double allowed_range;   // a: largest relative F0 step between frames, 0.1 at 5 ms
};
ContourLimits ContourLimitsForFramePeriod(double frame_period_ms);

// First and last frames of the voiced sections of a contour, in increasing order.
struct VoicedSections {
  std::vector<int> starts;
  std::vector<int> ends;
  int count = 0;
};

// best[k] = candidate of the band with the strictly smallest score in frame k (ties keep the lower
// band, a NaN score never wins).
void SelectBestCandidates(int f0_length, const double* const* candidate_map,
                          const double* const* score_map, int band_count, double* best);

// Writes f0[0 ... f0_length-1], the fixed contour of best.
void CleanF0Contour(int band_count, const double* const* candidate_map, const double* best,
                    int f0_length, double* f0, double frame_period_ms);

// The six steps of CleanF0Contour, in calling order; each reads one contour and writes the next.
void RemoveUnstableFrames(const double* best, int f0_length, const ContourLimits& limits,
                          double* out);
void RequireVoicedNeighbourhood(const double* in, int f0_length, const ContourLimits& limits,
                                double* out);
VoicedSections FindVoicedSections(const double* contour, int f0_length);
void ExtendSectionsForward(const double* in, int f0_length, const VoicedSections& sections,
                           const double* const* candidate_map, int band_count,
                           const ContourLimits& limits, double* out);
void ExtendSectionsBackward(const double* in, int f0_length, const VoicedSections& sections,
                            const double* const* candidate_map, int band_count,
                            const ContourLimits& limits, double* out);
void RemoveShortVoicedRuns(const double* in, int f0_length, const ContourLimits& limits,
                           double* out);

}  // namespace trivox::detail
