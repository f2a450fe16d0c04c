#pragma once
// The length of a FLAC stream as its frames tell it, for a header that may under-announce it:
// libsndfile stops reading at the STREAMINFO's total-samples count, so a file whose header
// announces fewer samples than its frames hold would be read short without a word. Each frame
// carries its first sample's number (or its frame number) and its block size in a header with a
// CRC-8, and ends with a CRC-16 over the whole frame; a frame whose two checksums both hold is a
// frame of the stream with near certainty (a wrong match needs both to agree by chance, one in
// 2^24).

#include <cstdint>
#include <optional>
#include <span>

namespace trivox {

// The bytes of a FLAC file's end that its last frames are looked for in: frames are rarely above
// a few dozen kilobytes, and a file with no whole frame in its last megabyte is not checked.
inline constexpr int64_t kFlacTailBytes = int64_t{1} << 20;

// What the frames at a FLAC file's end say of its length.
struct FlacFrameCount {
  // The samples per channel up to the end of the last frame whose two checksums hold: its first
  // sample's number plus its block size.
  int64_t samples;
  // That frame ends the stream: at the end of the bytes, or before an ID3v1 tag. Otherwise the
  // stream holds at least the samples (a cut file, or bytes after its last frame).
  bool whole;
};

// The count from the file's first bytes (head, at least 10: the "fLaC" mark and the start of its
// STREAMINFO block, whose minimum block size gives the first sample of a fixed-block frame) and
// its last (tail, up to kFlacTailBytes). A frame runs from its header to the next header, or to
// the end; one whose header CRC-8 or frame CRC-16 fails is passed over. Nothing for a file that
// does not start as a FLAC stream or whose tail holds no such frame.
std::optional<FlacFrameCount> FlacSamplesByFrames(std::span<const unsigned char> head,
                                                  std::span<const unsigned char> tail);

}  // namespace trivox
