// trivox-synth: synthesizes a 16-bit mono WAV file from a folder of feature files, written by
// trivox-analyze or by another program, optionally scaling the pitch and shifting the formants.
//
//   trivox-synth [--verbose] INDIR OUT.wav [--f0-ratio R] [--freq-ratio R]

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_io/wav_file.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "features_io/feature_folder.h"
#include "trivox/trivox.h"

namespace {

constexpr const char* kUsage =
    "usage: trivox-synth [--verbose] INDIR OUT.wav [--f0-ratio R] [--freq-ratio R]\n"
    "\n"
    "Synthesizes OUT.wav (16-bit mono PCM) from the feature folder INDIR: f0.npy,\n"
    "spectrogram.npy, aperiodicity.npy and meta.json (sampling_frequency_hz and frame_period_ms\n"
    "at least), as trivox-analyze writes them. OUT.wav is replaced only once it is complete;\n"
    "OUT.wav - writes to standard output, and a device, FIFO or socket is written to directly.\n"
    "\n"
    "  --f0-ratio R    multiply the F0 contour by R (2 is an octave up, 0 unvoices everything)\n"
    "  --freq-ratio R  stretch the envelope's frequency axis by R (above 1 formants move up)\n"
    "  --verbose       print the synthesis timing on standard output (on standard error\n"
    "                  when OUT.wav is -)\n"
    "  --help          print this text\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "trivox-synth: %s\n%s", problem.c_str(), kUsage);
  return trivox::kExitUsage;
}

// The whole text as a decimal number, or nothing.
std::optional<double> ParseRatio(const char* text) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE) return std::nullopt;
  return v;
}

struct Options {
  bool verbose = false;
  std::vector<std::string> paths;
  std::optional<double> f0_ratio;
  std::optional<double> freq_ratio;
};

// Parses the command line into options; returns an exit status when the program should stop.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> value;
    if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return trivox::kExitSuccess;
    }
    if (arg == "--verbose" || arg == "-v") {
      options.verbose = true;
    } else if (arg == "--f0-ratio" || arg == "--freq-ratio") {
      if (!value) {
        if (i + 1 >= argc) return UsageError(arg + " needs a value");
        value = argv[++i];
      }
      const std::optional<double> ratio = ParseRatio(value->c_str());
      if (!ratio) return UsageError(arg + " \"" + *value + "\" is not a number");
      (arg == "--f0-ratio" ? options.f0_ratio : options.freq_ratio) = ratio;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else {
      options.paths.push_back(arg);
    }
  }
  if (options.paths.size() != 2) return UsageError("expected INDIR and OUT.wav");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
  const std::string& out = options.paths[1];

  // With the WAV file on standard output, the timing goes to standard error.
  const bool to_standard_output = out == "-";
  std::FILE* const timing_stream = to_standard_output ? stderr : stdout;
  const trivox::StageObserver print_timing = [timing_stream](std::string_view stage, int ms) {
    std::fprintf(timing_stream, "%.*s: %d [msec]\n", static_cast<int>(stage.size()), stage.data(),
                 ms);
  };
  std::vector<double> y;
  int fs = 0;
  try {
    trivox::Features features = trivox::ReadFeatureFolder(options.paths[0]);
    trivox::ModifyFeatures(features, options.f0_ratio, options.freq_ratio);
    y = trivox::Synthesize(features, options.verbose ? &print_timing : nullptr);
    fs = features.sampling_frequency_hz;
  } catch (const trivox::Error& e) {
    std::fprintf(stderr, "trivox-synth: %s\n", e.what());
    return trivox::kExitFailure;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "trivox-synth: not enough memory for this input\n");
    return trivox::kExitFailure;
  }

  std::fflush(stdout);
  const int y_length = static_cast<int>(y.size());
  const trivox::WaveWriteStatus status =
      to_standard_output ? trivox::WriteWaveFileToDescriptor(STDOUT_FILENO, y.data(), y_length, fs)
                         : trivox::WriteWaveFileToPath(out, y.data(), y_length, fs);
  const char* const output_name = to_standard_output ? "standard output" : out.c_str();
  switch (status) {
    case trivox::WaveWriteStatus::kWritten:
      return trivox::kExitSuccess;
    case trivox::WaveWriteStatus::kOpenFailed:
      std::fprintf(stderr, "trivox-synth: %s: cannot be created\n", output_name);
      return trivox::kExitFailure;
    case trivox::WaveWriteStatus::kWriteFailed:
      std::fprintf(stderr, "trivox-synth: %s: could not be written in full\n", output_name);
      return trivox::kExitFailure;
  }
  return trivox::kExitFailure;
}
