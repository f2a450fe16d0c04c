// The block size of the programs and the walk over the blocks of a frame grid.

#include "cli/frame_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "cli/number_text.h"

namespace trivox {
namespace {

constexpr long kLargestBlockFrames = 1000000;

}  // namespace

int BlockFramesFromEnvironment() {
  const char* text = std::getenv(kBlockFramesVariable);
  if (text == nullptr) return kDefaultBlockFrames;
  const std::optional<long long> value = ParseCountText(text);
  return value && *value >= 1 && *value <= kLargestBlockFrames ? static_cast<int>(*value)
                                                               : kDefaultBlockFrames;
}

void ForEachFrameBlock(int frame_count, int bins, int block_frames,
                       const std::function<void(int first, int count, RowBlock& rows)>& work) {
  const int block = std::max(1, std::min(block_frames, frame_count));
  RowBlock rows(block, bins);
  for (int first = 0; first < frame_count; first += block)
    work(first, std::min(block, frame_count - first), rows);
}

}  // namespace trivox
