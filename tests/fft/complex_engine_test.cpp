// The complex engine puts its results into natural order in one of two ways: the leaf kernels
// write each value straight to its final place in another array, or, when the output is the work
// array itself (and for long transforms), a bit-reversal permutation follows the kernels. Both
// move the same values, so the two must agree bit for bit in every direction and length, with the
// four-double forms on and off.

#include "fft/complex_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fft/complex_value_ops.h"

namespace trivox::detail {
namespace {

enum class Direction { kForward, kBackward, kBackwardDoubled };

using EngineCall = void (*)(int, const double*, double*, double*, const int32_t*, int,
                            const double*);

EngineCall CallFor(Direction direction) {
  switch (direction) {
    case Direction::kForward:
      return TransformComplexForward;
    case Direction::kBackward:
      return TransformComplexBackward;
    case Direction::kBackwardDoubled:
      break;
  }
  return TransformComplexBackwardDoubled;
}

struct Outputs {
  std::vector<double> to_other_array, in_work_array;
};

// One transform of `length` doubles of seeded random values, once into a separate output and
// once with the work array as the output.
Outputs TransformBothWays(int length, Direction direction) {
  const int nw = length / 4;
  std::vector<int32_t> index_table(static_cast<std::size_t>(length / 2) + 2);
  std::vector<double> twiddle(static_cast<std::size_t>(TwiddleTableDoubles(nw)));
  BuildTwiddleTable(nw, index_table.data(), twiddle.data());

  std::mt19937 rng(length);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> input(static_cast<std::size_t>(length));
  for (double& v : input) v = u(rng);

  const EngineCall call = CallFor(direction);
  Outputs out{std::vector<double>(input.size()), std::vector<double>(input.size())};
  std::vector<double> work(input.size());
  call(length, input.data(), work.data(), out.to_other_array.data(), index_table.data(), nw,
       twiddle.data());
  call(length, input.data(), out.in_work_array.data(), out.in_work_array.data(), index_table.data(),
       nw, twiddle.data());
  return out;
}

bool SameBits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), sizeof(double) * x.size()) == 0;
}

void ExpectBothWaysAgree() {
  for (int length = 64; length <= (1 << 18); length *= 2) {
    for (Direction direction :
         {Direction::kForward, Direction::kBackward, Direction::kBackwardDoubled}) {
      const Outputs out = TransformBothWays(length, direction);
      EXPECT_TRUE(SameBits(out.to_other_array, out.in_work_array))
          << "length " << length << " doubles, direction " << static_cast<int>(direction);
    }
  }
}

TEST(ComplexEngineTest, NaturalOrderIsTheSameInPlaceAndIntoAnotherArray) {
  ExpectBothWaysAgree();
#if defined(TRIVOX_WIDE_VECTORS)
  bool& wide = complex_ops::WideVectorsEnabled();
  if (!wide) return;
  wide = false;
  ExpectBothWaysAgree();
  wide = true;
#endif
}

}  // namespace
}  // namespace trivox::detail
