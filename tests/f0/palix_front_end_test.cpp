// Working sizes, band boundaries and the decimated spectrum of the PALIX estimator, and its
// behaviour on inputs too short or too quiet to hold any F0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "f0/palix.h"
#include "signal/decimation.h"

namespace trivox {
namespace {

using detail::ComputePalixWorkingSizes;
using detail::PalixWorkingSizes;

// The working sizes for the options of a trivox run: 5 ms frames, 80 ... 800 Hz, 4 bands an
// octave.
PalixWorkingSizes RunSizes(int x_length, int fs, int ratio = 2) {
  return ComputePalixWorkingSizes(x_length, fs, ratio, 5.0, 80.0, 800.0, 4.0);
}

// Worked values: the decimated length x_length / 2 + 1 at half the rate, the longest band filter's
// half length and the frames of the grid.
TEST(PalixWorkingSizes, MatchWorkedValuesForTheRunOptions) {
  struct Case {
    int x_length, fs;
    int decimated_length, q, f0_length;
    double decimated_fs;
  };
  const Case cases[] = {
      {44100, 44100, 22051, 276, 201, 22050.0},
      {16000, 16000, 8001, 101, 201, 8000.0},
      {5 * 44100, 44100, 110251, 276, 1001, 22050.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x_length);
    const PalixWorkingSizes s = RunSizes(c.x_length, c.fs);
    EXPECT_EQ(s.band_count, 15);
    EXPECT_EQ(s.ratio, 2);
    EXPECT_EQ(s.decimated_length, c.decimated_length);
    EXPECT_EQ(s.longest_half_taps, c.q);
    EXPECT_EQ(s.f0_length, c.f0_length);
    EXPECT_EQ(s.decimated_fs, c.decimated_fs);
  }
  // The longest input at ratio 1 has one decimated sample more than an int holds.
  EXPECT_EQ(RunSizes(2147483647, 48000, 1).decimated_length, int64_t{2147483648});
}

TEST(PalixWorkingSizes, DecimationRatioIsLimitedToOneToTwelve) {
  const struct {
    int requested, used;
  } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {12, 12}, {20, 12}};
  for (const auto& c : cases) {
    const PalixWorkingSizes s = RunSizes(16000, 16000, c.requested);
    EXPECT_EQ(s.ratio, c.used) << c.requested;
    EXPECT_EQ(s.decimated_length, 16000 / c.used + 1) << c.requested;
    EXPECT_EQ(s.decimated_fs, 16000.0 / c.used) << c.requested;
  }
}

TEST(PalixBoundaries, AreQuarterOctavesFromTheFloor) {
  const double expected[15] = {80,  95.14,  113.14, 134.54, 160, 190.27, 226.27, 269.09,
                               320, 380.55, 452.55, 538.17, 640, 761.09, 905.1};
  double boundary[15];
  detail::ComputeBoundaryF0(80.0, 4.0, 15, boundary);
  // 80 Hz * 2^(i / 4), rounded to two decimals.
  for (int i = 0; i < 15; ++i) EXPECT_NEAR(boundary[i], expected[i], 0.005) << i;
}

std::vector<double> TestSignal(int n) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = 0.3 + 0.5 * std::sin(0.07 * i) + 0.2 * std::cos(0.9 * i * i);
  return x;
}

// The decimated signal read by ranges against the whole-signal decimator (ratio 2 and 12) or the
// input with one extra zero sample (ratio 1), less the mean taken in long double. The mean of the
// reads is a sum in double of up to 150 002 values of magnitude below 1, off by at most n eps
// (3.3e-11) from the long-double mean; the decimated samples themselves are the same bits. The
// longer cases take several pieces of the summing pass, on one and on three threads, which must
// give the same bits; reads split at odd places give the bits of one whole read.
TEST(PalixDecimatedSignal, IsTheMeanRemovedDecimationReadByRanges) {
  const struct {
    int x_length, ratio;
  } cases[] = {{200, 1}, {200, 2}, {200, 12}, {150001, 1}, {150001, 2}, {9, 2}, {10, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x_length << " samples, ratio " << c.ratio);
    const std::vector<double> x = TestSignal(c.x_length);
    const int decimated_length = c.x_length / c.ratio + 1;
    std::vector<double> decimated(decimated_length, 0.0);
    if (c.ratio == 1) {
      std::copy(x.begin(), x.end(), decimated.begin());  // the extra last sample stays 0
    } else if (c.x_length >= 10) {
      DecimateSignal(x.data(), c.x_length, c.ratio, decimated.data());
    }  // else: too short for the decimator, silence
    long double mean = 0.0L;
    for (double v : decimated) mean += v;
    mean /= decimated_length;

    const detail::PalixDecimatedSignal signal(x.data(), c.x_length, c.ratio, 1);
    const detail::PalixDecimatedSignal threaded(x.data(), c.x_length, c.ratio, 3);
    ASSERT_EQ(signal.length(), decimated_length);
    EXPECT_NEAR(signal.mean(), static_cast<double>(mean), 3.3e-11);
    EXPECT_EQ(signal.mean(), threaded.mean());
    std::vector<double> whole(decimated_length), pieces(decimated_length);
    signal.Read(0, decimated_length, whole.data());
    for (int i = 0; i < decimated_length; ++i) EXPECT_EQ(whole[i], decimated[i] - signal.mean());
    // Odd pieces, short enough to split the short signals and few enough for the long ones,
    // each of which makes the decimator filter a whole segment again.
    const int piece = decimated_length < 1000 ? 37 : 4099;
    for (int first = 0; first < decimated_length; first += piece) {
      const int count = std::min(piece, decimated_length - first);
      threaded.Read(first, count, pieces.data() + first);
    }
    EXPECT_EQ(whole, pieces);
  }
}

struct PalixRun {
  std::vector<double> time_axis;
  std::vector<double> f0;
};

// Runs the estimator with arrays one frame longer than needed, to catch a write past the end.
PalixRun RunPalix(const std::vector<double>& x, int fs, int ratio = 2) {
  const int f0_length = RunSizes(static_cast<int>(x.size()), fs, ratio).f0_length;
  PalixRun run{std::vector<double>(f0_length + 1, -7.0), std::vector<double>(f0_length + 1, -7.0)};
  PalixF0Estimator({.frame_period_ms = 5.0,
                    .f0_floor_hz = 80.0,
                    .f0_ceil_hz = 800.0,
                    .bands_per_octave = 4.0,
                    .decimation_ratio = ratio})
      .Compute(x.data(), static_cast<int>(x.size()), fs, run.time_axis.data(), run.f0.data());
  EXPECT_EQ(run.time_axis.back(), -7.0);
  EXPECT_EQ(run.f0.back(), -7.0);
  run.time_axis.pop_back();
  run.f0.pop_back();
  return run;
}

TEST(PalixF0Estimator, OneSecondOfSilenceIsUnvoicedOnTheFiveMillisecondGrid) {
  const PalixRun run = RunPalix(std::vector<double>(44100, 0.0), 44100);
  ASSERT_EQ(run.time_axis.size(), 201u);
  for (int i = 0; i < 201; ++i) {
    EXPECT_DOUBLE_EQ(run.time_axis[i], i * 0.005) << i;
    EXPECT_EQ(run.f0[i], 0.0) << i;
  }
  EXPECT_EQ(run.time_axis[200], 1.0);
}

// Inputs too short for the decimator's end padding (fewer than ten samples) and barely longer
// ones: nothing is read outside the input, and no frame can be voiced.
TEST(PalixF0Estimator, ShortInputsYieldUnvoicedFrames) {
  for (int ratio : {1, 2, 12}) {
    for (int x_length : {0, 1, 5, 9, 10, 11, 50, 400}) {
      SCOPED_TRACE(::testing::Message() << "ratio " << ratio << " length " << x_length);
      const PalixRun run = RunPalix(TestSignal(x_length), 16000, ratio);
      for (double v : run.f0) EXPECT_EQ(v, 0.0);
    }
  }
}

// A steady 150 Hz tone: the extensions carry the contour from its middle back to frame 1 (frame 0
// is never reached) and forward to the last frame; away from the ends the F0 is the tone's.
TEST(PalixF0Estimator, SteadyToneIsVoicedAtItsFrequency) {
  const int fs = 16000;
  std::vector<double> x(fs);
  for (int i = 0; i < fs; ++i) x[i] = 0.5 * std::sin(2.0 * 3.141592653589793 * 150.0 * i / fs);
  const PalixRun run = RunPalix(x, fs);
  EXPECT_EQ(run.f0[0], 0.0);
  for (int i = 1; i < 201; ++i) EXPECT_NEAR(run.f0[i], 150.0, 3.0) << i;
  for (int i = 10; i < 191; ++i) EXPECT_NEAR(run.f0[i], 150.0, 0.05) << i;
}

}  // namespace
}  // namespace trivox
