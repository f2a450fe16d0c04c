#pragma once
// The radix-4 passes of the split-radix engine: blocks read and written one complex position at
// a time, the butterflies on positions p, p+q, p+2q, p+3q (plain and twisted), their four-double
// forms, the first pass over the whole array and the passes over whole blocks. They rely on the
// factor layout of engine_factors.h and on the complex value operations.

#include "fft/complex_value_ops.h"
#include "fft/engine_factors.h"

namespace trivox::detail::complex_ops::split_radix {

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

__attribute__((target("avx"))) inline void Radix4PassPlainWide(int values, double* a,
                                                               const double* f) {
  PlainPassWide<false>(values, a, a, f);
}

TRIVOX_WIDE void TwistedPassWide(int values, double* a, double c4, const double* f) {
  const int q = values / 4;
  TwistedButterflyWide<true>(a, 0, q, c4, Spread2{f}, Spread2{f + 8});
  for (int c = 2; c < q; c += 2) {
    TwistedButterflyWide<false>(a, c, q, c4, Spread2{f + 8 * c}, Spread2{f + 8 * c + 8});
  }
}

__attribute__((target("avx"))) inline void Radix4PassTwistedWide(int values, double* a,
                                                                 const double* s, const double* f) {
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
__attribute__((target("avx"))) inline void Radix4PassPlainCompact(int values, double* a,
                                                                  const double* s) {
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

__attribute__((target("avx"))) inline void Radix4PassTwistedCompact(int values, double* a,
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

inline void Radix4PassPlain(int values, double* a, const Tables& t) {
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

inline void Radix4PassTwisted(int values, double* a, const Tables& t) {
  const double* s = t.For(8 * values);
#if defined(TRIVOX_WIDE_VECTORS)
  if (UseWideVectors() && 8 * values > kMostSpreadDoubles) {
    return Radix4PassTwistedCompact(values, a, s);
  }
  if (UseWideVectors()) return Radix4PassTwistedWide(values, a, s, t.PairSpread(8 * values));
#endif
  Radix4PassTwistedOn(OneBlock{a}, values, s);
}

}  // namespace trivox::detail::complex_ops::split_radix
