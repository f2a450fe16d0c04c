// A user of the installed library: analyses one second of a generated 150 Hz vowel-like tone,
// raises its pitch, synthesizes it again, and checks what a caller relies on: the frame grid, the
// row widths, the output length, finite samples, the F0 found, the options' frame period, and
// trivox::Error for a signal too short to analyse; given a scratch folder, the audio and feature
// files written there and read back. Prints one line per failed check and exits with
// 1 when any failed.

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "trivox/audio_files.h"
#include "trivox/feature_files.h"
#include "trivox/trivox.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::printf("failed: %s\n", what.c_str());
  ++failures;
}

// Ten harmonics of f0_hz with amplitudes falling as 1/k: periodic, with energy across the band.
std::vector<double> HarmonicTone(int length, int fs, double f0_hz) {
  std::vector<double> x(length, 0.0);
  for (int n = 0; n < length; ++n)
    for (int k = 1; k <= 10; ++k)
      x[n] += 0.05 / k * std::sin(2.0 * std::numbers::pi * k * f0_hz * n / fs);
  return x;
}

// The mean F0 of the voiced frames in Hz, 0 when none is voiced.
double MeanVoicedF0(const std::vector<double>& f0_hz) {
  double sum = 0.0;
  int voiced = 0;
  for (double f : f0_hz) {
    if (f <= 0.0) continue;
    sum += f;
    ++voiced;
  }
  return voiced == 0 ? 0.0 : sum / voiced;
}

}  // namespace

// The installed file calls: a FLAC file and a feature folder written into folder and read back.
void CheckFiles(const std::string& folder, const std::vector<double>& x, int fs) {
  const std::string flac = folder + "/tone.flac";
  trivox::WriteAudioFile(flac, x, fs);
  const trivox::AudioSignal back = trivox::ReadAudioFile(flac);
  Check(back.fs == fs && back.samples.size() == x.size(), "the FLAC file's rate and length");
  // 16-bit samples: s * 32767 truncated and read back over 32768 lie within two steps of 2^-15.
  bool close = true;
  for (std::size_t i = 0; i < x.size(); ++i)
    close = close && std::fabs(back.samples[i] - x[i]) < 2.0 / 32768;
  Check(close, "the FLAC file's samples");
  const trivox::Features features = trivox::Analyze(back.samples, fs);
  trivox::SaveFeatures(features, folder + "/features");
  const trivox::Features loaded = trivox::LoadFeatures(folder + "/features");
  Check(loaded.f0_hz == features.f0_hz && loaded.spectrogram == features.spectrogram,
        "the feature folder read back");
}

int main(int argc, char** argv) {
  const int fs = 16000;
  const std::vector<double> x = HarmonicTone(fs, fs, 150.0);
  const int length = static_cast<int>(x.size());

  trivox::Features features = trivox::Analyze(x, fs);
  Check(features.frame_count() == trivox::FrameCountFor(length, fs, features.frame_period_ms),
        "one frame per grid point");
  Check(features.spectrogram.rows() == features.frame_count(), "one envelope row per frame");
  Check(features.aperiodicity.rows() == features.frame_count(), "one aperiodicity row per frame");
  const int bins = features.fft_size / 2 + 1;
  Check(features.spectrogram.columns() == bins && features.aperiodicity.columns() == bins,
        "fft_size / 2 + 1 bins per row");
  // One row-major block: row i starts i * bins values into the data.
  Check(features.spectrogram.row(3).data() == features.spectrogram.data() + 3 * bins,
        "contiguous rows");
  // The tone is steady, so the voiced frames find its F0 to well within 5 %.
  Check(std::fabs(MeanVoicedF0(features.f0_hz) - 150.0) < 7.5, "an F0 of about 150 Hz");

  trivox::ModifyFeatures(features, 1.25, std::nullopt);
  const std::vector<double> y = trivox::Synthesize(features);
  Check(static_cast<int>(y.size()) == length, "as many output samples as input samples");
  bool finite = true;
  for (double v : y) finite = finite && std::isfinite(v);
  Check(finite, "finite output samples");

  // The options reach the installed library: a 10 ms grid has one frame per 10 ms.
  trivox::AnalysisOptions options;
  options.frame_period_ms = 10.0;
  const trivox::Features coarse = trivox::Analyze(x.data(), length, fs, options);
  Check(coarse.frame_period_ms == 10.0, "the frame period of the options");
  Check(coarse.frame_count() == trivox::FrameCountFor(length, fs, 10.0),
        "frames on the 10 ms grid");
  Check(coarse.frame_count() < features.frame_count(), "fewer frames on the coarser grid");

  bool refused = false;
  try {
    trivox::Analyze(x.data(), 10, fs);
  } catch (const trivox::Error&) {
    refused = true;
  }
  Check(refused, "trivox::Error for a 10-sample input");

  if (argc > 1) CheckFiles(argv[1], x, fs);

  if (failures == 0) std::printf("the installed library analyses and synthesizes\n");
  return failures == 0 ? 0 : 1;
}
