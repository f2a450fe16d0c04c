// Double <-> half conversion on bit patterns: the double's 53-bit significand is rounded once, at
// the step of the half's last fraction bit for the value's binade (2^-24 below the normal range).

#include "core/half_float.h"

#include <cmath>
#include <cstring>

namespace trivox {
namespace {

constexpr std::uint16_t kHalfInfinity = 0x7C00;
constexpr int kFractionBits = 10;
constexpr int kMinNormalExponent = -14;

std::uint64_t BitsOf(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits;
}

// significand / 2^shift rounded to the nearest integer, ties to even (shift >= 1).
std::uint64_t ShiftRoundingToEven(std::uint64_t significand, int shift) {
  if (shift >= 64) return 0;  // significand < 2^53, far below half a step
  const std::uint64_t kept = significand >> shift;
  const std::uint64_t rest = significand & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  return rest > half || (rest == half && (kept & 1) != 0) ? kept + 1 : kept;
}

}  // namespace

std::uint16_t HalfBitsFromDouble(double v) {
  const std::uint64_t bits = BitsOf(v);
  const auto sign = static_cast<std::uint16_t>((bits >> 48) & 0x8000);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7FF) {
    if (fraction == 0) return sign | kHalfInfinity;
    // A NaN keeps its top payload bits and stays a NaN (quiet bit set if they are all zero).
    const auto payload = static_cast<std::uint16_t>(fraction >> 42);
    return sign | kHalfInfinity | (payload != 0 ? payload : 0x0200);
  }
  // Double subnormals (below 2^-1022) are far below half the smallest half subnormal.
  if (biased == 0) return sign;
  const int exponent = biased - 1023;  // v = significand * 2^(exponent - 52)
  if (exponent > 15) return sign | kHalfInfinity;
  const std::uint64_t significand = fraction | (std::uint64_t{1} << 52);
  // The step of the result: 2^(e - 10) in the normal binade 2^e, 2^-24 below it.
  const int step_exponent =
      (exponent > kMinNormalExponent ? exponent : kMinNormalExponent) - kFractionBits;
  const std::uint64_t steps = ShiftRoundingToEven(significand, step_exponent - (exponent - 52));
  // In steps of the binade, a normal half is (biased exponent - 1) * 1024 + steps; a carry into
  // 2048 steps moves to the next binade by itself, and past 65504 to the infinity pattern.
  const std::uint64_t base = exponent > kMinNormalExponent
                                 ? static_cast<std::uint64_t>(exponent - kMinNormalExponent)
                                       << kFractionBits
                                 : 0;
  const std::uint64_t magnitude = base + steps;
  return sign | static_cast<std::uint16_t>(magnitude < kHalfInfinity ? magnitude : kHalfInfinity);
}

double DoubleFromHalfBits(std::uint16_t bits) {
  const bool negative = (bits & 0x8000) != 0;
  const int biased = (bits >> kFractionBits) & 0x1F;
  const int fraction = bits & 0x3FF;
  if (biased == 0x1F && fraction != 0) {
    // The payload goes to the top of the double's fraction, where HalfBitsFromDouble takes it;
    // built as bits, so that no arithmetic touches the NaN.
    const std::uint64_t nan_bits = (negative ? std::uint64_t{1} << 63 : 0) |
                                   (std::uint64_t{0x7FF} << 52) |
                                   (static_cast<std::uint64_t>(fraction) << 42);
    double nan = 0.0;
    std::memcpy(&nan, &nan_bits, sizeof(nan));
    return nan;
  }
  double magnitude = INFINITY;
  if (biased == 0) {
    magnitude = std::ldexp(static_cast<double>(fraction), -24);
  } else if (biased != 0x1F) {
    magnitude = std::ldexp(static_cast<double>(fraction + 1024), biased - 25);
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace trivox
