#pragma once
// Small numeric helpers shared by the stages: the circle constants and the rounding every stage
// uses.

#include <cstdint>

namespace trivox {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;  // 2 * kPi, exactly

// Nearest integer, halves away from zero: trunc(v + 0.5) above 0, trunc(v - 0.5) otherwise.
inline int RoundHalfAway(double v) {
  return v > 0.0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5);
}

// The same for positions that may exceed the int range: sample numbers near the end of a long
// signal, read by windows that reach beyond it.
inline int64_t RoundHalfAway64(double v) {
  return v > 0.0 ? static_cast<int64_t>(v + 0.5) : static_cast<int64_t>(v - 0.5);
}

}  // namespace trivox
