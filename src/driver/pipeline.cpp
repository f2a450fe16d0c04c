// The trivox run: argument check, input, frame grid, the five timed stages in their fixed order,
// the optional modification, and the output file.
//
// The spectral envelope and the synthesis draw from one noise generator in that order, so the
// stages always run in this order and the generator starts from its seeds in every run.

#include "driver/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "aperiodicity/rovane_ap.h"
#include "audio_io/wav_file.h"
#include "driver/console.h"
#include "driver/frame_grid.h"
#include "driver/modification.h"
#include "envelope/corva.h"
#include "f0/palix.h"
#include "f0/tavrin.h"
#include "signal/gaussian_noise.h"
#include "synthesis/synthesis.h"

namespace trivox {
namespace {

constexpr double kF0FloorHz = 80.0;
constexpr double kF0CeilHz = 800.0;
constexpr double kBandsPerOctave = 4.0;
constexpr int kDecimationRatio = 2;
// The octave-band analysis of the aperiodicity needs this many input samples.
constexpr int kMinOctaveBandSamples = 46;

// A matrix of f0_length rows of equal width, with the row-pointer table the stages take.
class FrameMatrix {
 public:
  FrameMatrix(int rows, int cols)
      : storage_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)),
        row_pointers_(static_cast<std::size_t>(rows)) {
    for (int i = 0; i < rows; ++i)
      row_pointers_[i] = storage_.data() + static_cast<std::size_t>(i) * cols;
  }
  double* const* rows() { return row_pointers_.data(); }
  const double* const* rows() const { return row_pointers_.data(); }

 private:
  std::vector<double> storage_;
  std::vector<double*> row_pointers_;
};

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
                  "error: the sampling frequency %d Hz is below the lowest supported, %d Hz.", fs,
                  kMinSamplingFrequencyHz);
    return message;
  }
  const int minimum = MinimumInputLength(fs);
  if (x_length < minimum) {
    std::snprintf(message, sizeof(message),
                  "error: the input has %d samples; the analysis needs at least %d at %d Hz.",
                  x_length, minimum, fs);
    return message;
  }
  return std::nullopt;
}

void AnalyzeF0(const double* x, int x_length, int fs, int f0_length, double* f0,
               double* time_axis) {
  std::vector<double> refined(static_cast<std::size_t>(f0_length));
  std::printf("\nAnalysis\n");

  StageTimer timer;
  EstimateF0Palix(x, x_length, fs, kDecimationRatio, time_axis, f0, kFramePeriodMs, kF0FloorHz,
                  kF0CeilHz, kBandsPerOctave);
  std::printf("PALIX: %d [msec]\n", timer.ElapsedMs());

  timer.Restart();
  RefineF0Tavrin(x, x_length, fs, time_axis, f0, f0_length, refined.data());
  std::printf("Tavrin: %d [msec]\n", timer.ElapsedMs());

  for (int i = 0; i < f0_length; ++i) f0[i] = refined[i];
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
  const double* x = input->data();

  PrintFileInformation(fs, bits, x_length);
  if (const std::optional<std::string> problem = CheckAnalysisLimits(fs, x_length)) {
    std::printf("%s\n", problem->c_str());
    return kExitFailure;
  }
  if (!CheckModificationRatios(argc, argv, fs)) return kExitFailure;

  const int f0_length = FrameCountForLength(x_length, fs);
  const int fft_size = FftSizeForF0Floor(fs);
  std::vector<double> time_axis(static_cast<std::size_t>(f0_length));
  std::vector<double> f0(static_cast<std::size_t>(f0_length));
  FrameMatrix spectrogram(f0_length, fft_size / 2 + 1);
  FrameMatrix aperiodicity(f0_length, fft_size / 2 + 1);
  std::vector<double> y(static_cast<std::size_t>(x_length));

  AnalyzeF0(x, x_length, fs, f0_length, f0.data(), time_axis.data());

  StageTimer timer;
  EstimateEnvelopeCorva(x, x_length, fs, time_axis.data(), f0.data(), f0_length,
                        spectrogram.rows());
  std::printf("CORVA: %d [msec]\n", timer.ElapsedMs());

  timer.Restart();
  EstimateAperiodicity(x, x_length, fs, f0.data(), f0_length, time_axis.data(), fft_size,
                       aperiodicity.rows());
  std::printf("ROVANE_AP: %d [msec]\n", timer.ElapsedMs());

  ModifyPitchAndFormant(argc, argv, fs, f0.data(), f0_length, spectrogram.rows());

  std::printf("\nSynthesis\n");
  timer.Restart();
  SynthesizeSpeech(f0.data(), f0_length, spectrogram.rows(), aperiodicity.rows(), fft_size, fs,
                   x_length, y.data(), kFramePeriodMs);
  std::printf("TESSAN: %d [msec]\n", timer.ElapsedMs());

  const int status = WriteOutput(argc, argv, y, fs);
  std::printf("complete.\n");
  return status;
}

}  // namespace trivox
