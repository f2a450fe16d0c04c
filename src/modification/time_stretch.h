#pragma once
// Duration change: the frame grid of the output is duration_ratio times as long as the input's,
// and every output frame takes its F0, envelope and aperiodicity from the input at the same
// fraction of the duration. Output frame j stands at input frame position u = j / ratio (clamped
// to the last frame) and interpolates between frames floor(u) and floor(u) + 1: the envelope
// linearly in the natural logarithm (so formant peaks keep their shape and the power stays
// positive), the aperiodicity linearly (so it stays within [0, 1]). The voicing of a frame is that
// of the nearest input frame, so voiced stretches keep their places in proportion; a voiced
// frame between two voiced input frames interpolates their F0 linearly, next to an unvoiced one it
// keeps the F0 of the nearest. At a whole position (weight 0) the input frame is copied as it is.

#include <cstdint>

namespace trivox {

// Where an output frame lies on the input grid: between frames lower and upper (upper = lower + 1,
// or lower at the last frame), weight of the way from lower to upper (0 <= weight < 1).
struct StretchPosition {
  int lower = 0;
  int upper = 0;
  double weight = 0.0;
  // The input frame nearest the position: upper from half way on.
  int nearest() const { return weight < 0.5 ? lower : upper; }
};

// The output length for a ratio: round(ratio * input_length), half away from zero, as a double
// (it may lie beyond every integer type for a huge ratio).
double StretchedLength(int input_length, double duration_ratio);

// The mapping of output frames to positions on a grid of source_frames input frames.
class FrameStretch {
 public:
  FrameStretch(int source_frames, double duration_ratio)
      : source_frames_(source_frames), ratio_(duration_ratio) {}

  StretchPosition At(int frame) const;

  // The input frames that output frames [first, first + count) read: [first_source,
  // first_source + source_count). count > 0.
  void SourceRange(int first, int count, int& first_source, int& source_count) const;

 private:
  int source_frames_;
  double ratio_;
};

// F0 of output frames [0, frames) from the input contour (source_frames values).
void StretchF0(const FrameStretch& stretch, const double* f0, int frames, double* stretched);

// One output row of bins values from the input rows at the position's lower and upper frames.
void StretchEnvelopeRow(const StretchPosition& at, const double* lower, const double* upper,
                        int bins, double* out);
void StretchAperiodicityRow(const StretchPosition& at, const double* lower, const double* upper,
                            int bins, double* out);

// False for a ratio that is not finite or not above 0.
bool IsValidDurationRatio(double duration_ratio);

}  // namespace trivox
