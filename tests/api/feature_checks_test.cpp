// The row checks of api/feature_checks.h: the rows are scanned by a team of threads, and the
// problem reported must be the first one a scan in row order, bin by bin, meets, with the same
// message, for every thread count and wherever the bad values lie.

#include "api/feature_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "trivox/trivox.h"

namespace trivox {
namespace {

constexpr int kFftSize = 32;  // rows of 17 bins
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kRows = 300;
constexpr int kFirstFrame = 1000;  // the block's first frame on the grid

struct BadValue {
  bool in_spectrogram;
  int row;
  int bin;
  double value;
};

struct Block {
  std::vector<std::vector<double>> spectrogram;
  std::vector<std::vector<double>> aperiodicity;
  std::vector<const double*> spectrogram_rows;
  std::vector<const double*> aperiodicity_rows;
};

// Good rows (envelope values from the smallest positive double to the largest, aperiodicity
// values at both ends of [0, 1]) with the given values put in.
Block MakeBlock(const std::vector<BadValue>& bad) {
  Block b;
  b.spectrogram.assign(kRows, std::vector<double>(kBins, 1e-3));
  b.aperiodicity.assign(kRows, std::vector<double>(kBins, 0.5));
  for (int i = 0; i < kRows; ++i) {
    b.spectrogram[i][i % kBins] = std::numeric_limits<double>::denorm_min();
    b.spectrogram[i][(i + 5) % kBins] = std::numeric_limits<double>::max();
    b.aperiodicity[i][i % kBins] = 0.0;
    b.aperiodicity[i][(i + 3) % kBins] = 1.0;
  }
  for (const BadValue& v : bad)
    (v.in_spectrogram ? b.spectrogram : b.aperiodicity)[v.row][v.bin] = v.value;
  for (int i = 0; i < kRows; ++i) {
    b.spectrogram_rows.push_back(b.spectrogram[i].data());
    b.aperiodicity_rows.push_back(b.aperiodicity[i].data());
  }
  return b;
}

// The first refused value in row order, bin by bin, the spectrogram before the aperiodicity, with
// the message of the checks.
std::optional<detail::FeatureProblem> ScanInOrder(const Block& b) {
  char text[256];
  for (int i = 0; i < kRows; ++i)
    for (int k = 0; k < kBins; ++k) {
      const double v = b.spectrogram[i][k];
      if (!(std::isfinite(v) && v > 0.0)) {
        std::snprintf(text, sizeof(text),
                      "frame %d, bin %d is %g; the envelope must be finite and above 0",
                      kFirstFrame + i, k, v);
        return detail::FeatureProblem{"spectrogram", text};
      }
    }
  for (int i = 0; i < kRows; ++i)
    for (int k = 0; k < kBins; ++k) {
      const double v = b.aperiodicity[i][k];
      if (!(std::isfinite(v) && v >= 0.0 && v <= 1.0)) {
        std::snprintf(text, sizeof(text),
                      "frame %d, bin %d is %g; the aperiodicity must lie within [0, 1]",
                      kFirstFrame + i, k, v);
        return detail::FeatureProblem{"aperiodicity", text};
      }
    }
  return std::nullopt;
}

TEST(FeatureChecks, EveryThreadCountReportsTheFirstBadValueInRowOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<BadValue> bad;
  };
  const Case cases[] = {
      {"all good", {}},
      {"envelope: bad values in several rows, the first in a late thread's run",
       {{true, 250, 4, nan}, {true, 180, 9, 0.0}, {true, 299, 0, -1.0}}},
      {"envelope: two bad bins of the first bad row, the later bin put in first",
       {{true, 200, 12, inf}, {true, 77, 15, -inf}, {true, 77, 2, -0.0}, {true, 78, 0, nan}}},
      {"envelope in the last row, aperiodicity in the first",
       {{true, 299, 16, 0.0}, {false, 0, 0, 2.0}}},
      {"aperiodicity only, in rows of different threads",
       {{false, 290, 3, nan}, {false, 121, 8, 1.0000000000000002}, {false, 160, 1, -1e-300}}},
      {"aperiodicity: infinities in the first row and a NaN after them",
       {{false, 0, 16, inf}, {false, 0, 5, -inf}, {false, 0, 9, nan}}},
      {"one bad value in every row",
       [nan] {
         std::vector<BadValue> every;
         for (int i = kRows - 1; i >= 0; --i)
           every.push_back({i % 2 == 0, i, (7 * i) % kBins, nan});
         return every;
       }()},
  };
  Features f;
  f.fft_size = kFftSize;
  for (const Case& c : cases) {
    const Block block = MakeBlock(c.bad);
    const std::optional<detail::FeatureProblem> expected = ScanInOrder(block);
    for (int threads : {1, 2, 3, 7, 15, 64}) {
      const std::optional<detail::FeatureProblem> problem =
          detail::FindRowProblem(f, kFirstFrame, kRows, block.spectrogram_rows.data(),
                                 block.aperiodicity_rows.data(), threads);
      ASSERT_EQ(problem.has_value(), expected.has_value()) << c.name << ", " << threads;
      if (!expected) continue;
      EXPECT_EQ(problem->stream, expected->stream) << c.name << ", " << threads;
      EXPECT_EQ(problem->message, expected->message) << c.name << ", " << threads;
    }
  }
}

}  // namespace
}  // namespace trivox
