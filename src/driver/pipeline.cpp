// The trivox run: argument check, input, frame grid, the five timed stages in their fixed order,
// the optional modification, and the output file, on top of the library's Analyze,
// ModifyFeatures and Synthesize.
//
// The spectral envelope and the synthesis draw from one noise generator in that order, so the
// stages always run in this order and the generator starts from its seeds in every run.

#include "driver/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "api/f0_stages.h"
#include "audio_io/wav_file.h"
#include "driver/console.h"
#include "driver/frame_grid.h"
#include "driver/modification.h"
#include "signal/gaussian_noise.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

// The octave-band analysis of the aperiodicity needs this many input samples.
constexpr int kMinOctaveBandSamples = 46;

// Prints one timing line of the transcript, "PALIX: 12 [msec]".
void PrintStageTiming(std::string_view stage_name, int elapsed_ms) {
  std::printf("%.*s: %d [msec]\n", static_cast<int>(stage_name.size()), stage_name.data(),
              elapsed_ms);
}

void PrintFileInformation(int fs, int bits, int x_length) {
  const double duration_s = static_cast<double>(x_length) / static_cast<double>(fs);
  std::printf("File information\n");
  std::printf("Sampling : %d Hz %d Bit\n", fs, bits);
  std::printf("Length %d [sample]\n", x_length);
  std::printf("Length %f [sec]\n", duration_s);
}

void ReportUnreadableInput() {
  std::printf("error: File not found.\n");
  std::fflush(stdout);
  WaitForKeyPressIfInteractive();
  std::printf("error: File not found.\n");
}

// Rejects ratios the modification cannot apply: a negative or non-finite F0 ratio, and a
// frequency ratio that is not finite or below 1/h (h = fft_size/2), for which the warped axis
// would not ascend or the fill would read before bin 0.
bool CheckModificationRatios(int argc, const char* const* argv, int fs) {
  if (argc >= 4 && !IsValidF0Ratio(std::atof(argv[3]))) {
    std::printf("error: the F0 ratio \"%s\" must be a finite number of 0 or more.\n", argv[3]);
    return false;
  }
  const int fft_size = FftSizeForF0Floor(fs);
  if (argc >= 5 && !IsValidFrequencyRatio(std::atof(argv[4]), fft_size)) {
    std::printf("error: the frequency ratio \"%s\" must be a finite number of at least 1/%d.\n",
                argv[4], fft_size / 2);
    return false;
  }
  return true;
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

// The analysis sizes derived from the rate and the length that must fit 32-bit counts: the
// transform of the F0 estimator, the next power of two above x_length/2 + 1 + 4 q samples
// (q = trunc(fs / 160 + 1), its longest band filter), at most 2^30; and the aperiodicity
// stage's four-times upsampled signal of 4 x_length + 6 samples. The warped signal, which also
// depends on the F0 contour, is checked after the F0 analysis.
std::optional<std::string> CheckDerivedSizes(int fs, int x_length) {
  const long long longest_filter = 4LL * static_cast<long long>(fs / 80.0 * 0.5 + 1.0);
  const long long f0_transform_span = x_length / 2 + 1 + longest_filter;
  const long long upsampled = 4LL * x_length + 6;
  const long long largest_count = 2147483647LL;
  if (f0_transform_span < (1LL << 30) && upsampled <= largest_count) return std::nullopt;
  // The longest input for which both fit.
  const long long by_transform = 2 * ((1LL << 30) - 1 - 1 - longest_filter) + 1;
  const long long by_upsampling = (largest_count - 6) / 4;
  char message[200];
  std::snprintf(message, sizeof(message),
                "the input has %d samples; the analysis handles at most %lld at %d Hz.", x_length,
                std::min(by_transform, by_upsampling), fs);
  return std::string(message);
}

}  // namespace

int MinimumInputLength(int fs) {
  // Two frames: the aperiodicity and the synthesis read the frame after every frame they use.
  int two_frames = static_cast<int>(std::ceil(0.005 * fs));
  while (two_frames > 1 && FrameCountForLength(two_frames - 1, fs) >= 2) --two_frames;
  while (FrameCountForLength(two_frames, fs) < 2) ++two_frames;
  // The decimator of the F0 estimator reads ten samples at each end.
  return std::max({two_frames, kMinOctaveBandSamples, 10});
}

std::optional<std::string> CheckAnalysisLimits(int fs, int x_length) {
  char message[256];
  if (fs < kMinSamplingFrequencyHz) {
    std::snprintf(message, sizeof(message),
                  "the sampling frequency %d Hz is below the lowest supported, %d Hz.", fs,
                  kMinSamplingFrequencyHz);
    return message;
  }
  const int minimum = MinimumInputLength(fs);
  if (x_length < minimum) {
    std::snprintf(message, sizeof(message),
                  "the input has %d samples; the analysis needs at least %d at %d Hz.", x_length,
                  minimum, fs);
    return message;
  }
  if (const std::optional<std::string> size_problem = CheckDerivedSizes(fs, x_length))
    return size_problem;
  return std::nullopt;
}

void AnalyzeF0(const double* x, int x_length, int fs, int f0_length, double* f0,
               double* time_axis) {
  std::printf("\nAnalysis\n");
  const StageObserver print_timing = PrintStageTiming;
  detail::RunF0Stages(x, x_length, fs, f0_length, f0, time_axis, &print_timing);
}

int RunTrivox(int argc, const char* const* argv) {
  if (argc < 2 || argc > 6) {
    std::printf("error\n");
    return kExitUsage;
  }
  ResetGaussianNoise();

  int fs = 0, bits = 0, x_length = 0;
  const std::optional<std::vector<double>> input = ReadWaveFile(argv[1], fs, bits, x_length);
  if (!input) {
    ReportUnreadableInput();
    return kExitFailure;
  }

  PrintFileInformation(fs, bits, x_length);
  if (const std::optional<std::string> problem = CheckAnalysisLimits(fs, x_length)) {
    std::printf("error: %s\n", problem->c_str());
    return kExitFailure;
  }
  if (!CheckModificationRatios(argc, argv, fs)) return kExitFailure;

  const StageObserver print_timing = PrintStageTiming;
  std::vector<double> y;
  try {
    std::printf("\nAnalysis\n");
    Features features = Analyze(input->data(), x_length, fs, &print_timing);
    // The ratios as std::atof reads them; with fewer than three user arguments nothing changes.
    const std::optional<double> f0_ratio =
        argc >= 4 ? std::optional<double>(std::atof(argv[3])) : std::nullopt;
    const std::optional<double> freq_ratio =
        argc >= 5 ? std::optional<double>(std::atof(argv[4])) : std::nullopt;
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
