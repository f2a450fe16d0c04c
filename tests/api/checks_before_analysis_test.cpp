// The checks a program makes before it runs an analysis: they give the verdicts and messages of
// Analyze and ModifyFeatures themselves, so that refusing early never differs from refusing late.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "trivox/trivox.h"

namespace trivox {
namespace {

std::string AnalyzeError(int fs, int x_length, const AnalysisOptions& options) {
  const std::vector<double> x(static_cast<std::size_t>(x_length), 0.0);
  try {
    Analyze(x.data(), x_length, fs, options);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

std::string CheckError(int fs, int x_length, const AnalysisOptions& options) {
  try {
    CheckAnalysisInput(fs, x_length, options);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(CheckAnalysisInput, RefusesWhatAnalyzeRefusesWithItsMessage) {
  AnalysisOptions long_period;
  long_period.frame_period_ms = 20.0;
  AnalysisOptions bad_ceiling;
  bad_ceiling.f0_ceil_hz = 5000.0;
  const struct {
    int fs, x_length;
    AnalysisOptions options;
  } cases[] = {
      {2399, 1000, {}},           // below the lowest rate
      {16000, 79, {}},            // one frame short of two
      {16000, 80, {}},            // the shortest input
      {16000, 300, long_period},  // two 20 ms frames need 320 samples
      {8000, 4000, bad_ceiling},  // a ceiling above half the rate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fs << " " << c.x_length);
    const std::string early = CheckError(c.fs, c.x_length, c.options);
    const std::string late = AnalyzeError(c.fs, c.x_length, c.options);
    if (early == "(no error)") {
      EXPECT_EQ(late, "(no error)");
    } else {
      EXPECT_EQ(early, late);
    }
  }
  EXPECT_EQ(CheckError(16000, 79, {}),
            "the input has 79 samples; the analysis needs at least 80 at 16000 Hz.");
  EXPECT_EQ(CheckError(16000, 80, {}), "(no error)");
}

TEST(CheckModificationRatios, AgreesWithModifyFeatures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::optional<double> f0_ratio, freq_ratio;
    RatioCheck expected;
  } cases[] = {
      {std::nullopt, std::nullopt, RatioCheck::kValid},
      {0.0, 1.0, RatioCheck::kValid},
      {-0.5, 1.0, RatioCheck::kBadF0Ratio},
      {nan, 0.0, RatioCheck::kBadF0Ratio},  // the F0 ratio is checked first
      {inf, std::nullopt, RatioCheck::kBadF0Ratio},
      {1.0, 1.0 / 512, RatioCheck::kValid},  // 1 / (1024 / 2), the smallest at 16 kHz
      {1.0, 0.99 / 512, RatioCheck::kBadFrequencyRatio},
      {std::nullopt, -1.0, RatioCheck::kBadFrequencyRatio},
      {std::nullopt, inf, RatioCheck::kBadFrequencyRatio},
  };
  const int fs = 16000;
  ASSERT_EQ(AnalysisFftSize(fs), 1024);
  // A features record of that fft_size, to see ModifyFeatures' own verdict on the same ratios.
  std::vector<double> x(3200);
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = 0.3 * std::sin(0.07 * n);
  const Features analysed = Analyze(x.data(), static_cast<int>(x.size()), fs);
  ASSERT_EQ(analysed.fft_size, AnalysisFftSize(fs));
  for (const auto& c : cases) {
    EXPECT_EQ(CheckModificationRatios(AnalysisFftSize(fs), c.f0_ratio, c.freq_ratio), c.expected);
    Features f = analysed;
    bool refused = false;
    try {
      ModifyFeatures(f, c.f0_ratio, c.freq_ratio);
    } catch (const Error&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.expected != RatioCheck::kValid);
  }
  EXPECT_EQ(AnalysisFftSize(44100), 2048);
}

}  // namespace
}  // namespace trivox
