// The weighted row sum's dispatch and its plain form.

#include "coding/scaled_rows.h"

#include <algorithm>

#include "core/vector_math_avx.h"

namespace trivox {
namespace detail {

// Columns in blocks of kBlock: a block's partial sums stay in registers while the rows stream by.
void SumScaledRowsPlain(const double* table, int rows, std::ptrdiff_t stride, int count,
                        const double* const* weights, int cols, double* const* out) {
  constexpr int kBlock = 16;
  for (int c0 = 0; c0 < cols; c0 += kBlock) {
    const int width = std::min(kBlock, cols - c0);
    for (int f = 0; f < count; ++f) {
      double sum[kBlock] = {};
      for (int r = 0; r < rows; ++r) {
        const double* row = table + r * stride + c0;
        const double w = weights[f][r];
        for (int c = 0; c < width; ++c) sum[c] += row[c] * w;
      }
      std::copy(sum, sum + width, out[f] + c0);
    }
  }
}

}  // namespace detail

void SumScaledRows(const double* table, int rows, std::ptrdiff_t stride, int count,
                   const double* const* weights, int cols, double* const* out) {
  if (detail::AvxFormsChosen()) {
    detail::SumScaledRowsAvx(table, rows, stride, count, weights, cols, out);
  } else {
    detail::SumScaledRowsPlain(table, rows, stride, count, weights, cols, out);
  }
}

}  // namespace trivox
