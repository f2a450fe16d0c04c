// Pulse timing: the resampled contours, the voicing boundary and the pulse positions.

#include "synthesis/pulse_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/pulse_timing_whole_signal.h"

namespace trivox {
namespace {

constexpr int kFs = 16000;
constexpr double kFramePeriodS = 0.005;
constexpr double kFramePeriodMs = 5.0;

struct Pulses {
  std::vector<double> time;
  std::vector<int32_t> index;
  std::vector<double> offset;
  std::vector<double> voiced;
  std::vector<double> f0_per_sample;
  int count = 0;
};

// Output arrays sized exactly y_length, so that AddressSanitizer sees any write beyond them.
Pulses Locate(const std::vector<double>& f0, int y_length, int fs = kFs) {
  Pulses p;
  const size_t n = static_cast<size_t>(y_length);
  p.time.assign(n, -1.0);
  p.index.assign(n, -1);
  p.offset.assign(n, 1.0);
  p.voiced.assign(n, -1.0);
  p.f0_per_sample.assign(n, -1.0);
  p.count = LocatePulses(f0.data(), static_cast<int>(f0.size()), fs, y_length, p.time.data(),
                         p.index.data(), p.offset.data(), p.voiced.data(), p.f0_per_sample.data(),
                         kFramePeriodMs);
  return p;
}

TEST(PulseTiming, SteadyF0PlacesPulsesAndOffsetsWhereThePulseRuleDoes) {
  // 123.4 Hz for 100 ms at 16000 Hz; positions and offsets as the pulse rule gives them to four
  // decimals.
  const Pulses p = Locate(std::vector<double>(21, 123.4), 1600);
  ASSERT_GE(p.count, 5);
  const int32_t expected_index[] = {128, 258, 387, 517, 647};
  const double expected_offset[] = {-0.6596, -0.3193, -0.9789, -0.6386, -0.2982};
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(p.index[j], expected_index[j]) << j;
    EXPECT_DOUBLE_EQ(p.time[j], expected_index[j] / static_cast<double>(kFs)) << j;
    EXPECT_NEAR(p.offset[j], expected_offset[j], 1e-4) << j;
  }
  // The crossing lies -offset samples after the pulse's sample, within one sample, for every
  // pulse of a steady F0.
  for (int j = 0; j < p.count; ++j) {
    EXPECT_GE(p.offset[j], -1.0) << j;
    EXPECT_LT(p.offset[j], 0.0) << j;
  }
  for (double v : p.voiced) EXPECT_EQ(v, 1.0);
}

TEST(PulseTiming, AllUnvoicedGivesFiveHundredHertzPulses) {
  const Pulses p = Locate(std::vector<double>(201, 0.0), 16000);
  for (int i = 0; i < 16000; ++i) {
    ASSERT_EQ(p.voiced[i], 0.0) << i;
    ASSERT_EQ(p.f0_per_sample[i], kUnvoicedPulseF0Hz) << i;
  }
  // The phase lands on multiples of 2 pi only to rounding, so single intervals of 31 or 33
  // samples occur; the mean is 32 samples, 16000 / 500.
  ASSERT_GT(p.count, 400);
  EXPECT_EQ(p.index[0], 30);
  for (int j = 1; j < p.count; ++j) {
    const int interval = p.index[j] - p.index[j - 1];
    EXPECT_GE(interval, 31) << j;
    EXPECT_LE(interval, 33) << j;
  }
  const double mean = static_cast<double>(p.index[p.count - 1] - p.index[0]) / (p.count - 1);
  EXPECT_NEAR(mean, 32.0, 0.01);
}

TEST(PulseTiming, VoicingBoundaryFallsMidwayBetweenFrames) {
  // Frames 0 and 1 unvoiced, frames 2 and 3 voiced at 200 Hz: the flag interpolated to 7.5 ms
  // (sample 120) is just below 0.5, so the voiced samples start at 121 with the F0 interpolated
  // towards the unvoiced frame's 0.
  const Pulses p = Locate({0.0, 0.0, 200.0, 200.0}, 300);
  for (int i = 0; i <= 120; ++i) {
    EXPECT_EQ(p.voiced[i], 0.0) << i;
    EXPECT_EQ(p.f0_per_sample[i], 500.0) << i;
  }
  for (int i = 121; i < 300; ++i) EXPECT_EQ(p.voiced[i], 1.0) << i;
  EXPECT_NEAR(p.f0_per_sample[121], 102.5, 1e-9);
  EXPECT_NEAR(p.f0_per_sample[140], 150.0, 1e-9);
  EXPECT_NEAR(p.f0_per_sample[160], 200.0, 1e-9);
  EXPECT_NEAR(p.f0_per_sample[250], 200.0, 1e-9);
}

TEST(PulseTiming, FewerThanTwoSamplesHaveNoPulse) {
  for (int y_length : {0, 1}) {
    std::vector<double> f0 = {200.0, 200.0};
    double time = 0, offset = 0, voiced = -1, f0_per_sample = -1;
    int32_t index = -1;
    const int count = LocatePulses(f0.data(), 2, kFs, y_length, &time, &index, &offset, &voiced,
                                   &f0_per_sample, kFramePeriodMs);
    EXPECT_EQ(count, 0) << y_length;
    EXPECT_EQ(index, -1) << y_length;
  }
}

TEST(PulseTiming, ContourIsExtendedByOneFrame) {
  struct Case {
    std::vector<double> f0;
    double f0_extra;
    double voiced_extra;
  };
  const Case cases[] = {
      {{100.0, 200.0, 210.0}, 220.0, 1.0},
      {{0.0, 0.0, 150.0}, 300.0, 2.0},      // last voiced after unvoiced
      {{120.0, 130.0, 0.0}, -130.0, -1.0},  // last unvoiced after voiced
      {{180.0}, 180.0, 1.0},                // one frame: held, nothing before it is read
      {{0.0}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.f0.size());
    std::vector<double> sample_times(3), frame_times(n + 1), f0_ext(n + 1), voiced_ext(n + 1);
    PrepareSampleContours(c.f0.data(), n, kFs, 3, kFramePeriodMs, sample_times.data(),
                          frame_times.data(), f0_ext.data(), voiced_ext.data());
    EXPECT_EQ(f0_ext[n], c.f0_extra) << n;
    EXPECT_EQ(voiced_ext[n], c.voiced_extra) << n;
    EXPECT_DOUBLE_EQ(frame_times[n], n * kFramePeriodS);
    EXPECT_EQ(sample_times[2], 2.0 / kFs);
  }
}

TEST(PulseTiming, SingleFrameContourSynthesizesSteadily) {
  // An input shorter than one frame period: the frame's F0 holds for every sample.
  // At 240 Hz a period is 66.67 samples and the phase at sample k is k + 1 steps, so the one
  // crossing within 70 samples lies between samples 65 and 66.
  const Pulses p = Locate({240.0}, 70);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(p.f0_per_sample[i], 240.0) << i;
  ASSERT_EQ(p.count, 1);
  EXPECT_EQ(p.index[0], 65);
}

TEST(PulseTiming, F0AboveHalfTheRateKeepsOnePulsePerSampleAtMost) {
  // A very large F0 ratio moves the pulses closer than one sample; the phase then jumps by more
  // than pi at many samples, but no sample carries more than one pulse and the last carries none.
  for (double f0_hz : {7999.0, 12345.0, 31000.0, 1e9, 1e300, 1e308}) {
    const int y_length = 400;
    const Pulses p = Locate(std::vector<double>(4, f0_hz), y_length);
    ASSERT_LE(p.count, y_length - 1) << f0_hz;
    for (int j = 0; j < p.count; ++j) {
      ASSERT_GE(p.index[j], 0) << f0_hz;
      ASSERT_LE(p.index[j], y_length - 2) << f0_hz;
      if (j > 0) {
        ASSERT_GT(p.index[j], p.index[j - 1]) << f0_hz;
      }
      ASSERT_TRUE(std::isfinite(p.offset[j])) << f0_hz;
    }
  }
}

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

struct ContourCase {
  const char* name;
  std::vector<double> f0;
  int y_length;
};

// The locator's pulses, chunk by chunk on up to `threads` threads; calls counts the chunks. With
// alternate, every second chunk is located on the calling thread alone, every other one of those
// over a third of the chunk length.
std::vector<Pulse> LocateInChunks(const ContourCase& c, int chunk, int threads, int& calls,
                                  bool alternate = false) {
  PulseLocator locator(c.f0.data(), static_cast<int>(c.f0.size()), kFs, c.y_length, kFramePeriodMs,
                       chunk, threads);
  std::vector<Pulse> pulses;
  calls = 0;
  while (!locator.done()) {
    if (alternate && calls % 2 == 1)
      locator.LocateChunkOnThisThread(pulses, calls % 4 == 1 ? chunk : 1 + chunk / 3);
    else
      locator.LocateChunk(pulses);
    ++calls;
  }
  return pulses;
}

// Every pulse equal to the whole-array pass's, bit for bit.
void ExpectSamePulses(const std::vector<Pulse>& pulses, const Pulses& whole,
                      const std::string& label) {
  ASSERT_EQ(static_cast<int>(pulses.size()), whole.count) << label;
  for (int j = 0; j < whole.count; ++j) {
    const Pulse& p = pulses[static_cast<std::size_t>(j)];
    ASSERT_EQ(p.index, whole.index[j]) << label << ", pulse " << j;
    ASSERT_TRUE(SameDouble(p.time_s, whole.time[j])) << label << ", pulse " << j;
    ASSERT_TRUE(SameDouble(p.offset, whole.offset[j])) << label << ", pulse " << j;
    ASSERT_EQ(p.voiced, whole.voiced[whole.index[j]]) << label << ", pulse " << j;
  }
}

TEST(PulseLocator, EveryChunkLengthGivesThePulsesOfTheWholeArrays) {
  // The whole-array pulses (resampled contours for every sample, then one pass over them)
  // against the locator run chunk by chunk, bit for bit.
  std::vector<double> glide;
  for (int i = 0; i < 61; ++i) glide.push_back(i % 17 < 3 ? 0.0 : 90.0 + 7.3 * i);
  const ContourCase cases[] = {
      {"glide with unvoiced frames", glide, 4812},
      {"all unvoiced", std::vector<double>(41, 0.0), 3200},
      {"10 Hz, intervals longer than a transform", std::vector<double>(41, 10.0), 3200},
      {"above half the rate", std::vector<double>(5, 12345.0), 640},
      {"one frame", {240.0}, 70},
      {"samples beyond the last frame", {150.0, 160.0, 0.0, 170.0}, 1000},
      {"two samples", {200.0, 200.0}, 2},
  };
  for (const ContourCase& c : cases) {
    const Pulses whole = Locate(c.f0, c.y_length);
    for (int chunk : {1, 7, 160, kPulseLocatorChunkSamples}) {
      int calls = 0;
      const std::vector<Pulse> pulses = LocateInChunks(c, chunk, 1, calls);
      // Every chunk but the last passes `chunk` samples of the y_length - 1 that can carry a
      // pulse.
      EXPECT_EQ(calls, std::max(1, (c.y_length - 1 + chunk - 1) / chunk)) << c.name;
      ExpectSamePulses(pulses, whole, std::string(c.name) + ", chunk " + std::to_string(chunk));
    }
  }
}

TEST(PulseLocator, EveryThreadCountGivesThePulsesOfTheWholeArrays) {
  // The team splits a chunk into runs of samples, each starting its segment search afresh and
  // its wrapped phase from the summed phase; the pulses must still be the whole-array pass's,
  // bit for bit, wherever the run boundaries fall (on a pulse, in an unvoiced stretch, beyond the
  // last frame), and with chunks located by the team and by one thread in turn.
  std::vector<double> speech_like;  // 2 s: voiced glides with unvoiced gaps
  for (int i = 0; i < 401; ++i)
    speech_like.push_back(i % 53 < 9 ? 0.0 : 80.0 + 3.1 * (i % 53) + 0.37 * i);
  std::vector<double> alternating;  // voicing changes at every frame
  for (int i = 0; i < 101; ++i) alternating.push_back(i % 2 == 0 ? 0.0 : 310.0);
  const ContourCase cases[] = {
      {"speech-like glides and gaps", speech_like, 32000},
      {"voicing alternating every frame", alternating, 8000},
      {"all unvoiced", std::vector<double>(81, 0.0), 6400},
      {"2 Hz, a pulse every 8000 samples", std::vector<double>(201, 2.0), 16000},
      {"7999 Hz, a pulse almost every sample", std::vector<double>(41, 7999.0), 3200},
      {"far above the rate", std::vector<double>(41, 1e9), 3200},
      {"samples beyond the last frame", {150.0, 160.0, 0.0, 170.0}, 6000},
      {"one frame", {240.0}, 3000},
      {"two samples", {200.0, 200.0}, 2},
      {"three samples", {200.0, 200.0}, 3},
  };
  for (const ContourCase& c : cases) {
    const Pulses whole = Locate(c.f0, c.y_length);
    for (int chunk : {300, 1777, 5000, c.y_length}) {
      for (int threads : {1, 2, 7, 15}) {
        for (bool alternate : {false, true}) {
          int calls = 0;
          const std::vector<Pulse> pulses = LocateInChunks(c, chunk, threads, calls, alternate);
          ExpectSamePulses(pulses, whole,
                           std::string(c.name) + ", chunk " + std::to_string(chunk) + ", " +
                               std::to_string(threads) + " threads" +
                               (alternate ? ", every second chunk alone" : ""));
        }
      }
    }
  }
}

TEST(PulseLocator, FewerThanTwoSamplesOrNoFrameHaveNoPulse) {
  const std::vector<double> f0 = {200.0, 200.0};
  for (const auto& [frames, y_length] : {std::pair{2, 0}, {2, 1}, {0, 500}}) {
    PulseLocator locator(f0.data(), frames, kFs, y_length, kFramePeriodMs);
    EXPECT_TRUE(locator.done()) << frames << " " << y_length;
    std::vector<Pulse> pulses;
    locator.LocateChunk(pulses);
    EXPECT_TRUE(pulses.empty()) << frames << " " << y_length;
  }
}

}  // namespace
}  // namespace trivox
