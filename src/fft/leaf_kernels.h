#pragma once
// The leaf kernels of the split-radix engine: fixed transforms of 2, 4, 8 and 16 values that
// finish a block, its results in the block's own bit-reversed order, and the kernels run one
// block at a time or two blocks at once, one per vector lane. They rely on the block accessors
// and butterflies of engine_passes.h and on the factor layout of engine_factors.h.

#include <algorithm>

#include "fft/complex_value_ops.h"
#include "fft/engine_factors.h"
#include "fft/engine_passes.h"

namespace trivox::detail::complex_ops::split_radix {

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

inline void Kernel4Forward(double* a) {
  Cx z[4];
  LoadBlock<4>(OneBlock{a}, z);
  const Cx x0 = z[0] + z[2], x1 = z[0] - z[2], x2 = z[1] + z[3], x3 = TimesI(z[1] - z[3]);
  const Cx out[4] = {x0 + x2, x1 + x3, x0 - x2, x1 - x3};
  StoreBlock<4>(OneBlock{a}, out);
}

inline void Kernel4Backward(double* a) {
  Cx z[4];
  LoadBlock<4>(OneBlock{a}, z);
  const Cx x0 = z[0] + z[2], x1 = z[0] - z[2], x2 = z[1] + z[3], x3 = TimesI(z[1] - z[3]);
  const Cx out[4] = {x0 + x2, x1 - x3, x0 - x2, x1 + x3};
  StoreBlock<4>(OneBlock{a}, out);
}

inline void Kernel2(double* a) {
  Cx z[2];
  LoadBlock<2>(OneBlock{a}, z);
  Dft2(z);
  StoreBlock<2>(OneBlock{a}, z);
}

enum class BlockKind { kPlain, kTwisted };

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

}  // namespace trivox::detail::complex_ops::split_radix
