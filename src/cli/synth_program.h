#pragma once
// The trivox-synth program: one feature folder into one audio file, or a batch of feature
// folders (and folders holding them) into a tree of audio files (batch_run.h).

namespace trivox {

// Runs the program for the command line (argv[0] is the program name) and returns its exit
// status: 0 success, 1 failure, 2 usage error.
int RunSynthProgram(int argc, const char* const* argv);

}  // namespace trivox
