#pragma once
// The weighted sum of a table's rows, the product the mel-cepstral encoder spends most of its
// time in: it sums the rows of its least-squares solution weighted by the log amplitudes of its
// fit points.

#include <cstddef>

namespace trivox {

// For each of count weight vectors f: out[f][c] = sum over r = 0 .. rows - 1 of
// table[r * stride + c] * weights[f][r], for 0 <= c < cols. Each sum starts at 0, adds its
// products in row order and rounds every product and every sum (no fused multiply-add), so the
// bits are those of the plain loop on every processor. The columns run in blocks, and with AVX
// the rows in slices, each part of the table serving all count vectors while it is in the cache;
// on processors with AVX (unless TRIVOX_SSE2_ONLY asks otherwise) four columns run side by side.
void SumScaledRows(const double* table, int rows, std::ptrdiff_t stride, int count,
                   const double* const* weights, int cols, double* const* out);

namespace detail {

// The same, plain C++ and the AVX form (built with AVX enabled: call it only where the processor
// has AVX).
void SumScaledRowsPlain(const double* table, int rows, std::ptrdiff_t stride, int count,
                        const double* const* weights, int cols, double* const* out);
void SumScaledRowsAvx(const double* table, int rows, std::ptrdiff_t stride, int count,
                      const double* const* weights, int cols, double* const* out);

}  // namespace detail
}  // namespace trivox
