// Dynamic programming over the robust F0 method's candidates.

#include "f0/robust_path.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/vector_math.h"

namespace trivox::detail {
namespace {

// States per frame: the periodic candidates, then the unvoiced one.
constexpr int kStates = kRobustCandidatesPerFrame + 1;
constexpr int kUnvoiced = kRobustCandidatesPerFrame;

// One frame's states: strength and log2 F0 of each candidate in use.
struct FrameStates {
  int count;  // periodic states in use; the unvoiced state is always there
  double strength[kStates];
  double log2_f0[kStates];
};

FrameStates StatesOf(const RobustFrameCandidates& frame, double global_peak,
                     const RobustPathCosts& costs, double inverse_log2) {
  FrameStates s;
  s.count = frame.count;
  for (int c = 0; c < s.count; ++c) {
    s.strength[c] = frame.strength[c];
    s.log2_f0[c] = Log(frame.f0_hz[c]) * inverse_log2;
  }
  // The quieter the frame below the silence level, the stronger its unvoiced candidate.
  double silence = 0.0;
  const double level = global_peak > 0.0 ? frame.peak / global_peak : 0.0;
  if (costs.silence_threshold_of_peak > 0.0)
    silence = std::max(0.0, 1.0 - level / costs.silence_threshold_of_peak);
  else if (global_peak <= 0.0)
    silence = 1.0;
  s.strength[kUnvoiced] = costs.voicing_threshold_strength + silence;
  s.log2_f0[kUnvoiced] = 0.0;
  return s;
}

double TransitionCost(const FrameStates& from, int a, const FrameStates& to, int b,
                      const RobustPathCosts& costs) {
  const bool voiced_a = a != kUnvoiced, voiced_b = b != kUnvoiced;
  if (voiced_a && voiced_b)
    return costs.octave_jump_cost * std::fabs(from.log2_f0[a] - to.log2_f0[b]);
  return voiced_a == voiced_b ? 0.0 : costs.voicing_transition_cost;
}

// The states of a frame in order: its periodic candidates, then the unvoiced one.
template <typename Visit>
void ForEachState(const FrameStates& s, Visit visit) {
  for (int c = 0; c < s.count; ++c) visit(c);
  visit(kUnvoiced);
}

}  // namespace

void ChooseRobustPath(std::span<const RobustFrameCandidates> frames, const RobustPathCosts& costs,
                      double* f0) {
  const std::size_t n = frames.size();
  if (n == 0) return;
  float global_peak = 0.0f;
  for (const RobustFrameCandidates& frame : frames) global_peak = std::max(global_peak, frame.peak);
  const double inverse_log2 = 1.0 / Log(2.0);

  std::vector<uint8_t> back(n * kStates, 0);
  double score[kStates], next[kStates];
  FrameStates previous = StatesOf(frames[0], global_peak, costs, inverse_log2);
  ForEachState(previous, [&](int b) { score[b] = previous.strength[b]; });
  for (std::size_t i = 1; i < n; ++i) {
    const FrameStates current = StatesOf(frames[i], global_peak, costs, inverse_log2);
    ForEachState(current, [&](int b) {
      double best = -HUGE_VAL;
      int from = kUnvoiced;
      ForEachState(previous, [&](int a) {
        const double v = score[a] - TransitionCost(previous, a, current, b, costs);
        if (v > best) {
          best = v;
          from = a;
        }
      });
      next[b] = best + current.strength[b];
      back[i * kStates + b] = static_cast<uint8_t>(from);
    });
    ForEachState(current, [&](int b) { score[b] = next[b]; });
    previous = current;
  }

  int state = kUnvoiced;
  double best = -HUGE_VAL;
  ForEachState(previous, [&](int b) {
    if (score[b] > best) {
      best = score[b];
      state = b;
    }
  });
  for (std::size_t i = n; i-- > 0;) {
    f0[i] = state == kUnvoiced ? 0.0 : static_cast<double>(frames[i].f0_hz[state]);
    state = back[i * kStates + state];
  }
}

}  // namespace trivox::detail
