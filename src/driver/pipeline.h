#pragma once
// The analysis-modification-synthesis run of the trivox program: reads the input WAV file, prints
// the file information, analyses the F0 contour, the spectral envelope and the aperiodicity on
// the 5 ms frame grid, applies the optional F0 and frequency-axis ratios, synthesizes the output
// and writes it as a 16-bit WAV file of the input's length and rate. Each stage is timed and its
// milliseconds printed on standard output.

#include <optional>
#include <string>

namespace trivox {

// Exit statuses of the programs.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Lowest sampling frequency the analysis supports: below it the aperiodicity stage has fewer than
// two octave bands.
inline constexpr int kMinSamplingFrequencyHz = 2400;

// Runs the whole program once for the command line (argv[0] is the program name), on the library
// calls Analyze, ModifyFeatures and Synthesize (trivox/trivox.h). Returns the exit status: 0 on
// success, 2 for a wrong argument count, 1 for every other failure.
int RunTrivox(int argc, const char* const* argv);

// Fills time_axis and f0 (f0_length values each) with the refined F0 contour, printing the
// analysis heading and the timings of both F0 stages.
void AnalyzeF0(const double* x, int x_length, int fs, int f0_length, double* f0, double* time_axis);

// The message for a rate and length that the analysis cannot handle (too low a rate, too short an
// input), or nothing when the input is within the limits. One line, ending in a period, with no
// "error:" in front; the trivox run prints it after "error: ".
std::optional<std::string> CheckAnalysisLimits(int fs, int x_length);

// The shortest input, in samples, that the analysis handles at fs Hz.
int MinimumInputLength(int fs);

}  // namespace trivox
