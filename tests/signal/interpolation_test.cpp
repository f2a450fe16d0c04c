/*
 * Checks linear interpolation, the array helpers beside it, and the split form that finds segments
 * first and then evaluates arrays on them, using small hand-computed inputs compared for exact
 * equality.
 */
#include "signal/interpolation.h"

#include <gtest/gtest.h>

#include <vector>

namespace trivox {
namespace {

// Every case is exact in binary arithmetic, so the results are compared for equality.
TEST(InterpolateLinear, ExtrapolatesAlongEndSegmentsAndHitsKnots) {
  const std::vector<double> x{0, 1, 2}, y{0, 10, 40};
  const std::vector<double> q{-1, 0, 0.5, 1, 2, 3};
  // Past the last knot the slope of the final segment carries on: at 3 the result is 40 + 30 * 1 =
  // 70.
  const std::vector<double> expected{-10, 0, 5, 10, 40, 70};
  std::vector<double> out(q.size());
  InterpolateLinear(x.data(), y.data(), 3, q.data(), static_cast<int>(q.size()), out.data());
  EXPECT_EQ(out, expected);
}

TEST(InterpolateLinear, QueriesOutsideUseFirstOrLastSegment) {
  const std::vector<double> x{0, 1, 2, 3}, y{0, 1, 4, 9};
  const std::vector<double> below{-3, -2, -1}, above{3, 4, 5};
  std::vector<double> out(3);
  InterpolateLinear(x.data(), y.data(), 4, below.data(), 3, out.data());
  EXPECT_EQ(out, (std::vector<double>{-3, -2, -1}));
  InterpolateLinear(x.data(), y.data(), 4, above.data(), 3, out.data());
  // The last segment rises from 4 to 9, so each step beyond 3 adds 5; the query on the last knot
  // gives 9 itself.
  EXPECT_EQ(out, (std::vector<double>{9, 14, 19}));
}

TEST(ArrayHelpers, FirstDifferenceAndSwapHalves) {
  const std::vector<double> x{1, 4, 9, 16};
  std::vector<double> d(3, -1.0);
  FirstDifference(x.data(), 4, d.data());
  EXPECT_EQ(d, (std::vector<double>{3, 5, 7}));

  // One input has no neighbour to subtract, so nothing may be written and the sentinel survives.
  double untouched = -1.0;
  FirstDifference(x.data(), 1, &untouched);
  EXPECT_EQ(untouched, -1.0);

  const std::vector<double> a{0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<double> b(8);
  SwapHalves(a.data(), 8, b.data());
  EXPECT_EQ(b, (std::vector<double>{4, 5, 6, 7, 0, 1, 2, 3}));

  // With an odd length the half rounds down to 2: the pairs {0, 1} and {2, 3} trade places, the
  // last input is dropped, and the last output keeps its -1.
  const std::vector<double> odd{0, 1, 2, 3, 4};
  std::vector<double> c(5, -1.0);
  SwapHalves(odd.data(), 5, c.data());
  EXPECT_EQ(c, (std::vector<double>{2, 3, 0, 1, -1}));
}

}  // namespace
}  // namespace trivox

namespace trivox {
namespace {

// The segment search once, then any number of arrays on it: the same values as InterpolateLinear.
TEST(InterpolateOnSegments, ReusesOneSearchForSeveralArrays) {
  const std::vector<double> x{0, 1, 2}, q{-1, 0, 0.5, 1, 2, 3};
  std::vector<int> segment(q.size());
  std::vector<double> position(q.size());
  FindLinearSegments(x.data(), 3, q.data(), static_cast<int>(q.size()), segment.data(),
                     position.data());
  // Segments count from 1. An inner knot belongs to the segment on its right, so query 1 gives 2,
  // while queries below the first knot clamp to 1 and those from the last knot on clamp to 2.
  EXPECT_EQ(segment, (std::vector<int>{1, 1, 1, 2, 2, 2}));
  const std::vector<std::vector<double>> arrays{{0, 10, 40}, {5, -5, 5}};
  const std::vector<std::vector<double>> expected{{-10, 0, 5, 10, 40, 70}, {15, 5, 0, -5, 5, 15}};
  for (size_t a = 0; a < arrays.size(); ++a) {
    std::vector<double> out(q.size());
    InterpolateOnSegments(arrays[a].data(), segment.data(), position.data(),
                          static_cast<int>(q.size()), out.data());
    EXPECT_EQ(out, expected[a]);
  }
}

}  // namespace
}  // namespace trivox
