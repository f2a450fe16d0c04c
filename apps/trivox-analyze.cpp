// trivox-analyze: analyses audio files into folders of feature files (F0, time axis, spectral
// envelope, aperiodicity as .npy arrays, meta.json and f0.csv) that trivox-synth turns back into
// the same output that trivox gives. One file, or a batch of files and folders.
//
//   trivox-analyze [options] IN OUTDIR
//   trivox-analyze [options] --out-dir DIR [--list FILE] INPUT...

#include "cli/analyze_program.h"

int main(int argc, char** argv) { return trivox::RunAnalyzeProgram(argc, argv); }
