#pragma once
// IEEE 754 binary16 ("half", float16) values as their 16 bit patterns: 1 sign bit, 5 exponent
// bits (bias 15) and 10 fraction bits; largest finite value 65504, smallest normal 2^-14,
// smallest subnormal 2^-24. The conversions work on the bits alone, so they give the same
// patterns on every compiler and processor.

#include <cstdint>

namespace trivox {

inline constexpr double kHalfMax = 65504.0;

// The half nearest to v, ties to the even pattern, as IEEE round-to-nearest gives it: values
// below half the smallest subnormal become a signed zero, subnormals keep their 2^-24 steps, and a
// value of magnitude 65520 or more (where rounding passes 65504) becomes infinity of its sign.
// Infinities keep their sign; a NaN stays a NaN with the top ten bits of its payload.
std::uint16_t HalfBitsFromDouble(double v);

// The value of a half, exactly (every half is a double).
double DoubleFromHalfBits(std::uint16_t bits);

// Whether v rounds to a finite half (v finite and of magnitude below 65520).
inline bool RoundsToFiniteHalf(double v) { return v > -65520.0 && v < 65520.0; }

// v rounded to the nearest half, as a double.
inline double RoundToHalf(double v) { return DoubleFromHalfBits(HalfBitsFromDouble(v)); }

}  // namespace trivox
