// trivox-analyze: analyses a mono PCM WAV file into a folder of feature files (F0, time axis,
// spectral envelope, aperiodicity as .npy arrays, meta.json and f0.csv) that trivox-synth turns
// back into the same output that trivox gives.
//
//   trivox-analyze [--verbose] IN.wav OUTDIR

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "cli/exit_status.h"
#include "features_io/feature_folder.h"
#include "features_io/signal_file.h"
#include "trivox/trivox.h"

namespace {

constexpr const char* kUsage =
    "usage: trivox-analyze [--verbose] IN.wav OUTDIR\n"
    "\n"
    "Analyses IN.wav (mono PCM, 8/16/24/32 bits) on a 5 ms frame grid and writes the folder\n"
    "OUTDIR with f0.npy, time_axis.npy, spectrogram.npy, aperiodicity.npy (float64 .npy arrays),\n"
    "meta.json and f0.csv. OUTDIR must not exist or be an empty folder; it appears only once\n"
    "every file is complete. A link to such a folder is followed and stays.\n"
    "\n"
    "  --verbose  print the stage timings and a summary on standard output\n"
    "  --help     print this text\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "trivox-analyze: %s\n%s", problem.c_str(), kUsage);
  return trivox::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return trivox::kExitSuccess;
    }
    if (arg == "--verbose" || arg == "-v") {
      verbose = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + std::string(arg));
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.size() != 2) return UsageError("expected IN.wav and OUTDIR");
  // The features are six files: there is no stream that could carry them.
  if (paths[1] == "-")
    return UsageError("OUTDIR is a folder of files and cannot be standard output (-)");

  const trivox::StageObserver print_timing = trivox::PrintStageTiming;
  try {
    const trivox::SignalFile input = trivox::ReadSignalFile(paths[0]);
    const int x_length = static_cast<int>(input.samples.size());
    trivox::Features features;
    try {
      features = trivox::Analyze(input.samples.data(), x_length, input.fs,
                                 verbose ? &print_timing : nullptr);
    } catch (const trivox::Error& e) {
      throw trivox::Error(paths[0] + ": " + e.what());
    }
    trivox::WriteFeatureFolder(features, paths[1]);
    if (verbose)
      std::printf("%s: %d frames, %d Hz, fft_size %d, %d samples\n", paths[1].c_str(),
                  features.frame_count(), features.sampling_frequency_hz, features.fft_size,
                  features.input_length);
  } catch (const trivox::Error& e) {
    std::fprintf(stderr, "trivox-analyze: %s\n", e.what());
    return trivox::kExitFailure;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "trivox-analyze: not enough memory for this input\n");
    return trivox::kExitFailure;
  }
  return trivox::kExitSuccess;
}
