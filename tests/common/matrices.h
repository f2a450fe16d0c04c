#pragma once
// Reshaped copies of feature matrices, for the tests that give the library streams of the wrong
// shape or of another transform length.

#include <algorithm>

#include "trivox/matrix.h"

namespace trivox::testing {

// The top-left rows x columns of m, the cells beyond m's own filled with fill.
inline Matrix Resized(const Matrix& m, int rows, int columns, double fill = 0.0) {
  Matrix out(rows, columns, fill);
  for (int i = 0; i < std::min(rows, m.rows()); ++i)
    std::copy_n(m[i].begin(), std::min(columns, m.columns()), out[i].begin());
  return out;
}

}  // namespace trivox::testing
