// The trivox run: argument check, input, frame grid, the five timed stages in their fixed order,
// the optional modification, and the output file, on top of the library's Analyze,
// ModifyFeatures and Synthesize.
//
// The spectral envelope and the synthesis draw from one noise generator in that order; Analyze
// starts it from its seeds and the features carry its state on to Synthesize.

#include "cli/trivox_run.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "audio_io/wav_file.h"
#include "cli/console.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

void PrintFileInformation(int fs, int bits, int x_length) {
  const double duration_s = static_cast<double>(x_length) / static_cast<double>(fs);
  std::printf("File information\n");
  std::printf("Sampling : %d Hz %d Bit\n", fs, bits);
  std::printf("Length %d [sample]\n", x_length);
  std::printf("Length %f [sec]\n", duration_s);
}

// The reader's own message first, then the program's.
void ReportUnreadableInput(const std::string& reader_message) {
  std::fputs(reader_message.c_str(), stdout);
  std::printf("error: File not found.\n");
  std::fflush(stdout);
  WaitForKeyPressIfInteractive();
  std::printf("error: File not found.\n");
}

// Rejects ratios the modification cannot apply, before the analysis, naming them as typed: a
// negative or non-finite F0 ratio, and a frequency ratio that is not finite or below 1/h
// (h = fft_size/2), for which the warped axis would not ascend or the fill would read before
// bin 0.
bool CheckRatioArguments(const char* const* argv, int fs, std::optional<double> f0_ratio,
                         std::optional<double> freq_ratio) {
  const int fft_size = AnalysisFftSize(fs);
  switch (CheckModificationRatios(fft_size, f0_ratio, freq_ratio)) {
    case RatioCheck::kValid:
      return true;
    case RatioCheck::kBadF0Ratio:
      std::printf("error: the F0 ratio \"%s\" must be a finite number of 0 or more.\n", argv[3]);
      return false;
    case RatioCheck::kBadFrequencyRatio:
      std::printf("error: the frequency ratio \"%s\" must be a finite number of at least 1/%d.\n",
                  argv[4], fft_size / 2);
      return false;
  }
  return false;
}

int WriteOutput(int argc, const char* const* argv, const std::vector<double>& y, int fs) {
  if (argc < 3) {
    std::printf("File cannot be opened.\n");
    return kExitFailure;
  }
  switch (WriteWaveFileToPath(argv[2], y.data(), static_cast<int>(y.size()), fs)) {
    case WaveWriteStatus::kWritten:
      return kExitSuccess;
    case WaveWriteStatus::kOpenFailed:
      std::printf("File cannot be opened.\n");
      return kExitFailure;
    case WaveWriteStatus::kWriteFailed:
      std::printf("error: the output file \"%s\" could not be written in full.\n", argv[2]);
      return kExitFailure;
  }
  return kExitFailure;
}

}  // namespace

int RunTrivox(int argc, const char* const* argv) {
  if (argc < 2 || argc > 6) {
    std::printf("error\n");
    return kExitUsage;
  }

  int fs = 0, bits = 0, x_length = 0;
  std::string reader_message;
  const std::optional<std::vector<double>> input =
      ReadWaveFile(argv[1], fs, bits, x_length, &reader_message);
  if (!input) {
    ReportUnreadableInput(reader_message);
    return kExitFailure;
  }

  PrintFileInformation(fs, bits, x_length);
  try {
    CheckAnalysisInput(fs, x_length);
  } catch (const Error& e) {
    std::printf("error: %s\n", e.what());
    return kExitFailure;
  }
  // The ratios as std::atof reads them; with fewer than three user arguments nothing changes.
  const std::optional<double> f0_ratio =
      argc >= 4 ? std::optional<double>(std::atof(argv[3])) : std::nullopt;
  const std::optional<double> freq_ratio =
      argc >= 5 ? std::optional<double>(std::atof(argv[4])) : std::nullopt;
  if (!CheckRatioArguments(argv, fs, f0_ratio, freq_ratio)) return kExitFailure;

  const StageObserver print_timing = PrintStageTiming;
  std::vector<double> y;
  try {
    std::printf("\nAnalysis\n");
    Features features = Analyze(input->data(), x_length, fs, &print_timing);
    ModifyFeatures(features, f0_ratio, freq_ratio);
    std::printf("\nSynthesis\n");
    y = Synthesize(features, &print_timing);
  } catch (const Error& e) {
    std::printf("error: %s\n", e.what());
    return kExitFailure;
  }

  const int status = WriteOutput(argc, argv, y, fs);
  std::printf("complete.\n");
  return status;
}

}  // namespace trivox
