// The band aperiodicity coder against the band rule computed directly in long double: the
// encoder's mean of the dB levels over each band (it multiplies the ratios in interleaved chains
// and takes one log per band), and the decoder's interpolation between band centres (it steps a
// geometric progression between centres and takes one exponential per chain).

#include "coding/band_aperiodicity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace trivox {
namespace {

// Uniform values in [low, high) from a fixed integer sequence.
class Sequence {
 public:
  explicit Sequence(std::uint64_t seed) : x_(seed) {}
  double Next(double low, double high) {
    x_ = x_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return low + (high - low) * (static_cast<double>(x_ >> 11) / 9007199254740992.0);
  }

 private:
  std::uint64_t x_;
};

struct Layout {
  int fs, fft_size, bands;
};

// The layouts of the default bands at 16 and 44.1 kHz, one band (every bin held), and short rows
// whose ramps are shorter than the decoder's chains.
constexpr Layout kLayouts[] = {
    {16000, 1024, 5}, {44100, 2048, 7}, {48000, 2048, 1}, {8000, 64, 3}, {16000, 1024, 2}};

long double LevelDb(long double ratio) { return 20.0L * std::log10(std::max(ratio, 1e-10L)); }

// Each band's level is the mean over its bins of 20 log10 of the ratio, floored at -200 dB. A
// level sums at most 1025 logs, each within an ulp, and the chains' products round once per
// bin: the error stays near 1025 * 2^-53 of the level's scale of 200 dB, 2e-11 dB.
TEST(BandAperiodicity, LevelsAreTheMeansOfTheBinsLevelsInEachBand) {
  Sequence random(11);
  for (const Layout& c : kLayouts) {
    SCOPED_TRACE(::testing::Message() << c.fs << " Hz, " << c.bands << " bands");
    const BandAperiodicityCoder coder({c.fs, c.fft_size, c.bands});
    const std::vector<double> edges = BandEdgesHz(c.fs, c.bands);
    const double bin_hz = static_cast<double>(c.fs) / c.fft_size;
    const int bins = c.fft_size / 2 + 1;
    // Rows of ratios spread over the whole range, below the floor and down to 0 included.
    for (double smallest : {1.0, 1e-3, 1e-14, 0.0}) {
      std::vector<double> ap(bins), levels(c.bands);
      for (double& a : ap) a = random.Next(0.0, 1.0) * (smallest == 0.0 ? 1.0 : smallest);
      if (smallest == 0.0) ap[bins / 2] = 0.0;
      coder.Encode(ap.data(), levels.data());
      for (int j = 0; j < c.bands; ++j) {
        long double sum = 0;
        int count = 0;
        for (int k = 0; k < bins; ++k) {
          const double f = k * bin_hz;
          if (f >= edges[j] && (f < edges[j + 1] || j == c.bands - 1)) {
            sum += LevelDb(ap[k]);
            ++count;
          }
        }
        ASSERT_GT(count, 0);
        EXPECT_NEAR(levels[j], static_cast<double>(sum / count), 2e-11) << "band " << j;
      }
    }
  }
}

// The decoded ratio is 10^(L / 20) of the level L interpolated linearly in frequency between the
// band centres, held outside them, and at most 1. Each of a chain's at most 128 steps rounds once
// and the start and the step are within an ulp of their exponentials, so the ratio stays within
// about 130 ulps, 3e-14 of itself. Levels above 0 dB (coded features from elsewhere) clamp.
TEST(BandAperiodicity, DecodedRatiosFollowTheLevelsBetweenTheBandCentres) {
  Sequence random(5);
  for (const Layout& c : kLayouts) {
    SCOPED_TRACE(::testing::Message() << c.fs << " Hz, " << c.bands << " bands");
    const BandAperiodicityCoder coder({c.fs, c.fft_size, c.bands});
    const std::vector<double> edges = BandEdgesHz(c.fs, c.bands);
    std::vector<long double> centre(c.bands);
    for (int j = 0; j < c.bands; ++j) centre[j] = 0.5L * (edges[j] + edges[j + 1]);
    const long double bin_hz = static_cast<long double>(c.fs) / c.fft_size;
    const int bins = c.fft_size / 2 + 1;
    for (double highest : {0.0, 12.0, -150.0}) {
      std::vector<double> levels(c.bands), ap(bins);
      for (double& l : levels) l = random.Next(-60.0, highest);
      if (highest == 0.0) levels[0] = 0.0;  // a ramp that ends at a ratio of exactly 1
      coder.Decode(levels.data(), ap.data());
      for (int k = 0; k < bins; ++k) {
        const long double f = k * bin_hz;
        long double db = levels[0];
        if (f >= centre[c.bands - 1]) {
          db = levels[c.bands - 1];
        } else if (f > centre[0]) {
          int j = 0;
          while (centre[j + 1] <= f) ++j;
          db = levels[j] +
               (levels[j + 1] - levels[j]) * (f - centre[j]) / (centre[j + 1] - centre[j]);
        }
        const long double expected = std::pow(10.0L, std::min(db, 0.0L) / 20);
        ASSERT_LE(ap[k], 1.0) << "bin " << k;
        ASSERT_NEAR(ap[k] / expected, 1.0, 3e-14) << "bin " << k << ", " << db << " dB";
      }
    }
  }
}

}  // namespace
}  // namespace trivox
