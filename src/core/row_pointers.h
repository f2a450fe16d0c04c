#pragma once
// Row-pointer tables: the stages take a matrix as a table of row pointers (double* const*), so
// that rows may live in separate vectors or in one flat array.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/large_buffer.h"
#include "trivox/matrix.h"

namespace trivox {

// Pointers to the rows of a matrix held as one vector per row.
inline std::vector<double*> RowPointers(std::vector<std::vector<double>>& m) {
  std::vector<double*> rows(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) rows[i] = m[i].data();
  return rows;
}

inline std::vector<const double*> RowPointers(const std::vector<std::vector<double>>& m) {
  std::vector<const double*> rows(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) rows[i] = m[i].data();
  return rows;
}

// Pointers to the rows of a matrix held in one block.
inline std::vector<double*> RowPointers(Matrix& m) {
  std::vector<double*> rows(static_cast<std::size_t>(m.rows()));
  for (int i = 0; i < m.rows(); ++i) rows[static_cast<std::size_t>(i)] = m.row(i).data();
  return rows;
}

inline std::vector<const double*> RowPointers(const Matrix& m) {
  std::vector<const double*> rows(static_cast<std::size_t>(m.rows()));
  for (int i = 0; i < m.rows(); ++i) rows[static_cast<std::size_t>(i)] = m.row(i).data();
  return rows;
}

// Whether a new RowMatrix is zeroed or left for its user to write whole.
enum class RowFill { kZeroed, kUninitialised };

// A rows x cols matrix of doubles in one flat array (zeroed unless asked otherwise), with its
// row-pointer table. The array is a large buffer: an uninitialised one is faulted in by the
// threads that first write its rows, in huge pages where the system grants them.
class RowMatrix {
 public:
  RowMatrix(int rows, int cols, RowFill fill = RowFill::kZeroed)
      : storage_(MakeLargeBuffer<double>(static_cast<std::size_t>(rows) *
                                         static_cast<std::size_t>(cols))),
        row_table_(static_cast<std::size_t>(rows)) {
    const std::size_t size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    if (fill == RowFill::kZeroed) std::fill(storage_.get(), storage_.get() + size, 0.0);
    for (int i = 0; i < rows; ++i)
      row_table_[i] = storage_.get() + static_cast<std::size_t>(i) * cols;
  }
  // The table points into the array, so a copy would point into the original.
  RowMatrix(const RowMatrix&) = delete;
  RowMatrix& operator=(const RowMatrix&) = delete;

  double* const* rows() { return row_table_.data(); }
  const double* const* const_rows() const { return row_table_.data(); }
  double* row(int i) { return row_table_[static_cast<std::size_t>(i)]; }
  const double* row(int i) const { return row_table_[static_cast<std::size_t>(i)]; }

 private:
  LargeBuffer<double> storage_;
  std::vector<double*> row_table_;
};

}  // namespace trivox
