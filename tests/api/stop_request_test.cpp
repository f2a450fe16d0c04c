// Stop requests: a request that is never set changes no bit of the features or the samples (the
// calls then run their stages block by block of frames), and a set request ends Analyze,
// ModifyFeatures and Synthesize with trivox::Stopped, leaving the caller's features as they were.

#include "trivox/stop_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/same_bits.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

using testing::SameBits;
using testing::SameRows;

constexpr int kFs = 16000;

// 6 s of voiced glides from 100 to 250 Hz, 0.8 s each, with 0.2 s of hiss between them: more
// than two blocks of frames of every stage, and voicing changes inside the blocks.
std::vector<double> Glides() {
  std::vector<double> x(6 * kFs);
  double phase = 0.0;
  unsigned state = 11u;
  for (int n = 0; n < static_cast<int>(x.size()); ++n) {
    state = state * 1664525u + 1013904223u;
    x[n] = (static_cast<double>(state >> 9) / 8388608.0 - 1.0) * 0.01;
    const int within = n % kFs;
    if (within < 0.8 * kFs) {
      phase += 2.0 * 3.141592653589793 * (100.0 + 150.0 * within / (0.8 * kFs)) / kFs;
      for (int k = 1; k <= 6; ++k) x[n] += 0.1 / k * std::sin(k * phase);
    }
  }
  return x;
}

bool SameFeatures(const Features& a, const Features& b) {
  return SameBits(a.f0_hz, b.f0_hz) && SameBits(a.time_axis_s, b.time_axis_s) &&
         SameRows(a.spectrogram, b.spectrogram) && SameRows(a.aperiodicity, b.aperiodicity) &&
         a.noise_state.has_value() == b.noise_state.has_value() &&
         (!a.noise_state || std::memcmp(&*a.noise_state, &*b.noise_state, sizeof(NoiseState)) == 0);
}

class StopRequestTest : public ::testing::TestWithParam<int> {};

TEST_P(StopRequestTest, AnUnsetRequestChangesNoBit) {
  const std::vector<double> x = Glides();
  AnalysisOptions plain;
  plain.threads = GetParam();
  const Features reference = Analyze(x.data(), static_cast<int>(x.size()), kFs, plain);
  const StopRequest stop;
  AnalysisOptions stoppable = plain;
  stoppable.stop = &stop;
  const Features f = Analyze(x.data(), static_cast<int>(x.size()), kFs, stoppable);
  EXPECT_TRUE(SameFeatures(f, reference));

  Features modified_reference = reference, modified = reference;
  ModifyFeatures(modified_reference, 1.3, 0.85, GetParam());
  Modification modification;
  modification.f0_ratio = 1.3;
  modification.freq_ratio = 0.85;
  modification.threads = GetParam();
  modification.stop = &stop;
  ModifyFeatures(modified, modification);
  EXPECT_TRUE(SameFeatures(modified, modified_reference));
  EXPECT_TRUE(SameBits(Synthesize(modified, nullptr, GetParam(), &stop),
                       Synthesize(modified_reference, nullptr, GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Threads, StopRequestTest, ::testing::Values(1, 3));

TEST(StopRequest, ASetRequestStopsEveryCallAndLeavesTheFeaturesAlone) {
  const std::vector<double> x = Glides();
  const Features features = Analyze(x.data(), static_cast<int>(x.size()), kFs);
  StopRequest stop;
  stop.Request();
  AnalysisOptions options;
  options.stop = &stop;
  EXPECT_THROW(Analyze(x.data(), static_cast<int>(x.size()), kFs, options), Stopped);
  Features modified = features;
  Modification modification;
  modification.f0_ratio = 1.3;
  modification.freq_ratio = 0.85;
  modification.duration_ratio = 1.5;
  modification.stop = &stop;
  EXPECT_THROW(ModifyFeatures(modified, modification), Stopped);
  EXPECT_TRUE(SameFeatures(modified, features));
  EXPECT_THROW(Synthesize(features, nullptr, 0, &stop), Stopped);
}

TEST(StopRequest, ARequestMadeDuringTheAnalysisStopsItAtTheNextBlock) {
  const std::vector<double> x = Glides();
  StopRequest stop;
  std::vector<std::string_view> stages;
  const StageObserver observer = [&](std::string_view stage, int) {
    stages.push_back(stage);
    if (stage == "Tavrin") stop.Request();
  };
  AnalysisOptions options;
  options.stop = &stop;
  EXPECT_THROW(Analyze(x.data(), static_cast<int>(x.size()), kFs, options, &observer), Stopped);
  EXPECT_EQ(stages, (std::vector<std::string_view>{"PALIX", "Tavrin"}));
}

}  // namespace
}  // namespace trivox
