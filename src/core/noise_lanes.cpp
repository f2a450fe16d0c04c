// Lane-parallel draws of the Gaussian noise generator: kNoiseLanes xorshift128 streams, each
// summing twelve 28-bit outputs per value as NoiseGenerator::Draw does.

#include "core/noise_lanes.h"

#include <cstdint>

#include "core/noise_jump.h"

namespace trivox {
namespace {

// Four lanes' words in one vector register (the compiler's generic vectors: SSE2 on x86-64, plain
// integer code where no vector unit exists). Two of them make the kNoiseLanes lanes.
typedef uint32_t LaneWords __attribute__((vector_size(16)));
constexpr int kLanesPerVector = 4;
static_assert(kNoiseLanes == 2 * kLanesPerVector);

// Draws per lane for count values.
int LaneLength(int count) { return (count + kNoiseLanes - 1) / kNoiseLanes; }

// One xorshift128 step on four lanes: x ^ (x << 11) folded into the new w, which takes x's place.
// The words rotate their roles from step to step, so the caller passes them as (x, w).
inline void StepLanes(LaneWords& x, const LaneWords& w, LaneWords& sum) {
  const LaneWords t = x ^ (x << 11);
  x = w ^ (w >> 19) ^ t ^ (t >> 8);
  sum += x >> 4;
}

// Twelve steps (three turns of the words' roles) of four lanes, words[0 ... 3] = x, y, z, w.
inline LaneWords DrawOnLanes(LaneWords* words) {
  LaneWords sum = {0, 0, 0, 0};
  for (int turn = 0; turn < 3; ++turn) {
    StepLanes(words[0], words[3], sum);
    StepLanes(words[1], words[0], sum);
    StepLanes(words[2], words[1], sum);
    StepLanes(words[3], words[2], sum);
  }
  return sum;
}

}  // namespace

std::size_t NoiseLaneBufferSize(int count) {
  return static_cast<std::size_t>(LaneLength(count)) * kNoiseLanes;
}

void DrawNoiseValues(const NoiseState& start, int count, double* out) {
  if (count <= 0) return;
  const int length = LaneLength(count);
  // Lane k starts k * length draws after `start`: lanes 0 ... 3 in the first vectors, 4 ... 7 in
  // the second.
  LaneWords low[4];
  LaneWords high[4];
  NoiseState lane_start = start;
  for (int k = 0; k < kNoiseLanes; ++k) {
    if (k > 0) lane_start = AdvanceNoiseState(lane_start, static_cast<uint64_t>(length));
    LaneWords* words = k < kLanesPerVector ? low : high;
    const int lane = k % kLanesPerVector;
    words[0][lane] = lane_start.x;
    words[1][lane] = lane_start.y;
    words[2][lane] = lane_start.z;
    words[3][lane] = lane_start.w;
  }
  for (int i = 0; i < length; ++i) {
    const LaneWords low_sum = DrawOnLanes(low);
    const LaneWords high_sum = DrawOnLanes(high);
    for (int lane = 0; lane < kLanesPerVector; ++lane) {
      out[static_cast<std::size_t>(lane) * length + i] =
          static_cast<double>(low_sum[lane]) * (1.0 / 268435456.0) - 6.0;
      out[static_cast<std::size_t>(lane + kLanesPerVector) * length + i] =
          static_cast<double>(high_sum[lane]) * (1.0 / 268435456.0) - 6.0;
    }
  }
}

}  // namespace trivox
