#pragma once
// The limits every layer shares: the lowest and highest sampling frequency, the longest input,
// the longest frame period and the largest transform size. The checks of an analysis against
// them, and against the stages' own minima, are in api/analysis_limits.h.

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

// The ranges of an analysis's options, the same for the library, the programs and the Python
// module: a grid finer than 1 ms holds a frame per few samples and more frames than memory at
// any length worth analysing; a floor below 20 Hz enlarges the transform beyond what a corpus can
// hold (20 Hz gives 8192 points at 48 kHz).
inline constexpr double kMinFramePeriodMs = 1.0;
inline constexpr double kMinF0FloorHz = 20.0;
inline constexpr double kMaxF0FloorHz = 2000.0;
inline constexpr double kMinF0CeilHz = 40.0;
inline constexpr double kMaxF0CeilHz = 20000.0;

// Largest transform size of the envelope stage, and so the largest fft_size that a features
// record and a feature folder hold: rows of 524289 bins.
inline constexpr int kMaxAnalysisFftSize = 1 << 20;

// Highest sampling frequency the analysis supports, 24816274 Hz: the highest whose envelope
// transform size, FftSizeForF0Floor(fs), is at most kMaxAnalysisFftSize.
int MaxSamplingFrequencyHz();

}  // namespace trivox
