// Pitch and formant modification: the F0 ratio, the log-domain frequency warp with its fill for
// compressions, and the ratio checks.

#include "modification/modification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/frame_grid.h"
#include "core/vector_math.h"
#include "signal/interpolation.h"
#include "trivox/stream.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

constexpr int kFs = 16000;  // fft_size 1024, h = 512
constexpr int kH = 512;
constexpr int kBins = kH + 1;

// Rows of exactly kBins values (AddressSanitizer sees any access beyond them) holding a positive
// envelope with no structure to hide a misplaced bin: a smooth decay times a pseudo-random ripple.
struct Envelope {
  explicit Envelope(int frames) : rows(frames), pointers(frames) {
    unsigned seed = 12345;
    for (int i = 0; i < frames; ++i) {
      rows[i].resize(kBins);
      for (int k = 0; k < kBins; ++k) {
        seed = seed * 1103515245u + 12345u;
        const double ripple = 0.5 + static_cast<double>(seed >> 16 & 0x7fff) / 32768.0;
        rows[i][k] = 1e-4 * std::exp(-k / 150.0) * ripple * (i + 1);
      }
      pointers[i] = rows[i].data();
    }
  }
  std::vector<std::vector<double>> rows;
  std::vector<double*> pointers;
};

// ln followed by exp: a few ulps relative, times |ln v| (about 20 here) for the exp's argument.
constexpr double kLogExpTol = 1e-13;

// The ratios as the trivox run reads its third and fourth arguments (std::atof), applied in its
// order: the F0 ratio, then the frequency ratio.
void Modify(const std::vector<const char*>& args, std::vector<double>& f0, Envelope& e) {
  if (args.size() < 1) return;
  ScaleF0Contour(std::atof(args[0]), f0.data(), static_cast<int>(f0.size()));
  if (args.size() < 2) return;
  WarpFrequencyAxis(std::atof(args[1]), kFs, FftSizeForF0Floor(kFs), e.pointers.data(),
                    static_cast<int>(e.rows.size()));
}

TEST(Modification, ArgumentsChangeOnlyWhatTheyName) {
  const std::vector<double> f0_in = {0.0, 110.0, 220.5, 0.0};
  std::vector<double> f0 = f0_in;
  Envelope e(4);
  const Envelope original(4);
  Modify({}, f0, e);
  EXPECT_EQ(f0, f0_in);
  EXPECT_EQ(e.rows, original.rows);

  Modify({"2"}, f0, e);
  EXPECT_EQ(f0, (std::vector<double>{0.0, 220.0, 441.0, 0.0}));
  EXPECT_EQ(e.rows, original.rows);

  // 0, and text that is not a number (which reads as 0), make every frame unvoiced.
  for (const char* ratio : {"0", "abc"}) {
    std::vector<double> scaled(f0_in);
    Modify({ratio}, scaled, e);
    EXPECT_EQ(scaled, std::vector<double>(4, 0.0)) << ratio;
  }
  // Read as atof reads: leading blanks, the longest leading number.
  std::vector<double> scaled(f0_in);
  Modify({"  1.5e0xyz", "1", "ignored"}, scaled, e);
  EXPECT_EQ(scaled, (std::vector<double>{0.0, 165.0, 330.75, 0.0}));
}

TEST(Modification, FrequencyRatioOneKeepsTheEnvelope) {
  Envelope e(3);
  const Envelope original(3);
  WarpFrequencyAxis(1.0, kFs, FftSizeForF0Floor(kFs), e.pointers.data(), 3);
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < kBins; ++k) {
      EXPECT_NEAR(e.rows[i][k], original.rows[i][k], kLogExpTol * original.rows[i][k]);
    }
  }
}

TEST(Modification, HalfRatioCompressesAndFillsTheTop) {
  // limit = trunc(1024 * 0.5 * 0.5) = 256: bin k < 256 takes old bin 2k, bins 256 ... 512 the
  // new bin 255.
  Envelope e(2);
  const Envelope original(2);
  WarpFrequencyAxis(0.5, kFs, FftSizeForF0Floor(kFs), e.pointers.data(), 2);
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 256; ++k) {
      EXPECT_NEAR(e.rows[i][k], original.rows[i][2 * k], kLogExpTol * original.rows[i][2 * k]);
    }
    for (int k = 256; k < kBins; ++k) EXPECT_EQ(e.rows[i][k], e.rows[i][255]) << k;
  }
}

TEST(Modification, RatioAboveOneStretchesGeometricallyBetweenBins) {
  // Bin k takes the old envelope at bin k / 1.25, interpolated in the logarithm; bin 500 takes
  // bin 400; no bin is filled from below.
  Envelope e(2);
  const Envelope original(2);
  WarpFrequencyAxis(1.25, kFs, FftSizeForF0Floor(kFs), e.pointers.data(), 2);
  for (int i = 0; i < 2; ++i) {
    const std::vector<double>& old = original.rows[i];
    for (int k = 0; k < kBins; ++k) {
      const double source = k / 1.25;
      const int m = static_cast<int>(source);
      const double f = source - m;
      const double expected = std::exp((1.0 - f) * std::log(old[m]) + f * std::log(old[m + 1]));
      // The fractional position goes through two frequency scalings: a few ulps of the bin.
      EXPECT_NEAR(e.rows[i][k], expected, 1e-12 * expected) << k;
    }
    EXPECT_NEAR(e.rows[i][500], old[400], kLogExpTol * old[400]);
    EXPECT_NE(e.rows[i][512], e.rows[i][511]);
  }
}

TEST(Modification, WarpAgreesWithLinearInterpolationOfTheLogRow) {
  // The warp's segment search is done once per call; each row must come out exactly as linear
  // interpolation of its logarithm at the bin frequencies would give it, with the logarithm and
  // exponential of the fixed-path math.
  for (double ratio : {0.5, 0.73, 1.0, 1.25, 1.7, 1.0 / 512}) {
    Envelope e(1);
    const Envelope original(1);
    WarpFrequencyAxis(ratio, kFs, FftSizeForF0Floor(kFs), e.pointers.data(), 1);
    std::vector<double> warped_axis(kBins), base_axis(kBins), log_row(kBins), expected(kBins);
    for (int k = 0; k < kBins; ++k) {
      warped_axis[k] = (k * ratio) / 1024 * kFs;
      base_axis[k] = static_cast<double>(k) / 1024 * kFs;
      log_row[k] = Log(original.rows[0][k]);
    }
    InterpolateLinear(warped_axis.data(), log_row.data(), kBins, base_axis.data(), kBins,
                      expected.data());
    const int limit = ratio < 1.0 ? static_cast<int>(1024 * 0.5 * ratio) : kBins;
    for (int k = 0; k < limit; ++k) ASSERT_EQ(e.rows[0][k], Exp(expected[k])) << ratio;
    for (int k = limit; k < kBins; ++k) ASSERT_EQ(e.rows[0][k], e.rows[0][limit - 1]) << ratio;
  }
}

TEST(Modification, RatioChecks) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double ratio;
    bool valid;
  };
  // The compressed axis needs at least bin 0 below its end: ratio >= 1 / h.
  for (const Case c : {Case{1.0, true}, Case{0.5, true}, Case{1.0 / 512, true}, Case{1e6, true},
                       Case{0.99 / 512, false}, Case{0.0, false}, Case{-1.0, false},
                       Case{inf, false}, Case{-inf, false}, Case{nan, false}}) {
    EXPECT_EQ(IsValidFrequencyRatio(c.ratio, 1024), c.valid) << c.ratio;
  }
  EXPECT_FALSE(IsValidFrequencyRatio(1.0 / 512, 512));  // h = 256 there: 1/256 is the floor
  EXPECT_TRUE(IsValidFrequencyRatio(1.0 / 256, 512));
  for (const Case c : {Case{0.0, true}, Case{2.0, true}, Case{1e-9, true}, Case{-0.5, false},
                       Case{inf, false}, Case{nan, false}}) {
    EXPECT_EQ(IsValidF0Ratio(c.ratio), c.valid) << c.ratio;
  }
}

// The warp assumes a checked ratio; the library's call refuses the others before it warps, and
// leaves the rows as they were.
TEST(Modification, RejectedFrequencyRatioLeavesTheRowsAlone) {
  Features contour;
  contour.sampling_frequency_hz = kFs;
  contour.fft_size = FftSizeForF0Floor(kFs);
  contour.input_length = 81;
  contour.f0_hz = {0.0, 100.0};
  contour.time_axis_s = {0.0, 0.005};
  ASSERT_EQ(FrameCountForLength(contour.input_length, kFs, contour.frame_period_ms), 2);
  const double inf = std::numeric_limits<double>::infinity();
  for (double ratio : {0.0, -0.5, 1e-4, inf, std::numeric_limits<double>::quiet_NaN()}) {
    Envelope e(2);
    const Envelope original(2);
    EXPECT_THROW(WarpSpectrogramRows(contour, ratio, 2, e.pointers.data()), Error) << ratio;
    EXPECT_EQ(e.rows, original.rows) << ratio;
  }
  Envelope e(2);
  EXPECT_NO_THROW(WarpSpectrogramRows(contour, 1.0 / kH, 2, e.pointers.data()));
}

}  // namespace
}  // namespace trivox
