// The jump matrices of the noise generator and the jump itself.

#include "core/noise_jump.h"

#include <array>

#include "core/gaussian_noise.h"

namespace trivox {
namespace {

// The 128 state bits: x in bits 0 ... 31 of low, y in 32 ... 63, z and w likewise in high.
struct StateBits {
  uint64_t low;
  uint64_t high;
};

StateBits ToBits(const NoiseState& s) {
  return {s.x | (static_cast<uint64_t>(s.y) << 32), s.z | (static_cast<uint64_t>(s.w) << 32)};
}

NoiseState ToState(const StateBits& b) {
  return {static_cast<uint32_t>(b.low), static_cast<uint32_t>(b.low >> 32),
          static_cast<uint32_t>(b.high), static_cast<uint32_t>(b.high >> 32)};
}

// A linear map of the state bits, column by column: column i is the image of unit bit i.
struct BitMatrix {
  std::array<StateBits, 128> column;
};

StateBits Apply(const BitMatrix& m, const StateBits& v) {
  StateBits r{0, 0};
  for (int i = 0; i < 128; ++i) {
    const uint64_t word = i < 64 ? v.low : v.high;
    const uint64_t mask = 0 - ((word >> (i % 64)) & 1u);
    r.low ^= m.column[i].low & mask;
    r.high ^= m.column[i].high & mask;
  }
  return r;
}

BitMatrix Square(const BitMatrix& m) {
  BitMatrix s;
  for (int i = 0; i < 128; ++i) s.column[i] = Apply(m, m.column[i]);
  return s;
}

// The matrix of one draw, from the generator's draws on the unit states.
BitMatrix OneDraw() {
  BitMatrix m;
  for (int i = 0; i < 128; ++i) {
    const StateBits unit{i < 64 ? uint64_t{1} << i : 0, i < 64 ? 0 : uint64_t{1} << (i - 64)};
    NoiseGenerator generator(ToState(unit));
    generator.Draw();
    m.column[i] = ToBits(generator.state());
  }
  return m;
}

// M^(2^k) for k = 0 ... 63, built on first use and never changed.
const std::array<BitMatrix, 64>& DrawPowers() {
  static const std::array<BitMatrix, 64> powers = [] {
    std::array<BitMatrix, 64> table;
    table[0] = OneDraw();
    for (int k = 1; k < 64; ++k) table[k] = Square(table[k - 1]);
    return table;
  }();
  return powers;
}

}  // namespace

NoiseState AdvanceNoiseState(const NoiseState& state, uint64_t draws) {
  if (draws == 0) return state;
  const std::array<BitMatrix, 64>& powers = DrawPowers();
  StateBits v = ToBits(state);
  for (int k = 0; draws != 0; ++k, draws >>= 1)
    if (draws & 1u) v = Apply(powers[k], v);
  return ToState(v);
}

}  // namespace trivox
