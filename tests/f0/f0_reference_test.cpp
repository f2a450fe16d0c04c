// The F0 stages on real speech: the raw and refined contours of one recording against the stored
// streams of that recording (double precision, a different transform engine), and the voicing of
// other recordings against their energy. Both need the shared recordings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/test_data.h"
#include "core/frame_grid.h"
#include "f0/palix.h"
#include "f0/tavrin.h"

namespace trivox {
namespace {

using testing::LoadCanonicalWav16;
using testing::LoadNpy;
using testing::SharedPath;

struct Contours {
  std::vector<double> time_axis;
  std::vector<double> raw;
  std::vector<double> refined;
};

// Runs both stages with the options of a trivox run.
Contours AnalyzeRecording(const std::vector<double>& x, int fs) {
  const int x_length = static_cast<int>(x.size());
  const int f0_length = FrameCountForLength(x_length, fs);
  Contours c;
  c.time_axis.assign(f0_length, -1.0);
  c.raw.assign(f0_length, -1.0);
  c.refined.assign(f0_length, -1.0);
  PalixF0Estimator({.frame_period_ms = 5.0,
                    .f0_floor_hz = 80.0,
                    .f0_ceil_hz = 800.0,
                    .bands_per_octave = 4.0,
                    .decimation_ratio = 2})
      .Compute(x.data(), x_length, fs, c.time_axis.data(), c.raw.data());
  RefineF0Tavrin(x.data(), x_length, fs, c.time_axis.data(), c.raw.data(), f0_length,
                 c.refined.data());
  return c;
}

// The stored streams come from a different transform engine, so values agree to the rounding of
// the transforms carried through the interval fits: about 1e-8 relative.
void ExpectSameContour(const std::vector<double>& actual, const testing::NpyArray& expected,
                       const char* what) {
  ASSERT_EQ(actual.size(), expected.data.size()) << what;
  int voicing_mismatches = 0;
  double worst = 0.0;
  for (size_t i = 0; i < actual.size(); ++i) {
    const double e = expected.data[i];
    if ((e == 0.0) != (actual[i] == 0.0)) {
      ++voicing_mismatches;
      continue;
    }
    if (e != 0.0) worst = std::max(worst, std::fabs(actual[i] - e) / e);
  }
  EXPECT_EQ(voicing_mismatches, 0) << what;
  EXPECT_LT(worst, 1e-8) << what;
}

TEST(F0SharedStreams, BothStagesMatchTheStoredContours) {
  TRIVOX_REQUIRE_SHARED_FOLDERS(testing::kShared16000, testing::kSharedStreams);
  const testing::PcmRecording rec =
      LoadCanonicalWav16(SharedPath("testdata/16000/m03_librivox_ss0870.wav"));
  const std::string dir = testing::kSharedStreams;
  const testing::NpyArray time_axis = LoadNpy(SharedPath(dir + "time_axis.npy"));
  const testing::NpyArray f0_raw = LoadNpy(SharedPath(dir + "f0_raw.npy"));
  const testing::NpyArray f0 = LoadNpy(SharedPath(dir + "f0.npy"));

  const Contours c = AnalyzeRecording(rec.samples, rec.fs);
  ASSERT_EQ(c.time_axis.size(), time_axis.data.size());
  for (size_t i = 0; i < c.time_axis.size(); ++i) {
    EXPECT_DOUBLE_EQ(c.time_axis[i], time_axis.data[i]) << i;
  }
  ExpectSameContour(c.raw, f0_raw, "raw contour");
  ExpectSameContour(c.refined, f0, "refined contour");
}

// Frame energy in dB relative to the loudest frame, over 25 ms around each frame centre.
std::vector<double> FrameLevelsDb(const std::vector<double>& x, int fs,
                                  const std::vector<double>& time_axis) {
  const int half = fs / 80;
  std::vector<double> level(time_axis.size());
  for (size_t i = 0; i < time_axis.size(); ++i) {
    const int centre = static_cast<int>(time_axis[i] * fs);
    double energy = 1e-20;
    for (int n = std::max(centre - half, 0); n < std::min(centre + half, (int)x.size()); ++n)
      energy += x[n] * x[n];
    level[i] = 10.0 * std::log10(energy);
  }
  const double loudest = *std::max_element(level.begin(), level.end());
  for (double& l : level) l -= loudest;
  return level;
}

// Speech is voiced mostly where it is loud, and pauses are not. The thresholds are loose: the
// loud frames include unvoiced fricatives and bursts, and a voiced sound may decay well below its
// peak before it ends (the female recording), so each case gives the level below which a frame
// must be unvoiced. A contour that marks pauses voiced, or misses most vowels, fails.
TEST(F0SharedRecordings, AreVoicedWhereTheSpeechIsVoiced) {
  TRIVOX_REQUIRE_SHARED_FOLDERS(testing::kShared16000, testing::kShared44100);
  struct Case {
    const char* file;
    double unvoiced_below_db;
  };
  const Case cases[] = {{"testdata/16000/m02_cmu_cards005.wav", -40.0},
                        {"testdata/44100/m02_cmu_cards005.wav", -40.0},
                        {"testdata/44100/m03_librivox_ss0870.wav", -40.0},
                        {"testdata/16000/f01_alsa_front_center.wav", -80.0},
                        {"testdata/44100/f01_alsa_front_center.wav", -80.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const testing::PcmRecording rec = LoadCanonicalWav16(SharedPath(c.file));
    const Contours f0 = AnalyzeRecording(rec.samples, rec.fs);
    const std::vector<double> level = FrameLevelsDb(rec.samples, rec.fs, f0.time_axis);
    int loud = 0, loud_voiced = 0, voiced = 0;
    for (size_t i = 0; i < f0.raw.size(); ++i) {
      const bool is_voiced = f0.raw[i] != 0.0;
      EXPECT_EQ(is_voiced, f0.refined[i] != 0.0) << i;
      if (is_voiced) {
        ++voiced;
        EXPECT_GE(f0.raw[i], 80.0) << i;
        EXPECT_LE(f0.raw[i], 800.0) << i;
        // A refined value replaces the raw one (limited to 71 ... 800 Hz) only within 20 %.
        const double limited = std::clamp(f0.raw[i], 71.0, 800.0);
        EXPECT_LE(std::fabs(f0.refined[i] - limited), 0.2 * limited) << i;
      }
      if (level[i] > -10.0) {
        ++loud;
        loud_voiced += is_voiced;
      }
      if (level[i] < c.unvoiced_below_db) {
        EXPECT_FALSE(is_voiced) << i;
      }
    }
    EXPECT_GT(loud, 50);
    EXPECT_GT(loud_voiced, 0.75 * loud);
  }
}

}  // namespace
}  // namespace trivox
