#pragma once
// A matrix of doubles in one row-major block: row i occupies data()[i * columns() ...
// (i + 1) * columns()). The features' envelope and aperiodicity are such matrices, so that their
// values can be handed to a linear-algebra library or a NumPy array without a copy. Includes only
// the standard library, so every public header can use it.

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

namespace trivox {

class Matrix {
 public:
  // No rows and no columns.
  Matrix() = default;
  // rows x columns zeros. Throws std::length_error for a negative count or a block too large to
  // address, std::bad_alloc when the memory cannot be had.
  Matrix(int rows, int columns) : Matrix(rows, columns, 0.0) {}
  // rows x columns copies of value. Throws as Matrix(rows, columns).
  Matrix(int rows, int columns, double value);
  // rows x columns values copied from values, row after row. Throws std::length_error as above,
  // and std::invalid_argument when values does not hold rows * columns numbers.
  Matrix(int rows, int columns, std::span<const double> values);
  // rows x columns values left unset, for a caller that writes every value before any is read
  // (an analysis filling its rows on many threads touches each page first on the thread that
  // writes it). Throws as Matrix(rows, columns).
  static Matrix Uninitialized(int rows, int columns);

  // A copy holds values of its own; a move hands the block over and leaves the source empty.
  Matrix(const Matrix& other);
  Matrix& operator=(const Matrix& other);
  Matrix(Matrix&& other) noexcept;
  Matrix& operator=(Matrix&& other) noexcept;
  ~Matrix() = default;

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  bool empty() const { return rows_ == 0 || columns_ == 0; }
  // rows() * columns(): the number of doubles in the block.
  std::size_t element_count() const {
    return static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_);
  }

  // The block, row-major; null when the matrix holds no values.
  double* data() { return values_.get(); }
  const double* data() const { return values_.get(); }

  // Row i (0 <= i < rows()), columns() values. Not checked, as with std::vector's operator[].
  std::span<double> row(int i) { return {RowStart(i), static_cast<std::size_t>(columns_)}; }
  std::span<const double> row(int i) const {
    return {RowStart(i), static_cast<std::size_t>(columns_)};
  }
  std::span<double> operator[](int i) { return row(i); }
  std::span<const double> operator[](int i) const { return row(i); }

  // The same shape and the same values (compared with ==).
  friend bool operator==(const Matrix& a, const Matrix& b);

 private:
  struct FreeBlock {
    void operator()(double* p) const noexcept;
  };
  Matrix(int rows, int columns, std::unique_ptr<double[], FreeBlock> values)
      : rows_(rows), columns_(columns), values_(std::move(values)) {}
  double* RowStart(int i) const {
    return values_.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(columns_);
  }

  int rows_ = 0;
  int columns_ = 0;
  std::unique_ptr<double[], FreeBlock> values_;
};

}  // namespace trivox
