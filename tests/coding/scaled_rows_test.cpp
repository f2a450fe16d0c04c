// The weighted row sum of the mel-cepstral coders: both forms (plain, and four columns per AVX
// register where the processor has AVX) against the one-column-at-a-time loop, bit for bit.
// Every column's products and sums are the same rounded operations in the same row order, so
// any difference is a fault (a lane read from the wrong column, a masked tail written past the
// row's end or left unwritten, a sum that starts from something other than 0, or that does not
// carry from one slice of rows to the next).

#include "coding/scaled_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace trivox {
namespace {

// Values of mixed sign and size from a fixed integer sequence.
std::vector<double> Values(int n, std::uint64_t seed) {
  std::vector<double> v(static_cast<std::size_t>(n));
  std::uint64_t x = seed;
  for (double& e : v) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    e = (static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5) * ((x >> 7) % 3 == 0 ? 1e3 : 1.0);
  }
  return v;
}

using Form = void (*)(const double*, int, std::ptrdiff_t, int, const double* const*, int,
                      double* const*);

TEST(SumScaledRows, BothFormsGiveTheBitsOfTheColumnByColumnLoop) {
  std::vector<Form> forms = {detail::SumScaledRowsPlain, SumScaledRows};
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx")) forms.push_back(detail::SumScaledRowsAvx);
#endif
  constexpr double kSentinel = -12345.0;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (int cols : {1, 2, 3, 4, 5, 15, 16, 17, 31, 32, 33, 43, 47, 61, 63, 64, 65, 513})
    for (int rows : {1, 7, 43, 257})
      for (int count : {1, 3}) {
        // Rows padded with not-a-number: a lane that reads past its row spoils its column.
        const int stride = cols + 5;
        std::vector<double> table = Values(rows * stride, 7 + cols + rows);
        for (int r = 0; r < rows; ++r)
          for (int c = cols; c < stride; ++c)
            table[static_cast<std::size_t>(r) * stride + c] = kNaN;
        std::vector<std::vector<double>> w(count);
        std::vector<const double*> wp(count);
        for (int f = 0; f < count; ++f) {
          w[f] = Values(rows, 100 + f);
          wp[f] = w[f].data();
        }
        std::vector<std::vector<double>> expected(count, std::vector<double>(cols));
        for (int f = 0; f < count; ++f)
          for (int c = 0; c < cols; ++c) {
            double s = 0.0;
            for (int r = 0; r < rows; ++r)
              s += table[static_cast<std::size_t>(r) * stride + c] * w[f][r];
            expected[f][c] = s;
          }
        for (std::size_t form = 0; form < forms.size(); ++form) {
          // One sentinel past each row's end: a masked tail must not write it.
          std::vector<std::vector<double>> out(count, std::vector<double>(cols + 1, kSentinel));
          std::vector<double*> op(count);
          for (int f = 0; f < count; ++f) op[f] = out[f].data();
          forms[form](table.data(), rows, stride, count, wp.data(), cols, op.data());
          for (int f = 0; f < count; ++f) {
            EXPECT_EQ(std::memcmp(out[f].data(), expected[f].data(), sizeof(double) * cols), 0)
                << "form " << form << ", " << cols << " columns, " << rows << " rows, vector " << f;
            EXPECT_EQ(out[f][cols], kSentinel) << "form " << form << ", " << cols << " columns";
          }
        }
      }
}

}  // namespace
}  // namespace trivox
