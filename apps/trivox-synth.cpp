// trivox-synth: synthesizes audio files from folders of feature files, written by
// trivox-analyze or by another program, optionally scaling the pitch and shifting the formants.
// One folder, or a batch of folders.
//
//   trivox-synth [options] INDIR OUT.wav [--f0-ratio R] [--freq-ratio R]
//   trivox-synth [options] --out-dir DIR [--list FILE] INPUT...

#include "cli/synth_program.h"

int main(int argc, char** argv) { return trivox::RunSynthProgram(argc, argv); }
