#pragma once
// The limits of the analysis: the lowest and highest sampling frequency, the shortest input at a
// rate, and the longest input.

#include <optional>
#include <string>

#include "trivox/analysis_options.h"

namespace trivox {

// Lowest sampling frequency the analysis supports: below it the aperiodicity stage has fewer than
// two octave bands.
inline constexpr int kMinSamplingFrequencyHz = 2400;

// The longest input, in samples: the most a 16-bit mono WAV file holds, since its RIFF size,
// 36 + 2 * x_length, is a 32-bit count. The stages work block by block of frames with 64-bit
// positions in their upsampled and warped signals, so no length below it is refused, whatever
// the F0 contour.
inline constexpr int kMaxInputLength = 2147483629;

// The longest frame period, in milliseconds, of an analysis or a features record.
inline constexpr double kMaxFramePeriodMs = 1000.0;

// Largest transform size of the envelope stage, and so the largest fft_size that a features
// record and a feature folder hold: rows of 524289 bins.
inline constexpr int kMaxAnalysisFftSize = 1 << 20;

// Highest sampling frequency the analysis supports, 24816274 Hz: the highest whose envelope
// transform size, FftSizeForF0Floor(fs), is at most kMaxAnalysisFftSize.
int MaxSamplingFrequencyHz();

// The message for a rate, length and options that the analysis cannot handle (too low or too high
// a rate, an option outside its range, too short or too long an input), or nothing when the input
// is within the limits. One line, ending in a period, with no "error:" in front; the trivox run
// prints it after "error: ".
std::optional<std::string> CheckAnalysisLimits(int fs, int x_length,
                                               const AnalysisOptions& options = {});

// The shortest input, in samples, that the analysis handles at fs Hz on a grid of
// frame_period_ms.
int MinimumInputLength(int fs, double frame_period_ms = kDefaultFramePeriodMs);

}  // namespace trivox
