#pragma once
// The ways results leave the work array in natural order: the small fixed permutations of the
// short transforms, the leaf kernels that scatter their values straight to the output, and the
// bit-reversal permutation (by block offsets, or in tiles of four-double vectors). They rely on
// the leaf kernels of leaf_kernels.h, on the block accessors of engine_passes.h and on the
// bit-reversal offsets the table builder writes into the index table.

#include <cstdint>

#include "fft/complex_value_ops.h"
#include "fft/engine_factors.h"
#include "fft/engine_passes.h"
#include "fft/leaf_kernels.h"

namespace trivox::detail::complex_ops::split_radix {

// Value k receives the old value source[k].
template <int kCount>
void PermuteSmall(const double* from, double* to, const int (&source)[kCount]) {
  const CopyBlock b{from, to};
  Cx z[kCount], y[kCount];
  LoadBlock<kCount>(b, z);
  for (int k = 0; k < kCount; ++k) y[k] = z[source[k]];
  StoreBlock<kCount>(b, y);
}

inline void BitReverse8(const double* from, double* to) {
  constexpr int kSource[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  PermuteSmall<8>(from, to, kSource);
}
// Value k receives rev3((8 - k) mod 8): the backward transform read from the forward kernel.
inline void BitReverse8Mirror(const double* from, double* to) {
  constexpr int kSource[8] = {0, 7, 3, 5, 1, 6, 2, 4};
  PermuteSmall<8>(from, to, kSource);
}
inline void BitReverse16(const double* from, double* to) {
  constexpr int kSource[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  PermuteSmall<16>(from, to, kSource);
}
// Value k receives rev4((16 - k) mod 16).
inline void BitReverse16Mirror(const double* from, double* to) {
  constexpr int kSource[16] = {0, 15, 7, 11, 3, 13, 5, 9, 1, 14, 6, 10, 2, 12, 4, 8};
  PermuteSmall<16>(from, to, kSource);
}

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

}  // namespace trivox::detail::complex_ops::split_radix
