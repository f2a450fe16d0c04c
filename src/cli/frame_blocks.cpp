// The block size of the programs and the walk over the blocks of a frame grid.

#include "cli/frame_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/number_text.h"

namespace trivox {
namespace {

// Reads the block size from the environment and walks a frame range in consecutive blocks that
// share one row buffer. The reader and the problem check both decide through BlockFramesOf, so
// exactly the values that are reported are those for which the reader falls back to the default.
constexpr long kLargestBlockFrames = 1000000;

// The range is tested on the long long, so the narrowing to int cannot lose digits.
std::optional<int> BlockFramesOf(const char* text) {
  const std::optional<long long> value = ParseCountText(text);
  if (value && *value >= 1 && *value <= kLargestBlockFrames) return static_cast<int>(*value);
  return std::nullopt;
}

}  // namespace

int BlockFramesFromEnvironment() {
  const char* text = std::getenv(kBlockFramesVariable);
  if (text == nullptr || *text == '\0') return kDefaultBlockFrames;
  return BlockFramesOf(text).value_or(kDefaultBlockFrames);
}

std::optional<std::string> BlockFramesProblem() {
  const char* text = std::getenv(kBlockFramesVariable);
  if (text == nullptr || *text == '\0' || BlockFramesOf(text)) return std::nullopt;
  return std::string(kBlockFramesVariable) + " \"" + text +
         "\" must be a whole number of frames from 1 to " + std::to_string(kLargestBlockFrames) +
         ".";
}

void ForEachFrameBlock(int frame_count, int bins, int block_frames,
                       const std::function<void(int first, int count, RowBlock& rows)>& work) {
  // At least 1, or the loop would not advance; at most frame_count, so a short input gets a small
  // buffer. 4500 frames in blocks of 2000 give counts 2000, 2000 and 500; zero frames give no
  // call.
  const int block = std::max(1, std::min(block_frames, frame_count));
  RowBlock rows(block, bins);
  for (int first = 0; first < frame_count; first += block)
    work(first, std::min(block, frame_count - first), rows);
}

}  // namespace trivox
