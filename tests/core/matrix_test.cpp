// The feature matrix: one row-major block whose rows are spans into it, copies that own their
// values, moves that hand the block over, and the shape checks of its constructors.

#include "trivox/matrix.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace trivox {
namespace {

// 3 x 4 values that differ in every cell: 10 * row + column.
Matrix Numbered() {
  std::vector<double> values;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) values.push_back(10.0 * i + k);
  return Matrix(3, 4, values);
}

TEST(Matrix, RowsAreConsecutiveSpansOfTheRowMajorBlock) {
  Matrix m = Numbered();
  ASSERT_EQ(m.rows(), 3);
  ASSERT_EQ(m.columns(), 4);
  EXPECT_EQ(m.element_count(), 12u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.row(i).data(), m.data() + 4 * i);
    EXPECT_EQ(m[i].size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m[i][k], 10.0 * i + k);
  }
  m.row(2)[1] = -1.0;
  EXPECT_EQ(m.data()[9], -1.0);
  EXPECT_TRUE(Matrix(2, 3).row(1)[2] == 0.0 && Matrix(2, 3, 0.5).row(1)[2] == 0.5);
}

TEST(Matrix, CopiesOwnTheirValuesAndMovesHandTheBlockOver) {
  Matrix a = Numbered();
  Matrix copy = a;
  EXPECT_NE(copy.data(), a.data());
  copy[0][0] = 99.0;
  EXPECT_EQ(a[0][0], 0.0);
  EXPECT_FALSE(copy == a);
  copy[0][0] = 0.0;
  EXPECT_TRUE(copy == a);

  const double* block = a.data();
  Matrix moved = std::move(a);
  EXPECT_EQ(moved.data(), block);
  EXPECT_TRUE(a.empty() && a.rows() == 0 &&
              a.data() == nullptr);  // NOLINT(bugprone-use-after-move)
  Matrix assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.data(), block);
  assigned = copy;  // copy-assignment over a block replaces it with values of its own
  EXPECT_NE(assigned.data(), copy.data());
  EXPECT_TRUE(assigned == copy);
  EXPECT_FALSE(Matrix(3, 4) == Matrix(4, 3));
}

TEST(Matrix, ShapesThatCannotHoldTheValuesAreRefused) {
  EXPECT_THROW(Matrix(-1, 4), std::length_error);
  EXPECT_THROW(Matrix(2, -3, 1.0), std::length_error);
  EXPECT_THROW(Matrix(2, 3, std::vector<double>(5)), std::invalid_argument);
  const Matrix empty(0, 513);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.element_count(), 0u);
}

}  // namespace
}  // namespace trivox
