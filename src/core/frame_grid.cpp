// Frame count and transform size of a run.

#include "core/frame_grid.h"

#include <climits>
#include <cmath>

#include "core/vector_math.h"

namespace trivox {

int FrameCountForLength(int x_length, int fs, double frame_period_ms) {
  if (!(fs > 0) || !(frame_period_ms > 0.0) || x_length < 0) return -1;
  const double duration_s = static_cast<double>(x_length) / static_cast<double>(fs);
  // Dividing by the negated period makes the quotient zero or negative: 16000 samples at 16000 Hz
  // and 5 ms give -200, hence 1 - (-200) = 201 frames.
  const double quotient = duration_s / -FramePeriodS(frame_period_ms);
  // Tested before the cast, which is undefined outside the int range; the negated form also
  // refuses NaN.
  if (!(quotient > static_cast<double>(INT_MIN) + 2.0)) return -1;
  return 1 - static_cast<int>(quotient);
}

double EnvelopeF0FloorHz(double f0_floor_hz) {
  return f0_floor_hz < kEnvelopeF0FloorHz ? f0_floor_hz : kEnvelopeF0FloorHz;
}

int FftSizeForF0Floor(int fs, double envelope_f0_floor_hz) {
  const double octaves =
      Log(static_cast<double>(fs) * 3.0 / envelope_f0_floor_hz + 1.0) / 0.6931471805599453;
  // 16000 Hz over 71 Hz gives about 9.4, truncated to 9, hence 2^10 = 1024.
  const int exponent = static_cast<int>(octaves);
  return static_cast<int>(std::ldexp(1.0, 1 + exponent));
}

}  // namespace trivox
