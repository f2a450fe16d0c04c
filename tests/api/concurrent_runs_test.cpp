// Two different runs at once: each thread analyses its own signal, one modifies its features, and
// both synthesize. Every run owns its noise generator, so the threads must give exactly the bits
// of the same runs made one after the other.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/same_bits.h"
#include "common/test_data.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

using testing::SameBits;
using testing::SameRows;

struct RunResult {
  Features features;
  std::vector<double> output;
};

void ExpectSameRun(const RunResult& a, const RunResult& b) {
  EXPECT_EQ(a.features.fft_size, b.features.fft_size);
  EXPECT_TRUE(SameBits(a.features.time_axis_s, b.features.time_axis_s));
  EXPECT_TRUE(SameBits(a.features.f0_hz, b.features.f0_hz));
  EXPECT_TRUE(SameRows(a.features.spectrogram, b.features.spectrogram));
  EXPECT_TRUE(SameRows(a.features.aperiodicity, b.features.aperiodicity));
  ASSERT_TRUE(a.features.noise_state && b.features.noise_state);
  EXPECT_EQ(0, std::memcmp(&*a.features.noise_state, &*b.features.noise_state, sizeof(NoiseState)));
  EXPECT_TRUE(SameBits(a.output, b.output));
}

// 1.5 s of the repository's example recording at 16000 Hz, analysed and synthesized unchanged.
RunResult RunExample(const std::vector<double>& x) {
  RunResult r;
  r.features = Analyze(x.data(), static_cast<int>(x.size()), 16000);
  r.output = Synthesize(r.features);
  return r;
}

// 0.6 s at 44100 Hz: a harmonic tone gliding from 110 to 180 Hz, then 0.2 s of noise; analysed,
// pitch raised and formants shifted, and synthesized.
std::vector<double> GlideAndNoise() {
  const int fs = 44100;
  std::vector<double> x(static_cast<std::size_t>(0.6 * fs));
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  double phase = 0.0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double t = static_cast<double>(n) / fs;
    if (t < 0.4) {
      phase += 2.0 * 3.141592653589793 * (110.0 + 175.0 * t) / fs;
      for (int k = 1; k <= 8; ++k) x[n] += 0.2 / k * std::sin(k * phase);
    } else {
      x[n] = noise(rng);
    }
  }
  return x;
}

RunResult RunModifiedGlide(const std::vector<double>& x) {
  RunResult r;
  r.features = Analyze(x.data(), static_cast<int>(x.size()), 44100);
  ModifyFeatures(r.features, 1.5, 1.2);
  r.output = Synthesize(r.features);
  return r;
}

TEST(ConcurrentRuns, TwoThreadsGiveTheBitsOfTheSerialRuns) {
  const std::vector<double> all =
      testing::LoadCanonicalWav16(testing::ExampleRecordingPath()).samples;
  ASSERT_GE(all.size(), 24000u);
  const std::vector<double> example(all.begin(), all.begin() + 24000);
  const std::vector<double> glide = GlideAndNoise();

  const RunResult serial_example = RunExample(example);
  const RunResult serial_glide = RunModifiedGlide(glide);
  // The two runs differ, so a generator shared between the threads would show in both outputs.
  ASSERT_NE(serial_example.features.fft_size, serial_glide.features.fft_size);

  RunResult threaded_example, threaded_glide;
  std::latch start(2);
  std::thread a([&] {
    start.arrive_and_wait();
    threaded_example = RunExample(example);
  });
  std::thread b([&] {
    start.arrive_and_wait();
    threaded_glide = RunModifiedGlide(glide);
  });
  a.join();
  b.join();

  ExpectSameRun(serial_example, threaded_example);
  ExpectSameRun(serial_glide, threaded_glide);
}

}  // namespace
}  // namespace trivox
