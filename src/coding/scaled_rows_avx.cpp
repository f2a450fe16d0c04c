// The weighted row sum, four columns per AVX register, multiplies and adds kept apart (AVX alone
// has no fused multiply-add), so every column gets the plain form's bits. This file is built with
// AVX enabled, so it holds no inline function of a shared header (whose one copy in the program
// might then carry AVX instructions into code that runs on any processor): only intrinsics.

#include "coding/scaled_rows.h"

#if defined(__AVX__)
#include <immintrin.h>

namespace trivox::detail {
namespace {

// A slice of the table for several weight vectors: its doubles, and its fewest rows.
constexpr int kSliceDoubles = 2048;
constexpr int kMinSliceRows = 16;

// Columns 0 ... 31 of one weight vector: eight independent sums hide the adds' latency. They
// start at 0, or where out holds the sums of the rows before (carry).
void SumBlockOf32(const double* table, int rows, std::ptrdiff_t stride, const double* weights,
                  bool carry, double* out) {
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
  if (carry) {
    s0 = _mm256_loadu_pd(out);
    s1 = _mm256_loadu_pd(out + 4);
    s2 = _mm256_loadu_pd(out + 8);
    s3 = _mm256_loadu_pd(out + 12);
    s4 = _mm256_loadu_pd(out + 16);
    s5 = _mm256_loadu_pd(out + 20);
    s6 = _mm256_loadu_pd(out + 24);
    s7 = _mm256_loadu_pd(out + 28);
  }
  for (int r = 0; r < rows; ++r) {
    const double* row = table + r * stride;
    const __m256d w = _mm256_broadcast_sd(weights + r);
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(row), w));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(row + 4), w));
    s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_loadu_pd(row + 8), w));
    s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_loadu_pd(row + 12), w));
    s4 = _mm256_add_pd(s4, _mm256_mul_pd(_mm256_loadu_pd(row + 16), w));
    s5 = _mm256_add_pd(s5, _mm256_mul_pd(_mm256_loadu_pd(row + 20), w));
    s6 = _mm256_add_pd(s6, _mm256_mul_pd(_mm256_loadu_pd(row + 24), w));
    s7 = _mm256_add_pd(s7, _mm256_mul_pd(_mm256_loadu_pd(row + 28), w));
  }
  _mm256_storeu_pd(out, s0);
  _mm256_storeu_pd(out + 4, s1);
  _mm256_storeu_pd(out + 8, s2);
  _mm256_storeu_pd(out + 12, s3);
  _mm256_storeu_pd(out + 16, s4);
  _mm256_storeu_pd(out + 20, s5);
  _mm256_storeu_pd(out + 24, s6);
  _mm256_storeu_pd(out + 28, s7);
}

// The lanes of column c of a block of width columns: all ones where c < width. Masked lanes
// are neither read nor written.
__m256i LanesBelow(int first, int width) {
  return _mm256_set_epi64x(first + 3 < width ? -1 : 0, first + 2 < width ? -1 : 0,
                           first + 1 < width ? -1 : 0, first < width ? -1 : 0);
}

// Columns 0 ... width - 1 (1 ... 16) of one weight vector, in four masked registers.
void SumBlockOf16Masked(const double* table, int rows, std::ptrdiff_t stride, const double* weights,
                        int width, bool carry, double* out) {
  const __m256i m0 = LanesBelow(0, width), m1 = LanesBelow(4, width), m2 = LanesBelow(8, width),
                m3 = LanesBelow(12, width);
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  if (carry) {
    s0 = _mm256_maskload_pd(out, m0);
    s1 = _mm256_maskload_pd(out + 4, m1);
    s2 = _mm256_maskload_pd(out + 8, m2);
    s3 = _mm256_maskload_pd(out + 12, m3);
  }
  for (int r = 0; r < rows; ++r) {
    const double* row = table + r * stride;
    const __m256d w = _mm256_broadcast_sd(weights + r);
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_maskload_pd(row, m0), w));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_maskload_pd(row + 4, m1), w));
    s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_maskload_pd(row + 8, m2), w));
    s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_maskload_pd(row + 12, m3), w));
  }
  _mm256_maskstore_pd(out, m0, s0);
  _mm256_maskstore_pd(out + 4, m1, s1);
  _mm256_maskstore_pd(out + 8, m2, s2);
  _mm256_maskstore_pd(out + 12, m3, s3);
}

// Columns 0 ... width - 1 (1 ... 12) of one weight vector, in three masked registers: the tail
// of 43 columns (order 42) leaves the fourth register of the block of 16 empty.
void SumBlockOf12Masked(const double* table, int rows, std::ptrdiff_t stride, const double* weights,
                        int width, bool carry, double* out) {
  const __m256i m0 = LanesBelow(0, width), m1 = LanesBelow(4, width), m2 = LanesBelow(8, width);
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0;
  if (carry) {
    s0 = _mm256_maskload_pd(out, m0);
    s1 = _mm256_maskload_pd(out + 4, m1);
    s2 = _mm256_maskload_pd(out + 8, m2);
  }
  for (int r = 0; r < rows; ++r) {
    const double* row = table + r * stride;
    const __m256d w = _mm256_broadcast_sd(weights + r);
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_maskload_pd(row, m0), w));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_maskload_pd(row + 4, m1), w));
    s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_maskload_pd(row + 8, m2), w));
  }
  _mm256_maskstore_pd(out, m0, s0);
  _mm256_maskstore_pd(out + 4, m1, s1);
  _mm256_maskstore_pd(out + 8, m2, s2);
}

}  // namespace

void SumScaledRowsAvx(const double* table, int rows, std::ptrdiff_t stride, int count,
                      const double* const* weights, int cols, double* const* out) {
  // With several weight vectors the rows run in slices of about 16 kB of the table, which serve
  // every vector from the first-level cache; a vector's sums carry from one slice to the next, so
  // each column still adds its rows in order from 0.
  int slice = rows;
  if (count > 1) {
    slice = kSliceDoubles / (cols > 0 ? cols : 1);
    slice = slice < kMinSliceRows ? kMinSliceRows : slice;
  }
  for (int r0 = 0; r0 < rows; r0 += slice) {
    const int height = rows - r0 < slice ? rows - r0 : slice;
    const double* part = table + r0 * stride;
    int c0 = 0;
    for (; c0 + 32 <= cols; c0 += 32)
      for (int f = 0; f < count; ++f)
        SumBlockOf32(part + c0, height, stride, weights[f] + r0, r0 > 0, out[f] + c0);
    for (; c0 < cols; c0 += 16) {
      const int width = cols - c0 < 16 ? cols - c0 : 16;
      for (int f = 0; f < count; ++f)
        if (width <= 12) {
          SumBlockOf12Masked(part + c0, height, stride, weights[f] + r0, width, r0 > 0,
                             out[f] + c0);
        } else {
          SumBlockOf16Masked(part + c0, height, stride, weights[f] + r0, width, r0 > 0,
                             out[f] + c0);
        }
    }
  }
}

}  // namespace trivox::detail

#else

namespace trivox::detail {

void SumScaledRowsAvx(const double* table, int rows, std::ptrdiff_t stride, int count,
                      const double* const* weights, int cols, double* const* out) {
  SumScaledRowsPlain(table, rows, stride, count, weights, cols, out);
}

}  // namespace trivox::detail

#endif
