#include "core/half_float.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace trivox {
namespace {

// The value of a finite half pattern, from its fields in long double: (-1)^s 2^(E - 15) (1 + f /
// 1024), or (-1)^s 2^-14 (f / 1024) when E is 0. Every half is exact in long double.
long double FieldValue(std::uint16_t bits) {
  const int e = (bits >> 10) & 0x1F;
  const long double f = bits & 0x3FF;
  const long double magnitude =
      e == 0 ? std::pow(2.0L, -14) * (f / 1024.0L) : std::pow(2.0L, e - 15) * (1.0L + f / 1024.0L);
  return (bits & 0x8000) != 0 ? -magnitude : magnitude;
}

std::uint64_t DoubleBits(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

TEST(HalfFloat, EveryPatternDecodesToItsFieldValueAndEncodesBackToItself) {
  for (std::uint32_t b = 0; b <= 0xFFFF; ++b) {
    const auto bits = static_cast<std::uint16_t>(b);
    const double v = DoubleFromHalfBits(bits);
    const int e = (bits >> 10) & 0x1F;
    if (e == 0x1F) {
      ASSERT_EQ(std::isnan(v), (bits & 0x3FF) != 0) << std::hex << b;
      ASSERT_EQ(std::isinf(v), (bits & 0x3FF) == 0) << std::hex << b;
      ASSERT_EQ(std::signbit(v), (bits & 0x8000) != 0) << std::hex << b;
    } else {
      ASSERT_EQ(static_cast<long double>(v), FieldValue(bits)) << std::hex << b;
      ASSERT_EQ(std::signbit(v), (bits & 0x8000) != 0) << std::hex << b;  // -0 stays -0
    }
    ASSERT_EQ(HalfBitsFromDouble(v), bits) << std::hex << b;  // NaN payloads included
  }
}

// The nearest half to x by search: the positive finite halves and 65536 (where IEEE rounding
// overflows to infinity, the pattern 0x7C00 after 0x7BFF) in long double, ascending with their
// patterns; the nearer neighbour of |x|, the even pattern on a tie.
class NearestHalfSearch {
 public:
  NearestHalfSearch() {
    for (std::uint16_t b = 0; b <= 0x7C00; ++b)
      values_.push_back(b == 0x7C00 ? 65536.0L : FieldValue(b));
  }
  std::uint16_t operator()(double x) const {
    const std::uint16_t sign = std::signbit(x) ? 0x8000 : 0;
    const long double a = std::fabs(static_cast<long double>(x));
    if (a >= 65536.0L) return sign | 0x7C00;
    const auto hi = static_cast<std::uint16_t>(std::lower_bound(values_.begin(), values_.end(), a) -
                                               values_.begin());
    if (values_[hi] == a) return sign | hi;
    const auto lo = static_cast<std::uint16_t>(hi - 1);
    const long double below = a - values_[lo], above = values_[hi] - a;
    if (below != above) return sign | (below < above ? lo : hi);
    return sign | ((lo & 1) == 0 ? lo : hi);
  }

 private:
  std::vector<long double> values_;
};

TEST(HalfFloat, DoublesRoundToTheNearestHalfTiesToEven) {
  const NearestHalfSearch nearest;
  std::vector<double> cases;
  // Every tie between neighbouring positive halves (their mean is exact in double), and the
  // doubles just below and above it, which must not round as the tie does; across the
  // subnormal range, the normal boundary at 2^-14 and each binade edge.
  for (std::uint16_t b = 0; b < 0x7C00; ++b) {
    const double lo = DoubleFromHalfBits(b);
    const double hi = b + 1 == 0x7C00 ? 65536.0 : DoubleFromHalfBits(b + 1);
    const double tie = (lo + hi) / 2;
    for (const double x : {lo, tie, std::nextafter(tie, 0.0), std::nextafter(tie, INFINITY)})
      for (const double signed_x : {x, -x}) cases.push_back(signed_x);
  }
  // Around zero and far outside the range: below half the smallest subnormal, double
  // subnormals, the largest double.
  for (const double x :
       {std::ldexp(1.0, -26), std::ldexp(1.0, -40), 1e-300, 4.9e-324,
        std::nextafter(std::ldexp(1.0, -25), 0.0), 65519.99999999999, std::nextafter(65520.0, 0.0),
        65520.0, 65536.0, 1e5, 1.7976931348623157e308})
    for (const double signed_x : {x, -x}) cases.push_back(signed_x);
  for (const double x : cases) ASSERT_EQ(HalfBitsFromDouble(x), nearest(x)) << std::hexfloat << x;
}

TEST(HalfFloat, EdgesOfTheRangeAndSpecialValues) {
  struct Case {
    double x;
    std::uint16_t bits;  // worked out by hand from the fields
  };
  const Case cases[] = {
      {65504.0, 0x7BFF},            // largest finite half
      {65519.99999999999, 0x7BFF},  // just below the overflow tie
      {65520.0, 0x7C00},            // the tie with 65536 goes to the even infinity
      {-65520.0, 0xFC00},
      {std::ldexp(1.0, -24), 0x0001},     // smallest subnormal
      {std::ldexp(1.0, -25), 0x0000},     // its half: a tie, to the even zero
      {std::ldexp(3.0, -25), 0x0002},     // 1.5 steps: a tie, to the even 2
      {std::ldexp(1.0, -14), 0x0400},     // smallest normal
      {std::ldexp(1023.5, -24), 0x0400},  // tie between the largest subnormal and it
      {-0.0, 0x8000},
      {INFINITY, 0x7C00},
      {-INFINITY, 0xFC00},
      {1.0 / 3.0, 0x3555},
      {0.1, 0x2E66},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HalfBitsFromDouble(c.x), c.bits) << std::hexfloat << c.x;
    EXPECT_EQ(RoundsToFiniteHalf(c.x), (c.bits & 0x7C00) != 0x7C00) << std::hexfloat << c.x;
  }
  EXPECT_TRUE(std::isnan(RoundToHalf(NAN)));
  EXPECT_FALSE(RoundsToFiniteHalf(NAN));
  // A NaN whose payload lies only below the half's ten bits stays a NaN.
  double low_payload_nan = 0.0;
  const std::uint64_t nan_bits = 0x7FF0000000000001;
  std::memcpy(&low_payload_nan, &nan_bits, sizeof(nan_bits));
  EXPECT_EQ(HalfBitsFromDouble(low_payload_nan) & 0x7C00, 0x7C00);
  EXPECT_NE(HalfBitsFromDouble(low_payload_nan) & 0x3FF, 0);
  EXPECT_EQ(DoubleBits(DoubleFromHalfBits(0x7E00)), 0x7FF8000000000000u);
}

}  // namespace
}  // namespace trivox
