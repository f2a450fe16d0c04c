#include "signal/decimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/decimation_whole_signal.h"

namespace trivox {
namespace {

// Output j of a ramp x[i] = i stands at input position (n mod r) - 1 + j*r; away from the
// start-up transients the zero-phase filter (unity gain at DC, linear phase cancelled) returns the
// ramp's value there. The start-up transient lasts longer the narrower the filter; twenty times
// the ratio keeps clear of it.
TEST(DecimateSignal, RampComesOutAtTheKeptPositions) {
  struct Case {
    int n, r;
  };
  for (const Case c : {Case{100, 2}, Case{101, 2}, Case{103, 4}, Case{1200, 12}}) {
    std::vector<double> x(c.n);
    for (int i = 0; i < c.n; ++i) x[i] = i;
    std::vector<double> y(c.n / c.r + 1);
    DecimateSignal(x.data(), c.n, c.r, y.data());
    const int first_position = c.n % c.r - 1;
    for (int j = 0; j <= c.n / c.r; ++j) {
      const int position = first_position + j * c.r;
      if (position < 20 * c.r || position > c.n - 20 * c.r) continue;
      EXPECT_NEAR(y[j], position, 1e-3) << "n=" << c.n << " r=" << c.r << " j=" << j;
    }
    // The last output stands on the last input sample.
    EXPECT_EQ(first_position + (c.n / c.r) * c.r, c.n - 1);
  }
}

TEST(DecimateSignal, ConstantInputKeepsUnityGainAndShowsTheTransients) {
  const int n = 200;
  std::vector<double> x(n, 1.0);
  std::vector<double> y2(n / 2 + 1);
  DecimateSignal(x.data(), n, 2, y2.data());
  for (int j = 30; j < 70; ++j) EXPECT_NEAR(y2[j], 1.0, 1e-4);

  // With r = 12 the transients reach the ends: about 0.75 at the end and 0.993 at the start.
  std::vector<double> y12(n / 12 + 1);
  DecimateSignal(x.data(), n, 12, y12.data());
  EXPECT_NEAR(y12.back(), 0.75, 0.01);
  EXPECT_NEAR(y12.front(), 0.993, 0.001);
}

// One pass of the filter has unity gain at 0 Hz: its step response settles at 1.
TEST(FilterDecimationLowpass, StepResponseSettlesAtOneForEveryRatio) {
  const int m = 2000;
  std::vector<double> v(m, 1.0), out(m);
  for (int r = 2; r <= 12; ++r) {
    FilterDecimationLowpass(v.data(), m, r, out.data());
    EXPECT_NEAR(out.back(), 1.0, 1e-9) << "r=" << r;
  }
}

}  // namespace
}  // namespace trivox
