#pragma once
// The two F0 stages of an analysis, shared by the library's Analyze and the trivox run's
// AnalyzeF0: PALIX on the 5 ms grid, then the Tavrin refinement into a scratch contour that
// replaces the raw one only when it is complete.

#include "trivox/trivox.h"

namespace trivox::detail {

// Fills time_axis and f0 (f0_length values each, f0_length = FrameCountForLength(x_length, fs))
// with the refined contour; reports "PALIX" and "Tavrin" to the observer when there is one.
void RunF0Stages(const double* x, int x_length, int fs, int f0_length, double* f0,
                 double* time_axis, const StageObserver* observer, int threads = 1);

// Calls the observer, when there is one, with the stage's name and milliseconds.
void NotifyStage(const StageObserver* observer, std::string_view stage_name, int elapsed_ms);

}  // namespace trivox::detail
