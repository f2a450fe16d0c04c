// Ownership of plans and work records: a bad length is refused when they are built, before
// anything is allocated, and a moved record still runs on the buffers it owns.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fft/fft_work.h"
#include "fft/transform_plan.h"

namespace trivox {
namespace {

TEST(Ownership, LengthsThatAreNoPowerOfTwoFromTwoUpAreRefused) {
  std::vector<double> real(8);
  std::vector<ComplexValue> complex(8);
  for (int n : {0, 1, 3, 6, 12, -2, -8, INT_MIN, INT_MAX, (1 << 30) + 2}) {
    SCOPED_TRACE(n);
    EXPECT_THROW(CheckedTransformSize(n), std::invalid_argument);
    EXPECT_THROW(PlanComplexTransform(n, complex.data(), complex.data()), std::invalid_argument);
    EXPECT_THROW(PlanRealToComplexTransform(n, real.data(), complex.data()), std::invalid_argument);
    EXPECT_THROW(PlanComplexToRealTransform(n, complex.data(), real.data()), std::invalid_argument);
    EXPECT_THROW(ForwardFftWork{n}, std::invalid_argument);
    EXPECT_THROW(InverseFftWork{n}, std::invalid_argument);
    EXPECT_THROW(MinimumPhaseWork{n}, std::invalid_argument);
  }
  for (int n : {2, 4, 1024, 1 << 30}) EXPECT_EQ(CheckedTransformSize(n), n);
}

// The plan of a record points into the record's buffers; after a move the buffers are the same
// arrays, so the moved record transforms what is written into it. An impulse at sample 1 has the
// spectrum exp(+2 pi i k / n).
TEST(Ownership, AMovedRecordRunsOnItsOwnBuffers) {
  const int n = 16;
  ForwardFftWork original(n);
  const double* buffer = original.waveform.data();
  ForwardFftWork moved(std::move(original));
  EXPECT_EQ(moved.waveform.data(), buffer);
  ForwardFftWork assigned(4);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.waveform.data(), buffer);
  EXPECT_EQ(assigned.fft_size, n);

  assigned.waveform.assign(n, 0.0);  // same size, so the same array
  ASSERT_EQ(assigned.waveform.data(), buffer);
  assigned.waveform[1] = 1.0;
  RunTransform(assigned.plan);
  for (int k = 0; k <= n / 2; ++k) {
    const double angle = 2.0 * 3.141592653589793 * k / n;
    // Rounding of a 16-point transform of one unit sample.
    EXPECT_NEAR(assigned.spectrum[k].re, std::cos(angle), 1e-15) << k;
    EXPECT_NEAR(assigned.spectrum[k].im, std::sin(angle), 1e-15) << k;
  }
}

}  // namespace
}  // namespace trivox
