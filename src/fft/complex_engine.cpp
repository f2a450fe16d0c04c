// Split-radix decimation-in-frequency transform. Radix-4 passes split the array into quarter
// blocks that are either plain (their wanted result is their own DFT) or twisted (their values
// still await the factor W_2B^j of a block of B values); fixed kernels finish blocks of 16 or 8
// values, which come out in bit-reversed order. Written into another array, the kernels put each
// value straight at its place in natural order; otherwise (and for long transforms, where those
// places lie 4 KiB or more apart) a bit-reversal permutation follows. Above 512 doubles the
// blocks are finished depth-first from the end of the array, one leaf block of 256 or 512 doubles
// (2 or 4 KiB) at a time, so that each leaf stays in cache while it is finished. With four-double
// vectors and another array for the output, the kernels wait until every pass is done and then
// finish leaf blocks b and b + B/2 of B together, whose values land side by side in the output;
// so paired, 8-value blocks also write straight to places 4 KiB apart.
//
// Twiddle table: a chain of sub-tables, one per transform length. The sub-table for L doubles
// starts at nw - L/4 and has L/8 entries; with delta = 2 pi / L, entries j, j+1, j+2, j+3
// (j = 4, 8, ...) hold cos j delta, sin j delta, cos 3j delta, -sin 3j delta. Entry 0 is 1 and
// entry 1 is cos(pi/4) in every sub-table; entries 2 and 3 hold the half-angle factors
// 0.5/cos 2 delta and 0.5/cos 6 delta (cos(pi/8) and sin(pi/8) in the 4-entry sub-table). From
// double 2 nw on, the factors of the four-double block passes follow, copied from the sub-tables
// and spread so that the products need no rearranging (see Spread2); for transforms of up to
// kMostFirstSpreadDoubles doubles, the first pass's factors, spread alike, come last.

#include "fft/complex_engine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/vector_math.h"
#include "fft/complex_value_ops.h"

namespace trivox::detail {
namespace {

using namespace complex_ops;

// Twiddle pair of even exponent c read from sub-table entries 4c', the first factor W^c and the
// stored conjugate of W^3c turned back into W^3c.
inline Cx FirstFactorAt(const double* s, int j) { return Load(s + j); }
inline Cx ThirdFactorAt(const double* s, int j) { return LoadConj(s + j + 2); }

// ----- blocks read and written one complex position at a time -----
//
// The butterflies and kernels below reach a block through an accessor. OneBlock holds one
// complex value per register. BlockPair, where the processor has four-double vectors, holds the
// values at the same position of two blocks of the same kind, one block per lane, so that both
// are finished by one sequence of operations whose lanes are exactly those of the one-block form.
struct OneBlock {
  using Value = Cx;
  double* a;
  Cx At(int p) const { return Load(a + 2 * p); }
  void Put(int p, Cx z) const { Store(a + 2 * p, z); }
  static Cx Factor(Cx w) { return w; }
};

// Reads one array and writes another at the same positions, so that the first pass also moves
// the values from the caller's input into the work array.
struct CopyBlock {
  using Value = Cx;
  const double* from;
  double* to;
  Cx At(int p) const { return Load(from + 2 * p); }
  void Put(int p, Cx z) const { Store(to + 2 * p, z); }
  static Cx Factor(Cx w) { return w; }
};

#if defined(TRIVOX_WIDE_VECTORS)
struct BlockPair {
  using Value = Cx2;
  double* low;
  double* high;
  TRIVOX_WIDE Cx2 At(int p) const { return LoadLanes(low + 2 * p, high + 2 * p); }
  TRIVOX_WIDE void Put(int p, Cx2 z) const { StoreLanes(low + 2 * p, high + 2 * p, z); }
  TRIVOX_WIDE static Cx2 Factor(Cx w) { return BothLanes(w); }
};
#endif

template <bool kConjugate, class Blocks>
inline typename Blocks::Value AtMaybeConj(Blocks b, int p) {
  if constexpr (kConjugate) {
    return Conj(b.At(p));
  } else {
    return b.At(p);
  }
}

// ----- radix-4 butterflies on complex positions p, p+q, p+2q, p+3q -----

template <bool kConjugate, class Blocks>
__attribute__((always_inline)) inline void PlainButterflyUnit(Blocks b, int p, int q) {
  using V = typename Blocks::Value;
  const V z0 = AtMaybeConj<kConjugate>(b, p), z1 = AtMaybeConj<kConjugate>(b, p + q);
  const V z2 = AtMaybeConj<kConjugate>(b, p + 2 * q), z3 = AtMaybeConj<kConjugate>(b, p + 3 * q);
  const V x0 = z0 + z2, x1 = z0 - z2, x2 = z1 + z3, x3 = TimesI(z1 - z3);
  b.Put(p, x0 + x2);
  b.Put(p + q, x0 - x2);
  b.Put(p + 2 * q, x1 + x3);
  b.Put(p + 3 * q, x1 - x3);
}

// Plain pass at one position: sums to quarters 0 and 1, W^j (z0 + i z1 - z2 - i z3) to quarter 2
// and W^3j (z0 - i z1 - z2 + i z3) to quarter 3.
template <bool kConjugate, class Blocks>
__attribute__((always_inline)) inline void PlainButterfly(Blocks b, int p, int q,
                                                          const typename Blocks::Value& w1,
                                                          const typename Blocks::Value& w3) {
  using V = typename Blocks::Value;
  const V z0 = AtMaybeConj<kConjugate>(b, p), z1 = AtMaybeConj<kConjugate>(b, p + q);
  const V z2 = AtMaybeConj<kConjugate>(b, p + 2 * q), z3 = AtMaybeConj<kConjugate>(b, p + 3 * q);
  const V x0 = z0 + z2, x1 = z0 - z2, x2 = z1 + z3, x3 = TimesI(z1 - z3);
  b.Put(p, x0 + x2);
  b.Put(p + q, x0 - x2);
  b.Put(p + 2 * q, Mul(w1, x1 + x3));
  b.Put(p + 3 * q, Mul(w3, x1 - x3));
}

// Twisted pass at one position, omega = exp(i pi/4): quarters 0 and 1 receive
// w1 (z0 +- omega z1 + i z2 +- omega^3 z3), quarters 2 and 3 w3 (z0 +- omega^3 z1 - i z2 +- omega
// z3).
template <class Blocks, class V = typename Blocks::Value>
inline void TwistedButterflyValues(Blocks b, int p, int q, double c4, V* out) {
  const V z0 = b.At(p), z1 = b.At(p + q), z2 = b.At(p + 2 * q), z3 = b.At(p + 3 * q);
  const V u0 = z0 + TimesI(z2), u1 = z0 - TimesI(z2);
  const V v0 = TimesOmega(c4, PlusTimesI(z1, z3)), v1 = TimesOmega(c4, PlusTimesI(z3, z1));
  out[0] = u0 + v0;
  out[1] = u0 - v0;
  out[2] = u1 + v1;
  out[3] = u1 - v1;
}

template <class Blocks>
inline void TwistedButterflyUnit(Blocks b, int p, int q, double c4) {
  typename Blocks::Value y[4];
  TwistedButterflyValues(b, p, q, c4, y);
  for (int r = 0; r < 4; ++r) b.Put(p + r * q, y[r]);
}

template <class Blocks>
inline void TwistedButterfly(Blocks b, int p, int q, double c4, const typename Blocks::Value& w1,
                             const typename Blocks::Value& w3) {
  typename Blocks::Value y[4];
  TwistedButterflyValues(b, p, q, c4, y);
  b.Put(p, Mul(w1, y[0]));
  b.Put(p + q, Mul(w1, y[1]));
  b.Put(p + 2 * q, Mul(w3, y[2]));
  b.Put(p + 3 * q, Mul(w3, y[3]));
}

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

// ----- four-double vectors: two neighbouring positions per butterfly -----
//
// The block passes take most of the time of long transforms. Where the processor has
// four-double vector registers they treat positions c and c+1 together; each lane performs
// exactly the operations of the two-double form, so the results are the same bit for bit.
#if defined(TRIVOX_WIDE_VECTORS)

template <bool kConjugate>
TRIVOX_WIDE Cx2 Load2MaybeConj(const double* p) {
  if constexpr (kConjugate) {
    return {_mm256_xor_pd(_mm256_loadu_pd(p), WideMask(0.0, -0.0))};
  } else {
    return Load2(p);
  }
}

// Quarters 2 and 3 of a plain butterfly at positions p, p+1 times their factors; at position 0 of a
// block (kHead) the low lane keeps the unit butterfly's values, which are not multiplied.
template <bool kHead, class W>
TRIVOX_WIDE Cx2 Factored(W w, Cx2 y) {
  const Cx2 product = Mul(w, y);
  if constexpr (kHead) {
    return {_mm256_blend_pd(product.v, y.v, 0x3)};
  } else {
    return product;
  }
}

template <bool kConjugate, bool kHead, class W>
TRIVOX_WIDE void PlainButterflyWide(const double* from, double* to, int p, int q, W w1, W w3) {
  const double* p0 = from + 2 * p;
  const Cx2 z0 = Load2MaybeConj<kConjugate>(p0), z1 = Load2MaybeConj<kConjugate>(p0 + 2 * q);
  const Cx2 z2 = Load2MaybeConj<kConjugate>(p0 + 4 * q);
  const Cx2 z3 = Load2MaybeConj<kConjugate>(p0 + 6 * q);
  const Cx2 x0 = z0 + z2, x1 = z0 - z2, x2 = z1 + z3, x3 = TimesI(z1 - z3);
  double* r0 = to + 2 * p;
  Store2(r0, x0 + x2);
  Store2(r0 + 2 * q, x0 - x2);
  Store2(r0 + 4 * q, Factored<kHead>(w1, x1 + x3));
  Store2(r0 + 6 * q, Factored<kHead>(w3, x1 - x3));
}

template <bool kHead, class W>
TRIVOX_WIDE void TwistedButterflyWide(double* a, int p, int q, double c4, W w1, W w3) {
  double* p0 = a + 2 * p;
  const Cx2 z0 = Load2(p0), z1 = Load2(p0 + 2 * q), z2 = Load2(p0 + 4 * q), z3 = Load2(p0 + 6 * q);
  const Cx2 u0 = z0 + TimesI(z2), u1 = z0 - TimesI(z2);
  const Cx2 v0 = TimesOmega(c4, PlusTimesI(z1, z3)), v1 = TimesOmega(c4, PlusTimesI(z3, z1));
  Store2(p0, Factored<kHead>(w1, u0 + v0));
  Store2(p0 + 2 * q, Factored<kHead>(w1, u0 - v0));
  Store2(p0 + 4 * q, Factored<kHead>(w3, u1 + v1));
  Store2(p0 + 6 * q, Factored<kHead>(w3, u1 - v1));
}

// A plain pass (the first pass reading `from`, or a block pass in place) with the positions in
// pairs (c, c+1), c even, the factors of pair c at f + 8c (first, then third, spread).
template <bool kConjugate>
TRIVOX_WIDE void PlainPassWide(int values, const double* from, double* to, const double* f) {
  const int q = values / 4;
  PlainButterflyWide<kConjugate, true>(from, to, 0, q, Spread2{f}, Spread2{f + 8});
  for (int c = 2; c < q; c += 2) {
    PlainButterflyWide<kConjugate, false>(from, to, c, q, Spread2{f + 8 * c},
                                          Spread2{f + 8 * c + 8});
  }
}

__attribute__((target("avx"))) void Radix4PassPlainWide(int values, double* a, const double* f) {
  PlainPassWide<false>(values, a, a, f);
}

TRIVOX_WIDE void TwistedPassWide(int values, double* a, double c4, const double* f) {
  const int q = values / 4;
  TwistedButterflyWide<true>(a, 0, q, c4, Spread2{f}, Spread2{f + 8});
  for (int c = 2; c < q; c += 2) {
    TwistedButterflyWide<false>(a, c, q, c4, Spread2{f + 8 * c}, Spread2{f + 8 * c + 8});
  }
}

__attribute__((target("avx"))) void Radix4PassTwistedWide(int values, double* a, const double* s,
                                                          const double* f) {
  TwistedPassWide(values, a, s[1], f);
}

TRIVOX_WIDE Cx2 Pair(Cx low, Cx high) { return {_mm256_set_m128d(high.v, low.v)}; }

// Factors of positions c and c+1 from sub-table entries j = 4c and j + 4, and of the mirror
// positions Q-c-1 and Q-c (in that order), for the passes whose sub-tables are not spread.
struct WideFactors {
  Cx2 first, third, mirror_first, mirror_third;
};
TRIVOX_WIDE WideFactors FactorsAt(const double* s, int j) {
  const __m256d t0 = _mm256_loadu_pd(s + j), t1 = _mm256_loadu_pd(s + j + 4);
  const __m256d conj = WideMask(0.0, -0.0);
  WideFactors f;
  f.first = {_mm256_permute2f128_pd(t0, t1, 0x20)};
  f.third = {_mm256_xor_pd(_mm256_permute2f128_pd(t0, t1, 0x31), conj)};
  f.mirror_first = Swapped(Cx2{_mm256_permute2f128_pd(t0, t1, 0x02)});
  f.mirror_third = {_mm256_xor_pd(Swapped(Cx2{_mm256_permute2f128_pd(t0, t1, 0x13)}).v, conj)};
  return f;
}

// The block passes on long blocks, factors formed from the sub-table: pairs (c, c+1) for odd c
// below Q/2 - 1 with their mirrors; the single positions 0, Q/2 - 1, Q/2 and Q/2 + 1 as in the
// two-double form.
__attribute__((target("avx"))) void Radix4PassPlainCompact(int values, double* a, const double* s) {
  const int q = values / 4;
  PlainButterflyUnit<false>(OneBlock{a}, 0, q);
  int c = 1;
  for (; c + 1 < q / 2; c += 2) {
    const WideFactors f = FactorsAt(s, 4 * c);
    PlainButterflyWide<false, false>(a, a, c, q, f.first, f.third);
    PlainButterflyWide<false, false>(a, a, q - c - 1, q, f.mirror_first, f.mirror_third);
  }
  const Cx w1 = FirstFactorAt(s, 4 * c), w3 = ThirdFactorAt(s, 4 * c);
  PlainButterfly<false>(OneBlock{a}, c, q, w1, w3);
  PlainButterfly<false>(OneBlock{a}, q - c, q, MirrorFirst(w1), MirrorThird(w3));
  const double c4 = s[1];
  PlainButterfly<false>(OneBlock{a}, q / 2, q, MakeCx(c4, c4), MakeCx(-c4, c4));
}

__attribute__((target("avx"))) void Radix4PassTwistedCompact(int values, double* a,
                                                             const double* s) {
  const int q = values / 4;
  const double c4 = s[1];
  TwistedButterflyUnit(OneBlock{a}, 0, q, c4);
  int c = 1;
  for (; c + 1 < q; c += 2) {
    const WideFactors f = FactorsAt(s, 4 * c);
    TwistedButterflyWide<false>(a, c, q, c4, f.first, f.third);
  }
  TwistedButterfly(OneBlock{a}, c, q, c4, FirstFactorAt(s, 4 * c), ThirdFactorAt(s, 4 * c));
}

#endif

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

// Butterflies of the first pass at one position, or at a pair of positions one at a time.
template <bool kConjugate>
struct FirstPassSingles {
  CopyBlock b;
  int q;
  __attribute__((always_inline)) void operator()(int c, Cx w1, Cx w3) const {
    PlainButterfly<kConjugate>(b, c, q, w1, w3);
  }
  __attribute__((always_inline)) void operator()(int c, Cx w1_low, Cx w1_high, Cx w3_low,
                                                 Cx w3_high) const {
    PlainButterfly<kConjugate>(b, c, q, w1_low, w3_low);
    PlainButterfly<kConjugate>(b, c + 1, q, w1_high, w3_high);
  }
};

#if defined(TRIVOX_WIDE_VECTORS)
// The first pass with the pairs (c, c+1) and their mirrors (Q-c-1, Q-c) in four-double vectors,
// the factors formed as the pass goes, in the order and with the operations of
// WalkFirstPassFactors (written out here, as its visitors could not be inlined into a four-double
// function): spread in a table, those of long transforms would take as much room as the array
// itself, and the pass would wait on the level-2 cache for them.
template <bool kConjugate>
__attribute__((target("avx"))) void FirstPassWide(int length, const double* in, double* a,
                                                  const double* s) {
  const int q = length / 8;
  const double c4 = s[1], s1 = s[2], s3 = s[3];
  PlainButterflyUnit<kConjugate>(CopyBlock{in, a}, 0, q);
  Cx prev1 = MakeCx(1.0, 0.0), prev3 = MakeCx(1.0, 0.0);
  int c = 1;
  for (; c < q / 2 - 1; c += 2) {
    const Cx next1 = FirstFactorAt(s, 2 * c + 2), next3 = ThirdFactorAt(s, 2 * c + 2);
    const Cx w1 = Scale(s1, prev1 + next1), w3 = Scale(s3, prev3 + next3);
    PlainButterflyWide<kConjugate, false>(in, a, c, q, Pair(w1, next1), Pair(w3, next3));
    PlainButterflyWide<kConjugate, false>(in, a, q - c - 1, q,
                                          Pair(MirrorFirst(next1), MirrorFirst(w1)),
                                          Pair(MirrorThird(next3), MirrorThird(w3)));
    prev1 = next1;
    prev3 = next3;
  }
  const Cx half1 = MakeCx(c4, c4), half3 = MakeCx(-c4, c4);
  const Cx w1 = Scale(s1, prev1 + half1), w3 = Scale(s3, prev3 + half3);
  PlainButterflyWide<kConjugate, false>(in, a, c, q, Pair(w1, half1), Pair(w3, half3));
  PlainButterfly<kConjugate>(CopyBlock{in, a}, c + 2, q, MirrorFirst(w1), MirrorThird(w3));
}

// The first pass of a short transform, its factors read from the spread table in the walk's
// order: 32 doubles per step of two pairs, 16 for the last pair, then the single position's two.
template <bool kConjugate>
__attribute__((target("avx"))) void FirstPassSpread(int length, const double* in, double* a,
                                                    const double* f) {
  const int q = length / 8;
  PlainButterflyUnit<kConjugate>(CopyBlock{in, a}, 0, q);
  int c = 1;
  for (; c < q / 2 - 1; c += 2, f += 32) {
    PlainButterflyWide<kConjugate, false>(in, a, c, q, Spread2{f}, Spread2{f + 8});
    PlainButterflyWide<kConjugate, false>(in, a, q - c - 1, q, Spread2{f + 16}, Spread2{f + 24});
  }
  PlainButterflyWide<kConjugate, false>(in, a, c, q, Spread2{f}, Spread2{f + 8});
  PlainButterfly<kConjugate>(CopyBlock{in, a}, c + 2, q, Load(f + 16), Load(f + 20));
}
#endif

// ----- radix-4 passes over whole blocks -----

// First pass over the whole array of L doubles, reading the sub-table for L itself (at index 0).
// With kConjugate the input is conjugated while loading, which turns the forward pass into the
// backward one. The pass reads `in` and writes `a` (which may be the same array).
template <bool kConjugate>
void FirstPass(int length, const double* in, double* a, const Tables& t) {
  const double* s = t.For(length);
#if defined(TRIVOX_WIDE_VECTORS)
  if (UseWideVectors() && length == 4 * t.nw && t.FirstSpread() != nullptr) {
    return FirstPassSpread<kConjugate>(length, in, a, t.FirstSpread());
  }
  if (UseWideVectors()) return FirstPassWide<kConjugate>(length, in, a, s);
#endif
  const int q = length / 8;
  PlainButterflyUnit<kConjugate>(CopyBlock{in, a}, 0, q);
  FirstPassSingles<kConjugate> visit{CopyBlock{in, a}, q};
  WalkFirstPassFactors(length, s, visit, visit);
}

// Plain pass on a block of B values, reading the sub-table for 4B doubles (entries 4c hold W_B^c
// for c < B/8); the upper half of the positions use the mirror symmetry.
template <class Blocks>
void Radix4PassPlainOn(Blocks b, int values, const double* s) {
  const int q = values / 4;
  PlainButterflyUnit<false>(b, 0, q);
  for (int c = 1; c < q / 2; ++c) {
    const Cx w1 = FirstFactorAt(s, 4 * c), w3 = ThirdFactorAt(s, 4 * c);
    PlainButterfly<false>(b, c, q, b.Factor(w1), b.Factor(w3));
    PlainButterfly<false>(b, q - c, q, b.Factor(MirrorFirst(w1)), b.Factor(MirrorThird(w3)));
  }
  const double c4 = s[1];
  PlainButterfly<false>(b, q / 2, q, b.Factor(MakeCx(c4, c4)), b.Factor(MakeCx(-c4, c4)));
}

void Radix4PassPlain(int values, double* a, const Tables& t) {
  const double* s = t.For(4 * values);
#if defined(TRIVOX_WIDE_VECTORS)
  if (UseWideVectors() && 4 * values > kMostSpreadDoubles) {
    return Radix4PassPlainCompact(values, a, s);
  }
  if (UseWideVectors()) return Radix4PassPlainWide(values, a, t.PairSpread(4 * values));
#endif
  Radix4PassPlainOn(OneBlock{a}, values, s);
}

// Twisted pass on a block of B values, reading the sub-table for 8B doubles (entries 4c hold
// W_2B^c for c < B/4).
template <class Blocks>
void Radix4PassTwistedOn(Blocks b, int values, const double* s) {
  const int q = values / 4;
  const double c4 = s[1];
  TwistedButterflyUnit(b, 0, q, c4);
  for (int c = 1; c < q; ++c) {
    TwistedButterfly(b, c, q, c4, b.Factor(FirstFactorAt(s, 4 * c)),
                     b.Factor(ThirdFactorAt(s, 4 * c)));
  }
}

void Radix4PassTwisted(int values, double* a, const Tables& t) {
  const double* s = t.For(8 * values);
#if defined(TRIVOX_WIDE_VECTORS)
  if (UseWideVectors() && 8 * values > kMostSpreadDoubles) {
    return Radix4PassTwistedCompact(values, a, s);
  }
  if (UseWideVectors()) return Radix4PassTwistedWide(values, a, s, t.PairSpread(8 * values));
#endif
  Radix4PassTwistedOn(OneBlock{a}, values, s);
}

// ----- fixed kernels; results in the block's own bit-reversed order -----

template <class V>
inline void Dft2(V* y) {
  const V t = y[0];
  y[0] = t + y[1];
  y[1] = t - y[1];
}
// DFT of (y0, i y1): the twisted 2-point block.
template <class V>
inline void Dft2Twisted(V* y) {
  const V t = y[0], u = TimesI(y[1]);
  y[0] = t + u;
  y[1] = t - u;
}
// 4-point DFT, output in bit-reversed order (Z0, Z2, Z1, Z3).
template <class V>
inline void Dft4(V* y) {
  const V x0 = y[0] + y[2], x1 = y[0] - y[2], x2 = y[1] + y[3], x3 = TimesI(y[1] - y[3]);
  y[0] = x0 + x2;
  y[1] = x0 - x2;
  y[2] = x1 + x3;
  y[3] = x1 - x3;
}
// 4-point DFT of y[j] W_8^j, output in bit-reversed order.
template <class V>
inline void Dft4Twisted(double c4, V* y) {
  const V u0 = y[0] + TimesI(y[2]), u1 = y[0] - TimesI(y[2]);
  const V v0 = TimesOmega(c4, PlusTimesI(y[1], y[3])), v1 = TimesOmega(c4, PlusTimesI(y[3], y[1]));
  y[0] = u0 + v0;
  y[1] = u0 - v0;
  y[2] = u1 + v1;
  y[3] = u1 - v1;
}

template <int kCount, class Blocks>
inline void LoadBlock(Blocks b, typename Blocks::Value* z) {
  for (int j = 0; j < kCount; ++j) z[j] = b.At(j);
}
template <int kCount, class Blocks>
inline void StoreBlock(Blocks b, const typename Blocks::Value* z) {
  for (int j = 0; j < kCount; ++j) b.Put(j, z[j]);
}

// Plain radix-4 step on a local block of 4Q values, factors not yet applied: quarters 2 and 3
// receive z0 + i z1 - z2 - i z3 and z0 - i z1 - z2 + i z3.
template <int kQuarter, class V>
inline void PlainStep(const V* z, V* y) {
  for (int j = 0; j < kQuarter; ++j) {
    const V x0 = z[j] + z[j + 2 * kQuarter], x1 = z[j] - z[j + 2 * kQuarter];
    const V x2 = z[j + kQuarter] + z[j + 3 * kQuarter];
    const V x3 = TimesI(z[j + kQuarter] - z[j + 3 * kQuarter]);
    y[j] = x0 + x2;
    y[j + kQuarter] = x0 - x2;
    y[j + 2 * kQuarter] = x1 + x3;
    y[j + 3 * kQuarter] = x1 - x3;
  }
}

// Twisted radix-4 step on a local block of 4Q values, factors not yet applied.
template <int kQuarter, class V>
inline void TwistedStep(double c4, const V* z, V* y) {
  for (int j = 0; j < kQuarter; ++j) {
    const V z0 = z[j], z1 = z[j + kQuarter], z2 = z[j + 2 * kQuarter], z3 = z[j + 3 * kQuarter];
    const V u0 = z0 + TimesI(z2), u1 = z0 - TimesI(z2);
    const V v0 = TimesOmega(c4, PlusTimesI(z1, z3)), v1 = TimesOmega(c4, PlusTimesI(z3, z1));
    y[j] = u0 + v0;
    y[j + kQuarter] = u0 - v0;
    y[j + 2 * kQuarter] = u1 + v1;
    y[j + 3 * kQuarter] = u1 - v1;
  }
}

// Position j of a twisted step: quarters 0 and 1 times g1, quarters 2 and 3 times g3.
template <int kQuarter, class V>
inline void TwistFactors(int j, const V& g1, const V& g3, V* y) {
  y[j] = Mul(g1, y[j]);
  y[j + kQuarter] = Mul(g1, y[j + kQuarter]);
  y[j + 2 * kQuarter] = Mul(g3, y[j + 2 * kQuarter]);
  y[j + 3 * kQuarter] = Mul(g3, y[j + 3 * kQuarter]);
}

// 16-point DFT; s is the sub-table for 32 doubles (entries 1, 2, 3: cos(pi/4), cos(pi/8),
// sin(pi/8)). Factors W_16^j and W_16^3j; the unit ones are skipped and exp(i pi/4),
// exp(3i pi/4) applied by their short forms.
template <class Blocks>
void Kernel16Plain(Blocks b, const double* s) {
  const double c4 = s[1], cs = s[2], sn = s[3];
  typename Blocks::Value z[16], y[16];
  LoadBlock<16>(b, z);
  PlainStep<4>(z, y);
  y[9] = Mul(b.Factor(MakeCx(cs, sn)), y[9]);
  y[10] = TimesOmega(c4, y[10]);
  y[11] = Mul(b.Factor(MakeCx(sn, cs)), y[11]);
  y[13] = Mul(b.Factor(MakeCx(sn, cs)), y[13]);
  y[14] = TimesOmega3(c4, y[14]);
  y[15] = Mul(b.Factor(MakeCx(-cs, -sn)), y[15]);
  Dft4(y);
  Dft4Twisted(c4, y + 4);
  Dft4(y + 8);
  Dft4(y + 12);
  StoreBlock<16>(b, y);
}

// 16-point DFT of z[j] W_32^j; s is the sub-table for 128 doubles (entries 4 ... 9: cos(pi/16),
// sin(pi/16), cos(3pi/16), -sin(3pi/16), cos(pi/8), sin(pi/8)). Factors W_32^j and W_32^3j.
template <class Blocks>
void Kernel16Twisted(Blocks b, const double* s) {
  const double c4 = s[1];
  typename Blocks::Value z[16], y[16];
  LoadBlock<16>(b, z);
  TwistedStep<4>(c4, z, y);
  TwistFactors<4>(1, b.Factor(MakeCx(s[4], s[5])), b.Factor(MakeCx(s[6], -s[7])), y);
  TwistFactors<4>(2, b.Factor(MakeCx(s[8], s[9])), b.Factor(MakeCx(s[9], s[8])), y);
  TwistFactors<4>(3, b.Factor(MakeCx(s[6], -s[7])), b.Factor(MakeCx(-s[5], s[4])), y);
  Dft4(y);
  Dft4Twisted(c4, y + 4);
  Dft4(y + 8);
  Dft4Twisted(c4, y + 12);
  StoreBlock<16>(b, y);
}

// 8-point DFT; only cos(pi/4), entry 1 of the given sub-table, is read (factors W_8 and W_8^3).
template <class Blocks>
void Kernel8Plain(Blocks b, const double* s) {
  const double c4 = s[1];
  typename Blocks::Value z[8], y[8];
  LoadBlock<8>(b, z);
  PlainStep<2>(z, y);
  y[5] = TimesOmega(c4, y[5]);
  y[7] = TimesOmega3(c4, y[7]);
  Dft2(y);
  Dft2Twisted(y + 2);
  Dft2(y + 4);
  Dft2(y + 6);
  StoreBlock<8>(b, y);
}

// 8-point DFT of z[j] W_16^j; s is the sub-table for 32 doubles (factors W_16 and W_16^3).
template <class Blocks>
void Kernel8Twisted(Blocks b, const double* s) {
  const double c4 = s[1], cs = s[2], sn = s[3];
  typename Blocks::Value z[8], y[8];
  LoadBlock<8>(b, z);
  TwistedStep<2>(c4, z, y);
  TwistFactors<2>(1, b.Factor(MakeCx(cs, sn)), b.Factor(MakeCx(sn, cs)), y);
  Dft2(y);
  Dft2Twisted(y + 2);
  Dft2(y + 4);
  Dft2Twisted(y + 6);
  StoreBlock<8>(b, y);
}

void Kernel4Forward(double* a) {
  Cx z[4];
  LoadBlock<4>(OneBlock{a}, z);
  const Cx x0 = z[0] + z[2], x1 = z[0] - z[2], x2 = z[1] + z[3], x3 = TimesI(z[1] - z[3]);
  const Cx out[4] = {x0 + x2, x1 + x3, x0 - x2, x1 - x3};
  StoreBlock<4>(OneBlock{a}, out);
}

void Kernel4Backward(double* a) {
  Cx z[4];
  LoadBlock<4>(OneBlock{a}, z);
  const Cx x0 = z[0] + z[2], x1 = z[0] - z[2], x2 = z[1] + z[3], x3 = TimesI(z[1] - z[3]);
  const Cx out[4] = {x0 + x2, x1 - x3, x0 - x2, x1 + x3};
  StoreBlock<4>(OneBlock{a}, out);
}

void Kernel2(double* a) {
  Cx z[2];
  LoadBlock<2>(OneBlock{a}, z);
  Dft2(z);
  StoreBlock<2>(OneBlock{a}, z);
}

// Value k receives the old value source[k].
template <int kCount>
void PermuteSmall(const double* from, double* to, const int (&source)[kCount]) {
  const CopyBlock b{from, to};
  Cx z[kCount], y[kCount];
  LoadBlock<kCount>(b, z);
  for (int k = 0; k < kCount; ++k) y[k] = z[source[k]];
  StoreBlock<kCount>(b, y);
}

void BitReverse8(const double* from, double* to) {
  constexpr int kSource[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  PermuteSmall<8>(from, to, kSource);
}
// Value k receives rev3((8 - k) mod 8): the backward transform read from the forward kernel.
void BitReverse8Mirror(const double* from, double* to) {
  constexpr int kSource[8] = {0, 7, 3, 5, 1, 6, 2, 4};
  PermuteSmall<8>(from, to, kSource);
}
void BitReverse16(const double* from, double* to) {
  constexpr int kSource[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  PermuteSmall<16>(from, to, kSource);
}
// Value k receives rev4((16 - k) mod 16).
void BitReverse16Mirror(const double* from, double* to) {
  constexpr int kSource[16] = {0, 15, 7, 11, 3, 13, 5, 9, 1, 14, 6, 10, 2, 12, 4, 8};
  PermuteSmall<16>(from, to, kSource);
}

// ----- block scheduling -----

enum class BlockKind { kPlain, kTwisted };

// Quarters of a block after its own pass: 0 and 2 plain, 1 twisted, 3 of the block's kind.
constexpr BlockKind QuarterKind(int quarter, BlockKind block_kind) {
  if (quarter == 1) return BlockKind::kTwisted;
  if (quarter == 3) return block_kind;
  return BlockKind::kPlain;
}

// Pass owed by a block of `doubles` doubles of the given kind.
void BlockPass(BlockKind kind, int doubles, double* block, const Tables& t) {
  if (kind == BlockKind::kPlain) {
    Radix4PassPlain(doubles / 2, block, t);
  } else {
    Radix4PassTwisted(doubles / 2, block, t);
  }
}

// The passes of the four quarters of a block of `doubles` doubles whose own pass is done, of the
// given tail kind: quarters 0 and 2 plain, 1 twisted, 3 of the tail's kind.
#if defined(TRIVOX_WIDE_VECTORS)
__attribute__((target("avx"))) void QuarterPassesWide(BlockKind tail, int doubles, double* block,
                                                      const Tables& t) {
  const int quarter = doubles / 4, values = doubles / 8;
  const double* plain = t.PairSpread(2 * quarter);
  const double* twisted = t.PairSpread(4 * quarter);
  const double c4 = t.For(4 * quarter)[1];
  PlainPassWide<false>(values, block, block, plain);
  TwistedPassWide(values, block + quarter, c4, twisted);
  PlainPassWide<false>(values, block + 2 * quarter, block + 2 * quarter, plain);
  if (tail == BlockKind::kPlain) {
    PlainPassWide<false>(values, block + 3 * quarter, block + 3 * quarter, plain);
  } else {
    TwistedPassWide(values, block + 3 * quarter, c4, twisted);
  }
}
#endif

void QuarterPasses(BlockKind tail, int doubles, double* block, const Tables& t) {
#if defined(TRIVOX_WIDE_VECTORS)
  if (UseWideVectors()) return QuarterPassesWide(tail, doubles, block, t);
#endif
  const int quarter = doubles / 4;
  for (int i = 0; i < 4; ++i) BlockPass(QuarterKind(i, tail), quarter, block + i * quarter, t);
}

template <class Blocks>
void LeafKernelOn(BlockKind kind, int doubles, Blocks b, const Tables& t) {
  if (doubles == 32) {
    if (kind == BlockKind::kPlain) {
      Kernel16Plain(b, t.For(32));
    } else {
      Kernel16Twisted(b, t.For(128));
    }
  } else if (kind == BlockKind::kPlain) {
    Kernel8Plain(b, t.For(32));
  } else {
    Kernel8Twisted(b, t.For(32));
  }
}

#if defined(TRIVOX_WIDE_VECTORS)
// The leaf kernels of `pairs` pairs of blocks, all of one kind and size: make(i) gives the
// accessor that holds the two blocks of pair i, one per vector lane.
//
// Before a run of kernels their few constants are copied out of the sub-table: read through a
// pointer into the table they would be read again after every kernel's stores (which, for all the
// compiler knows, might change them), and the factors formed from them formed again each time.
template <int kCount>
struct SubTableHead {
  double entries[kCount];
  explicit SubTableHead(const double* s) { std::copy(s, s + kCount, entries); }
};

template <class MakePair>
TRIVOX_WIDE void LeafKernelsOfPairs(BlockKind kind, int doubles, int pairs, const Tables& t,
                                    MakePair make) {
  if (doubles == 32 && kind == BlockKind::kPlain) {
    const SubTableHead<4> s(t.For(32));
    for (int i = 0; i < pairs; ++i) Kernel16Plain(make(i), s.entries);
  } else if (doubles == 32) {
    const SubTableHead<10> s(t.For(128));
    for (int i = 0; i < pairs; ++i) Kernel16Twisted(make(i), s.entries);
  } else if (kind == BlockKind::kPlain) {
    const SubTableHead<2> s(t.For(32));
    for (int i = 0; i < pairs; ++i) Kernel8Plain(make(i), s.entries);
  } else {
    const SubTableHead<4> s(t.For(32));
    for (int i = 0; i < pairs; ++i) Kernel8Twisted(make(i), s.entries);
  }
}

// The leaf kernels of the blocks list[0], list[1], ..., list[count - 1] (count even), all of one
// kind and size, two at a time: make(low, high) gives the accessor that holds one block per
// vector lane.
template <class MakePair>
TRIVOX_WIDE void LeafKernelsInPairs(BlockKind kind, int doubles, double* const* list, int count,
                                    const Tables& t, MakePair make) {
  LeafKernelsOfPairs(kind, doubles, count / 2, t,
                     [list, make](int i) { return make(list[2 * i], list[2 * i + 1]); });
}
#endif

// Leaf kernels that leave their results in their own blocks, in the blocks' bit-reversed order;
// the bit-reversal permutation follows.
struct InPlaceLeaves {
  void One(BlockKind kind, int doubles, double* block, const Tables& t) const {
    LeafKernelOn(kind, doubles, OneBlock{block}, t);
  }
#if defined(TRIVOX_WIDE_VECTORS)
  __attribute__((target("avx"), flatten)) void Pairs(BlockKind kind, int doubles,
                                                     double* const* list, int count,
                                                     const Tables& t) const {
    LeafKernelsInPairs(kind, doubles, list, count, t, [](double* low, double* high) {
      return BlockPair{low, high};
    });
  }
#endif
};

// Bytes with their bits in reverse order.
struct ReversedBytes {
  uint8_t of[256];
};
constexpr ReversedBytes MakeReversedBytes() {
  ReversedBytes t{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1) << (7 - b);
    t.of[v] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr ReversedBytes kReversedBytes = MakeReversedBytes();

// v with its lowest `bits` bits in reverse order (1 <= bits <= 24).
constexpr int ReverseBits(int v, int bits) {
  const uint32_t r = (static_cast<uint32_t>(kReversedBytes.of[v & 0xFF]) << 16) |
                     (static_cast<uint32_t>(kReversedBytes.of[(v >> 8) & 0xFF]) << 8) |
                     kReversedBytes.of[(v >> 16) & 0xFF];
  return static_cast<int>(r >> (24 - bits));
}

// The least number of bits that count v values (v >= 1): log2 v for a power of two.
constexpr int Log2(int v) { return v <= 1 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(v - 1)); }

// A value on its way to the output: conjugated with kConjugate, then doubled (exactly) with
// kDoubled, as the bit-reversal permutation moves it.
template <bool kConjugate, bool kDoubled>
inline Cx Finished(Cx z) {
  if constexpr (kConjugate) z = Conj(z);
  if constexpr (kDoubled) z = Scale(2.0, z);
  return z;
}
#if defined(TRIVOX_WIDE_VECTORS)
template <bool kConjugate, bool kDoubled>
TRIVOX_WIDE Cx2 Finished(Cx2 z) {
  if constexpr (kConjugate) z = Conj(z);
  if constexpr (kDoubled) z = Scale(2.0, z);
  return z;
}
#endif

// One leaf block read from the work array and written straight to the final positions of its
// values in the output: local position p of leaf block b goes to complex position
// rev(b K + p) = rev_k(p) N/K + rev(b), the kernels' results being in the block's own
// bit-reversed order.
template <bool kConjugate, bool kDoubled>
struct ScatterBlock {
  using Value = Cx;
  const double* from;
  double* to;
  const int* offsets;
  Cx At(int p) const { return Load(from + 2 * p); }
  void Put(int p, Cx z) const { Store(to + offsets[p], Finished<kConjugate, kDoubled>(z)); }
  static Cx Factor(Cx w) { return w; }
};

#if defined(TRIVOX_WIDE_VECTORS)
// Two leaf blocks of the work array read one per lane.
struct LeafPairSource {
  using Value = Cx2;
  const double* low;
  const double* high;
  TRIVOX_WIDE Cx2 At(int p) const { return LoadLanes(low + 2 * p, high + 2 * p); }
  TRIVOX_WIDE static Cx2 Factor(Cx w) { return BothLanes(w); }
};

template <bool kConjugate, bool kDoubled>
struct ScatterPair : LeafPairSource {
  double* to_low;
  double* to_high;
  const int* offsets;
  TRIVOX_WIDE void Put(int p, Cx2 z) const {
    StoreLanes(to_low + offsets[p], to_high + offsets[p], Finished<kConjugate, kDoubled>(z));
  }
};

// Two leaf blocks b and b + B/2 of B, one per lane: rev(b + B/2) = rev(b) + 1, so the two values
// at each local position land side by side in the output and leave in one four-double store.
template <bool kConjugate, bool kDoubled>
struct ScatterSideBySide : LeafPairSource {
  double* to;
  const int* offsets;
  TRIVOX_WIDE void Put(int p, Cx2 z) const {
    Store2(to + offsets[p], Finished<kConjugate, kDoubled>(z));
  }
};
#endif

// Leaf blocks below which the leaf kernels write straight to the output. With more, the values of
// one kernel would land 4 KiB or more apart, all in one set of the level-1 data cache, and evict
// each other before their neighbours arrive.
constexpr int kMostScatterBlocks = 256;

// Whether the leaf blocks finished side by side, in the order of the output, write straight to
// it: below kMostScatterBlocks blocks, and at that count with 8-value blocks too, whose 8 values
// fill 8 lines of one cache set (as many as it has ways) and then the rest of those lines before
// they are evicted.
constexpr bool SideBySideScatters(int blocks, int leaf_doubles) {
  return blocks < kMostScatterBlocks || (blocks == kMostScatterBlocks && leaf_doubles == 16);
}

#if defined(TRIVOX_WIDE_VECTORS)
// The pairs of leaf blocks b and b + B/2 of B = kMostScatterBlocks finished side by side in the
// order of their places in the output, rev(b) = 2u for pair u, with their kinds; pair u = rev(B/2
// - 1)/2, whose blocks differ in kind, is left out. Fixed by B alone, so laid out before any
// transform.
struct OutputOrderPairs {
  uint8_t low_block[kMostScatterBlocks / 2];
  uint8_t reversed[kMostScatterBlocks / 2];
  bool twisted[kMostScatterBlocks / 2];
  int pairs;
};

#endif

// Leaf kernels that write their results to the output array in natural order, which replaces the
// bit-reversal permutation when the output is not the work array. Leaf blocks of K values in a
// work array of N values.
template <bool kConjugate, bool kDoubled>
class ScatterLeaves {
 public:
  ScatterLeaves(const double* a, double* out, int length, int leaf_doubles)
      : a_(a), out_(out), leaf_shift_(Log2(leaf_doubles)) {
    const int blocks = length / leaf_doubles, values = leaf_doubles / 2;
    block_bits_ = Log2(blocks);
    const int value_bits = Log2(values);
    // A leaf block holds at most 16 values, whose positions reverse within one byte.
    for (int p = 0; p < values; ++p) {
      offsets_[p] = 2 * (kReversedBytes.of[p] >> (8 - value_bits)) * blocks;
    }
  }

  void One(BlockKind kind, int doubles, double* block, const Tables& t) const {
    LeafKernelOn(kind, doubles, ScatterBlock<kConjugate, kDoubled>{block, Target(block), offsets_},
                 t);
  }
#if defined(TRIVOX_WIDE_VECTORS)
  __attribute__((target("avx"), flatten)) void Pairs(BlockKind kind, int doubles,
                                                     double* const* list, int count,
                                                     const Tables& t) const {
    LeafKernelsInPairs(kind, doubles, list, count, t, [this](double* low, double* high) {
      return ScatterPair<kConjugate, kDoubled>{{low, high}, Target(low), Target(high), offsets_};
    });
  }
  // Pairs of blocks b and b + B/2 of the B leaf blocks, b = low_blocks[i] for pair i, whose
  // values go to the output from complex position reversed[i] = rev(b) on.
  template <class Index>
  __attribute__((target("avx"), flatten)) void PairsSideBySide(BlockKind kind, int doubles,
                                                               const Index* low_blocks,
                                                               const Index* reversed, int pairs,
                                                               const Tables& t) const {
    const double* a = a_;
    double* out = out_;
    const int* offsets = offsets_;
    const int high_offset = doubles << (block_bits_ - 1);
    LeafKernelsOfPairs(kind, doubles, pairs, t, [=](int i) {
      const double* low = a + low_blocks[i] * doubles;
      return ScatterSideBySide<kConjugate, kDoubled>{
          {low, low + high_offset}, out + 2 * reversed[i], offsets};
    });
  }
  // The pairs of 8-value blocks in `order`, each finished by the kernel of its kind.
  __attribute__((target("avx"), flatten)) void EightValuePairsInOutputOrder(
      const OutputOrderPairs& order, const Tables& t) const {
    const double* a = a_;
    double* out = out_;
    const int* offsets = offsets_;
    const int high_offset = 16 << (block_bits_ - 1);
    const SubTableHead<4> s(t.For(32));
    for (int i = 0; i < order.pairs; ++i) {
      const double* low = a + order.low_block[i] * 16;
      const ScatterSideBySide<kConjugate, kDoubled> pair{
          {low, low + high_offset}, out + 2 * order.reversed[i], offsets};
      if (order.twisted[i]) {
        Kernel8Twisted(pair, s.entries);
      } else {
        Kernel8Plain(pair, s.entries);
      }
    }
  }
#endif

 private:
  double* Target(const double* block) const {
    const int b = static_cast<int>(block - a_) >> leaf_shift_;
    return out_ + 2 * ReverseBits(b, block_bits_);
  }

  const double* a_;
  double* out_;
  int leaf_shift_;
  int block_bits_ = 0;
  int offsets_[16] = {};
};

// Leaf kernels of independent blocks of one size. Where the processor has four-double vectors a
// block waits for the next one of its kind and the two are finished together; Flush finishes the
// ones left without a partner.
template <class Leaves>
class LeafKernelPairs {
 public:
  LeafKernelPairs(int doubles, const Tables& t, const Leaves& leaves)
      : doubles_(doubles), t_(t), leaves_(leaves) {}

  // Leaf blocks of one kind whose passes are all done. With four-double vectors the one waiting
  // from an earlier call goes first, the blocks are finished two at a time, and an odd one left
  // waits for a partner.
  void Add(BlockKind kind, double* const* blocks, int count) {
#if defined(TRIVOX_WIDE_VECTORS)
    if (UseWideVectors()) {
      double* list[17];
      int n = 0;
      double*& waiting = waiting_[static_cast<int>(kind)];
      if (waiting != nullptr) list[n++] = waiting;
      for (int i = 0; i < count; ++i) list[n++] = blocks[i];
      waiting = n % 2 == 1 ? list[--n] : nullptr;
      if (n > 0) leaves_.Pairs(kind, doubles_, list, n, t_);
      return;
    }
#endif
    for (int i = 0; i < count; ++i) leaves_.One(kind, doubles_, blocks[i], t_);
  }

  // Sorts up to 16 leaf blocks by kind and adds them.
  void AddSorted(const BlockKind* kinds, double* const* blocks, int count) {
    double* by_kind[2][16];
    int counts[2] = {0, 0};
    for (int i = 0; i < count; ++i) {
      const int k = static_cast<int>(kinds[i]);
      by_kind[k][counts[k]++] = blocks[i];
    }
    Add(BlockKind::kPlain, by_kind[static_cast<int>(BlockKind::kPlain)],
        counts[static_cast<int>(BlockKind::kPlain)]);
    Add(BlockKind::kTwisted, by_kind[static_cast<int>(BlockKind::kTwisted)],
        counts[static_cast<int>(BlockKind::kTwisted)]);
  }

  void Flush() {
    for (BlockKind kind : {BlockKind::kPlain, BlockKind::kTwisted}) {
      double*& waiting = waiting_[static_cast<int>(kind)];
      if (waiting != nullptr) leaves_.One(kind, doubles_, waiting, t_);
      waiting = nullptr;
    }
  }

 private:
  int doubles_;
  const Tables& t_;
  const Leaves& leaves_;
  double* waiting_[2] = {nullptr, nullptr};
};

// A sink for the leaf blocks that takes none: the passes run alone and the leaf kernels follow
// afterwards, in an order of their own.
struct PassesOnly {
  void One(BlockKind, int, double*, const Tables&) const {}
  void Pairs(BlockKind, int, double* const*, int, const Tables&) const {}
};

// Kind of leaf block b: that of the quarter given by its lowest base-4 digit other than 3 (a last
// quarter inherits its parent's kind), plain when all are 3, as for the whole array.
// The digit is found without branches: the lowest set bit of ~b marks it, and a bit above every
// digit stands for "all 3", whose digit reads as 0.
constexpr BlockKind LeafKind(int b) {
  const unsigned x = static_cast<unsigned>(b);
  const int digit_shift = __builtin_ctz(~x | 0x40000000U) & ~1;
  return ((x >> digit_shift) & 3) == 1 ? BlockKind::kTwisted : BlockKind::kPlain;
}

#if defined(TRIVOX_WIDE_VECTORS)
// The pairs of leaf blocks b and b + B/2 of B = 4, 16 or 64 that are finished side by side, which
// are of one kind for every b < B/2 - 1: the plain ones first, then the twisted ones, each with
// rev(b), its place in the output. Fixed by B alone, so they are laid out before any transform.
struct SideBySideOrder {
  uint8_t low_block[31];
  uint8_t reversed[31];
  int plain_pairs;
  int pairs;
};

constexpr SideBySideOrder MakeSideBySideOrder(int blocks) {
  SideBySideOrder order{};
  const int half = blocks / 2, bits = Log2(blocks);
  int n = 0;
  for (const BlockKind kind : {BlockKind::kPlain, BlockKind::kTwisted}) {
    for (int b = 0; b < half - 1; ++b) {
      if (LeafKind(b) != kind) continue;
      order.low_block[n] = static_cast<uint8_t>(b);
      order.reversed[n] = static_cast<uint8_t>(ReverseBits(b, bits));
      ++n;
    }
    if (kind == BlockKind::kPlain) order.plain_pairs = n;
  }
  order.pairs = n;
  return order;
}

constexpr OutputOrderPairs MakeOutputOrderPairs() {
  OutputOrderPairs order{};
  const int half = kMostScatterBlocks / 2, bits = Log2(kMostScatterBlocks);
  int n = 0;
  for (int u = 0; u < half; ++u) {
    const int b = ReverseBits(2 * u, bits);
    if (b == half - 1) continue;
    order.low_block[n] = static_cast<uint8_t>(b);
    order.reversed[n] = static_cast<uint8_t>(2 * u);
    order.twisted[n] = LeafKind(b) == BlockKind::kTwisted;
    ++n;
  }
  order.pairs = n;
  return order;
}
constexpr OutputOrderPairs kOutputOrder256 = MakeOutputOrderPairs();
static_assert(kOutputOrder256.pairs == kMostScatterBlocks / 2 - 1, "one pair left out");

// Indexed by log4 B - 1.
constexpr SideBySideOrder kSideBySideOrders[3] = {MakeSideBySideOrder(4), MakeSideBySideOrder(16),
                                                  MakeSideBySideOrder(64)};
static_assert(kSideBySideOrders[0].pairs == 1 && kSideBySideOrders[1].pairs == 7 &&
                  kSideBySideOrders[2].pairs == 31,
              "B/2 - 1 pairs for B blocks");

// The leaf kernels of all B blocks once their passes are done: b and b + B/2 together where they
// are of one kind, which is every pair but the ends of the two chains of last quarters, b = B/2 - 1
// (twisted) and B - 1 (plain).
template <class Sink>
void FinishSideBySide(int blocks, int leaf_doubles, double* a, const Tables& t, const Sink& sink) {
  const SideBySideOrder& order = kSideBySideOrders[Log2(blocks) / 2 - 1];
  const int half = blocks / 2;
  sink.One(BlockKind::kTwisted, leaf_doubles, a + (half - 1) * leaf_doubles, t);
  sink.One(BlockKind::kPlain, leaf_doubles, a + (blocks - 1) * leaf_doubles, t);
  const int plain = order.plain_pairs, twisted = order.pairs - plain;
  if (plain > 0) {
    sink.PairsSideBySide(BlockKind::kPlain, leaf_doubles, order.low_block, order.reversed, plain,
                         t);
  }
  if (twisted > 0) {
    sink.PairsSideBySide(BlockKind::kTwisted, leaf_doubles, order.low_block + plain,
                         order.reversed + plain, twisted, t);
  }
}

// The same for many blocks (kMostScatterBlocks blocks of 8 values), whose output no longer stays in
// the level-1 cache: in the order of their places in the output, so that the two pairs that fill
// one cache line of it follow each other.
template <class Sink>
void FinishInOutputOrder(int blocks, int leaf_doubles, double* a, const Tables& t,
                         const Sink& sink) {
  const int half = blocks / 2;
  sink.EightValuePairsInOutputOrder(kOutputOrder256, t);
  sink.One(BlockKind::kTwisted, leaf_doubles, a + (half - 1) * leaf_doubles, t);
  sink.One(BlockKind::kPlain, leaf_doubles, a + (blocks - 1) * leaf_doubles, t);
}
#endif

// Doubles per leaf block of a transform of `length` doubles: the blocks that the fixed kernels of
// 8 or 16 values finish.
int LeafDoubles(int length) {
  if (length <= 128) return length / 4;
  int m = length;
  while (m > 512) m /= 4;
  return m / 16;
}

// L = 64 or 128 after the first pass: four leaf kernels.
template <class Leaves>
void TransformSmallBlocks(int length, double* a, const Tables& t, const Leaves& sink) {
  if constexpr (std::is_same_v<Leaves, PassesOnly>) return;
  const int quarter = length / 4;
  LeafKernelPairs<Leaves> leaves(quarter, t, sink);
  BlockKind kinds[4];
  double* blocks[4];
  for (int i = 0; i < 4; ++i) {
    kinds[i] = QuarterKind(i, BlockKind::kPlain);
    blocks[i] = a + i * quarter;
  }
  leaves.AddSorted(kinds, blocks, 4);
  leaves.Flush();
}

// Finishes a block of 256 or 512 doubles whose own pass is done: one pass per quarter, then a
// leaf kernel per sub-quarter (the sub-quarters are independent once their quarter's pass is
// done). A sub-quarter left without a partner waits in `leaves` for one from the next leaf block:
// no later pass touches it.
template <class Leaves>
void TransformLeafBlock(int doubles, BlockKind tail, double* block, LeafKernelPairs<Leaves>& leaves,
                        const Tables& t) {
  const int quarter = doubles / 4, sub_quarter = doubles / 16;
  QuarterPasses(tail, doubles, block, t);
  if constexpr (std::is_same_v<Leaves, PassesOnly>) return;
  BlockKind kinds[16];
  double* blocks[16];
  for (int i = 0; i < 4; ++i) {
    for (int r = 0; r < 4; ++r) {
      kinds[4 * i + r] = QuarterKind(r, QuarterKind(i, tail));
      blocks[4 * i + r] = block + i * quarter + r * sub_quarter;
    }
  }
  leaves.AddSorted(kinds, blocks, 16);
}

// Applies the passes still owed by the leaf block of m doubles ending at double index j, block k
// counted from the end of the array, and by the ancestors whose last quarter it is; returns its
// kind.
BlockKind TreeMiddlePasses(int m, int j, int k, double* a, const Tables& t) {
  if (k % 4 != 0) {
    const BlockKind kind = (k % 2 == 1) ? BlockKind::kPlain : BlockKind::kTwisted;
    BlockPass(kind, m, a + j - m, t);
    return kind;
  }
  int i = k, s = m;
  do {
    i /= 4;
    s *= 4;
  } while (i % 4 == 0);
  const BlockKind kind = (i % 2 == 1) ? BlockKind::kPlain : BlockKind::kTwisted;
  for (int size = s; size > 128; size /= 4) BlockPass(kind, size, a + j - size, t);
  return kind;
}

// L > 512 after the first pass: the chain of last quarters, then the leaf blocks from the end of
// the array towards its beginning.
template <class Leaves>
void TransformRecursive(int length, double* a, const Tables& t, const Leaves& sink) {
  int m = length;
  while (m > 512) {
    m /= 4;
    BlockPass(BlockKind::kPlain, m, a + length - m, t);
  }
  LeafKernelPairs<Leaves> leaves(m / 16, t, sink);
  TransformLeafBlock(m, BlockKind::kPlain, a + length - m, leaves, t);
  int k = 1;
  for (int j = length - m; j >= m; j -= m, ++k) {
    const BlockKind kind = TreeMiddlePasses(m, j, k, a, t);
    TransformLeafBlock(m, kind, a + j - m, leaves, t);
  }
  leaves.Flush();
}

// ----- bit-reversal permutation -----

// The value at double index x of `from`, conjugated with kConjugate and then doubled (exactly)
// with kDoubled.
template <bool kConjugate, bool kDoubled>
inline Cx Moved(const double* from, int x) {
  const Cx z = LoadMaybeConj<kConjugate>(from + x);
  if constexpr (kDoubled) {
    return Scale(2.0, z);
  } else {
    return z;
  }
}

// The values at double indices x and y of `from`, exchanged into `to` (which may be `from`).
template <bool kConjugate, bool kDoubled>
inline void Exchange(const double* from, double* to, int x, int y) {
  const Cx at_x = Moved<kConjugate, kDoubled>(from, x), at_y = Moved<kConjugate, kDoubled>(from, y);
  Store(to + x, at_y);
  Store(to + y, at_x);
}

struct OffsetPair {
  int x;
  int y;
};

// Moves the value at complex position c of `from` to position rev(c) of `to` (the same array or
// another one) by exchanges of blocks located through the table of m block offsets; with
// kConjugate every imaginary part is negated exactly once, with kDoubled every value is doubled.
template <bool kConjugate, bool kDoubled, int kPairs, int kDiagonal, int kFixed>
void PermuteWithOffsets(int m, int scale, const int32_t* o, const OffsetPair (&pairs)[kPairs],
                        const OffsetPair (&diagonal)[kDiagonal], const int (&fixed)[kFixed],
                        const double* from, double* to) {
  for (int k = 0; k < m; ++k) {
    for (int j = 0; j < k; ++j) {
      const int j1 = 4 * j + scale * o[k], k1 = 4 * k + scale * o[j];
      for (const OffsetPair& p : pairs) {
        Exchange<kConjugate, kDoubled>(from, to, j1 + p.x, k1 + p.y);
      }
    }
    const int k1 = 4 * k + scale * o[k];
    for (const OffsetPair& p : diagonal) {
      Exchange<kConjugate, kDoubled>(from, to, k1 + p.x, k1 + p.y);
    }
    if (kConjugate || kDoubled || from != to) {
      for (int f : fixed) Store(to + k1 + f, Moved<kConjugate, kDoubled>(from, k1 + f));
    }
  }
}

template <bool kConjugate, bool kDoubled>
void BitReverse(int length, const int32_t* index_table, const double* from, double* to) {
  int m = 1, l = length / 4;
  while (l > 8) {
    m *= 2;
    l /= 4;
  }
  const int nh = length / 2, nm = 4 * m;
  const int32_t* o = index_table + m;
  if (l == 8) {
    const OffsetPair pairs[16] = {{0, 0},
                                  {nm, 2 * nm},
                                  {2 * nm, nm},
                                  {3 * nm, 3 * nm},
                                  {3 * nm + nh, 3 * nm + 2},
                                  {2 * nm + nh, nm + 2},
                                  {nm + nh, 2 * nm + 2},
                                  {nh, 2},
                                  {nh + 2, nh + 2},
                                  {nm + nh + 2, 2 * nm + nh + 2},
                                  {2 * nm + nh + 2, nm + nh + 2},
                                  {3 * nm + nh + 2, 3 * nm + nh + 2},
                                  {3 * nm + 2, 3 * nm + nh},
                                  {2 * nm + 2, nm + nh},
                                  {nm + 2, 2 * nm + nh},
                                  {2, nh}};
    const OffsetPair diagonal[6] = {
        {2, nh},      {nm + 2, 2 * nm + nh},          {2 * nm + 2, nm + nh},
        {2 * nm, nm}, {2 * nm + nh + 2, nm + nh + 2}, {3 * nm + 2, 3 * nm + nh}};
    const int fixed[4] = {0, 3 * nm, nh + 2, 3 * nm + nh + 2};
    PermuteWithOffsets<kConjugate, kDoubled>(m, 2, o, pairs, diagonal, fixed, from, to);
  } else {
    const OffsetPair pairs[8] = {{0, 0},
                                 {nm, nm},
                                 {nm + nh, nm + 2},
                                 {nh, 2},
                                 {nh + 2, nh + 2},
                                 {nm + nh + 2, nm + nh + 2},
                                 {nm + 2, nm + nh},
                                 {2, nh}};
    const OffsetPair diagonal[2] = {{2, nh}, {nm + 2, nm + nh}};
    const int fixed[4] = {0, nm, nh + 2, nm + nh + 2};
    PermuteWithOffsets<kConjugate, kDoubled>(m, 1, o, pairs, diagonal, fixed, from, to);
  }
}

#if defined(TRIVOX_WIDE_VECTORS)
// The bit-reversal permutation from the work array into another array, in tiles of 4 x 4 values
// that are whole cache lines on both sides. With N values and c = h N/4 + 4m + l (h, l < 4),
// rev(c) = rev2(l) N/4 + 4 rev(m) + rev2(h): the four runs of four values at h N/4 + 4m are read,
// transposed, and written as the four runs at rev2(l) N/4 + 4 rev(m), each value conjugated with
// kConjugate and doubled with kDoubled.
template <bool kConjugate, bool kDoubled>
__attribute__((target("avx"))) void BitReverseTiled(int length, const double* from, double* to) {
  const int quarter = length / 4, runs = length / 8, bits = Log2(runs);
  for (int m = 0; m < runs / 4; ++m) {
    const double* in = from + 8 * m;
    double* out = to + 8 * ReverseBits(m, bits - 2);
    Cx2 low[4], high[4];
    for (int h = 0; h < 4; ++h) {
      low[h] = Finished<kConjugate, kDoubled>(Load2(in + h * quarter));
      high[h] = Finished<kConjugate, kDoubled>(Load2(in + h * quarter + 4));
    }
    // Runs l = 0, 1, 2, 3 go to rev2(l) = 0, 2, 1, 3: (v(0,l), v(2,l)), (v(1,l), v(3,l)).
    Store2(out, {_mm256_permute2f128_pd(low[0].v, low[2].v, 0x20)});
    Store2(out + 4, {_mm256_permute2f128_pd(low[1].v, low[3].v, 0x20)});
    Store2(out + 2 * quarter, {_mm256_permute2f128_pd(low[0].v, low[2].v, 0x31)});
    Store2(out + 2 * quarter + 4, {_mm256_permute2f128_pd(low[1].v, low[3].v, 0x31)});
    Store2(out + quarter, {_mm256_permute2f128_pd(high[0].v, high[2].v, 0x20)});
    Store2(out + quarter + 4, {_mm256_permute2f128_pd(high[1].v, high[3].v, 0x20)});
    Store2(out + 3 * quarter, {_mm256_permute2f128_pd(high[0].v, high[2].v, 0x31)});
    Store2(out + 3 * quarter + 4, {_mm256_permute2f128_pd(high[1].v, high[3].v, 0x31)});
  }
}
#endif

// The first passes and the bit-reversal permutations of the two directions: the backward ones
// conjugate while they load (the first pass) or while they store (the permutation), so that the
// block stages between them are the forward ones.
void FirstPassForward(int length, const double* in, double* a, const Tables& t) {
  FirstPass<false>(length, in, a, t);
}
void FirstPassBackward(int length, const double* in, double* a, const Tables& t) {
  FirstPass<true>(length, in, a, t);
}
template <bool kDoubled>
void BitReversePermute(int length, const int32_t* index_table, const double* from, double* to) {
  BitReverse<false, kDoubled>(length, index_table, from, to);
}
template <bool kDoubled>
void BitReversePermuteConjugate(int length, const int32_t* index_table, const double* from,
                                double* to) {
  BitReverse<true, kDoubled>(length, index_table, from, to);
}

// The block stages shared by both directions, after the first pass.
template <class Leaves>
void TransformBlocks(int length, double* a, const Tables& t, const Leaves& sink) {
  if (length <= 128) {
    TransformSmallBlocks(length, a, t, sink);
  } else if (length <= 512) {
    LeafKernelPairs<Leaves> leaves(length / 16, t, sink);
    TransformLeafBlock(length, BlockKind::kPlain, a, leaves, t);
    leaves.Flush();
  } else {
    TransformRecursive(length, a, t, sink);
  }
}

void CopyDoubles(int length, const double* from, double* to) {
  if (from != to) std::memcpy(to, from, sizeof(double) * static_cast<std::size_t>(length));
}

// Transforms of up to 16 values (32 doubles): fixed kernels on the work array, the backward
// ones of 8 and 16 values as the forward kernel read in mirrored order.
template <bool kBackward>
void TransformShort(int length, const double* input, double* a, double* output, const Tables& t) {
  CopyDoubles(length, input, a);
  switch (length) {
    case 4:
      Kernel2(a);
      break;
    case 8:
      kBackward ? Kernel4Backward(a) : Kernel4Forward(a);
      break;
    case 16:
      Kernel8Plain(OneBlock{a}, t.For(16));
      return kBackward ? BitReverse8Mirror(a, output) : BitReverse8(a, output);
    case 32:
      Kernel16Plain(OneBlock{a}, t.For(32));
      return kBackward ? BitReverse16Mirror(a, output) : BitReverse16(a, output);
    default:
      break;
  }
  CopyDoubles(length, a, output);
}

// The first pass moves the input into the work array; the bit-reversal permutation moves the
// result into the output (in place when the output is the work array). The backward transform
// is the forward one of the conjugated input, conjugated.
// With kDoubled every output value is doubled, exactly, on its way out.
template <bool kBackward, bool kDoubled = false>
void TransformComplex(int length, const double* input, double* a, double* output,
                      const int32_t* index_table, const Tables& t) {
  if (length <= 32) {
    if constexpr (kDoubled) {
      TransformShort<kBackward>(length, input, a, a, t);
      for (int j = 0; j < length; ++j) output[j] = 2.0 * a[j];
    } else {
      TransformShort<kBackward>(length, input, a, output, t);
    }
    return;
  }
  if constexpr (kBackward) {
    FirstPassBackward(length, input, a, t);
  } else {
    FirstPassForward(length, input, a, t);
  }
  const int leaf_doubles = LeafDoubles(length), blocks = length / leaf_doubles;
#if defined(TRIVOX_WIDE_VECTORS)
  if (output != a && UseWideVectors() && SideBySideScatters(blocks, leaf_doubles)) {
    TransformBlocks(length, a, t, PassesOnly{});
    const ScatterLeaves<kBackward, kDoubled> sink(a, output, length, leaf_doubles);
    if (blocks < kMostScatterBlocks) return FinishSideBySide(blocks, leaf_doubles, a, t, sink);
    return FinishInOutputOrder(blocks, leaf_doubles, a, t, sink);
  }
#endif
  if (output != a && blocks < kMostScatterBlocks) {
    const ScatterLeaves<kBackward, kDoubled> sink(a, output, length, leaf_doubles);
    TransformBlocks(length, a, t, sink);
    return;
  }
  TransformBlocks(length, a, t, InPlaceLeaves{});
#if defined(TRIVOX_WIDE_VECTORS)
  if (output != a && UseWideVectors())
    return BitReverseTiled<kBackward, kDoubled>(length, a, output);
#endif
  if constexpr (kBackward) {
    BitReversePermuteConjugate<kDoubled>(length, index_table, a, output);
  } else {
    BitReversePermute<kDoubled>(length, index_table, a, output);
  }
}

}  // namespace

void BuildBitReversalTable(int nw, int32_t* index_table) {
  int32_t* ip = index_table;
  ip[2] = 0;
  ip[3] = 16;
  int m = 2;
  for (int l = nw; l > 32; l /= 4) {
    for (int j = m; j < 2 * m; ++j) {
      const int32_t p = 4 * ip[j];
      ip[m + j] = p;
      ip[2 * m + j] = p + 16 * m;
    }
    m *= 2;
  }
}

namespace {

// Writes the sub-table chain for transforms of up to 4 nw doubles.
void BuildTwiddleChain(int nw, int32_t* index_table, double* twiddle_table) {
  index_table[0] = nw;
  index_table[1] = 1;
  if (nw < 3) return;
  double* w = twiddle_table;
  const int h = nw / 2;
  const double delta = Atan(1.0) / h;
  const double c4 = Cos(delta * h);
  w[0] = 1.0;
  w[1] = c4;
  if (h == 4) {
    w[2] = Cos(2.0 * delta);
    w[3] = Sin(2.0 * delta);
  } else if (nw >= 10) {
    BuildBitReversalTable(nw, index_table);
    w[2] = 0.5 / Cos(2.0 * delta);
    w[3] = 0.5 / Cos(6.0 * delta);
    for (int j = 4; j < h; j += 4) {
      w[j] = Cos(j * delta);
      w[j + 1] = Sin(j * delta);
      w[j + 2] = Cos(3 * j * delta);
      w[j + 3] = -Sin(3 * j * delta);
    }
  }
  if (nw < 6) return;
  // Each child sub-table takes every other group of its parent.
  int p = 0, g = h;
  while (true) {
    const int q = p + g, child = g / 2;
    w[q] = 1.0;
    w[q + 1] = c4;
    if (child == 4) {
      w[q + 2] = w[p + 4];
      w[q + 3] = w[p + 5];
    } else if (child > 4) {
      w[q + 2] = 0.5 / w[p + 4];
      w[q + 3] = 0.5 / w[p + 6];
      for (int j = 4; j < child; j += 4) {
        w[q + j] = w[p + 2 * j];
        w[q + j + 1] = w[p + 2 * j + 1];
        w[q + j + 2] = w[p + 2 * j + 2];
        w[q + j + 3] = w[p + 2 * j + 3];
      }
    }
    p = q;
    if (g < 6) break;
    g = child;
  }
}

// The factors of two neighbouring positions spread as Spread2 reads them.
void SpreadPair(Cx low, Cx high, double* f) {
  double l[2], h[2];
  Store(l, low);
  Store(h, high);
  f[0] = l[0];
  f[1] = l[0];
  f[2] = h[0];
  f[3] = h[0];
  f[4] = -l[1];
  f[5] = l[1];
  f[6] = -h[1];
  f[7] = h[1];
}

// Spread factors of the plain pass on a block of L/2 doubles (Q = L/16 positions) from the
// sub-table s for L doubles, 16 doubles per pair (c, c+1), c even: the first factors, then the
// third ones. Position c < Q/2 reads entry 4c, Q/2 takes exp(i pi/4) and exp(3i pi/4), and
// Q - c the mirrors of c; position 0 is the unit butterfly's, whose factors are not read. The
// twisted pass on a block of L/4 doubles reads the first Q/2 positions.
void BuildPairSpread(const double* s, int sub_length, double* f) {
  const int q = sub_length / 16;
  const double c4 = s[1];
  Cx first[2], third[2];
  for (int c = 0; c < q; ++c) {
    Cx w1 = MakeCx(1.0, 0.0), w3 = MakeCx(1.0, 0.0);
    if (c == q / 2) {
      w1 = MakeCx(c4, c4);
      w3 = MakeCx(-c4, c4);
    } else if (c > q / 2) {
      w1 = MirrorFirst(FirstFactorAt(s, 4 * (q - c)));
      w3 = MirrorThird(ThirdFactorAt(s, 4 * (q - c)));
    } else if (c > 0) {
      w1 = FirstFactorAt(s, 4 * c);
      w3 = ThirdFactorAt(s, 4 * c);
    }
    first[c % 2] = w1;
    third[c % 2] = w3;
    if (c % 2 == 1) {
      SpreadPair(first[0], first[1], f + 8 * (c - 1));
      SpreadPair(third[0], third[1], f + 8 * (c - 1) + 8);
    }
  }
}

// The transform's length in doubles, 4 nw, bounded by the longest spread sub-table (so that it
// stays an int for the longest transforms).
int SpreadLength(int nw) {
  return static_cast<int>(std::min<long long>(4LL * nw, kMostSpreadDoubles));
}

// Writes the first-pass factors of the walk, spread as FirstPassSpread reads them.
struct FirstSpreadWriter {
  double* f;
  void operator()(int, Cx w1_low, Cx w1_high, Cx w3_low, Cx w3_high) {
    SpreadPair(w1_low, w1_high, f);
    SpreadPair(w3_low, w3_high, f + 8);
    f += 16;
  }
  void operator()(int, Cx w1, Cx w3) {
    Store(f, w1);
    Store(f + 4, w3);
  }
};

void BuildSpreadTables(int nw, double* twiddle_table) {
  const Tables t{nw, twiddle_table};
  for (int sub = 128; sub <= SpreadLength(nw); sub *= 2) {
    BuildPairSpread(t.For(sub), sub, twiddle_table + (t.PairSpread(sub) - twiddle_table));
  }
  if (t.FirstSpread() != nullptr) {
    const int length = 4 * nw;
    FirstSpreadWriter writer{twiddle_table + (t.FirstSpread() - twiddle_table)};
    WalkFirstPassFactors(length, t.For(length), writer, writer);
  }
}

}  // namespace

int TwiddleTableDoubles(int nw) {
  return 2 * nw + SpreadDoubles(4LL * nw) + FirstSpreadDoubles(4LL * nw);
}

void BuildTwiddleTable(int nw, int32_t* index_table, double* twiddle_table) {
  BuildTwiddleChain(nw, index_table, twiddle_table);
  BuildSpreadTables(nw, twiddle_table);
}

void TransformComplexForward(int length, const double* input, double* a, double* output,
                             const int32_t* index_table, int nw, const double* twiddle_table) {
  TransformComplex<false>(length, input, a, output, index_table, Tables{nw, twiddle_table});
}

void TransformComplexBackward(int length, const double* input, double* a, double* output,
                              const int32_t* index_table, int nw, const double* twiddle_table) {
  TransformComplex<true>(length, input, a, output, index_table, Tables{nw, twiddle_table});
}

void TransformComplexBackwardDoubled(int length, const double* input, double* a, double* output,
                                     const int32_t* index_table, int nw,
                                     const double* twiddle_table) {
  TransformComplex<true, true>(length, input, a, output, index_table, Tables{nw, twiddle_table});
}

}  // namespace trivox::detail
