#pragma once
// Transforms of real sequences at the cost of a complex transform of half the length.
//
// Packed spectrum of n real samples (n a power of two, n >= 2): a[0] = X[0] and a[1] = X[n/2]
// (both real), a[2k], a[2k+1] = Re X[k], Im X[k] for 1 <= k < n/2, with
// X[k] = sum_j x[j] exp(+2 pi i jk/n). The tables are those of BuildTwiddleTable(n/4) followed,
// at twiddle-table index n/4, by BuildRealTransformTable(n/4). No allocation, no trigonometric
// call during a transform, no state.

#include <cstdint>

namespace trivox::detail {

// Sets index-table entry 1 to nc and fills the nc combining factors: table[j] = 0.5 cos(2 pi j/n)
// and table[nc - j] = 0.5 sin(2 pi j/n) for 0 < j < nc, table[0] = cos(pi/4).
void BuildRealTransformTable(int nc, int32_t* index_table, double* table);

// Doubles of the whole table of a real transform of n samples: BuildTwiddleTable(n/4)'s, with the
// combining factors at n/4, then n more from TwiddleTableDoubles(n/4) on for the factors of the
// four-double combining pass, spread as Spread2 reads them.
int RealTransformTableDoubles(int n);
// Writes those spread factors from the combining factors; twiddle_table holds the others already.
void BuildRealCombineSpread(int n, double* twiddle_table);

// n real samples from `input`, their packed spectrum into `output` (n doubles), with `a` (n
// doubles) as the work array; the output may be the input or the work array.
void TransformRealForward(int n, const double* input, double* a, double* output,
                          const int32_t* index_table, const double* twiddle_table);
// Packed spectrum in, the backward transform of its Hermitian extension out (n doubles):
// y[j] = X[0] + (-1)^j X[n/2] + 2 sum_{k=1}^{n/2-1} (Re X[k] cos(2 pi jk/n) + Im X[k] sin(2 pi
// jk/n)). Bins 0 and n/2 are read from a[0] and a[1], bins 1 ... n/2-1 from `input` (which may be
// `a`); `a` (n doubles) is the work array and the output may be the input or the work array. The
// transform computes half of y and doubles it, exactly, on the way out.
void TransformRealBackward(int n, const double* input, double* a, double* output,
                           const int32_t* index_table, const double* twiddle_table);

}  // namespace trivox::detail
