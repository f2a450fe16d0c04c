#pragma once
// NumPy .npy files of one- and two-dimensional arrays of doubles, stored as doubles, singles or
// halves.
//
// The writer produces format version 1.0: the magic "\x93NUMPY", the version bytes 1 0, a 16-bit
// little-endian header length, and a Python dict literal
// {'descr': '<f8', 'fortran_order': False, 'shape': (rows, cols), } padded with spaces and ended by
// '\n' so that the data starts at a multiple of 64 bytes; then the values as little-endian IEEE
// doubles (or singles '<f4', or halves '<f2') in C order (row after row).
//
// The reader accepts versions 1.0, 2.0 and 3.0 (32-bit header length), the types '<f8', '<f4' and
// '<f2' (widened to double, exactly), C or Fortran order (a Fortran-order matrix is transposed into
// C order) and one or two dimensions. Anything else, a header that does not parse, or data that is
// shorter or longer than the shape says is rejected with a one-line message.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trivox/matrix.h"

namespace trivox {

// The element type a writer stores: little-endian IEEE doubles ('<f8'), singles ('<f4', each
// value rounded to the nearest float) or halves ('<f2', each value rounded to the nearest half,
// ties to even; a finite value of magnitude 65520 or more, which would become an infinity, is
// refused with Float16RangeProblem's message after the path).
enum class NpyType { kFloat64, kFloat32, kFloat16 };

// "<v> is beyond the float16 range (largest 65504)".
std::string Float16RangeProblem(double v);

// The name meta.json gives the values of that item size: "float64", "float32" or "float16";
// and the item size of such a name (8 for any other).
const char* DtypeNameOfItemSize(std::size_t item_size);
std::size_t ItemSizeOfDtypeName(const std::string& name);

struct NpyArray {
  std::vector<std::size_t> shape;  // one or two dimensions
  std::vector<double> values;      // C order
};

// The header of a C-order array of that shape (one or two dimensions) and type, magic to '\n'.
std::string NpyHeader(const std::vector<std::size_t>& shape, NpyType type = NpyType::kFloat64);

// Writes the values to path as a 1-D array, or a matrix as a 2-D array.
// Throws trivox::Error "<path>: <problem>" when the file cannot be created or written in full.
void WriteNpyFile(const std::string& path, const std::vector<double>& values,
                  NpyType type = NpyType::kFloat64);
void WriteNpyFile(const std::string& path, const Matrix& rows, NpyType type = NpyType::kFloat64);

// Decodes the bytes of a .npy file. Throws trivox::Error with the problem (no path in front).
NpyArray ParseNpy(std::string_view bytes);

// Reads and decodes path. Throws trivox::Error "<path>: <problem>", "<path>: no such file" for a
// missing file.
NpyArray ReadNpyFile(const std::string& path);

class RegularFile;

// A two-dimensional .npy file written row block by row block: the header of its rows x cols
// shape first, then the rows as they come. Throws trivox::Error "<path>: <problem>" when the file
// cannot be created or written, for more rows than the shape holds, and from Close for fewer.
// The bytes are those WriteNpyFile writes for the same rows. Move-only; one thread.
class NpyRowWriter {
 public:
  NpyRowWriter(const std::string& path, std::size_t rows, std::size_t cols,
               NpyType type = NpyType::kFloat64);
  ~NpyRowWriter();
  NpyRowWriter(NpyRowWriter&&) noexcept;
  NpyRowWriter& operator=(NpyRowWriter&&) noexcept;

  // Appends count rows of cols values each.
  void Append(const double* const* rows, std::size_t count);
  // Closes the file once every row was written.
  void Close();

 private:
  struct Stream;
  std::string path_;
  std::size_t rows_ = 0, cols_ = 0, written_ = 0;
  std::unique_ptr<Stream> stream_;
};

// A .npy file read row block by row block, with ReadNpyFile's checks of the header and of the
// file's size made when it is opened (so a truncated file is refused before any row is read) and
// the same messages. A one-dimensional array reads as rows of one value. Rows are read from the
// file as asked for (a Fortran-order matrix, stored column after column, is read whole when
// opened). Move-only; ReadRows may be called from several threads at once.
class NpyRowReader {
 public:
  explicit NpyRowReader(const std::string& path);
  ~NpyRowReader();
  NpyRowReader(NpyRowReader&&) noexcept;
  NpyRowReader& operator=(NpyRowReader&&) noexcept;

  const std::vector<std::size_t>& shape() const { return shape_; }
  // Bytes per stored value: 8 for '<f8', 4 for '<f4', 2 for '<f2'.
  std::size_t item_size() const { return item_size_; }

  // Rows [first, first + count) into out[0 .. count), shape()[1] doubles each (widened from
  // '<f4' or '<f2'). Throws trivox::Error for rows beyond the shape or a failed read.
  void ReadRows(std::size_t first, std::size_t count, double* const* out) const;

 private:
  std::string path_;
  std::unique_ptr<RegularFile> file_;
  std::vector<std::size_t> shape_;
  std::size_t item_size_ = 8, cols_ = 1, data_offset_ = 0;
  std::unique_ptr<NpyArray> whole_;
};

}  // namespace trivox
