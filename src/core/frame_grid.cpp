// Frame count and transform size of a run.

#include "core/frame_grid.h"

#include <cmath>

#include "core/vector_math.h"

namespace trivox {

int FrameCountForLength(int x_length, int fs) {
  const double duration_s = static_cast<double>(x_length) / static_cast<double>(fs);
  return 1 - static_cast<int>(duration_s / -0.005);
}

int FftSizeForF0Floor(int fs) {
  const double octaves = Log(static_cast<double>(fs) * 3.0 / 71.0 + 1.0) / 0.6931471805599453;
  const int exponent = static_cast<int>(octaves);
  return static_cast<int>(std::ldexp(1.0, 1 + exponent));
}

}  // namespace trivox
