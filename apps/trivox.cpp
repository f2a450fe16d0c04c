// trivox: analyses a mono PCM WAV file into F0, spectral envelope and aperiodicity, optionally
// scales the pitch and shifts the formants, and resynthesizes it.
//
//   trivox input.wav output.wav [f0_ratio [frequency_ratio [ignored]]]

#include "driver/pipeline.h"

int main(int argc, char** argv) { return trivox::RunTrivox(argc, argv); }
