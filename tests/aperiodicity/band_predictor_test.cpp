// Band aperiodicity by periodic prediction: unvoiced, periodic, noise, gain, silent and singular
// frames, the window, the weights, the deviation and the 6 x 6 elimination.

#include "aperiodicity/band_predictor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace trivox {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRate = 8000.0;  // band rate, Hz
constexpr int kFrames = 40;       // 5 ms frames over 0.2 s
constexpr int kBandLength = 2000;
// Frames whose segment and lags (up to 30 ms plus a period on each side) lie inside the band; the
// first and last frames read repeated end samples, which no period predicts.
constexpr int kFirstInterior = 3;
constexpr int kLastInterior = kFrames - 1;

// Band values of one band (column 0) for every frame at a constant F0.
std::vector<double> BandValues(const std::vector<double>& band, double f0_hz, int window_ms = 30) {
  std::vector<double> f0(kFrames, f0_hz);
  std::vector<double> times(kFrames);
  for (int i = 0; i < kFrames; ++i) times[i] = i * 0.005;
  std::vector<double> values(kFrames, -1.0);
  std::vector<double*> rows(kFrames);
  for (int i = 0; i < kFrames; ++i) rows[i] = &values[i];
  EstimateBandAperiodicity(band.data(), static_cast<int>(band.size()), f0.data(), times.data(),
                           kFrames, window_ms, 0, rows.data(), kRate, 20.5 / kRate);
  return values;
}

std::vector<double> WhiteNoise(int n, unsigned seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = normal(engine);
  return x;
}

// Five harmonics of f0_hz plus white noise of the given deviation.
std::vector<double> Harmonics(double f0_hz, double noise) {
  std::vector<double> x = WhiteNoise(kBandLength, 7);
  for (int i = 0; i < kBandLength; ++i) {
    x[i] *= noise;
    for (int h = 1; h <= 5; ++h) x[i] += std::cos(2.0 * kPi * h * f0_hz * i / kRate + h) / h;
  }
  return x;
}

TEST(EstimateBandAperiodicity, UnvoicedFramesGetTheCeilingAndOnlyTheirBandIsWritten) {
  const std::vector<double> band = WhiteNoise(kBandLength, 1);
  std::vector<double> f0(kFrames, 0.0);
  for (int i = 0; i < kFrames; i += 2) f0[i] = 150.0;
  std::vector<double> times(kFrames);
  for (int i = 0; i < kFrames; ++i) times[i] = i * 0.005;
  std::vector<double> table(kFrames * 3, -7.0);
  std::vector<double*> rows(kFrames);
  for (int i = 0; i < kFrames; ++i) rows[i] = table.data() + 3 * i;
  EstimateBandAperiodicity(band.data(), kBandLength, f0.data(), times.data(), kFrames, 30, 1,
                           rows.data(), kRate, 20.5 / kRate);
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(rows[i][0], -7.0);
    EXPECT_EQ(rows[i][2], -7.0);
    if (f0[i] == 0.0) {
      EXPECT_EQ(rows[i][1], 0.9999999995);
    } else {
      EXPECT_NE(rows[i][1], 0.9999999995);
    }
  }
}

// Period 8000 / 123.4 = 64.83 samples, not an integer, so the normal matrix is regular.
// Five harmonics are interpolated by the three taps on each side to about 1e-3; noise of 1e-4
// adds its own share. White noise keeps nearly all of its deviation: six coefficients fitted to a
// 241-sample window remove a few percent.
TEST(EstimateBandAperiodicity, PeriodicBandNearZeroAndNoiseNearOne) {
  const std::vector<double> periodic = BandValues(Harmonics(123.4, 1e-4), 123.4);
  const std::vector<double> noise = BandValues(WhiteNoise(kBandLength, 2), 123.4);
  for (int i = kFirstInterior; i <= kLastInterior; ++i) {
    EXPECT_LT(periodic[i], 1e-2) << i;
    EXPECT_GT(noise[i], 0.8) << i;
    EXPECT_LT(noise[i], 1.1) << i;
  }
}

// H and y scale together, so the coefficients and the ratio of the deviations do not change: a
// power of two scales every intermediate exactly, another factor only to rounding of the sums.
TEST(EstimateBandAperiodicity, InvariantToTheGainOfTheBand) {
  const std::vector<double> band = Harmonics(151.0, 0.05);
  const std::vector<double> reference = BandValues(band, 151.0);
  struct Case {
    double gain;
    double relative_tolerance;
  };
  for (const Case c :
       {Case{0.125, 0.0}, Case{-1024.0, 0.0}, Case{3e-4, 1e-10}, Case{-7.3, 1e-10}}) {
    std::vector<double> scaled = band;
    for (double& v : scaled) v *= c.gain;
    const std::vector<double> values = BandValues(scaled, 151.0);
    for (int i = 0; i < kFrames; ++i)
      EXPECT_NEAR(values[i], reference[i], c.relative_tolerance * reference[i])
          << "gain " << c.gain << " frame " << i;
  }
}

// Digital silence in a voiced frame has no deviation to divide by: the ceiling.
TEST(EstimateBandAperiodicity, SilentVoicedSegmentGetsTheCeiling) {
  std::vector<double> band = WhiteNoise(kBandLength, 3);
  for (int i = 0; i < 900; ++i) band[i] = 0.0;  // frames 0 ... 17 lie in silence
  const std::vector<double> values = BandValues(band, 200.0);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(values[i], 0.9999999995) << i;
  for (int i = 25; i < kFrames; ++i) EXPECT_LT(values[i], 1.1) << i;
  const std::vector<double> zeros = BandValues(std::vector<double>(kBandLength, 0.0), 200.0);
  for (double v : zeros) EXPECT_EQ(v, 0.9999999995);
}

// A band that repeats with an integer period (8000 / 250 = 32 samples) makes the earlier and
// later lag columns coincide: the normal matrix is singular. The orthogonal-factorisation solve
// must still give a finite value near the floor: the segment is predicted exactly, up to the
// rounding of the factorisation (about 1e-15 relative).
TEST(EstimateBandAperiodicity, ExactlyPeriodicBandWithIntegerPeriodNearTheFloor) {
  const std::vector<double> band = Harmonics(250.0, 0.0);
  for (const int window_ms : {10, 30}) {
    const std::vector<double> values = BandValues(band, 250.0, window_ms);
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_TRUE(std::isfinite(values[i])) << i;
      EXPECT_GT(values[i], 0.0);
      if (i >= kFirstInterior && i <= kLastInterior) {
        EXPECT_LT(values[i], 1e-12) << i;
      }
    }
  }
  // A constant band: every lag column equals the segment, a rank-one normal matrix; the error
  // vanishes exactly and the band value is the floor.
  const std::vector<double> constant = BandValues(std::vector<double>(kBandLength, 0.3), 250.0);
  for (double v : constant) {
    EXPECT_EQ(v, 5e-10);
  }
}

// Signals far shorter than the window read only clamped indices.
TEST(EstimateBandAperiodicity, ShortBandReadsOnlyClampedSamples) {
  for (const int length : {1, 2, 30}) {
    std::vector<double> band = WhiteNoise(length, 4);
    const std::vector<double> values = BandValues(band, 180.0);
    for (double v : values) ASSERT_TRUE(std::isfinite(v) && v > 0.0);
  }
}

// Each frame's band value from a view holding only the samples FrameReadRange names, guarded on
// both sides by NaN, equals the value from the whole band: a read outside the range would turn
// the value into NaN. Frames near both ends (clamped reads), in the middle, at F0s whose periods
// reach far, in short and long windows, and in a band too short for the window.
TEST(FrameReadRange, HoldsEverySampleAFrameReads) {
  constexpr int kGuard = 500;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const int length : {kBandLength, 40}) {
    const std::vector<double> band = Harmonics(130.0, 0.3);
    const std::vector<double> samples(band.begin(), band.begin() + length);
    for (const int window_ms : {10, 30, 62}) {
      for (const double f0_hz : {55.0, 130.0, 401.0}) {
        for (const double time_s : {0.0, 0.001, 0.1, 0.2495, 0.26}) {
          SCOPED_TRACE(testing::Message() << length << " samples, " << window_ms << " ms, " << f0_hz
                                          << " Hz at " << time_s << " s");
          const double delay = 20.5 / kRate;
          const FramePlacement placement = PlaceVoicedFrame(time_s, f0_hz, kRate, delay);
          const int n = detail::PredictorWindowLength(window_ms, kRate);
          const BandSampleRange range = FrameReadRange(placement, n, length);
          ASSERT_FALSE(range.empty());
          ASSERT_GE(range.begin, 0);
          ASSERT_LE(range.end, length);
          std::vector<double> guarded(kGuard, nan);
          guarded.insert(guarded.end(), samples.begin() + range.begin, samples.begin() + range.end);
          guarded.insert(guarded.end(), kGuard, nan);
          const BandView part{guarded.data() + kGuard, range.begin, length};
          const double f0[1] = {f0_hz};
          const double times[1] = {time_s};
          double whole_value = -1.0, part_value = -1.0;
          double* whole_row[1] = {&whole_value};
          double* part_row[1] = {&part_value};
          EstimateBandAperiodicityOfFrames(BandView{samples.data(), 0, length}, f0, times, 0, 1,
                                           window_ms, 0, whole_row, kRate, delay);
          EstimateBandAperiodicityOfFrames(part, f0, times, 0, 1, window_ms, 0, part_row, kRate,
                                           delay);
          ASSERT_TRUE(std::isfinite(whole_value));
          EXPECT_EQ(part_value, whole_value);
        }
      }
    }
  }
}

TEST(PredictorWindowLength, HalfLengthRoundsWindowTimesRate) {
  EXPECT_EQ(detail::PredictorWindowLength(30, 2000.0), 61);    // e = 30
  EXPECT_EQ(detail::PredictorWindowLength(10, 8000.0), 81);    // e = 40
  EXPECT_EQ(detail::PredictorWindowLength(30, 8000.0), 241);   // e = 120
  EXPECT_EQ(detail::PredictorWindowLength(62, 2756.25), 171);  // e = round(85.44) = 85
}

TEST(BuildHannWeights, FivePointsFromTheSevenPointHann) {
  double w[5];
  BuildHannWeights(5, w);
  // 0.5 - 0.5 cos(2 pi j / 6) for j = 1, 2, 3.
  const double expected[5] = {0.25, 0.75, 1.0, 0.75, 0.25};
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(w[j], expected[j], 1e-15) << j;
}

TEST(WindowedDeviation, SampleDeviationOfClampedWindowedSegment) {
  const double band[4] = {1.0, 2.0, 3.0, 4.0};
  const double ones[4] = {1.0, 1.0, 1.0, 1.0};
  EXPECT_NEAR(WindowedDeviation(ones, 4, band, 4, 0, nullptr), std::sqrt(5.0 / 3.0), 1e-15);
  // Start -2 reads 1, 1, 1, 2: mean 1.25, squares 0.75 over 3.
  EXPECT_NEAR(WindowedDeviation(ones, 4, band, 4, -2, nullptr), 0.5, 1e-15);
  // Subtracting the band itself leaves nothing; the weights multiply the residual.
  EXPECT_EQ(WindowedDeviation(ones, 4, band, 4, 0, band), 0.0);
  const double half[4] = {0.5, 0.5, 0.5, 0.5};
  EXPECT_NEAR(WindowedDeviation(half, 4, band, 4, 0, nullptr), 0.5 * std::sqrt(5.0 / 3.0), 1e-15);
}

TEST(InvertMatrix6x6, InvertsARegularMatrixAndRefusesASingularOne) {
  // A diagonally dominant symmetric matrix (no pivoting needed) with a product check as oracle.
  double a[36];
  double copy[36];
  for (int r = 0; r < 6; ++r)
    for (int k = 0; k < 6; ++k) a[r * 6 + k] = r == k ? 10.0 + r : 1.0 / (1 + r + k);
  std::copy(a, a + 36, copy);
  double inverse[36];
  ASSERT_TRUE(InvertMatrix6x6(a, inverse));
  for (int r = 0; r < 6; ++r) {
    for (int k = 0; k < 6; ++k) {
      double sum = 0.0;
      for (int j = 0; j < 6; ++j) sum += copy[r * 6 + j] * inverse[j * 6 + k];
      EXPECT_NEAR(sum, r == k ? 1.0 : 0.0, 1e-14) << r << "," << k;
    }
  }
  // Rows and columns 1 and 4 equal: the fifth pivot is zero (or rounding noise).
  std::copy(copy, copy + 36, a);
  for (int k = 0; k < 6; ++k) a[4 * 6 + k] = a[1 * 6 + k];
  for (int r = 0; r < 6; ++r) a[r * 6 + 4] = a[r * 6 + 1];
  EXPECT_FALSE(InvertMatrix6x6(a, inverse));
}

// A frame at the end of the band whose one-period-later lags all lie in the band's last 80
// samples, filter tails of rounding noise (about 3e-16) beside a signal of about 1e-4. The normal
// matrix then holds a block of about 1e-30 beside entries of about 1e-7; a pivot guard that
// compares each pivot with its own row's diagonal accepts the block and fits coefficients of
// about 1e11 to noise. The meaningful fit is the least-squares fit on the earlier lags, computed
// here in long double from the 3 x 3 normal equations. Their condition number for these lags of a
// band-limited signal is below 1e6, so the double solution agrees to about 1e6 * 1.1e-16; 1e-8
// relative leaves room to spare while a fit to noise misses by many orders.
TEST(SolveLeastSquares, LagsInTheRoundingNoisePastTheSignalAreLeftOutOfTheFit) {
  constexpr int kTail = 80;
  std::vector<double> band = Harmonics(150.0, 0.05);
  const std::vector<double> noise = WhiteNoise(kTail, 3);
  const int length = static_cast<int>(band.size());
  for (double& v : band) v *= 1e-4;
  for (int j = 0; j < kTail; ++j) band[length - kTail + j] = 3e-16 * noise[j];
  const int n = detail::PredictorWindowLength(30, kRate);
  const int period = 53, half_period = 27;
  const int start = length - kTail - period + 1;  // the later lags start at the tail
  const int m = start + half_period;
  PredictorWork work(n);
  BuildHannWeights(n, work.weights.data());
  for (int j = 0; j < n; ++j) work.sqrt_weights[j] = std::sqrt(work.weights[j]);
  BuildLagMatrix(band.data(), length, n, half_period, m, period, work.lag_matrix.data());
  const auto h = [&](int j, int k) { return work.lag_matrix[k * n + j]; };
  const auto y = [&](int j) { return band[std::min(start + j, length - 1)]; };
  for (int r = 0; r < kPredictorOrder; ++r) {
    work.right_hand_side[r] = 0.0;
    for (int k = 0; k < kPredictorOrder; ++k) work.normal_matrix[r * kPredictorOrder + k] = 0.0;
    for (int j = 0; j < n; ++j) {
      work.right_hand_side[r] += y(j) * h(j, r) * work.weights[j];
      for (int k = 0; k < kPredictorOrder; ++k)
        work.normal_matrix[r * kPredictorOrder + k] += h(j, r) * work.weights[j] * h(j, k);
    }
  }
  EXPECT_FALSE(detail::SolveLeastSquares(band.data(), length, start, work));

  // The fit on the earlier lags: 3 x 3 normal equations in long double, Gaussian elimination
  // with partial pivoting.
  long double a[3][4] = {};
  for (int r = 0; r < 3; ++r) {
    for (int j = 0; j < n; ++j) {
      const long double w = work.weights[j];
      for (int k = 0; k < 3; ++k) a[r][k] += w * h(j, r) * h(j, k);
      a[r][3] += w * h(j, r) * y(j);
    }
  }
  for (int p = 0; p < 3; ++p) {
    int best = p;
    for (int r = p + 1; r < 3; ++r)
      if (std::fabs(a[r][p]) > std::fabs(a[best][p])) best = r;
    std::swap(a[p], a[best]);
    for (int r = 0; r < 3; ++r) {
      if (r == p) continue;
      const long double f = a[r][p] / a[p][p];
      for (int k = p; k < 4; ++k) a[r][k] -= f * a[p][k];
    }
  }
  for (int k = 0; k < 3; ++k) {
    const double expected = static_cast<double>(a[k][3] / a[k][k]);
    EXPECT_NEAR(work.coefficients[k], expected, 1e-8 * std::fabs(expected)) << k;
  }
  for (int k = 3; k < kPredictorOrder; ++k) EXPECT_EQ(work.coefficients[k], 0.0) << k;
}

// The guard works at the matrix's own scale: a regular matrix scaled by 1e-300 or 1e300 is still
// inverted, and one whose last row and column are 1e-7 of the rest (a last pivot of about 1e-14
// of the largest diagonal entry) is refused, to be solved by the factorisation instead.
TEST(InvertMatrix6x6, JudgesPivotsAgainstTheLargestDiagonalEntry) {
  for (const double scale : {1e-300, 1.0, 1e300}) {
    double a[36], inverse[36];
    for (int r = 0; r < 6; ++r)
      for (int k = 0; k < 6; ++k) a[r * 6 + k] = scale * (r == k ? 10.0 + r : 1.0 / (1 + r + k));
    EXPECT_TRUE(InvertMatrix6x6(a, inverse)) << scale;
  }
  double a[36], inverse[36];
  for (int r = 0; r < 6; ++r) {
    for (int k = 0; k < 6; ++k) {
      a[r * 6 + k] = r == k ? 10.0 + r : 1.0 / (1 + r + k);
      if (r == 5) a[r * 6 + k] *= 1e-7;
      if (k == 5) a[r * 6 + k] *= 1e-7;
    }
  }
  EXPECT_FALSE(InvertMatrix6x6(a, inverse));
}

}  // namespace
}  // namespace trivox
