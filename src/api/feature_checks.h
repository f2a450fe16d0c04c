#pragma once
// The checks a features record must pass before it is modified or synthesized, with the stream
// each problem belongs to, so that a reader of feature files can name the file.

#include <optional>
#include <string>

#include "core/limits.h"
#include "core/message_format.h"
#include "trivox/trivox.h"

namespace trivox::detail {

inline constexpr int kMinFftSize = 16;
inline constexpr int kMaxFftSize = kMaxAnalysisFftSize;
// How far a stored frame time may lie from the grid, in seconds: far below one sample period at
// any supported rate, far above the rounding of i * period / 1000.
inline constexpr double kTimeAxisToleranceS = 1e-6;

struct FeatureProblem {
  std::string stream;   // "meta", "f0", "time_axis", "spectrogram" or "aperiodicity"
  std::string message;  // one line, no stream name in front
};

// The message for rows of bins values, which fit no power-of-two fft_size from kMinFftSize to
// kMaxFftSize: it names the counts that do, and the nearest ones.
std::string ColumnCountProblem(std::size_t bins);

// "1 frame", "2 frames": a frame count for a message.
std::string Frames(long long count);

// The first problem found, checking the scalars, then the time axis, F0, spectrogram and
// aperiodicity, or nothing for features that can be synthesized.
std::optional<FeatureProblem> FindFeatureProblem(const Features& features);

// The first problem of the checks of the scalars and of the frame count, which take no time
// proportional to the frames.
std::optional<FeatureProblem> FindScalarProblem(const Features& features);

// The first problem of the checks that need no rows (the scalars, the time axis and F0), in the
// order of FindFeatureProblem; the tables may be empty.
std::optional<FeatureProblem> FindContourProblem(const Features& features);

// The first value of the rows of frames [first, first + count) (fft_size / 2 + 1 values each, on
// the features' grid) that FindFeatureProblem would report, spectrogram rows before aperiodicity
// rows, with the frame's index on the whole grid. The rows are scanned on up to `threads`
// threads; every count reports the same problem.
std::optional<FeatureProblem> FindRowProblem(const Features& features, int first, int count,
                                             const double* const* spectrogram,
                                             const double* const* aperiodicity, int threads = 1);

}  // namespace trivox::detail
