#pragma once
// The best path of the robust F0 method: one choice per frame among its periodic candidates and
// its unvoiced one, found by dynamic programming over all frames at once.
//
// The path's score is the sum of the chosen candidates' strengths less the costs of its
// transitions: octave_jump_cost times |log2| of the F0 ratio between neighbouring voiced frames,
// and voicing_transition_cost for each change between voiced and unvoiced. A frame's unvoiced
// candidate has the strength voicing_threshold, raised by up to 1 as the frame's peak falls from
// silence_threshold times the signal's peak to nothing. The path is serial over the frames; its
// scores are summed in frame order, so its result is one and the same for any cut of the frames.

#include <cstdint>
#include <span>

#include "f0/robust_frames.h"

namespace trivox::detail {

// The costs in strength units per transition, already scaled for the frame period.
struct RobustPathCosts {
  double voicing_threshold_strength;
  double silence_threshold_of_peak;
  double octave_jump_cost;
  double voicing_transition_cost;
};

// f0[i] for every frame: the F0 of the candidate the best path takes (Hz), 0 where it takes the
// unvoiced one. Ties go to the candidate listed first, and to the unvoiced one last.
void ChooseRobustPath(std::span<const RobustFrameCandidates> frames, const RobustPathCosts& costs,
                      double* f0);

}  // namespace trivox::detail
