// The library's thread counts: every count gives the same features and samples, in one process
// and without any recording on disk, and counts outside 0 ... 1024 are refused with a message.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/same_bits.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

constexpr int kFs = 16000;

// 0.8 s of a harmonic tone whose F0 glides from 120 to 220 Hz, then 0.2 s of a decaying click
// train and a little deterministic hiss: voiced and unvoiced frames, so that every stage splits
// uneven work between the threads.
std::vector<double> Speechlike() {
  std::vector<double> x(kFs);
  double phase = 0.0;
  unsigned state = 7u;
  for (int n = 0; n < kFs; ++n) {
    state = state * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(state >> 9) / 8388608.0 - 1.0) * 0.01;
    if (n < 0.8 * kFs) {
      phase += 2.0 * 3.141592653589793 * (120.0 + 100.0 * n / (0.8 * kFs)) / kFs;
      for (int k = 1; k <= 8; ++k) x[n] += 0.12 / k * std::sin(k * phase);
    } else if (n % 97 == 0) {
      x[n] = 0.5;
    }
    x[n] += hiss;
  }
  return x;
}

using testing::SameBits;
using testing::SameRows;

TEST(ThreadCounts, EveryCountGivesTheSameFeaturesAndSamples) {
  const std::vector<double> x = Speechlike();
  AnalysisOptions single;
  single.threads = 1;
  Features reference = Analyze(x.data(), static_cast<int>(x.size()), kFs, single);
  Features reference_modified = reference;
  ModifyFeatures(reference_modified, 1.5, 1.2, 1);
  const std::vector<double> reference_y = Synthesize(reference_modified, nullptr, 1);
  for (const int threads : {2, 3, 7, 0}) {
    SCOPED_TRACE(threads);
    AnalysisOptions options;
    options.threads = threads;
    Features f = Analyze(x.data(), static_cast<int>(x.size()), kFs, options);
    EXPECT_TRUE(SameBits(f.f0_hz, reference.f0_hz));
    EXPECT_TRUE(SameRows(f.spectrogram, reference.spectrogram));
    EXPECT_TRUE(SameRows(f.aperiodicity, reference.aperiodicity));
    ASSERT_TRUE(f.noise_state.has_value());
    EXPECT_EQ(std::memcmp(&*f.noise_state, &*reference.noise_state, sizeof(NoiseState)), 0);
    ModifyFeatures(f, 1.5, 1.2, threads);
    EXPECT_TRUE(SameRows(f.spectrogram, reference_modified.spectrogram));
    EXPECT_TRUE(SameBits(Synthesize(f, nullptr, threads), reference_y));
  }
}

TEST(ThreadCounts, CountsOutsideTheRangeAreRefused) {
  const std::vector<double> x = Speechlike();
  Features f = Analyze(x.data(), static_cast<int>(x.size()), kFs);
  for (const int bad : {-1, 1025}) {
    SCOPED_TRACE(bad);
    const std::string message = "the thread count " + std::to_string(bad) +
                                " must be from 1 to 1024, or 0 for the default.";
    AnalysisOptions options;
    options.threads = bad;
    try {
      Analyze(x.data(), static_cast<int>(x.size()), kFs, options);
      ADD_FAILURE() << "Analyze accepted the count";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    try {
      Synthesize(f, nullptr, bad);
      ADD_FAILURE() << "Synthesize accepted the count";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    try {
      ModifyFeatures(f, 1.5, 1.2, bad);
      ADD_FAILURE() << "ModifyFeatures accepted the count";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
}  // namespace trivox
