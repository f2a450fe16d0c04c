#include "signal/block_decimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../common/same_bits.h"
#include "signal/decimation.h"

namespace trivox {
namespace {

using testing::SameBits;

// A speech-like test signal: two partials and a deterministic pseudo-random component, so that
// every output carries rounding from both filter passes.
std::vector<double> TestSignal(int64_t n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  uint32_t state = 12345u;
  for (int64_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = (state >> 8) * (1.0 / 16777216.0) - 0.5;
    x[i] = 0.4 * std::sin(0.031 * i) + 0.2 * std::sin(0.77 * i + 1.0) + 0.1 * noise;
  }
  return x;
}

// A reader over a held signal that fails the test on any read outside it.
SampleRangeReader ReaderOf(const std::vector<double>& x) {
  return [&x](int64_t begin, int64_t count, double* out) {
    ASSERT_GE(begin, 0);
    ASSERT_LE(begin + count, static_cast<int64_t>(x.size()));
    for (int64_t i = 0; i < count; ++i) out[i] = x[begin + i];
  };
}

std::vector<double> WholeSignalDecimation(const std::vector<double>& x, int r) {
  std::vector<double> y(x.size() / r + 1);
  DecimateSignal(x.data(), static_cast<int>(x.size()), r, y.data());
  return y;
}

// Every output, read in pieces of several lengths (one output, pieces that straddle segment
// boundaries, everything at once), has the bits of the whole-signal decimation, for segment
// lengths from one sample to longer than the padded signal.
TEST(BlockDecimator, EveryRangeHasTheBitsOfTheWholeSignalDecimation) {
  struct Case {
    int64_t n;
    int r;
    int64_t segment;
  };
  const Case cases[] = {{10, 2, 1},      {11, 3, 4},       {103, 4, 7},         {1000, 2, 64},
                        {4099, 12, 100}, {20000, 4, 1000}, {20001, 2, 1 << 16}, {65557, 5, 4096}};
  for (const Case& c : cases) {
    const std::vector<double> x = TestSignal(c.n);
    const std::vector<double> expected = WholeSignalDecimation(x, c.r);
    // Kept from the sweep, and recomputed from the segments (none kept) as for a long signal.
    for (const int64_t most_kept : {kMostKeptDecimatorOutputs, int64_t{0}}) {
      const BlockDecimator decimator(ReaderOf(x), c.n, c.r, c.segment, most_kept);
      ASSERT_EQ(decimator.output_length(), static_cast<int64_t>(expected.size()));
      ASSERT_EQ(decimator.keeps_outputs(), most_kept > 0);
      // Single outputs recompute a whole segment each, so they are read on the shorter signals.
      for (const int64_t piece :
           {c.n <= 5000 ? int64_t{1} : int64_t{3}, int64_t{13}, decimator.output_length()}) {
        std::vector<double> y(expected.size());
        for (int64_t first = 0; first < decimator.output_length(); first += piece) {
          const int64_t count = std::min(piece, decimator.output_length() - first);
          decimator.Decimate(first, count, y.data() + first);
        }
        EXPECT_TRUE(SameBits(y, expected))
            << "n=" << c.n << " r=" << c.r << " segment=" << c.segment << " piece=" << piece
            << " kept=" << decimator.keeps_outputs();
      }
    }
  }
}

// Outputs are kept up to the bound and not one beyond it.
TEST(BlockDecimator, KeepsOutputsUpToTheBound) {
  const std::vector<double> x = TestSignal(1001);
  const int64_t outputs = 1001 / 4 + 1;
  EXPECT_TRUE(BlockDecimator(ReaderOf(x), 1001, 4, 64, outputs).keeps_outputs());
  EXPECT_FALSE(BlockDecimator(ReaderOf(x), 1001, 4, 64, outputs - 1).keeps_outputs());
}

// Threads reading overlapping ranges at once get the same bits as one thread.
TEST(BlockDecimator, ConcurrentReadsGiveTheSameBits) {
  const std::vector<double> x = TestSignal(50000);
  const std::vector<double> expected = WholeSignalDecimation(x, 4);
  const BlockDecimator decimator(ReaderOf(x), 50000, 4, 777, 0);
  std::vector<std::vector<double>> results(4, std::vector<double>(expected.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the outputs in its own piece length and in reverse order.
      const int64_t piece = 100 + 37 * t;
      for (int64_t end = decimator.output_length(); end > 0; end -= piece) {
        const int64_t first = std::max<int64_t>(0, end - piece);
        decimator.Decimate(first, end - first, results[t].data() + first);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& y : results) EXPECT_TRUE(SameBits(y, expected));
}

// Built inside a team of four threads, the decimator has the team read its segments as tasks
// a batch ahead of both passes; the outputs keep the bits of the whole-signal decimation for
// segment lengths that give one batch, several, and a last batch cut short (the backward pass
// starts from the last batch's segments that the forward pass left in their slots). While the
// backward pass runs, every output it says is final already has its last bits, and the last word is
// that all are. A read that throws in a task leaves the constructor as that exception.
TEST(BlockDecimator, TeamReadsAheadGiveTheBitsOfTheWholeSignalDecimation) {
  const std::vector<double> x = TestSignal(30011);
  for (const int r : {2, 4}) {
    const std::vector<double> expected = WholeSignalDecimation(x, r);
    const auto outputs = static_cast<int64_t>(expected.size());
    for (const int64_t segment :
         {int64_t{1}, int64_t{7}, int64_t{97}, int64_t{1000}, int64_t{40000}}) {
      for (const int64_t most_kept : {kMostKeptDecimatorOutputs, int64_t{0}}) {
        int64_t lowest_final = outputs;
        int64_t wrong = 0;
        const KeptOutputsObserver on_kept = [&](int64_t first_final, const double* kept) {
          EXPECT_LE(first_final, lowest_final);
          lowest_final = first_final;
          for (int64_t j = first_final; j < outputs; ++j)
            if (std::memcmp(&kept[j], &expected[j], sizeof(double)) != 0) ++wrong;
        };
        std::unique_ptr<BlockDecimator> decimator;
        RunTeam(4, [&] {
          decimator =
              std::make_unique<BlockDecimator>(ReaderOf(x), 30011, r, segment, most_kept, on_kept);
        });
        EXPECT_EQ(wrong, 0) << "r=" << r << " segment=" << segment;
        EXPECT_EQ(lowest_final, most_kept > 0 ? 0 : outputs) << "r=" << r << " segment=" << segment;
        std::vector<double> y(expected.size());
        decimator->Decimate(0, decimator->output_length(), y.data());
        EXPECT_TRUE(SameBits(y, expected))
            << "r=" << r << " segment=" << segment << " kept=" << decimator->keeps_outputs();
      }
    }
  }
  const SampleRangeReader failing = [&x](int64_t begin, int64_t count, double* out) {
    if (begin > 10000 && begin < 20000) throw std::runtime_error("unreadable");
    for (int64_t i = 0; i < count; ++i) out[i] = x[begin + i];
  };
  bool thrown = false;
  RunTeam(4, [&] {
    try {
      BlockDecimator(failing, 30011, 2, 100);
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  });
  EXPECT_TRUE(thrown);
}

TEST(BlockDecimator, RefusesWhatDecimationCannotDo) {
  const std::vector<double> x = TestSignal(100);
  EXPECT_THROW(BlockDecimator(ReaderOf(x), 9, 2), std::invalid_argument);
  EXPECT_THROW(BlockDecimator(ReaderOf(x), 100, 1), std::invalid_argument);
  EXPECT_THROW(BlockDecimator(ReaderOf(x), 100, 13), std::invalid_argument);
  EXPECT_THROW(BlockDecimator(ReaderOf(x), 100, 2, 0), std::invalid_argument);
  const BlockDecimator decimator(ReaderOf(x), 100, 2, 16);
  double y[2];
  EXPECT_THROW(decimator.Decimate(50, 2, y), std::invalid_argument);
  EXPECT_THROW(decimator.Decimate(-1, 1, y), std::invalid_argument);
}

}  // namespace
}  // namespace trivox
