#pragma once
// The length of a FLAC stream as its frames tell it, for a header that may under-announce it:
// libsndfile stops reading at the STREAMINFO's total-samples count, so a file whose header
// announces fewer samples than its frames hold would be read short without a word. The last
// frame of a stream carries its first sample's number and its block size, and ends at the end of
// the file with a CRC-16 over the whole frame; a frame header found there whose CRC-8 and whose
// frame's CRC-16 both hold is the last frame with near certainty (a wrong match needs both
// checksums to agree by chance, one in 2^24).

#include <cstdint>
#include <optional>
#include <span>

namespace trivox {

// The bytes of a FLAC file's end that the last frame is looked for in: frames are rarely above a
// few dozen kilobytes, and a file whose last frame lies beyond this is not checked.
inline constexpr int64_t kFlacTailBytes = int64_t{1} << 20;

// The samples per channel that a FLAC stream holds by its last frame: tail holds the file's last
// bytes (up to kFlacTailBytes), fixed_block_size is the STREAMINFO's minimum block size (the
// block size of every frame but the last in a fixed-block stream). Nothing when no frame with
// valid checksums ends exactly at the end of tail (a cut file, or bytes after the last frame).
std::optional<int64_t> FlacSamplesByLastFrame(std::span<const unsigned char> tail,
                                              int fixed_block_size);

// The same from the file's first bytes (head, at least 10: the "fLaC" mark and the start of its
// STREAMINFO block) and its last (tail), before an ID3v1 tag where the file ends in one; nothing
// for a file that does not start as a FLAC stream.
std::optional<int64_t> FlacSamplesByFrames(std::span<const unsigned char> head,
                                           std::span<const unsigned char> tail);

}  // namespace trivox
