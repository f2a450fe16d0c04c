#pragma once
// The programs work on the frames block by block: rows of kDefaultBlockFrames frames (10 s on
// the 5 ms grid) are computed, modified, written or synthesized, then their buffers are reused,
// so that a program holds one block of rows whatever the input's length. The variable
// TRIVOX_BLOCK_FRAMES sets another block size (a whole number of frames from 1), so that the
// tests can show that every block size gives the same bytes.

#include <functional>
#include <optional>
#include <string>

#include "core/row_pointers.h"

namespace trivox {

inline constexpr int kDefaultBlockFrames = 2000;
inline constexpr const char* kBlockFramesVariable = "TRIVOX_BLOCK_FRAMES";

// TRIVOX_BLOCK_FRAMES when it is a whole number from 1 to 1000000, else (unset or empty)
// kDefaultBlockFrames.
int BlockFramesFromEnvironment();

// The one-line problem with TRIVOX_BLOCK_FRAMES when it is set to anything but a whole number
// from 1 to 1000000, or nothing; every program refuses such a value before any work, so that a
// mistyped block size never passes for the default.
std::optional<std::string> BlockFramesProblem();

// A block's spectrogram and aperiodicity rows, reused from block to block. They are not zeroed:
// every block's rows are written whole before they are read, and the threads of the stages that
// write them first fault their pages in.
struct RowBlock {
  RowBlock(int frames, int bins)
      : spectrogram(frames, bins, RowFill::kUninitialised),
        aperiodicity(frames, bins, RowFill::kUninitialised) {}
  RowMatrix spectrogram;
  RowMatrix aperiodicity;
};

// Calls work(first, count, rows) for the blocks of frame_count frames in frame order, each of at
// most block_frames frames, with one RowBlock of rows of bins values shared by all.
void ForEachFrameBlock(int frame_count, int bins, int block_frames,
                       const std::function<void(int first, int count, RowBlock& rows)>& work);

}  // namespace trivox
