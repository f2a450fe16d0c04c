// trivox: analyses a mono PCM WAV file into F0, spectral envelope and aperiodicity, optionally
// scales the pitch and shifts the formants, and resynthesizes it.
//
//   trivox input.wav output.wav [f0_ratio [frequency_ratio [ignored]]]
//   trivox --version
//   trivox --help

#include <cstdio>
#include <cstring>
#include <new>

#include "cli/trivox_run.h"

namespace {

constexpr const char* kUsage =
    "usage: trivox input.wav output.wav [f0_ratio [frequency_ratio [ignored]]]\n"
    "       trivox --version\n"
    "       trivox --help\n"
    "Analyses input.wav (mono PCM WAV), scales the pitch by f0_ratio and the frequency axis by\n"
    "frequency_ratio (default 1, no change), and writes the resynthesis to output.wav.\n"
    "Exit status: 0 success, 1 failure, 2 wrong argument count.\n";

}  // namespace

int main(int argc, char** argv) {
  // A run with only an input and no output can never succeed, so this form takes nothing away.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("trivox %s\n", TRIVOX_VERSION);
    return trivox::kExitSuccess;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return trivox::kExitSuccess;
  }
  try {
    return trivox::RunTrivox(argc, argv);
  } catch (const std::bad_alloc&) {
    // The analysis holds every frame's envelope and aperiodicity at once; a very long input can
    // need more memory than the machine has.
    std::printf("error: not enough memory for this input.\n");
    return trivox::kExitFailure;
  }
}
