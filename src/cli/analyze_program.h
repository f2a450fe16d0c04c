#pragma once
// The trivox-analyze program: one audio file into one feature folder, or a batch of files and
// folders into a tree of feature folders (batch_run.h).

namespace trivox {

// Runs the program for the command line (argv[0] is the program name) and returns its exit
// status: 0 success, 1 failure, 2 usage error.
int RunAnalyzeProgram(int argc, const char* const* argv);

}  // namespace trivox
