#pragma once
// Steps shared by the whole-signal calls (trivox.h) and the streams (stream.h): the observer's
// report, the checks of a thread count and of the modification ratios, and the replay of the
// envelope stage's noise draws for a contour whose generator state is unknown.

#include <cstddef>
#include <optional>
#include <string_view>

#include "trivox/trivox.h"

namespace trivox::detail {

// Calls the observer, when there is one, with the stage's name and milliseconds.
void NotifyStage(const StageObserver* observer, std::string_view stage_name, int elapsed_ms);

// The length of a signal given as a span: Error when it has more than INT_MAX samples.
int SignalLength(std::size_t samples);

// Throws Error for a thread count that ThreadCountProblem refuses.
void CheckThreadCount(int threads);

// The length of the features' input in samples: what the default thread count follows.
double InputSamples(const Features& f);

// Throws Error for an F0 ratio that is negative or not finite or takes an F0 of the contour
// beyond any number, or a frequency ratio IsValidFrequencyRatio refuses for the fft_size.
void CheckRatios(const Features& f, std::optional<double> f0_ratio,
                 std::optional<double> freq_ratio);

// Throws Error for a duration ratio that is not a finite number above 0 or that gives the features
// an output outside 1 ... kMaxInputLength samples.
void CheckDurationRatio(const Features& f, double duration_ratio);

// The features stretched in time by the ratio (checked first), the rows made on up to threads
// threads.
Features StretchFeatures(const Features& f, double duration_ratio, int threads);

// The record without its two matrices: every other member copied.
Features ContourOf(const Features& f);

// The generator state the envelope stage leaves after analysing the features' contour from the
// seeds, with the envelope floor of their F0 search range.
NoiseState ReplayEnvelopeNoise(const Features& f);

// The checks of Analyze, the grid and the F0 stages: a Features record with empty tables whose
// noise state is the one the envelope stage leaves after every frame.
Features AnalyzeContour(const double* x, int x_length, int fs, const AnalysisOptions& options,
                        const StageObserver* observer);

}  // namespace trivox::detail
