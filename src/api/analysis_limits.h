#pragma once
// The checks of an analysis before any stage runs: the rate, the options and the input length,
// against the shared limits and against the minima and ranges the stages export.

#include <cstdint>
#include <optional>
#include <string>

#include "trivox/analysis_options.h"

namespace trivox {

// The message for a rate, length and options that the analysis cannot handle (too low or too high
// a rate, an option outside its range, too short or too long an input), or nothing when the input
// is within the limits. One line, ending in a period, with no "error:" in front.
std::optional<std::string> CheckAnalysisLimits(int fs, int x_length,
                                               const AnalysisOptions& options = {});

// The checks of CheckAnalysisLimits that need no rate: every option within its range (the frame
// period 1 to 1000 ms, the F0 floor 20 to 2000 Hz, the ceiling above it and 40 to 20000 Hz, the
// filter bank, the F0 method and its settings, the thread count), in that order, with the same
// messages. The Python module and trivox.dask check the options of a whole run with it.
std::optional<std::string> CheckAnalysisOptionRanges(const AnalysisOptions& options);

// The message for an input of x_length samples at fs Hz that is longer than the longest input
// (kMaxInputLength), or nothing: "the input has N samples; the analysis handles at most
// 2147483629 at R Hz.". Readers call it with the length a header announces, before they keep any
// sample; a reader that has counted beyond the limit without knowing the end says "more than N"
// (more_than).
std::optional<std::string> CheckInputLength(int fs, int64_t x_length, bool more_than = false);

// The shortest input, in samples, that the analysis handles at fs Hz on a grid of
// frame_period_ms: two frames, and at least what the aperiodicity's octave bands and the F0
// estimator's decimator need.
int MinimumInputLength(int fs, double frame_period_ms = kDefaultFramePeriodMs);

}  // namespace trivox
