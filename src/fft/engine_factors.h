#pragma once
// The twiddle factors of the split-radix engine as the passes read them: where each sub-table and
// each spread table lies, the two factors of an even exponent, and the walk that forms the
// first pass's factors of odd exponents. Both the table builder (engine_factors.cpp) and the
// passes (engine_passes.h) rely on this layout; it relies only on the complex value operations.
//
// Twiddle table: a chain of sub-tables, one per transform length. The sub-table for L doubles
// starts at nw - L/4 and has L/8 entries; with delta = 2 pi / L, entries j, j+1, j+2, j+3
// (j = 4, 8, ...) hold cos j delta, sin j delta, cos 3j delta, -sin 3j delta. Entry 0 is 1 and
// entry 1 is cos(pi/4) in every sub-table; entries 2 and 3 hold the half-angle factors
// 0.5/cos 2 delta and 0.5/cos 6 delta (cos(pi/8) and sin(pi/8) in the 4-entry sub-table). From
// double 2 nw on, the factors of the four-double block passes follow, copied from the sub-tables
// and spread so that the products need no rearranging (see Spread2); for transforms of up to
// kMostFirstSpreadDoubles doubles, the first pass's factors, spread alike, come last.

#include <algorithm>

#include "fft/complex_value_ops.h"

namespace trivox::detail::complex_ops::split_radix {

// Twiddle pair of even exponent c read from sub-table entries 4c', the first factor W^c and the
// stored conjugate of W^3c turned back into W^3c.
inline Cx FirstFactorAt(const double* s, int j) { return Load(s + j); }
inline Cx ThirdFactorAt(const double* s, int j) { return LoadConj(s + j + 2); }

// Longest sub-table, in doubles, whose factors are spread: the spread tables of a plan stay within
// 64 KiB however long its transform, and the passes on longer blocks, which wait on memory rather
// than on arithmetic, form their factors from the sub-table.
constexpr int kMostSpreadDoubles = 8192;

// Longest transform, in doubles, whose first-pass factors are spread in a table of their own (as
// many doubles as the transform). Up to 8 KiB arrays the table, the input, the work array and the
// output still fit the level-1 data cache together; above, the table evicts the array and costs
// more than it saves.
constexpr int kMostFirstSpreadDoubles = 1024;

// Doubles of spread factors of the block passes for a transform of L doubles: L/2 for each
// sub-table of 128 ... L doubles, up to the longest spread one.
constexpr int SpreadDoubles(long long length) {
  return length < 128 ? 0 : static_cast<int>(std::min<long long>(length, kMostSpreadDoubles)) - 64;
}

// Doubles of spread first-pass factors for a transform of L doubles.
constexpr int FirstSpreadDoubles(long long length) {
  return length >= 64 && length <= kMostFirstSpreadDoubles ? static_cast<int>(length) : 0;
}

// The twiddle tables of transforms of up to 4 nw doubles: the sub-table chain, and after it (from
// double 2 nw on, past the real-transform table) the spread factors of the four-double block
// passes and those of the first pass of short transforms.
struct Tables {
  int nw;
  const double* twiddle;
  // Sub-table for a transform of `doubles` doubles.
  const double* For(int doubles) const { return twiddle + nw - doubles / 4; }
  // Spread factors of the position pairs of the sub-table for `doubles` doubles, 128 <= doubles
  // <= 4 nw.
  const double* PairSpread(int doubles) const { return twiddle + 2 * nw + doubles / 2 - 64; }
  // Spread first-pass factors of the transform of 4 nw doubles, or null where none are kept.
  const double* FirstSpread() const {
    return FirstSpreadDoubles(4LL * nw) > 0 ? twiddle + 2 * nw + SpreadDoubles(4LL * nw) : nullptr;
  }
};

// The first pass's factors of a transform of L doubles, Q = L/8 positions, from its sub-table s.
// Only even exponents are stored; an odd exponent c takes W^c = s1 (W^(c-1) + W^(c+1)) and
// W^3c = s3 (W^3(c-1) + W^3(c+1)), s1 = 0.5/cos(2 pi/N), s3 = 0.5/cos(6 pi/N). They are handed
// out in the order of the four-double pass: for odd c below Q/2 - 1 the pair (c, c+1) and the
// mirror pair (Q-c-1, Q-c), then the pair (Q/2-1, Q/2), then the single position Q/2+1, as
// pair(c, first(c), first(c+1), third(c), third(c+1)) and single(c, first(c), third(c)).
template <class PairVisit, class SingleVisit>
__attribute__((always_inline)) inline void WalkFirstPassFactors(int length, const double* s,
                                                                PairVisit& pair,
                                                                SingleVisit& single) {
  const int q = length / 8;
  const double c4 = s[1], s1 = s[2], s3 = s[3];
  Cx prev1 = MakeCx(1.0, 0.0), prev3 = MakeCx(1.0, 0.0);
  int c = 1;
  for (; c < q / 2 - 1; c += 2) {
    const Cx next1 = FirstFactorAt(s, 2 * c + 2), next3 = ThirdFactorAt(s, 2 * c + 2);
    const Cx w1 = Scale(s1, prev1 + next1), w3 = Scale(s3, prev3 + next3);
    pair(c, w1, next1, w3, next3);
    pair(q - c - 1, MirrorFirst(next1), MirrorFirst(w1), MirrorThird(next3), MirrorThird(w3));
    prev1 = next1;
    prev3 = next3;
  }
  const Cx half1 = MakeCx(c4, c4), half3 = MakeCx(-c4, c4);
  const Cx w1 = Scale(s1, prev1 + half1), w3 = Scale(s3, prev3 + half3);
  pair(c, w1, half1, w3, half3);
  single(c + 2, MirrorFirst(w1), MirrorThird(w3));
}

}  // namespace trivox::detail::complex_ops::split_radix
