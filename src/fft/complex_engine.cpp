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
//
// This file holds the drivers: the order in which the passes, the leaf kernels and the
// permutation run for each length and direction. The factor tables are built in
// engine_factors.cpp (layout in engine_factors.h), the passes are in engine_passes.h, the leaf
// kernels in leaf_kernels.h, and the small permutations, the scattering leaves and the
// bit-reversal permutation in bit_reversal.h.

#include "fft/complex_engine.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "fft/bit_reversal.h"
#include "fft/complex_value_ops.h"
#include "fft/engine_factors.h"
#include "fft/engine_passes.h"
#include "fft/leaf_kernels.h"

namespace trivox::detail {
namespace {

using namespace complex_ops;
using namespace complex_ops::split_radix;

// ----- block scheduling -----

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
