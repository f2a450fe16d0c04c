#pragma once
// NumPy .npy files of one- and two-dimensional arrays of doubles.
//
// The writer produces format version 1.0: the magic "\x93NUMPY", the version bytes 1 0, a 16-bit
// little-endian header length, and a Python dict literal
// {'descr': '<f8', 'fortran_order': False, 'shape': (rows, cols), } padded with spaces and ended by
// '\n' so that the data starts at a multiple of 64 bytes; then the values as little-endian IEEE
// doubles in C order (row after row).
//
// The reader accepts versions 1.0, 2.0 and 3.0 (32-bit header length), the types '<f8' and '<f4'
// (widened to double), C or Fortran order (a Fortran-order matrix is transposed into C order) and
// one or two dimensions. Anything else, a header that does not parse, or data that is shorter or
// longer than the shape says is rejected with a one-line message.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trivox {

// The element type a writer stores: little-endian IEEE doubles ('<f8') or singles ('<f4', each
// value rounded to the nearest float).
enum class NpyType { kFloat64, kFloat32 };

struct NpyArray {
  std::vector<std::size_t> shape;  // one or two dimensions
  std::vector<double> values;      // C order
};

// The header of a C-order array of that shape (one or two dimensions) and type, magic to '\n'.
std::string NpyHeader(const std::vector<std::size_t>& shape, NpyType type = NpyType::kFloat64);

// Writes the values to path as a 1-D array, or the rows (each of cols values) as a 2-D array.
// Throws trivox::Error "<path>: <problem>" when the file cannot be created or written in full.
void WriteNpyFile(const std::string& path, const std::vector<double>& values,
                  NpyType type = NpyType::kFloat64);
void WriteNpyFile(const std::string& path, const std::vector<std::vector<double>>& rows,
                  std::size_t cols, NpyType type = NpyType::kFloat64);

// Decodes the bytes of a .npy file. Throws trivox::Error with the problem (no path in front).
NpyArray ParseNpy(std::string_view bytes);

// Reads and decodes path. Throws trivox::Error "<path>: <problem>", "<path>: no such file" for a
// missing file.
NpyArray ReadNpyFile(const std::string& path);

}  // namespace trivox
