// Aperiodicity estimator entry: the target F0, the spectrum of a frame's band values, the
// unvoiced row, the floor at 0 Hz, silent and exactly periodic voiced input, short inputs, and the
// rows by blocks of frames in any size, order and thread count.

#include "aperiodicity/rovane_ap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "aperiodicity/time_warp.h"
#include "common/test_data.h"
#include "core/frame_grid.h"
#include "core/vector_math.h"
#include "signal/interpolation.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFloor = 5e-10;
constexpr double kCeiling = 0.9999999995;

struct ApMap {
  std::vector<double> map;
  std::vector<double*> rows;
  int bins = 0;
};

ApMap Estimate(const std::vector<double>& x, int fs, const std::vector<double>& f0, int fft_size) {
  const int frames = static_cast<int>(f0.size());
  std::vector<double> time_axis(frames);
  for (int i = 0; i < frames; ++i) time_axis[i] = i * 5.0 / 1000.0;
  ApMap run;
  run.bins = fft_size / 2 + 1;
  run.map.assign(static_cast<size_t>(frames) * run.bins, -1.0);
  run.rows.resize(frames);
  for (int i = 0; i < frames; ++i) run.rows[i] = run.map.data() + static_cast<size_t>(i) * run.bins;
  EstimateAperiodicity(
      {x.data(), static_cast<int>(x.size()), fs, f0.data(), frames, time_axis.data()},
      {5.0, fft_size}, run.rows.data());
  return run;
}

void ExpectEveryValueInRangeWithFloorAtZeroHz(const ApMap& run) {
  for (const double* row : run.rows) {
    EXPECT_EQ(row[0], kFloor);  // exp(ln 5e-10) falls just below 5e-10 and is raised
    for (int k = 0; k < run.bins; ++k) {
      ASSERT_TRUE(row[k] >= kFloor && row[k] <= kCeiling) << k << " " << row[k];
    }
  }
}

// Every band at the ceiling: from the floor at 0 Hz linearly in the logarithm up to the ceiling
// at fs / 2^n_bands, then the ceiling (up to the rounding of exp(ln v), 2e-16).
void ExpectUnvoicedShape(const double* row, int fs, int fft_size, int n_bands) {
  const double edge_hz = fs / std::pow(2.0, n_bands);
  for (int k = 1; k <= fft_size / 2; ++k) {
    const double f = static_cast<double>(k) * fs / fft_size;
    const double expected =
        f >= edge_hz
            ? kCeiling
            : std::exp(std::log(kFloor) + (std::log(kCeiling) - std::log(kFloor)) * f / edge_hz);
    EXPECT_NEAR(row[k], expected, 1e-13 * expected) << k;
  }
}

std::vector<double> Noise(int n, unsigned seed, double deviation) {
  std::mt19937 engine(seed);
  std::normal_distribution<double> normal(0.0, deviation);
  std::vector<double> x(n);
  for (double& v : x) v = normal(engine);
  return x;
}

TEST(WarpTargetF0, LowestF0Above32HzLimitedTo200Hz) {
  struct Case {
    std::vector<double> f0;
    double target;
    int warped_window_ms;  // round(2000 / target)
  };
  const Case cases[] = {
      {{0.0, 150.0, 120.0, 0.0, 180.0}, 120.0, 17},
      {{0.0, 20.0, 32.0, 250.0}, 200.0, 10},  // at or below 32 and at or above 200 Hz only
      {{0.0, 0.0}, 200.0, 10},
      {{100.0, 300.0}, 100.0, 20},
      {{32.5, 90.0}, 32.5, 62},  // 2000 / 32.5 = 61.54
  };
  for (const Case& c : cases) {
    const double target = detail::WarpTargetF0(c.f0.data(), static_cast<int>(c.f0.size()));
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(static_cast<int>(2000.0 / target + 0.5), c.warped_window_ms);
  }
}

// The spectrum of a frame's band values, by its properties: the band value at each band's anchor
// frequency, fs / 2^(n_bands-j) * scale Hz, where that frequency is a bin; the geometric mean of
// two neighbouring bands half-way between their anchors (the logarithm is linear in between);
// monotone between neighbouring anchors and within their two values; the floor 5e-10 at 0 Hz.
// exp(ln v) is within a few units in the last place of v, so 1e-14 relative holds every equality
// with room to spare, and far below the ratio of any two neighbouring bins of the cases.
TEST(BandsToAperiodicitySpectrum, HitsTheBandsAndIsLogLinearBetweenThem) {
  struct Case {
    int fs, fft_size;
    std::vector<double> bands;
    double scale;
  };
  const std::vector<double> five = {1e-3, 0.02, 0.3, 0.07, 0.9};
  const Case cases[] = {
      {22050, 1024, five, 1.0},   // anchors on bins 32, 64, 128, 256, 512
      {22050, 1024, five, 2.0},   // anchors on bins 64 ... 1024, the last above the top bin
      {22050, 1024, five, 1.37},  // anchors between bins
      {16000, 1024, {0.5, 0.5, 1e-4, 0.8}, 1.0},  // a flat stretch between two equal bands
  };
  constexpr double kRelative = 1e-14;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fs << " Hz, scale " << c.scale);
    const int n_bands = static_cast<int>(c.bands.size()), h = c.fft_size / 2;
    std::vector<double> out(h + 1, -1.0);
    BandsToAperiodicitySpectrum(c.bands.data(), n_bands, c.fft_size, c.fs, out.data(), c.scale);
    EXPECT_NEAR(out[0], kFloor, kRelative * kFloor);
    // Anchor j + 1 is band j; anchor 0 is the floor at 0 Hz.
    std::vector<double> anchor_bin(n_bands + 1, 0.0), anchor_value(n_bands + 1, kFloor);
    for (int j = 0; j < n_bands; ++j) {
      anchor_bin[j + 1] = c.fs / std::pow(2.0, n_bands - j) * c.scale * c.fft_size / c.fs;
      anchor_value[j + 1] = c.bands[j];
    }
    for (int a = 0; a < n_bands; ++a) {
      const double lo = anchor_value[a], hi = anchor_value[a + 1];
      const double at_lo = anchor_bin[a], at_hi = anchor_bin[a + 1];
      const bool on_bins = at_lo == std::floor(at_lo) && at_hi == std::floor(at_hi) && at_hi <= h;
      if (on_bins) {
        EXPECT_NEAR(out[static_cast<int>(at_hi)], hi, kRelative * hi) << "anchor " << a + 1;
        const double middle = (at_lo + at_hi) / 2;
        if (middle == std::floor(middle)) {
          const double geometric = std::sqrt(lo * hi);
          EXPECT_NEAR(out[static_cast<int>(middle)], geometric, kRelative * geometric)
              << "between anchors " << a << " and " << a + 1;
        }
      }
      const double low = std::min(lo, hi) * (1 - kRelative),
                   high = std::max(lo, hi) * (1 + kRelative);
      const double direction = hi >= lo ? 1.0 : -1.0;
      const int first = static_cast<int>(std::floor(at_lo)) + 1;
      const int last = std::min(h, static_cast<int>(std::ceil(at_hi)) - 1);
      for (int k = first; k <= last; ++k) {
        ASSERT_TRUE(out[k] >= low && out[k] <= high) << "bin " << k << ": " << out[k];
        if (k > first) {
          ASSERT_GE(direction * (out[k] - out[k - 1]), -kRelative * out[k]) << "bin " << k;
        }
      }
    }
  }
  std::vector<double> out(513, 1.0);
  BandsToAperiodicitySpectrum(five.data(), 5, 1024, 22050, out.data(), 0.0);
  for (double v : out) EXPECT_EQ(v, 0.0);
}

TEST(EstimateAperiodicity, UnvoicedRowsRiseToTheCeilingAtTheLowestBandEdge) {
  struct Case {
    int fs;
    int fft_size;
    int n_bands;
  };
  for (const Case c : {Case{16000, 1024, 4}, Case{44100, 2048, 6}}) {
    const std::vector<double> x = Noise(c.fs / 10, 1, 0.1);
    const std::vector<double> f0(FrameCountForLength(c.fs / 10, c.fs), 0.0);
    const ApMap run = Estimate(x, c.fs, f0, c.fft_size);
    ExpectEveryValueInRangeWithFloorAtZeroHz(run);
    for (const double* row : run.rows) ExpectUnvoicedShape(row, c.fs, c.fft_size, c.n_bands);
  }
}

// Speech-like input: a gliding harmonic voice with breath noise, voiced in the middle.
TEST(EstimateAperiodicity, VoicedRowsStayWithinFloorAndCeiling) {
  const int fs = 16000;
  const int length = 8000;
  std::vector<double> x = Noise(length, 2, 0.01);
  std::vector<double> f0(FrameCountForLength(length, fs), 0.0);
  double phase = 0.0;
  for (int i = 0; i < length; ++i) {
    const double f = 110.0 + 40.0 * std::sin(2.0 * kPi * i / length);
    phase += 2.0 * kPi * f / fs;
    for (int h = 1; h <= 20; ++h) x[i] += 0.3 * std::sin(h * phase) / h;
  }
  for (int i = 10; i < static_cast<int>(f0.size()) - 10; ++i)
    f0[i] = 110.0 + 40.0 * std::sin(2.0 * kPi * i * 0.005 * fs / length);
  const ApMap run = Estimate(x, fs, f0, 1024);
  ExpectEveryValueInRangeWithFloorAtZeroHz(run);
  // The harmonic part dominates below 2 kHz (bin 128): clearly periodic there.
  EXPECT_LT(run.rows[50][64], 0.1);
}

// Voiced frames over digital silence: every band value is the ceiling, as in unvoiced frames.
TEST(EstimateAperiodicity, SilentVoicedInputGivesTheUnvoicedShape) {
  const int fs = 16000;
  const std::vector<double> x(3200, 0.0);
  const std::vector<double> f0(FrameCountForLength(3200, fs), 140.0);
  const ApMap run = Estimate(x, fs, f0, 1024);
  ExpectEveryValueInRangeWithFloorAtZeroHz(run);
  for (const double* row : run.rows) ExpectUnvoicedShape(row, fs, 1024, 4);
}

// 250 Hz at 16 kHz has an integer period in every band (64, 32, 16, 8 and 8 samples): the direct
// estimate's normal matrices are singular to rounding. The map must stay finite, and the
// exactly periodic bands must come out near the floor in the interior frames.
TEST(EstimateAperiodicity, ExactlyPeriodicInputWithIntegerPeriods) {
  const int fs = 16000;
  const int length = 4800;
  std::vector<double> x(length, 0.0);
  for (int i = 0; i < length; ++i)
    for (int h = 1; h <= 28; ++h) x[i] += 0.2 * std::cos(2.0 * kPi * h * 250.0 * i / fs + h) / h;
  const std::vector<double> f0(FrameCountForLength(length, fs), 250.0);
  const ApMap run = Estimate(x, fs, f0, 1024);
  ExpectEveryValueInRangeWithFloorAtZeroHz(run);
  for (int i = 10; i < static_cast<int>(run.rows.size()) - 10; ++i)
    for (int k = 1; k < run.bins; ++k) EXPECT_LT(run.rows[i][k], 1e-6) << i << " " << k;
}

// The stage needs two frames and two octave bands; shorter or slower inputs are written as fully
// aperiodic. Inputs just long enough run without leaving their arrays (checked under the
// sanitizers).
TEST(EstimateAperiodicity, ShortInputsAreWrittenWithinTheirArrays) {
  struct Case {
    int fs;
    int length;
  };
  for (const Case c : {Case{16000, 1}, Case{16000, 79}, Case{16000, 80}, Case{16000, 100},
                       Case{2400, 12}, Case{2000, 200}, Case{44100, 221}}) {
    const std::vector<double> x = Noise(c.length, 3, 0.2);
    const int frames = FrameCountForLength(c.length, c.fs);
    const int fft_size = FftSizeForF0Floor(c.fs);
    const ApMap run = Estimate(x, c.fs, std::vector<double>(frames, 120.0), fft_size);
    ExpectEveryValueInRangeWithFloorAtZeroHz(run);
  }
}

// Fixtures of the block tests: short signals whose rows exercise the warp, the splits and the
// predictor near block boundaries.
struct RowFixture {
  const char* name = "";
  int fs = 0;
  std::vector<double> x;
  std::vector<double> f0;
  std::vector<double> time_axis;
  int fft_size = 0;
};

std::vector<double> FrameTimes(int frames) {
  std::vector<double> t(frames);
  for (int i = 0; i < frames; ++i) t[i] = i * 5.0 / 1000.0;
  return t;
}

// A harmonic voice gliding from 120 to 260 Hz over 0.4 s, with breath noise, voiced except in the
// first and last three frames.
RowFixture Glide() {
  RowFixture c;
  c.name = "glide";
  c.fs = 16000;
  const int length = 6400;
  c.x = Noise(length, 8, 0.01);
  double phase = 0.0;
  for (int i = 0; i < length; ++i) {
    phase += 2.0 * kPi * (120.0 + 140.0 * i / length) / c.fs;
    for (int h = 1; h <= 12; ++h) c.x[i] += 0.3 * std::sin(h * phase) / h;
  }
  const int frames = FrameCountForLength(length, c.fs);
  c.f0.assign(frames, 0.0);
  for (int i = 3; i < frames - 3; ++i) c.f0[i] = 120.0 + 140.0 * i * 80.0 / length;
  c.time_axis = FrameTimes(frames);
  c.fft_size = 1024;
  return c;
}

// Voicing in runs of nine frames with unvoiced gaps of nine, at 22050 Hz (five bands).
RowFixture UnvoicedGaps() {
  RowFixture c;
  c.name = "unvoiced gaps";
  c.fs = 22050;
  const int length = 11025;
  c.x = Noise(length, 9, 0.05);
  for (int i = 0; i < length; ++i) c.x[i] += 0.4 * std::sin(2.0 * kPi * 180.0 * i / c.fs);
  const int frames = FrameCountForLength(length, c.fs);
  c.f0.assign(frames, 0.0);
  for (int i = 0; i < frames; ++i) c.f0[i] = (i / 9) % 2 == 1 ? 0.0 : 175.0 + 0.2 * i;
  c.time_axis = FrameTimes(frames);
  c.fft_size = 1024;
  return c;
}

// Three frames at 100 Hz fix the target; the rest is voiced at 200 Hz, twice the target, so the
// warped signal is about twice as long as the input.
RowFixture TwiceTheTarget() {
  RowFixture c;
  c.name = "twice the target";
  c.fs = 16000;
  const int length = 4800;
  c.x = Noise(length, 10, 0.01);
  for (int i = 0; i < length; ++i)
    for (int h = 1; h <= 8; ++h) c.x[i] += 0.2 * std::sin(2.0 * kPi * 200.0 * h * i / c.fs + h) / h;
  const int frames = FrameCountForLength(length, c.fs);
  c.f0.assign(frames, 200.0);
  for (int i = 0; i < 3; ++i) c.f0[i] = 100.0;
  c.time_axis = FrameTimes(frames);
  c.fft_size = 1024;
  return c;
}

// The first 1.5 s of the repository's example recording with the contour of its analysis.
RowFixture ExampleRecording() {
  RowFixture c;
  c.name = "example recording";
  const testing::PcmRecording wav = testing::LoadCanonicalWav16(testing::ExampleRecordingPath());
  c.fs = wav.fs;
  c.x.assign(wav.samples.begin(), wav.samples.begin() + 3 * c.fs / 2);
  const Features features = Analyze(c.x.data(), static_cast<int>(c.x.size()), c.fs);
  c.f0 = features.f0_hz;
  c.time_axis = features.time_axis_s;
  c.fft_size = features.fft_size;
  return c;
}

// Sizes that make a short signal cross many stored warp times, decimator segments and stretches,
// with the warped samples recomputed from the decimator's segments at every read as for a long
// signal. The direct band values of frames 0 ... 12, and of at most two more blocks of 13 frames
// while the sweep runs, are found ahead of the requests, so that blocks that end past them compute
// their own and are compared with rows found ahead (every frame of these short signals is found
// ahead with the default sizes).
constexpr AperiodicityBlockSizes kSmallSizes{.warp_checkpoint_spacing = 7,
                                             .decimator_segment_length = 509,
                                             .max_stretch_samples = 700,
                                             .first_block_frames = 13,
                                             .most_blocks_ahead = 2,
                                             .decimator_kept_outputs = 0};

// The same small sizes with the decimator's outputs kept, so that the band values of every frame
// are found by the constructor in chunks of two to five frames, the warped ones as the backward
// pass goes on, segment after segment of 509 samples.
constexpr AperiodicityBlockSizes kSmallHeldSizes{.warp_checkpoint_spacing = 7,
                                                 .decimator_segment_length = 509,
                                                 .max_stretch_samples = 700,
                                                 .first_block_frames = 13,
                                                 .most_blocks_ahead = 2,
                                                 .first_held_chunk_frames = 2,
                                                 .held_chunk_frames = 5};

AperiodicityRowEstimator MakeEstimator(const RowFixture& c, int threads,
                                       const AperiodicityBlockSizes& sizes = {}) {
  return AperiodicityRowEstimator({c.x.data(), static_cast<int>(c.x.size()), c.fs, c.f0.data(),
                                   static_cast<int>(c.f0.size()), c.time_axis.data()},
                                  {5.0, c.fft_size, threads, sizes});
}

// The rows of frames [first, first + count) as one array, from blocks of block frames computed in
// the given order (ascending or descending first frames).
std::vector<double> RowsByBlocks(const AperiodicityRowEstimator& estimator, int bins, int first,
                                 int count, int block, bool descending = false) {
  std::vector<double> map(static_cast<size_t>(count) * bins, -1.0);
  std::vector<double*> rows(count);
  for (int i = 0; i < count; ++i) rows[i] = map.data() + static_cast<size_t>(i) * bins;
  const int blocks = (count + block - 1) / block;
  for (int b = 0; b < blocks; ++b) {
    const int k = descending ? blocks - 1 - b : b;
    const int begin = k * block;
    estimator.ComputeRows(first + begin, std::min(block, count - begin), rows.data() + begin);
  }
  return map;
}

// Bit-for-bit equality of two maps, naming the first differing frame and bin.
::testing::AssertionResult SameRows(const std::vector<double>& got,
                                    const std::vector<double>& expected, int bins) {
  if (got.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t k = 0; k < got.size(); ++k)
    if (std::memcmp(&got[k], &expected[k], sizeof(double)) != 0)
      return ::testing::AssertionFailure() << "frame " << k / bins << " bin " << k % bins << ": "
                                           << got[k] << " instead of " << expected[k];
  return ::testing::AssertionSuccess();
}

// Every block size (one frame, 7, 100, all) and thread count (1, 2, 7), with the default internal
// sizes and with small ones (band values found block by block, or for every frame by the
// constructor), gives the rows of the whole block computed on one thread. Blocks of
// one frame are checked on the first and the last 25 frames, where the reads are clamped at the
// ends of the signals: each block opens its own parallel regions, which costs more than its rows.
TEST(AperiodicityRowEstimator, AnyBlockSizeAndThreadCountGivesTheWholeBlockRows) {
  for (const RowFixture& c : {Glide(), UnvoicedGaps(), TwiceTheTarget(), ExampleRecording()}) {
    SCOPED_TRACE(c.name);
    const int frames = static_cast<int>(c.f0.size());
    const int bins = c.fft_size / 2 + 1;
    const std::vector<double> whole = RowsByBlocks(MakeEstimator(c, 1), bins, 0, frames, frames);
    const int edge = 25;
    const std::vector<double> head(whole.begin(), whole.begin() + edge * bins);
    const std::vector<double> tail(whole.end() - edge * bins, whole.end());
    for (const AperiodicityBlockSizes& sizes :
         {AperiodicityBlockSizes{}, kSmallSizes, kSmallHeldSizes}) {
      for (const int threads : {1, 2, 7}) {
        const AperiodicityRowEstimator estimator = MakeEstimator(c, threads, sizes);
        SCOPED_TRACE(::testing::Message()
                     << threads << " threads, spacing " << sizes.warp_checkpoint_spacing
                     << ", chunks of " << sizes.held_chunk_frames << ", kept "
                     << sizes.decimator_kept_outputs);
        for (const int block : {7, 100, frames}) {
          SCOPED_TRACE(::testing::Message() << "blocks of " << block);
          EXPECT_TRUE(SameRows(RowsByBlocks(estimator, bins, 0, frames, block), whole, bins));
        }
        EXPECT_TRUE(SameRows(RowsByBlocks(estimator, bins, 0, edge, 1), head, bins));
        EXPECT_TRUE(SameRows(RowsByBlocks(estimator, bins, frames - edge, edge, 1), tail, bins));
      }
    }
  }
}

// Blocks computed last first, the first and the last frame alone, and blocks computed by several
// threads at once equal the rows of the whole block; so do EstimateAperiodicity's blocks.
TEST(AperiodicityRowEstimator, BlocksInAnyOrderAndAtOnceGiveTheSameRows) {
  for (const RowFixture& c : {Glide(), TwiceTheTarget()}) {
    SCOPED_TRACE(c.name);
    const int frames = static_cast<int>(c.f0.size());
    const int bins = c.fft_size / 2 + 1;
    const AperiodicityRowEstimator estimator = MakeEstimator(c, 2, kSmallSizes);
    const std::vector<double> whole = RowsByBlocks(estimator, bins, 0, frames, frames);
    EXPECT_TRUE(SameRows(RowsByBlocks(estimator, bins, 0, frames, 7, true), whole, bins));
    const std::vector<double> first_row(whole.begin(), whole.begin() + bins);
    const std::vector<double> last_row(whole.end() - bins, whole.end());
    EXPECT_TRUE(SameRows(RowsByBlocks(estimator, bins, 0, 1, 1), first_row, bins));
    EXPECT_TRUE(SameRows(RowsByBlocks(estimator, bins, frames - 1, 1, 1), last_row, bins));

    std::vector<double> concurrent(whole.size(), -1.0);
    std::vector<std::thread> workers;
    const int blocks = 4;
    const int block = (frames + blocks - 1) / blocks;
    for (int b = 0; b < blocks; ++b) {
      workers.emplace_back([&, b] {
        const int begin = b * block;
        const int count = std::min(block, frames - begin);
        std::vector<double*> rows(count);
        for (int i = 0; i < count; ++i)
          rows[i] = concurrent.data() + static_cast<size_t>(begin + i) * bins;
        estimator.ComputeRows(begin, count, rows.data());
      });
    }
    for (std::thread& w : workers) w.join();
    EXPECT_TRUE(SameRows(concurrent, whole, bins));

    std::vector<double> wrapped(whole.size(), -1.0);
    std::vector<double*> rows(frames);
    for (int i = 0; i < frames; ++i) rows[i] = wrapped.data() + static_cast<size_t>(i) * bins;
    EstimateAperiodicity(
        {c.x.data(), static_cast<int>(c.x.size()), c.fs, c.f0.data(), frames, c.time_axis.data()},
        {5.0, c.fft_size, 3}, rows.data(), 11);
    EXPECT_TRUE(SameRows(wrapped, whole, bins));
  }
}

// The fixture voiced at twice the target does warp to about twice its length (within the
// rounding of the frame grid at the three frames at the target), so the blocks above read a
// warped signal longer than the input.
TEST(AperiodicityRowEstimator, TwiceTheTargetWarpsToTwiceTheLength) {
  const RowFixture c = TwiceTheTarget();
  const TimeWarp warp(c.x.data(), static_cast<int>(c.x.size()), c.fs, c.f0.data(),
                      static_cast<int>(c.f0.size()), 5.0, 100.0);
  const double ratio = static_cast<double>(warp.warped_length()) / c.x.size();
  EXPECT_GT(ratio, 1.9);
  EXPECT_LT(ratio, 2.01);
}

}  // namespace
}  // namespace trivox
