#pragma once
// Row-pointer tables: the stages take a matrix as a table of row pointers (double* const*), so
// that rows may live in separate vectors or in one flat array.

#include <cstddef>
#include <vector>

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

// A rows x cols matrix of doubles in one flat array, zeroed, with its row-pointer table.
class RowMatrix {
 public:
  RowMatrix(int rows, int cols)
      : storage_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)),
        row_table_(static_cast<std::size_t>(rows)) {
    for (int i = 0; i < rows; ++i)
      row_table_[i] = storage_.data() + static_cast<std::size_t>(i) * cols;
  }
  // The table points into the array, so a copy would point into the original.
  RowMatrix(const RowMatrix&) = delete;
  RowMatrix& operator=(const RowMatrix&) = delete;

  double* const* rows() { return row_table_.data(); }
  const double* const* const_rows() const { return row_table_.data(); }
  double* row(int i) { return row_table_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<double> storage_;
  std::vector<double*> row_table_;
};

}  // namespace trivox
