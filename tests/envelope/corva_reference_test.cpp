// The envelope of a shared 16 kHz speech recording against the stored streams of that recording
// (double precision, a different transform engine), run on the stored time axis and refined F0
// contour from fresh seeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/test_data.h"
#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "envelope/corva.h"

namespace trivox {
namespace {

using trivox::testing::LoadCanonicalWav16;
using trivox::testing::LoadNpy;
using trivox::testing::SharedPath;

TEST(CorvaSharedStreams, MatchesTheStoredSpectrogramInTheLogarithm) {
  TRIVOX_REQUIRE_SHARED_FOLDERS(testing::kShared16000, testing::kSharedStreams);
  const auto recording = LoadCanonicalWav16(SharedPath("testdata/16000/m03_librivox_ss0870.wav"));
  const std::string dir = testing::kSharedStreams;
  const auto time_axis = LoadNpy(SharedPath(dir + "time_axis.npy"));
  const auto f0 = LoadNpy(SharedPath(dir + "f0.npy"));
  const auto reference = LoadNpy(SharedPath(dir + "spectrogram.npy"));

  const int fs = recording.fs;
  const int f0_length = static_cast<int>(f0.rows());
  const int width = FftSizeForF0Floor(fs) / 2 + 1;
  ASSERT_EQ(fs, 16000);
  ASSERT_EQ(reference.rows(), f0.rows());
  ASSERT_EQ(reference.cols(), static_cast<size_t>(width));

  std::vector<std::vector<double>> rows(f0_length, std::vector<double>(width));
  std::vector<double*> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  NoiseGenerator noise;
  EstimateEnvelopeCorva({recording.samples.data(), static_cast<int>(recording.samples.size()),
                         time_axis.data.data(), f0.data.data()},
                        f0_length, {fs, FftSizeForF0Floor(fs)}, pointers.data(), noise);

  double max_log_error = 0.0;
  for (int i = 0; i < f0_length; ++i)
    for (int k = 0; k < width; ++k)
      max_log_error =
          std::max(max_log_error, std::fabs(std::log(rows[i][k]) - std::log(reference.at(i, k))));
  std::printf("max |ln envelope - ln stored| = %.3g\n", max_log_error);
  // The stored streams come from a different transform (about 1e-13 relative apart); the noise
  // floor, drawn in the same order from the same seeds, is identical. Agreement is expected to
  // about 1e-6 in the natural logarithm.
  EXPECT_LT(max_log_error, 1e-6);
}

}  // namespace
}  // namespace trivox
