// .npy files by row blocks: the row writer against the whole-array writer, byte for byte, for
// every block split and both element types; the row reader against the whole-array reader for
// every layout the reader accepts, in any order and from several threads; and the checks both
// make before any row is read or after the last is written.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/same_bits.h"
#include "common/scratch_folder.h"
#include "common/test_data.h"
#include "features_io/npy.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRows = 23, kCols = 9;

Matrix TestMatrix() {
  Matrix m(static_cast<int>(kRows), static_cast<int>(kCols));
  for (std::size_t i = 0; i < kRows; ++i)
    for (std::size_t k = 0; k < kCols; ++k)
      m[static_cast<int>(i)][k] =
          std::exp(-0.1 * static_cast<double>(i)) * std::cos(0.7 * static_cast<double>(k)) +
          1e-300 * static_cast<double>(k);
  return m;
}

std::vector<const double*> Pointers(const Matrix& m, std::size_t first) {
  std::vector<const double*> p;
  for (int i = static_cast<int>(first); i < m.rows(); ++i) p.push_back(m[i].data());
  return p;
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

class NpyRows : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  // The rows read back by the row reader in blocks of block rows, last block first.
  static Matrix ReadInBlocks(const NpyRowReader& reader, std::size_t block) {
    const std::size_t rows = reader.shape()[0];
    const std::size_t cols = reader.shape().size() == 2 ? reader.shape()[1] : 1;
    Matrix m(static_cast<int>(rows), static_cast<int>(cols));
    std::vector<double*> p;
    for (int i = 0; i < m.rows(); ++i) p.push_back(m[i].data());
    for (std::size_t first = (rows - 1) / block * block;; first -= block) {
      reader.ReadRows(first, std::min(block, rows - first), p.data() + first);
      if (first == 0) break;
    }
    return m;
  }

  testing::ScratchFolder scratch_{"trivox_npy_rows"};
};

TEST_F(NpyRows, RowWriterWritesTheBytesOfTheWholeArrayWriter) {
  const Matrix m = TestMatrix();
  for (const NpyType type : {NpyType::kFloat64, NpyType::kFloat32, NpyType::kFloat16}) {
    WriteNpyFile(Path("whole.npy"), m, type);
    const std::vector<char> whole = testing::ReadAllBytes(Path("whole.npy"));
    for (const std::size_t block : {std::size_t{1}, std::size_t{4}, kRows}) {
      SCOPED_TRACE(block);
      NpyRowWriter writer(Path("rows.npy"), kRows, kCols, type);
      for (std::size_t first = 0; first < kRows; first += block)
        writer.Append(Pointers(m, first).data(), std::min(block, kRows - first));
      writer.Close();
      EXPECT_TRUE(testing::ReadAllBytes(Path("rows.npy")) == whole);
    }
  }
}

TEST_F(NpyRows, RowWriterRefusesRowsBeyondItsShapeAndAShortFile) {
  const Matrix m = TestMatrix();
  const std::string path = Path("rows.npy");
  NpyRowWriter over(path, 2, kCols);
  over.Append(Pointers(m, 0).data(), 2);
  EXPECT_EQ(ErrorOf([&] { over.Append(Pointers(m, 2).data(), 1); }),
            path + ": more rows than the 2 of its shape");
  over.Close();
  NpyRowWriter under(path, 3, kCols);
  under.Append(Pointers(m, 0).data(), 2);
  EXPECT_EQ(ErrorOf([&] { under.Close(); }), path + ": 2 of its 3 rows were written");
  EXPECT_EQ(ErrorOf([&] {
              NpyRowWriter(Path("missing/rows.npy"), 1, 1);
            }).rfind(Path("missing/rows.npy") + ": cannot be created", 0),
            0u);
}

// Every element type, Fortran order (read whole when opened) and a one-dimensional array (rows
// of one value), each read in blocks of 1, 5 and all rows, agree with the whole-array reader.
TEST_F(NpyRows, RowReaderAgreesWithTheWholeArrayReader) {
  const Matrix m = TestMatrix();
  WriteNpyFile(Path("f8.npy"), m);
  WriteNpyFile(Path("f4.npy"), m, NpyType::kFloat32);
  WriteNpyFile(Path("f2.npy"), m, NpyType::kFloat16);
  std::vector<double> column;
  for (int i = 0; i < m.rows(); ++i) column.push_back(m[i][0]);
  WriteNpyFile(Path("vector.npy"), column);
  // The same matrix column after column, under a Fortran-order header.
  {
    std::string bytes = NpyHeader({kRows, kCols});
    bytes.replace(bytes.find("False"), 5, "True ");
    for (std::size_t k = 0; k < kCols; ++k)
      for (std::size_t i = 0; i < kRows; ++i)
        bytes.append(reinterpret_cast<const char*>(&m[static_cast<int>(i)][k]), sizeof(double));
    std::ofstream(Path("fortran.npy"), std::ios::binary) << bytes;
  }
  for (const char* name : {"f8.npy", "f4.npy", "f2.npy", "vector.npy", "fortran.npy"}) {
    SCOPED_TRACE(name);
    const NpyArray whole = ReadNpyFile(Path(name));
    const NpyRowReader reader(Path(name));
    EXPECT_EQ(reader.shape(), whole.shape);
    const std::size_t cols = whole.shape.size() == 2 ? whole.shape[1] : 1;
    const Matrix expected(static_cast<int>(kRows), static_cast<int>(cols), whole.values);
    for (const std::size_t block : {std::size_t{1}, std::size_t{5}, kRows})
      EXPECT_TRUE(testing::SameRows(ReadInBlocks(reader, block), expected)) << block;
  }
}

TEST_F(NpyRows, RowReaderServesSeveralThreadsAtOnce) {
  const Matrix m = TestMatrix();
  WriteNpyFile(Path("f8.npy"), m);
  const NpyRowReader reader(Path("f8.npy"));
  std::vector<Matrix> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] { results[t] = ReadInBlocks(reader, t + 1); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_TRUE(testing::SameRows(result, m));
}

// The file's size is checked against its header when it is opened, with the whole-array reader's
// message; rows beyond the shape are refused.
TEST_F(NpyRows, RowReaderRefusesATruncatedFileWhenOpened) {
  WriteNpyFile(Path("f8.npy"), TestMatrix());
  fs::resize_file(Path("f8.npy"), fs::file_size(Path("f8.npy")) - 8);
  const std::string message = ErrorOf([&] { ReadNpyFile(Path("f8.npy")); });
  EXPECT_EQ(message, Path("f8.npy") +
                         ": the shape (23, 9) needs 1656 bytes of data; the file has " +
                         "1648 (truncated)");
  EXPECT_EQ(ErrorOf([&] { NpyRowReader reader(Path("f8.npy")); }), message);

  WriteNpyFile(Path("ok.npy"), TestMatrix());
  const NpyRowReader reader(Path("ok.npy"));
  std::vector<double> row(kCols);
  double* out = row.data();
  EXPECT_EQ(ErrorOf([&] { reader.ReadRows(23, 1, &out); }),
            Path("ok.npy") + ": rows 23 ... 24 lie beyond its 23");
}

}  // namespace
}  // namespace trivox
