// The block of a trivox::Matrix: one large buffer (huge-page aligned when it is large), freed with
// std::free.

#include "trivox/matrix.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/large_buffer.h"

namespace trivox {
namespace {

// rows * columns doubles, or nothing for an empty shape. The element count must fit a signed
// 64-bit byte count.
double* AllocateBlock(int rows, int columns) {
  // Refused before the casts below, which would turn a negative count into a huge unsigned one.
  if (rows < 0 || columns < 0)
    throw std::length_error("a matrix of " + std::to_string(rows) + " x " +
                            std::to_string(columns) + " has a negative count.");
  // Both factors are widened first, since a product of two ints could overflow.
  const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  if (count == 0) return nullptr;
  // Ownership passes to the caller as a raw pointer; FreeBlock later releases it with the same
  // std::free that FreeDeleter uses.
  return MakeLargeBuffer<double>(count).release();
}

}  // namespace

void Matrix::FreeBlock::operator()(double* p) const noexcept { std::free(p); }

Matrix Matrix::Uninitialized(int rows, int columns) {
  // The elements are indeterminate until written, so each constructor that delegates here fills
  // them in its body.
  return Matrix(rows, columns, std::unique_ptr<double[], FreeBlock>(AllocateBlock(rows, columns)));
}

Matrix::Matrix(int rows, int columns, double value) : Matrix(Uninitialized(rows, columns)) {
  std::fill(values_.get(), values_.get() + element_count(), value);
}

Matrix::Matrix(int rows, int columns, std::span<const double> values)
    : Matrix(Uninitialized(rows, columns)) {
  // The delegated constructor has finished by now, so this throw runs the destructor and the new
  // block is freed.
  if (values.size() != element_count())
    throw std::invalid_argument("a " + std::to_string(rows) + " x " + std::to_string(columns) +
                                " matrix needs " + std::to_string(element_count()) +
                                " values, not " + std::to_string(values.size()) + ".");
  std::copy(values.begin(), values.end(), values_.get());
}

Matrix::Matrix(const Matrix& other) : Matrix(Uninitialized(other.rows_, other.columns_)) {
  std::copy(other.data(), other.data() + other.element_count(), values_.get());
}

Matrix& Matrix::operator=(const Matrix& other) {
  // The copy is complete before anything here changes: if its allocation throws, this matrix keeps
  // its old shape and values.
  if (this != &other) *this = Matrix(other);
  return *this;
}

// The source is left as 0 x 0, matching its now null block, so it can still be copied, compared or
// assigned.
Matrix::Matrix(Matrix&& other) noexcept
    : rows_(std::exchange(other.rows_, 0)),
      columns_(std::exchange(other.columns_, 0)),
      values_(std::move(other.values_)) {}

Matrix& Matrix::operator=(Matrix&& other) noexcept {
  // On self-move each exchange hands back the old count, which is stored again, and unique_ptr
  // keeps its block.
  rows_ = std::exchange(other.rows_, 0);
  columns_ = std::exchange(other.columns_, 0);
  values_ = std::move(other.values_);
  return *this;
}

bool operator==(const Matrix& a, const Matrix& b) {
  // The shape is tested first, so 2 x 3 never equals 3 x 2 and b holds as many elements as a.
  // Elements compare as doubles: a NaN makes a matrix unequal even to itself, while 0.0 equals
  // -0.0.
  return a.rows_ == b.rows_ && a.columns_ == b.columns_ &&
         std::equal(a.data(), a.data() + a.element_count(), b.data());
}

}  // namespace trivox
