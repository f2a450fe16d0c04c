// Builds the twiddle table and the index table of the split-radix engine: the sub-table chain,
// the spread factors of the four-double passes and of short first passes, and the bit-reversal
// block offsets. It relies on the layout in engine_factors.h and on the trigonometric functions
// of core/vector_math.h, and on nothing the transforms themselves do.

#include "fft/engine_factors.h"

#include <algorithm>
#include <cstdint>

#include "core/vector_math.h"
#include "fft/complex_engine.h"

namespace trivox::detail {
namespace {

using namespace complex_ops;
using namespace complex_ops::split_radix;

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

int TwiddleTableDoubles(int nw) {
  return 2 * nw + SpreadDoubles(4LL * nw) + FirstSpreadDoubles(4LL * nw);
}

void BuildTwiddleTable(int nw, int32_t* index_table, double* twiddle_table) {
  BuildTwiddleChain(nw, index_table, twiddle_table);
  BuildSpreadTables(nw, twiddle_table);
}

}  // namespace trivox::detail
