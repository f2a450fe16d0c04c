// Frame count and transform size of a run.

#include "core/frame_grid.h"

#include <cmath>

namespace trivox {

int FrameCountForLength(int x_length, int fs) {
  const double duration_s = static_cast<double>(x_length) / static_cast<double>(fs);
  return 1 - static_cast<int>(duration_s / -0.005);
}

int FftSizeForF0Floor(int fs) {
  const double octaves = std::log(static_cast<double>(fs) * 3.0 / 71.0 + 1.0) / 0.6931471805599453;
  const int exponent = static_cast<int>(octaves);
  return static_cast<int>(std::pow(2.0, 1.0 + exponent));
}

}  // namespace trivox
