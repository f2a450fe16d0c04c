// The synthesis of one shared 16000 Hz recording against its stored output, driven by the stored
// F0, envelope and aperiodicity streams (double precision, a different transform engine).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/test_data.h"
#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "envelope/corva.h"
#include "synthesis/synthesis.h"
#include "trivox/matrix.h"

namespace trivox {
namespace {

std::vector<const double*> RowPointers(const testing::NpyArray& matrix) {
  std::vector<const double*> rows(matrix.rows());
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = matrix.data.data() + i * matrix.cols();
  return rows;
}

// The output writer's quantisation: s * 32767 truncated toward zero, clipped to 16 bits.
int16_t Quantize(double s) {
  const double v = std::trunc(s * 32767.0);
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

// Puts the noise source where the envelope stage leaves it for this contour: the synthesis
// continues the sequence from there, so its noise matches the stored output only after exactly
// the envelope's draws.
NoiseGenerator RunEnvelopeStage(const testing::PcmRecording& input, const testing::NpyArray& f0) {
  const int f0_length = static_cast<int>(f0.rows());
  const int h = FftSizeForF0Floor(input.fs) / 2;
  std::vector<double> time_axis(f0.rows());
  for (int i = 0; i < f0_length; ++i) time_axis[i] = i * kDefaultFramePeriodMs / 1000.0;
  Matrix rows(f0_length, h + 1);
  std::vector<double*> row_pointers;
  for (int i = 0; i < rows.rows(); ++i) row_pointers.push_back(rows[i].data());
  NoiseGenerator noise;
  EstimateEnvelopeCorva({input.samples.data(), static_cast<int>(input.samples.size()),
                         time_axis.data(), f0.data.data()},
                        f0_length, {input.fs, FftSizeForF0Floor(input.fs)}, row_pointers.data(),
                        noise);
  return noise;
}

TEST(SynthesisSharedStreams, MatchesTheStoredOutputWithinOneStep) {
  TRIVOX_REQUIRE_SHARED_FOLDERS(testing::kShared16000, testing::kSharedStreams);
  const auto input =
      testing::LoadCanonicalWav16(testing::SharedPath("testdata/16000/m03_librivox_ss0870.wav"));
  const std::string dir = testing::SharedPath(testing::kSharedStreams);
  const auto f0 = testing::LoadNpy(dir + "f0.npy");
  const auto spectrogram = testing::LoadNpy(dir + "spectrogram.npy");
  const auto aperiodicity = testing::LoadNpy(dir + "aperiodicity.npy");
  const auto expected = testing::LoadCanonicalWav16(dir + "out.wav");
  const int y_length = static_cast<int>(input.samples.size());
  const int fft_size = FftSizeForF0Floor(input.fs);
  ASSERT_EQ(expected.raw.size(), input.samples.size());
  ASSERT_EQ(spectrogram.cols(), static_cast<size_t>(fft_size / 2 + 1));

  NoiseGenerator noise = RunEnvelopeStage(input, f0);
  std::vector<double> y(input.samples.size());
  const auto spectrogram_rows = RowPointers(spectrogram);
  const auto aperiodicity_rows = RowPointers(aperiodicity);
  SynthesizeSpeech(f0.data.data(), static_cast<int>(f0.rows()), spectrogram_rows.data(),
                   aperiodicity_rows.data(), {input.fs, fft_size, y_length, kDefaultFramePeriodMs},
                   y.data(), noise);

  // The stored output comes from a different transform, so the samples agree to rounding, not bit
  // for bit; truncation to 16 bits can then still land one step apart where a sample sits on a
  // step boundary. Anything beyond one step is a real difference.
  int off_by_one = 0;
  int worst = 0;
  for (int i = 0; i < y_length; ++i) {
    const int diff = std::abs(Quantize(y[i]) - expected.raw[i]);
    worst = std::max(worst, diff);
    if (diff == 1) ++off_by_one;
  }
  EXPECT_LE(worst, 1);
  // A step boundary is hit by a sample error of ~1e-12 only rarely: allow 0.1 % of samples.
  EXPECT_LE(off_by_one, y_length / 1000);
  std::printf("samples %d, one step apart %d, largest difference %d steps\n", y_length, off_by_one,
              worst);
}

}  // namespace
}  // namespace trivox
