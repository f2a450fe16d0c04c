#pragma once
// Split-radix complex transform engine on interleaved arrays of doubles.
//
// A complex array of N values occupies L = 2N doubles (value j: real part at 2j, imaginary part
// at 2j + 1); every length below is L, the number of doubles. The forward transform maps z to
// Z[k] = sum_j z[j] exp(+2 pi i jk/N), the backward one uses exp(-2 pi i jk/N); neither scales.
//
// The tables are built once for nw = L/4 and only read by the transforms, which allocate nothing
// and evaluate no trigonometric function. Functions keep no state, so distinct arrays may be
// transformed concurrently with shared tables.

#include <cstdint>

namespace trivox::detail {

// Doubles of the twiddle table for transforms of up to 4 nw doubles: the sub-table chain (below
// nw), room for the real-transform table (nw ... 2 nw), then the factors of the four-double
// passes spread for their products (for short transforms also those of the first pass).
int TwiddleTableDoubles(int nw);
// Writes index-table entries 0 and 1 (nw and 1), the twiddle sub-table chain for transforms of up
// to 4 nw doubles, the spread factors, and, when nw >= 16, the bit-reversal block offsets. The
// table holds TwiddleTableDoubles(nw) doubles.
void BuildTwiddleTable(int nw, int32_t* index_table, double* twiddle_table);
// Writes the bit-reversal block offsets from index-table entry 2 on.
void BuildBitReversalTable(int nw, int32_t* index_table);

// Forward complex transform of the L/2 values in `input` into `output`, natural order in and out,
// with `a` (L doubles) as the work array. The input may be the work array; the output may be the
// work array or the input.
void TransformComplexForward(int length, const double* input, double* a, double* output,
                             const int32_t* index_table, int nw, const double* twiddle_table);
// Backward complex transform, with the same arrays as the forward one.
void TransformComplexBackward(int length, const double* input, double* a, double* output,
                              const int32_t* index_table, int nw, const double* twiddle_table);
// Twice the backward complex transform (the doubling is exact), with the same arrays as the
// forward one.
void TransformComplexBackwardDoubled(int length, const double* input, double* a, double* output,
                                     const int32_t* index_table, int nw,
                                     const double* twiddle_table);

}  // namespace trivox::detail
