// End-to-end behaviour of the trivox program on real and synthetic speech: agreement with the
// stored output of a shared recording, and what a listener would check of a resynthesis — length,
// level, pitch and formant positions — measured by re-analysing the output with the library's own
// estimators.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/scratch_folder.h"
#include "common/signals.h"
#include "common/test_data.h"
#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "envelope/corva.h"
#include "f0/palix.h"
#include "f0/tavrin.h"
#include "trivox/matrix.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

int RunTrivoxProcess(const std::string& args) {
  return testing::RunShell(testing::ProgramPath("trivox") + " " + args + " </dev/null >/dev/null")
      .status;
}

struct Contour {
  std::vector<double> time_axis, f0;
};

Contour AnalyzeContour(const std::vector<double>& x, int fs) {
  const int frames = FrameCountForLength(static_cast<int>(x.size()), fs);
  Contour c{std::vector<double>(frames), std::vector<double>(frames)};
  std::vector<double> raw(frames);
  PalixF0Estimator({.frame_period_ms = 5.0,
                    .f0_floor_hz = 80.0,
                    .f0_ceil_hz = 800.0,
                    .bands_per_octave = 4.0,
                    .decimation_ratio = 2})
      .Compute(x.data(), static_cast<int>(x.size()), fs, c.time_axis.data(), raw.data());
  RefineF0Tavrin(x.data(), static_cast<int>(x.size()), fs, c.time_axis.data(), raw.data(), frames,
                 c.f0.data());
  return c;
}

double RmsDb(const std::vector<double>& x) {
  double sum = 0.0;
  for (double v : x) sum += v * v;
  return 10.0 * std::log10(sum / static_cast<double>(x.size()));
}

// How closely the output's contour follows expected times the input's on the frames voiced in
// both: the median relative deviation and the share of frames within 2 %.
struct ContourAgreement {
  int both_voiced = 0;
  double median_deviation = 1.0;
  double share_within_2_percent = 0.0;
};

ContourAgreement CompareContours(const Contour& in, const Contour& out, double expected) {
  std::vector<double> deviations;
  for (size_t i = 0; i < in.f0.size() && i < out.f0.size(); ++i)
    if (in.f0[i] > 0.0 && out.f0[i] > 0.0)
      deviations.push_back(std::fabs(out.f0[i] / in.f0[i] / expected - 1.0));
  ContourAgreement a;
  a.both_voiced = static_cast<int>(deviations.size());
  if (deviations.empty()) return a;
  std::sort(deviations.begin(), deviations.end());
  a.median_deviation = deviations[deviations.size() / 2];
  a.share_within_2_percent =
      static_cast<double>(std::upper_bound(deviations.begin(), deviations.end(), 0.02) -
                          deviations.begin()) /
      static_cast<double>(deviations.size());
  return a;
}

// On a steady synthetic vowel nearly every frame agrees within 2 %. On real speech the estimator
// itself moves by a few per cent at voicing edges and in creaky stretches, where a resynthesis
// is not a copy of the input, so there the median frame is required to agree within 2 %.
void ExpectContourFollows(const ContourAgreement& a, bool steady_vowel) {
  EXPECT_GT(a.both_voiced, 20);
  EXPECT_LE(a.median_deviation, 0.02);
  if (steady_vowel) {
    EXPECT_GE(a.share_within_2_percent, 0.9);
  }
}

// Mean natural-log envelope over the frames voiced in the contour, re-estimated from x.
std::vector<double> MeanVoicedLogEnvelope(const std::vector<double>& x, int fs,
                                          const Contour& contour) {
  const int frames = static_cast<int>(contour.f0.size());
  const int fft_size = FftSizeForF0Floor(fs), bins = fft_size / 2 + 1;
  Matrix rows(frames, bins);
  std::vector<double*> row_pointers(frames);
  for (int i = 0; i < frames; ++i) row_pointers[i] = rows[i].data();
  NoiseGenerator noise;
  EstimateEnvelopeCorva(
      {x.data(), static_cast<int>(x.size()), contour.time_axis.data(), contour.f0.data()}, frames,
      {fs, fft_size}, row_pointers.data(), noise);
  std::vector<double> mean(bins, 0.0);
  for (int i = 0; i < frames; ++i)
    if (contour.f0[i] > 0.0)
      for (int k = 0; k < bins; ++k) mean[k] += std::log(rows[i][k]);
  return mean;
}

// The frequency-axis ratio r that best maps the input's mean log envelope onto the output's:
// out(f) is compared with in(f / r) by correlation over 300 ... 4000 Hz, r searched in steps of
// 0.01 between 0.8 and 1.5.
double EnvelopeStretch(const std::vector<double>& in, const std::vector<double>& out, int fs) {
  const int bins = static_cast<int>(in.size());
  const double bin_hz = fs / (2.0 * (bins - 1));
  const int lo = static_cast<int>(300.0 / bin_hz), hi = static_cast<int>(4000.0 / bin_hz);
  double best_r = 0.0, best_corr = -2.0;
  for (int step = 0; step <= 70; ++step) {
    const double r = 0.8 + 0.01 * step;
    std::vector<double> a, b;
    for (int k = lo; k <= hi && k < bins; ++k) {
      const double source = k / r;
      const int i = static_cast<int>(source);
      if (i + 1 >= bins) break;
      a.push_back(out[k]);
      b.push_back(in[i] + (source - i) * (in[i + 1] - in[i]));
    }
    const double n = static_cast<double>(a.size());
    double ma = 0, mb = 0;
    for (size_t j = 0; j < a.size(); ++j) ma += a[j] / n, mb += b[j] / n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t j = 0; j < a.size(); ++j) {
      sab += (a[j] - ma) * (b[j] - mb);
      saa += (a[j] - ma) * (a[j] - ma);
      sbb += (b[j] - mb) * (b[j] - mb);
    }
    const double corr = sab / std::sqrt(saa * sbb);
    if (corr > best_corr) best_corr = corr, best_r = r;
  }
  return best_r;
}

// A vowel-like test signal: a 140 Hz pulse train with a slow 10 % glide through resonances at
// 600 and 1500 Hz, one second at 16000 Hz.
std::vector<int16_t> SyntheticVowel(int fs) {
  return testing::PulseTrainVowel(fs, fs, {140.0, 0.1, 600.0, 1500.0, 0.96, 300.0, 32000.0});
}

class EndToEndTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  // Runs trivox on input with extra arguments and returns the output recording.
  testing::PcmRecording Resynthesize(const std::string& input, const std::string& extra) {
    const std::string out = Path("out.wav");
    EXPECT_EQ(RunTrivoxProcess("'" + input + "' '" + out + "' " + extra), 0);
    return testing::LoadCanonicalWav16(out);
  }

  testing::ScratchFolder scratch_{"trivox_e2e"};
};

// The stored resynthesis of the same file, computed with a different transform, agrees to within
// one 16-bit step on nearly every sample.
TEST_F(EndToEndTest, MatchesTheStoredResynthesis) {
  TRIVOX_REQUIRE_SHARED_FOLDERS(testing::kShared16000, testing::kSharedStreams);
  const std::string input = testing::SharedPath("testdata/16000/m03_librivox_ss0870.wav");
  const testing::PcmRecording out = Resynthesize(input, "");
  const testing::PcmRecording ref = testing::LoadCanonicalWav16(
      testing::SharedPath(std::string(testing::kSharedStreams) + "out.wav"));
  ASSERT_EQ(out.raw.size(), ref.raw.size());
  int beyond_one_step = 0, differing = 0;
  for (size_t i = 0; i < out.raw.size(); ++i) {
    const int d = std::abs(out.raw[i] - ref.raw[i]);
    if (d > 0) ++differing;
    if (d > 1) ++beyond_one_step;
  }
  EXPECT_EQ(beyond_one_step, 0);
  EXPECT_LT(differing, static_cast<int>(out.raw.size() / 1000));
}

struct SpeechCase {
  const char* name;
  std::string path;                     // empty: the synthetic vowel
  const char* shared_folder = nullptr;  // for a shared recording: its folder, path within it
};

// Test logs name a case by its name.
void PrintTo(const SpeechCase& c, std::ostream* os) { *os << c.name; }

class ResynthesisTest : public EndToEndTest, public ::testing::WithParamInterface<SpeechCase> {
 protected:
  void SetUp() override {
    if (GetParam().shared_folder != nullptr)
      TRIVOX_REQUIRE_SHARED_FOLDERS(GetParam().shared_folder);
  }
  std::string Input() {
    if (GetParam().shared_folder != nullptr)
      return testing::SharedPath(std::string(GetParam().shared_folder) + "/" + GetParam().path);
    if (!GetParam().path.empty()) return GetParam().path;
    const std::string path = Path("vowel.wav");
    testing::WriteCanonicalWav16(path, SyntheticVowel(16000), 16000);
    return path;
  }
};

// Same length and rate, a level within 3 dB, the same F0, and the same bytes on a second run.
TEST_P(ResynthesisTest, KeepsLengthLevelAndPitch) {
  const std::string input = Input();
  const testing::PcmRecording in = testing::LoadCanonicalWav16(input);
  const testing::PcmRecording out = Resynthesize(input, "");
  ASSERT_EQ(out.raw.size(), in.raw.size());
  EXPECT_EQ(out.fs, in.fs);
  EXPECT_NEAR(RmsDb(out.samples), RmsDb(in.samples), 3.0);

  ExpectContourFollows(
      CompareContours(AnalyzeContour(in.samples, in.fs), AnalyzeContour(out.samples, out.fs), 1.0),
      GetParam().path.empty());

  const std::vector<char> first = testing::ReadAllBytes(Path("out.wav"));
  Resynthesize(input, "");
  EXPECT_EQ(testing::ReadAllBytes(Path("out.wav")), first);
}

// An F0 ratio of 1.5 raises the re-analysed contour by 1.5; a frequency ratio of 1.2 stretches the
// envelope's frequency axis by about 1.2 and leaves the F0 where it was.
TEST_P(ResynthesisTest, ScalesPitchAndMovesFormants) {
  const std::string input = Input();
  const testing::PcmRecording in = testing::LoadCanonicalWav16(input);
  const Contour in_contour = AnalyzeContour(in.samples, in.fs);

  const testing::PcmRecording higher = Resynthesize(input, "1.5");
  ExpectContourFollows(CompareContours(in_contour, AnalyzeContour(higher.samples, higher.fs), 1.5),
                       GetParam().path.empty());

  const testing::PcmRecording shifted = Resynthesize(input, "1.0 1.2");
  const Contour shifted_contour = AnalyzeContour(shifted.samples, shifted.fs);
  ExpectContourFollows(CompareContours(in_contour, shifted_contour, 1.0), GetParam().path.empty());
  // Both envelopes are averaged over the input's voiced frames, so the same frames are compared.
  const double stretch =
      EnvelopeStretch(MeanVoicedLogEnvelope(in.samples, in.fs, in_contour),
                      MeanVoicedLogEnvelope(shifted.samples, shifted.fs, in_contour), in.fs);
  EXPECT_NEAR(stretch, 1.2, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Speech, ResynthesisTest,
    ::testing::Values(SpeechCase{"vowel", ""},
                      SpeechCase{"example_16000", testing::ExampleRecordingPath()},
                      SpeechCase{"f01_44100", "f01_alsa_front_center.wav", testing::kShared44100}),
    [](const ::testing::TestParamInfo<SpeechCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace trivox
