#pragma once
// The checks of an analysis before any stage runs: the rate, the options and the input length,
// against the shared limits and against the minima and ranges the stages export.

#include <optional>
#include <string>

#include "trivox/analysis_options.h"

namespace trivox {

// The message for a rate, length and options that the analysis cannot handle (too low or too high
// a rate, an option outside its range, too short or too long an input), or nothing when the input
// is within the limits. One line, ending in a period, with no "error:" in front.
std::optional<std::string> CheckAnalysisLimits(int fs, int x_length,
                                               const AnalysisOptions& options = {});

// The shortest input, in samples, that the analysis handles at fs Hz on a grid of
// frame_period_ms: two frames, and at least what the aperiodicity's octave bands and the F0
// estimator's decimator need.
int MinimumInputLength(int fs, double frame_period_ms = kDefaultFramePeriodMs);

}  // namespace trivox
