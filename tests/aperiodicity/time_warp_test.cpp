// F0-normalising time warp: the identity at constant F0, lengthening at twice the target,
// unvoiced stretches keeping their duration, a steep fall into the last frame, and any range of
// the resampled signal against the warp computed with whole arrays.

#include "aperiodicity/time_warp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/time_warp_whole_signal.h"
#include "core/frame_grid.h"
#include "signal/decimation.h"
#include "signal/interpolation.h"

namespace trivox {
namespace {

constexpr int kFs = 8000;
constexpr double kFramePeriod = 0.005;  // s
constexpr double kFramePeriodMs = 5.0;

std::vector<double> Noise(int n, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> uniform(-0.5, 0.5);
  std::vector<double> x(n);
  for (double& v : x) v = uniform(engine);
  return x;
}

TEST(UpsampleByFour, ConstantSignalRisesAndFallsOverThreeSamples) {
  const std::vector<double> x(5, 2.0);
  std::vector<double> u(4 * 5 + 6);
  detail::UpsampleByFour(x.data(), 5, u.data());
  // (1 - cos(pi q / 4)) / 2 for q = 1, 2, 3.
  const double rise[3] = {0.1464466094067262, 0.49999999999999994, 0.8535533905932737};
  for (int q = 0; q < 3; ++q) {
    EXPECT_EQ(u[q], 2.0 * rise[q]);
    EXPECT_EQ(u[4 * 5 + 2 - q], 2.0 * rise[q]);
    EXPECT_EQ(u[4 * 5 + 3 + q], 0.0);
  }
  // Between two equal samples the weights add to 1 up to one rounding.
  for (int j = 3; j < 4 * 5; ++j) EXPECT_NEAR(u[j], 2.0, 4e-16) << j;
}

// With every F0 at the target (or unvoiced, which takes the target) warped time runs one
// upsampled sample ahead of real time: the resampled signal is the upsampled one delayed by one
// sample, and every frame moves by 1 / (4 fs).
TEST(WarpToTargetF0, ConstantF0IsADelayOfOneUpsampledSample) {
  const int n = 400;
  const int frames = FrameCountForLength(n, kFs);
  const std::vector<double> x = Noise(n, 1);
  std::vector<double> upsampled(4 * n + 6);
  detail::UpsampleByFour(x.data(), n, upsampled.data());

  for (const double voiced_f0 : {0.0, 150.0}) {
    const std::vector<double> f0(frames, voiced_f0);
    std::vector<double> warped;
    std::vector<double> times;
    const int length =
        WarpToTargetF0(x.data(), n, kFs, f0.data(), frames, warped, times, kFramePeriodMs, 150.0);
    // The accumulated time rounds at each of the ~1600 steps: 1e-12 s is far below a sample.
    for (int i = 0; i < frames; ++i)
      EXPECT_NEAR(times[i], i * kFramePeriod + 1.0 / (4 * kFs), 1e-12) << i;

    // u = trunc(o_last * 4 fs) + 1 with o_last = (4n + 6) / (4 fs) up to the rounding of the
    // accumulation, so u is 4n + 7, or 4n + 6 when the sum rounds low; the decimation grid
    // (u mod 4) follows u. The output must match the delayed signal on one of the two grids.
    ASSERT_EQ(static_cast<int>(warped.size()), length);
    bool matched = false;
    for (const int u : {4 * n + 6, 4 * n + 7}) {
      if (u / 4 + 1 != length) continue;
      std::vector<double> delayed(u);
      delayed[0] = 2.0 * upsampled[0] - upsampled[1];
      for (int i = 1; i < u; ++i) delayed[i] = upsampled[i - 1];
      std::vector<double> expected(u / 4 + 1);
      DecimateSignal(delayed.data(), u, 4, expected.data());
      // The queries fall next to, not on, the warped abscissae; the interpolation error is the
      // rounding of the time axis (~1e-16 s relative) times the slope of the signal, far below
      // 1e-9 for |x| <= 0.5.
      double worst = 0.0;
      for (int i = 0; i < length; ++i) worst = std::max(worst, std::fabs(warped[i] - expected[i]));
      matched = matched || worst < 1e-9;
    }
    EXPECT_TRUE(matched) << "F0 " << voiced_f0 << " length " << length;
  }
}

TEST(WarpToTargetF0, TwiceTheTargetDoublesTheLength) {
  const int n = 800;
  const int frames = FrameCountForLength(n, kFs);
  const std::vector<double> x = Noise(n, 2);
  const std::vector<double> f0(frames, 200.0);
  std::vector<double> warped;
  std::vector<double> times;
  const int length =
      WarpToTargetF0(x.data(), n, kFs, f0.data(), frames, warped, times, kFramePeriodMs, 100.0);
  // Warped time runs twice as fast: (4n + 6) upsampled samples last 2 (4n + 6) / (4 fs).
  EXPECT_NEAR(length, 2 * n + 4, 2);
  for (int i = 1; i < frames; ++i) EXPECT_NEAR(times[i] - times[i - 1], 2 * kFramePeriod, 1e-12);
}

TEST(WarpToTargetF0, UnvoicedFramesKeepTheirSpacing) {
  const int n = 1600;
  const int frames = FrameCountForLength(n, kFs);
  const std::vector<double> x = Noise(n, 3);
  std::vector<double> f0(frames, 0.0);
  for (int i = 0; i < frames / 2; ++i) f0[i] = 240.0 + 10.0 * std::sin(i * 0.3);
  std::vector<double> warped;
  std::vector<double> times;
  WarpToTargetF0(x.data(), n, kFs, f0.data(), frames, warped, times, kFramePeriodMs, 120.0);
  for (int i = frames / 2 + 1; i < frames; ++i)
    EXPECT_NEAR(times[i] - times[i - 1], kFramePeriod, 1e-12) << i;
  for (int i = 1; i <= frames / 2 - 1; ++i) EXPECT_GT(times[i] - times[i - 1], kFramePeriod);
}

// 2 * 100 - 400 < 0: the straight-line extension beyond the last frame (20 ms) crosses zero at
// 21.7 ms, inside the signal (24.9 ms). It is held at a small positive F0, so the warped axis
// still rises and the resampling has an increasing axis to interpolate on.
TEST(WarpToTargetF0, SteepFallIntoTheLastFrameKeepsWarpedTimeRising) {
  const int n = 199;
  const int frames = FrameCountForLength(n, kFs);
  const std::vector<double> x = Noise(n, 4);
  std::vector<double> f0(frames, 400.0);
  f0[frames - 1] = 100.0;
  std::vector<double> warped;
  std::vector<double> times;
  const int length =
      WarpToTargetF0(x.data(), n, kFs, f0.data(), frames, warped, times, kFramePeriodMs, 100.0);
  ASSERT_EQ(static_cast<int>(warped.size()), length);
  // The body runs at four times the target; a warped axis that fell back in the tail would
  // resample a shorter signal.
  EXPECT_GT(length, 3 * n);
  for (int i = 1; i < frames; ++i) EXPECT_GT(times[i], times[i - 1]);
  for (double v : warped) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace trivox

namespace trivox {
namespace {}  // namespace
}  // namespace trivox

namespace trivox {
namespace {

// The warp computed with whole arrays: the upsampled signal, the running warped time o[j] of every
// upsampled sample from the contour (each frame's F0, the target for unvoiced frames, and the
// straight-line extension a frame beyond the last), the frame times and the resampled signal by
// the shared linear interpolation. The same arithmetic in the same order, so the same bits.
struct WholeWarp {
  std::vector<double> warped_up_s;
  std::vector<double> frame_times_s;
  std::vector<double> resampled;
};

WholeWarp WarpWithWholeArrays(const std::vector<double>& x, int fs, const std::vector<double>& f0,
                              double target) {
  const int n = static_cast<int>(x.size());
  const int frames = static_cast<int>(f0.size());
  const int n_up = 4 * n + 6;
  const double up_rate = 4.0 * fs;
  std::vector<double> upsampled(n_up);
  detail::UpsampleByFour(x.data(), n, upsampled.data());
  std::vector<double> times(frames + 1), hz(frames + 1);
  for (int i = 0; i < frames; ++i) {
    hz[i] = f0[i] != 0.0 ? f0[i] : target;
    times[i] = i * kFramePeriod;
  }
  hz[frames] = std::max(2.0 * hz[frames - 1] - hz[frames - 2], detail::kMinExtensionF0Hz);
  times[frames] = frames * kFramePeriod;
  std::vector<double> up_times(n_up), f0_up(n_up);
  for (int j = 0; j < n_up; ++j) up_times[j] = j / up_rate;
  InterpolateLinear(times.data(), hz.data(), frames + 1, up_times.data(), n_up, f0_up.data());
  WholeWarp w;
  w.warped_up_s.resize(n_up);
  const double step_scale = static_cast<double>(fs) * target * 4;
  for (int j = 0; j < n_up; ++j)
    w.warped_up_s[j] =
        j == 0 ? f0_up[j] / step_scale : f0_up[j] / step_scale + w.warped_up_s[j - 1];
  w.frame_times_s.resize(frames);
  InterpolateLinear(up_times.data(), w.warped_up_s.data(), n_up, times.data(), frames,
                    w.frame_times_s.data());
  const int u = static_cast<int>(w.warped_up_s[n_up - 1] * fs * 4) + 1;
  std::vector<double> queries(u);
  for (int i = 0; i < u; ++i) queries[i] = i / up_rate;
  w.resampled.resize(u);
  InterpolateLinear(w.warped_up_s.data(), upsampled.data(), n_up, queries.data(), u,
                    w.resampled.data());
  return w;
}

// Any range of the resampled signal, restarted from the stored running times at any spacing,
// equals the whole-array warp bit for bit, as do the frame times; ranges start at 0, at the last
// sample and across stored points, on a contour that glides, has unvoiced gaps and ends with a
// steep fall.
TEST(TimeWarp, AnyRangeAtAnySpacingEqualsTheWholeArrays) {
  const int n = 1203;
  const int frames = FrameCountForLength(n, kFs);
  const std::vector<double> x = Noise(n, 5);
  std::vector<double> f0(frames);
  for (int i = 0; i < frames; ++i) f0[i] = (i / 5) % 3 == 2 ? 0.0 : 110.0 + 9.0 * i;
  f0[frames - 1] = 90.0;
  const double target = 110.0;
  const WholeWarp whole = WarpWithWholeArrays(x, kFs, f0, target);
  const int64_t u = static_cast<int64_t>(whole.resampled.size());
  for (const int64_t spacing : {int64_t{1}, int64_t{7}, int64_t{1024}, int64_t{1} << 20}) {
    SCOPED_TRACE(spacing);
    const TimeWarp warp(x.data(), n, kFs, f0.data(), frames, kFramePeriodMs, target, spacing);
    ASSERT_EQ(warp.resampled_length(), u);
    EXPECT_EQ(warp.warped_frame_times_s(), whole.frame_times_s);
    const int64_t ranges[][2] = {
        {0, u}, {0, 1}, {u - 1, 1}, {1, 13}, {u / 2, u - u / 2}, {spacing - 1, 3}, {777, 1000}};
    for (const auto& range : ranges) {
      const int64_t begin = std::min(range[0], u - 1);
      const int64_t count = std::min(range[1], u - begin);
      std::vector<double> part(static_cast<std::size_t>(count));
      warp.Resample(begin, count, part.data());
      for (int64_t i = 0; i < count; ++i)
        ASSERT_EQ(part[i], whole.resampled[begin + i]) << begin << " + " << i;
    }
  }
}

// Built by one thread of a parallel region, the warp has the team compute the running time's
// steps several batches ahead of the sum; for batches of one step, a few, a last batch cut short
// and one batch for everything, the frame times and the resampled signal keep the whole-array
// bits.
TEST(TimeWarp, StepsComputedAheadByATeamGiveTheWholeArrays) {
  const int n = 1203;
  const int frames = FrameCountForLength(n, kFs);
  const std::vector<double> x = Noise(n, 9);
  std::vector<double> f0(frames);
  for (int i = 0; i < frames; ++i) f0[i] = (i / 4) % 3 == 1 ? 0.0 : 130.0 - 1.5 * i;
  const double target = 80.0;
  const WholeWarp whole = WarpWithWholeArrays(x, kFs, f0, target);
  const int64_t u = static_cast<int64_t>(whole.resampled.size());
  for (const int64_t batch : {int64_t{1}, int64_t{5}, int64_t{1000}, int64_t{1} << 20}) {
    SCOPED_TRACE(batch);
    std::unique_ptr<TimeWarp> warp;
    RunTeam(4, [&] {
      warp = std::make_unique<TimeWarp>(x.data(), n, kFs, f0.data(), frames, kFramePeriodMs, target,
                                        int64_t{64}, batch);
    });
    ASSERT_EQ(warp->resampled_length(), u);
    EXPECT_EQ(warp->warped_frame_times_s(), whole.frame_times_s);
    std::vector<double> all(static_cast<std::size_t>(u));
    warp->Resample(0, u, all.data());
    EXPECT_EQ(all, whole.resampled);
  }
}

}  // namespace
}  // namespace trivox
