#pragma once
// Generated test signals.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace trivox::testing {

// A vowel-like signal: a unit pulse train whose rate starts at f0_hz and rises by the fraction
// glide over the signal, through two resonances (poles of radius pole_radius at f1_hz and f2_hz),
// scaled by gain and rounded to 16-bit values within +-limit.
struct VowelShape {
  double f0_hz;
  double glide;  // 0 for a steady F0, 0.1 for 10 % higher at the end
  double f1_hz, f2_hz;
  double pole_radius;
  double gain;
  double limit;
};

inline std::vector<int16_t> PulseTrainVowel(int length, int fs, const VowelShape& shape) {
  std::vector<int16_t> v(length);
  const double r = shape.pole_radius;
  const double c1 = 2 * r * std::cos(2 * std::numbers::pi * shape.f1_hz / fs);
  const double c2 = 2 * r * std::cos(2 * std::numbers::pi * shape.f2_hz / fs);
  double phase = 0.0, a1 = 0.0, a2 = 0.0, b1 = 0.0, b2 = 0.0;
  for (int i = 0; i < length; ++i) {
    phase += shape.f0_hz * (1.0 + shape.glide * i / length) / fs;
    double excitation = 0.0;
    if (phase >= 1.0) {
      phase -= 1.0;
      excitation = 1.0;
    }
    const double y1 = excitation + c1 * a1 - r * r * a2;
    a2 = a1;
    a1 = y1;
    const double y2 = y1 + c2 * b1 - r * r * b2;
    b2 = b1;
    b1 = y2;
    v[i] =
        static_cast<int16_t>(std::lround(std::clamp(y2 * shape.gain, -shape.limit, shape.limit)));
  }
  return v;
}

}  // namespace trivox::testing
