// The envelope by frame ranges: ranges analysed in any order, on any thread count, from the
// generator state at their first frame, against one pass that analyses every frame in order from a
// single generator.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "common/signals.h"
#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "envelope/corva.h"
#include "fft/fft_work.h"

namespace trivox {
namespace {

constexpr int kFs = 16000;
constexpr double kFramePeriodS = 0.005;

bool SameState(const NoiseState& a, const NoiseState& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

bool SameRow(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A 0.45 s gliding vowel and a contour through every branch of the window rule: unvoiced frames,
// F0 at and just above the floor, low and high voices.
struct Fixture {
  Fixture() {
    const std::vector<int16_t> pcm = testing::PulseTrainVowel(
        kFs * 45 / 100, kFs, {110.0, 0.4, 650.0, 1500.0, 0.97, 900.0, 30000.0});
    for (int16_t v : pcm) x.push_back(v / 32768.0);
    const int frames = FrameCountForLength(static_cast<int>(x.size()), kFs, 5.0);
    for (int i = 0; i < frames; ++i) {
      time_axis.push_back(i * kFramePeriodS);
      const double pattern[] = {0.0, 71.0, 71.5, 110.0, 123.4, 0.0, 250.0, 480.0, 95.0};
      f0.push_back(pattern[i % 9] * (1.0 + 0.002 * i));
    }
    fft_size = FftSizeForF0Floor(kFs);
  }
  int frames() const { return static_cast<int>(f0.size()); }
  std::vector<double> x, time_axis, f0;
  int fft_size = 0;
};

// Every frame in order from one generator, through the per-frame entry: no jumps, no chunks.
std::vector<std::vector<double>> OnePass(const Fixture& f, NoiseState& after) {
  ForwardFftWork work(f.fft_size);
  EnvelopeFrameScratch scratch(f.fft_size);
  NoiseGenerator noise;
  std::vector<std::vector<double>> rows(f.f0.size(), std::vector<double>(f.fft_size / 2 + 1));
  for (int i = 0; i < f.frames(); ++i) {
    const double f0_hz = f.f0[i] > kCorvaF0FloorHz ? f.f0[i] : kCorvaSubstituteF0Hz;
    ComputeEnvelopeFrame(f.x.data(), static_cast<int>(f.x.size()), kFs, work, scratch,
                         rows[i].data(), f0_hz, f.time_axis[i], noise);
  }
  after = noise.state();
  return rows;
}

// Ranges of `length` frames (the last one shorter), in an order shuffled by `seed`; seed 0 keeps
// them backwards.
std::vector<std::pair<int, int>> Ranges(int frames, int length, unsigned seed) {
  std::vector<std::pair<int, int>> ranges;
  for (int first = 0; first < frames; first += length)
    ranges.emplace_back(first, std::min(length, frames - first));
  if (seed == 0) {
    std::reverse(ranges.begin(), ranges.end());
  } else {
    std::mt19937 order(seed);
    std::shuffle(ranges.begin(), ranges.end(), order);
  }
  return ranges;
}

TEST(CorvaFrames, RangesInAnyOrderGiveTheRowsOfOnePass) {
  const Fixture f;
  NoiseState one_pass_after{};
  const std::vector<std::vector<double>> expected = OnePass(f, one_pass_after);
  const int bins = f.fft_size / 2 + 1;

  struct Case {
    int range_frames;
    unsigned seed;
    int threads;  // of each range's call
    int callers;  // threads that analyse ranges at the same time, taking every callers-th
  };
  // One frame at a time backwards, ranges shorter and longer than the stage's 16-frame chunks in
  // shuffled orders, ranges analysed by several callers at once, and one range of every frame.
  const Case cases[] = {{1, 0, 1, 1},   {7, 3, 1, 1},  {7, 5, 3, 1},
                        {23, 11, 2, 1}, {5, 13, 1, 3}, {f.frames(), 1, 4, 1}};
  for (const Case& c : cases) {
    std::vector<std::vector<double>> rows(f.f0.size(), std::vector<double>(bins, -1.0));
    const std::vector<std::pair<int, int>> ranges = Ranges(f.frames(), c.range_frames, c.seed);
    std::vector<uint64_t> draws(ranges.size());
    auto analyse = [&](std::size_t r) {
      const auto [first, count] = ranges[r];
      std::vector<double*> pointers;
      for (int i = 0; i < count; ++i) pointers.push_back(rows[first + i].data());
      const NoiseState state = EnvelopeNoiseStateAtFrame(kNoiseSeeds, kFs, f.f0.data(), first);
      draws[r] = EstimateEnvelopeCorvaFrames(
          {f.x.data(), static_cast<int>(f.x.size()), f.time_axis.data(), f.f0.data()}, first, count,
          {kFs, f.fft_size, kCorvaF0FloorHz, c.threads}, pointers.data(), state);
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < c.callers; ++t)
      callers.emplace_back([&, t] {
        for (std::size_t r = static_cast<std::size_t>(t); r < ranges.size(); r += c.callers)
          analyse(r);
      });
    for (std::thread& caller : callers) caller.join();
    for (std::size_t r = 0; r < ranges.size(); ++r)
      EXPECT_EQ(draws[r], static_cast<uint64_t>(CountEnvelopeNoiseDraws(
                              kFs, f.f0.data() + ranges[r].first, ranges[r].second)))
          << ranges[r].first;
    for (int i = 0; i < f.frames(); ++i)
      ASSERT_TRUE(SameRow(rows[i], expected[i]))
          << "frame " << i << ", ranges of " << c.range_frames << ", " << c.threads << " threads, "
          << c.callers << " callers";
  }
  // The state at the frame after the last is the one the pass leaves.
  EXPECT_TRUE(SameState(EnvelopeNoiseStateAtFrame(kNoiseSeeds, kFs, f.f0.data(), f.frames()),
                        one_pass_after));
}

// The draws before each frame, from one pass, agree with the count of every prefix of the contour
// (its F0 values, unvoiced frames among them, give windows of many lengths).
TEST(CorvaFrames, DrawsBeforeFramesAreThePrefixCounts) {
  const Fixture f;
  const std::vector<uint64_t> draws = EnvelopeNoiseDrawsBeforeFrames(kFs, f.f0.data(), f.frames());
  ASSERT_EQ(draws.size(), static_cast<std::size_t>(f.frames()) + 1);
  for (int i = 0; i <= f.frames(); ++i)
    EXPECT_EQ(draws[i], static_cast<uint64_t>(CountEnvelopeNoiseDraws(kFs, f.f0.data(), i))) << i;
}

TEST(CorvaFrames, EmptyRangeDrawsNothingAndWritesNothing) {
  const Fixture f;
  std::vector<double> untouched(static_cast<std::size_t>(f.fft_size / 2 + 1), -1.0);
  double* pointer = untouched.data();
  const NoiseState state = EnvelopeNoiseStateAtFrame(kNoiseSeeds, kFs, f.f0.data(), 5);
  EXPECT_EQ(EstimateEnvelopeCorvaFrames(
                {f.x.data(), static_cast<int>(f.x.size()), f.time_axis.data(), f.f0.data()}, 5, 0,
                {kFs, f.fft_size, kCorvaF0FloorHz, 3}, &pointer, state),
            0u);
  for (double v : untouched) ASSERT_EQ(v, -1.0);
}

TEST(CorvaFrames, RefusesTheFftSizesTheWholeStageRefuses) {
  const Fixture f;
  std::vector<double> row(static_cast<std::size_t>(f.fft_size), 0.0);
  double* pointer = row.data();
  for (int fft_size : {f.fft_size / 2, f.fft_size + 1}) {
    EXPECT_THROW(EstimateEnvelopeCorvaFrames(
                     {f.x.data(), static_cast<int>(f.x.size()), f.time_axis.data(), f.f0.data()}, 0,
                     1, {kFs, fft_size}, &pointer, kNoiseSeeds),
                 std::invalid_argument)
        << fft_size;
  }
}

}  // namespace
}  // namespace trivox
