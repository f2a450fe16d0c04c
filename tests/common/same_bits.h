#pragma once
// Bit-for-bit comparisons of sample arrays and of tables of rows, for the tests that require the
// same results from different thread counts or concurrent runs.

#include <cstddef>
#include <cstring>
#include <vector>

#include "trivox/matrix.h"

namespace trivox::testing {

inline bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

inline bool SameRows(const std::vector<std::vector<double>>& a,
                     const std::vector<std::vector<double>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameBits(a[i], b[i])) return false;
  return true;
}

inline bool SameBits(const Matrix& a, const Matrix& b) {
  return a.rows() == b.rows() && a.columns() == b.columns() &&
         std::memcmp(a.data(), b.data(), a.element_count() * sizeof(double)) == 0;
}

inline bool SameRows(const Matrix& a, const Matrix& b) { return SameBits(a, b); }

}  // namespace trivox::testing
