// The aperiodicity map of a shared recording against the stored streams of that recording (double
// precision, a different transform engine), driven by the stored contour and time axis so that
// only this stage is compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "aperiodicity/rovane_ap.h"
#include "common/test_data.h"

namespace trivox {
namespace {

using testing::LoadCanonicalWav16;
using testing::LoadNpy;
using testing::SharedPath;

TEST(AperiodicitySharedStreams, MatchesTheStoredMapInTheLogarithm) {
  TRIVOX_REQUIRE_SHARED_FOLDERS(testing::kShared16000, testing::kSharedStreams);
  const std::string dir = testing::kSharedStreams;
  const auto wav = LoadCanonicalWav16(SharedPath("testdata/16000/m03_librivox_ss0870.wav"));
  const auto time_axis = LoadNpy(SharedPath(dir + "time_axis.npy"));
  const auto f0 = LoadNpy(SharedPath(dir + "f0.npy"));
  const auto expected = LoadNpy(SharedPath(dir + "aperiodicity.npy"));
  const int fft_size = 1024;
  const int bins = fft_size / 2 + 1;
  const int frames = static_cast<int>(f0.data.size());
  ASSERT_EQ(expected.rows(), static_cast<size_t>(frames));
  ASSERT_EQ(expected.cols(), static_cast<size_t>(bins));

  std::vector<double> map(static_cast<size_t>(frames) * bins);
  std::vector<double*> rows(frames);
  for (int i = 0; i < frames; ++i) rows[i] = map.data() + static_cast<size_t>(i) * bins;
  EstimateAperiodicity({wav.samples.data(), static_cast<int>(wav.samples.size()), wav.fs,
                        f0.data.data(), frames, time_axis.data.data()},
                       {5.0, fft_size}, rows.data());

  // The stored map comes from a different transform (about 1e-13 relative apart), which the
  // least-squares fits amplify to about 1e-6 in the logarithm at most. Frames whose 6 x 6 normal
  // equations are singular to rounding have rounding noise as band value in either computation;
  // they are the only ones allowed to differ more, and must be few.
  const double tolerance = 1e-6;
  int worse = 0;
  double largest = 0.0;
  std::vector<double> frame_error(frames, 0.0);
  for (int i = 0; i < frames; ++i) {
    for (int k = 0; k < bins; ++k) {
      const double got = rows[i][k];
      ASSERT_TRUE(std::isfinite(got));
      ASSERT_GE(got, 5e-10);
      ASSERT_LE(got, 0.9999999995);
      const double error = std::fabs(std::log(got) - std::log(expected.at(i, k)));
      frame_error[i] = std::max(frame_error[i], error);
    }
    if (frame_error[i] > tolerance) ++worse;
  }
  std::vector<double> sorted = frame_error;
  std::sort(sorted.begin(), sorted.end());
  largest = sorted.back();
  std::printf("frames %d, frames beyond %.0e: %d, median %.3g, 99%% %.3g, max %.3g\n", frames,
              tolerance, worse, sorted[frames / 2], sorted[frames * 99 / 100], largest);
  for (int i = 0; i < frames; ++i)
    if (frame_error[i] > tolerance)
      std::printf("  frame %d f0 %.2f error %.3g\n", i, f0.data[i], frame_error[i]);
  EXPECT_LE(worse, frames / 100);
}

}  // namespace
}  // namespace trivox
