#pragma once
// The analysis-modification-synthesis run of the trivox program: reads the input WAV file, prints
// the file information, analyses the F0 contour, the spectral envelope and the aperiodicity on
// the 5 ms frame grid, applies the optional F0 and frequency-axis ratios, synthesizes the output
// and writes it as a 16-bit WAV file of the input's length and rate. Each stage is timed and its
// milliseconds printed on standard output.

#include "cli/exit_status.h"

namespace trivox {

// Runs the whole program once for the command line (argv[0] is the program name), on the library
// streams AnalysisStream and SynthesisStream (trivox/stream.h). Returns the exit status: 0 on
// success, 2 for a wrong argument count, 1 for every other failure.
int RunTrivox(int argc, const char* const* argv);

}  // namespace trivox
