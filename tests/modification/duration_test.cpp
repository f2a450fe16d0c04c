// Duration change: a stretched vowel keeps its F0 and its envelope when it is synthesized and
// analysed again, the output has round(ratio * input) samples, voicing keeps its places in
// proportion, a ratio of 1 changes nothing, the stream form and trivox-synth give the bytes of
// ModifyFeatures, and bad ratios are refused with one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/process.h"
#include "common/same_bits.h"
#include "common/scratch_folder.h"
#include "common/signals.h"
#include "common/test_data.h"
#include "trivox/audio_files.h"
#include "trivox/feature_files.h"
#include "trivox/stream.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

constexpr int kFs = 16000;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// 0.2 s of faint noise, 1 s of a steady 120 Hz vowel (formants at 700 and 1200 Hz), 0.3 s of
// noise again: voiced frames from about 0.2 to 1.2 s.
const std::vector<double>& Vowel() {
  static const std::vector<double> x = [] {
    const std::vector<int16_t> vowel =
        testing::PulseTrainVowel(kFs, kFs, {120.0, 0.0, 700.0, 1200.0, 0.97, 400.0, 30000.0});
    std::vector<double> s;
    uint32_t seed = 1;
    const auto noise = [&] {
      seed = seed * 1664525u + 1013904223u;
      return 1e-4 * (static_cast<double>(seed >> 8) / (1u << 24) - 0.5);
    };
    for (int i = 0; i < kFs / 5; ++i) s.push_back(noise());
    for (const int16_t v : vowel) s.push_back(v / 32768.0 + noise());
    for (int i = 0; i < 3 * kFs / 10; ++i) s.push_back(noise());
    return s;
  }();
  return x;
}

const Features& Analysed() {
  static const Features f = Analyze(Vowel(), kFs);
  return f;
}

Features Stretched(const Features& f, double ratio, std::optional<double> f0_ratio = {},
                   std::optional<double> freq_ratio = {}) {
  Features g = f;
  Modification m;
  m.duration_ratio = ratio;
  m.f0_ratio = f0_ratio;
  m.freq_ratio = freq_ratio;
  ModifyFeatures(g, m);
  return g;
}

double MedianVoicedF0(const std::vector<double>& f0) {
  std::vector<double> voiced;
  for (const double v : f0)
    if (v > 0.0) voiced.push_back(v);
  if (voiced.empty()) return 0.0;
  std::nth_element(voiced.begin(), voiced.begin() + voiced.size() / 2, voiced.end());
  return voiced[voiced.size() / 2];
}

int FirstVoiced(const std::vector<double>& f0) {
  return static_cast<int>(std::find_if(f0.begin(), f0.end(), [](double v) { return v > 0; }) -
                          f0.begin());
}

int LastVoiced(const std::vector<double>& f0) {
  return static_cast<int>(f0.rend() -
                          std::find_if(f0.rbegin(), f0.rend(), [](double v) { return v > 0; })) -
         1;
}

// The mean log power envelope in dB, 100 Hz to 4 kHz, of the frames of the middle half of the
// voiced stretch.
std::vector<double> MeanVoicedEnvelopeDb(const Features& f) {
  const int first = FirstVoiced(f.f0_hz), last = LastVoiced(f.f0_hz);
  const int from = first + (last - first) / 4, to = last - (last - first) / 4;
  const int k0 = 100 * f.fft_size / f.sampling_frequency_hz;
  const int k1 = 4000 * f.fft_size / f.sampling_frequency_hz;
  std::vector<double> mean(static_cast<std::size_t>(k1 - k0 + 1), 0.0);
  for (int i = from; i <= to; ++i)
    for (int k = k0; k <= k1; ++k) mean[k - k0] += 10.0 * std::log10(f.spectrogram[i][k]);
  for (double& v : mean) v /= (to - from + 1);
  return mean;
}

double RmsDifferenceDb(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(sum / a.size());
}

// The voiced runs of a contour: [first, last] frame pairs.
std::vector<std::pair<int, int>> VoicedRuns(const std::vector<double>& f0) {
  std::vector<std::pair<int, int>> runs;
  for (int i = 0; i < static_cast<int>(f0.size()); ++i) {
    if (f0[i] <= 0.0) continue;
    if (runs.empty() || runs.back().second != i - 1) runs.emplace_back(i, i);
    runs.back().second = i;
  }
  return runs;
}

// The stretch, synthesized and analysed again, against the input's analysis and against the
// analysis of the resynthesis without a stretch (ratio 1): the analysis of a resynthesized vowel
// moves its mean envelope by about 1.5 dB and its median F0 by about 0.1 % by itself, so the
// stretch is judged beside that. A stretch of a steady vowel interpolates between nearly equal
// frames: its resynthesis should lie within 0.5 dB of the unstretched one (measured: 0.15 dB for 2
// and 1.37, 0.3 dB for 0.5) and keep the median F0 within 1 % (measured: 0.1 %).
TEST(DurationChange, AStretchedVowelKeepsItsF0AndEnvelope) {
  const Features& f = Analysed();
  const double f0 = MedianVoicedF0(f.f0_hz);
  const std::vector<double> plain = MeanVoicedEnvelopeDb(Analyze(Synthesize(f), kFs));
  for (const double ratio : {2.0, 0.5, 1.37}) {
    SCOPED_TRACE(ratio);
    const Features g = Stretched(f, ratio);
    const int64_t expected_length = std::llround(ratio * f.input_length);
    ASSERT_EQ(g.input_length, expected_length);
    ASSERT_EQ(g.frame_count(), FrameCountFor(g.input_length, kFs, 5.0));
    EXPECT_NO_THROW(ValidateFeatures(g));
    const std::vector<double> y = Synthesize(g);
    ASSERT_EQ(static_cast<int64_t>(y.size()), expected_length);
    const Features again = Analyze(y, kFs);
    EXPECT_NEAR(MedianVoicedF0(again.f0_hz), f0, 0.01 * f0);
    EXPECT_LT(RmsDifferenceDb(MeanVoicedEnvelopeDb(again), plain), 0.5);

    // Every voiced run of the input is a voiced run of the stretch, its ends at ratio times their
    // frames to within half a frame of either grid.
    const auto runs = VoicedRuns(f.f0_hz), stretched = VoicedRuns(g.f0_hz);
    ASSERT_EQ(stretched.size(), runs.size());
    const double tolerance = 0.5 * std::max(1.0, ratio) + 0.5;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      EXPECT_NEAR(stretched[r].first, ratio * runs[r].first, tolerance) << r;
      EXPECT_NEAR(stretched[r].second, ratio * runs[r].second, tolerance) << r;
    }
  }
}

TEST(DurationChange, RatioOneChangesNothing) {
  const Features& f = Analysed();
  const Features g = Stretched(f, 1.0);
  EXPECT_TRUE(testing::SameBits(g.f0_hz, f.f0_hz));
  EXPECT_TRUE(testing::SameBits(g.time_axis_s, f.time_axis_s));
  EXPECT_TRUE(testing::SameBits(g.spectrogram, f.spectrogram));
  EXPECT_TRUE(testing::SameBits(g.aperiodicity, f.aperiodicity));
  EXPECT_EQ(g.input_length, f.input_length);
  EXPECT_TRUE(testing::SameBits(Synthesize(g), Synthesize(f)));
}

// Frames on whole input positions are the input's frames; the others lie between their two
// neighbours: the envelope at the weighted geometric mean, the aperiodicity at the weighted mean.
TEST(DurationChange, FramesInterpolateTheirInputNeighbours) {
  const Features& f = Analysed();
  const Features g = Stretched(f, 2.0);
  const int bins = f.fft_size / 2 + 1;
  for (const int j : {0, 2, 90, 91, 151, g.frame_count() - 1}) {
    SCOPED_TRACE(j);
    const int i = std::min(j / 2, f.frame_count() - 1);
    const int next = std::min(i + 1, f.frame_count() - 1);
    const bool whole = j % 2 == 0 || i == next;
    for (int k = 0; k < bins; k += 37) {
      const double s =
          whole ? f.spectrogram[i][k] : std::sqrt(f.spectrogram[i][k] * f.spectrogram[next][k]);
      const double a =
          whole ? f.aperiodicity[i][k] : 0.5 * (f.aperiodicity[i][k] + f.aperiodicity[next][k]);
      EXPECT_NEAR(g.spectrogram[j][k], s, 1e-12 * s);
      EXPECT_NEAR(g.aperiodicity[j][k], a, 1e-15);
    }
    if (whole) {
      EXPECT_EQ(g.f0_hz[j], f.f0_hz[i]);
    }
  }
}

// The stream form, block by block, gives the rows and the contour of ModifyFeatures.
TEST(DurationChange, TheStreamFormGivesTheRowsOfTheWholeRecord) {
  const Features& f = Analysed();
  for (const double ratio : {2.0, 0.37}) {
    SCOPED_TRACE(ratio);
    const Features whole = Stretched(f, ratio);
    Features contour = f;
    contour.spectrogram = Matrix();
    contour.aperiodicity = Matrix();
    const DurationStretch stretch(contour, ratio);
    EXPECT_TRUE(testing::SameBits(stretch.contour().f0_hz, whole.f0_hz));
    EXPECT_EQ(stretch.contour().input_length, whole.input_length);
    const int frames = whole.frame_count(), bins = f.fft_size / 2 + 1;
    for (const int block : {1, 7, frames}) {
      Matrix s(frames, bins), a(frames, bins);
      for (int first = 0; first < frames; first += block) {
        const int count = std::min(block, frames - first);
        int source_first = 0, source_count = 0;
        stretch.SourceFrames(first, count, source_first, source_count);
        std::vector<const double*> in_s, in_a;
        for (int i = 0; i < source_count; ++i) {
          in_s.push_back(f.spectrogram[source_first + i].data());
          in_a.push_back(f.aperiodicity[source_first + i].data());
        }
        std::vector<double*> out_s, out_a;
        for (int i = 0; i < count; ++i) {
          out_s.push_back(s[first + i].data());
          out_a.push_back(a[first + i].data());
        }
        stretch.StretchRows(first, count, in_s.data(), in_a.data(), out_s.data(), out_a.data());
      }
      EXPECT_TRUE(testing::SameBits(s, whole.spectrogram)) << block;
      EXPECT_TRUE(testing::SameBits(a, whole.aperiodicity)) << block;
    }
  }
}

// trivox-synth with --duration-ratio writes the samples of ModifyFeatures and Synthesize on the
// folder's record, alone and with the other two ratios; ratio 1 gives the bytes of no ratio.
TEST(DurationChange, TheSynthesisProgramWritesTheLibrarysSamples) {
  const testing::ScratchFolder scratch("trivox_duration");
  const std::string folder = scratch.Path("features");
  SaveFeatures(Analysed(), folder);
  const Features read = LoadFeatures(folder);
  const auto run = [&](const std::string& args, const std::string& out) {
    const std::string command = testing::ProgramPath("trivox-synth") + " " +
                                testing::Quote(folder) + " " + testing::Quote(out) + " " + args +
                                " >/dev/null 2>&1";
    return testing::RunShell(command).status;
  };
  const struct {
    std::string args;
    double ratio;
    std::optional<double> f0_ratio, freq_ratio;
  } cases[] = {
      {"--duration-ratio 2", 2.0, {}, {}},
      {"--duration-ratio 0.8 --f0-ratio 1.5 --freq-ratio 1.2", 0.8, 1.5, 1.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = scratch.Path("out.wav");
    ASSERT_EQ(run(c.args, out), 0);
    const std::vector<double> y = Synthesize(Stretched(read, c.ratio, c.f0_ratio, c.freq_ratio));
    const std::string library = scratch.Path("library.wav");
    WriteAudioFile(library, y, kFs);
    EXPECT_TRUE(testing::ReadAllBytes(out) == testing::ReadAllBytes(library));
  }
  ASSERT_EQ(run("", scratch.Path("plain.wav")), 0);
  ASSERT_EQ(run("--duration-ratio 1", scratch.Path("one.wav")), 0);
  EXPECT_TRUE(testing::ReadAllBytes(scratch.Path("plain.wav")) ==
              testing::ReadAllBytes(scratch.Path("one.wav")));
  EXPECT_EQ(run("--duration-ratio 0", scratch.Path("zero.wav")), 1);
}

TEST(DurationChange, RatiosThatCannotBeAppliedAreRefusedAndChangeNothing) {
  const struct {
    double ratio;
    const char* message;
  } cases[] = {
      {0.0, "the duration ratio 0 must be a finite number above 0."},
      {-2.0, "the duration ratio -2 must be a finite number above 0."},
      {NAN, "the duration ratio nan must be a finite number above 0."},
      {INFINITY, "the duration ratio inf must be a finite number above 0."},
      {1e-6,
       "the duration ratio 1e-06 makes 0 samples of 24000; the output must have 1 to "
       "2147483629."},
      // Just past the limit the count is written in full; far past it, in short (1e300 wrote
      // all 305 digits).
      {89478.5,
       "the duration ratio 89478.5 makes 2147484000 samples of 24000; the output must have 1 "
       "to 2147483629."},
      {1e9,
       "the duration ratio 1e+09 makes 2.4e+13 samples of 24000; the output must have 1 to "
       "2147483629."},
      {1e300,
       "the duration ratio 1e+300 makes 2.4e+304 samples of 24000; the output must have 1 to "
       "2147483629."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    Features f = Analysed();
    EXPECT_EQ(ErrorOf([&] {
                Modification m;
                m.duration_ratio = c.ratio;
                m.f0_ratio = 2.0;
                ModifyFeatures(f, m);
              }),
              c.message);
    EXPECT_TRUE(testing::SameBits(f.f0_hz, Analysed().f0_hz));
    EXPECT_EQ(f.input_length, Analysed().input_length);
    EXPECT_EQ(ErrorOf([&] { DurationStretch(f, c.ratio); }), c.message);
  }
}

}  // namespace
}  // namespace trivox
