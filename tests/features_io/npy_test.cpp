// .npy files: the header layout byte by byte, write then read through the test's own parser (and
// NumPy where it is installed), the other layouts the reader accepts, and its rejections.

#include "features_io/npy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/scratch_folder.h"
#include "common/test_data.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

// The message of the Error f throws ("" when it throws none).
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

uint64_t Bits(double v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

// A version 1.0 file built by hand: magic, version, 16-bit length, the dict, the payload.
std::string HandMadeNpy(const std::string& dict, const std::string& payload, int major = 1) {
  std::string bytes = "\x93NUMPY";
  bytes += static_cast<char>(major);
  bytes += '\0';
  const std::size_t n = dict.size();
  bytes += static_cast<char>(n & 0xFF);
  bytes += static_cast<char>((n >> 8) & 0xFF);
  if (major >= 2) bytes += std::string(2, '\0');
  return bytes + dict + payload;
}

std::string LittleEndianDoubles(const std::vector<double>& values) {
  std::string s;
  for (double v : values) {
    const uint64_t b = Bits(v);
    for (int i = 0; i < 8; ++i) s += static_cast<char>((b >> (8 * i)) & 0xFF);
  }
  return s;
}

class NpyFiles : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return scratch_.Path(name); }
  testing::ScratchFolder scratch_{"trivox_npy"};
  fs::path dir_ = scratch_.path();
};

TEST(NpyHeader, IsVersionOneAlignedToSixtyFourBytesAndEndsInNewline) {
  const struct {
    std::vector<std::size_t> shape;
    std::string dict;
  } cases[] = {
      {{0}, "{'descr': '<f8', 'fortran_order': False, 'shape': (0,), }"},
      {{178}, "{'descr': '<f8', 'fortran_order': False, 'shape': (178,), }"},
      {{1421, 513}, "{'descr': '<f8', 'fortran_order': False, 'shape': (1421, 513), }"},
      {{123456789012, 7}, "{'descr': '<f8', 'fortran_order': False, 'shape': (123456789012, 7), }"},
  };
  for (const auto& c : cases) {
    const std::string h = NpyHeader(c.shape);
    SCOPED_TRACE(c.dict);
    EXPECT_EQ(h.size() % 64, 0u);
    EXPECT_EQ(h.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    const std::size_t declared = static_cast<unsigned char>(h[8]) |
                                 (static_cast<std::size_t>(static_cast<unsigned char>(h[9])) << 8);
    EXPECT_EQ(declared, h.size() - 10);
    EXPECT_EQ(h.substr(10, c.dict.size()), c.dict);
    EXPECT_EQ(h.back(), '\n');
    EXPECT_EQ(h.find_first_not_of(' ', 10 + c.dict.size()), h.size() - 1);
  }
}

TEST_F(NpyFiles, WrittenValuesReadBackBitForBitThroughTheTestsOwnParser) {
  const std::vector<double> vector = {
      0.0, -0.0, 3.141592653589793, 5e-324, 1.7976931348623157e308, -1e-300, 0.1};
  Matrix matrix(3, 4);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) matrix[r][c] = std::ldexp(1.0 + r * 0.37 + c * 0.011, r - 2 * c);
  WriteNpyFile(Path("v.npy"), vector);
  WriteNpyFile(Path("m.npy"), matrix);

  const testing::NpyArray v = testing::LoadNpy(Path("v.npy"));
  ASSERT_EQ(v.shape, std::vector<size_t>{vector.size()});
  for (size_t i = 0; i < vector.size(); ++i) EXPECT_EQ(Bits(v.data[i]), Bits(vector[i])) << i;
  const testing::NpyArray m = testing::LoadNpy(Path("m.npy"));
  ASSERT_EQ(m.shape, (std::vector<size_t>{3, 4}));
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(Bits(m.at(r, c)), Bits(matrix[r][c]));

  const NpyArray back = ReadNpyFile(Path("m.npy"));
  ASSERT_EQ(back.shape, (std::vector<std::size_t>{3, 4}));
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(Bits(back.values[r * 4 + c]), Bits(matrix[r][c]));
  // The file is the header and the data, nothing else.
  EXPECT_EQ(fs::file_size(Path("m.npy")), NpyHeader({3, 4}).size() + 12 * 8);
}

// The interpreter with NumPy: python3 on the path, else the system's (where the Python module is
// built for); empty when neither has NumPy.
std::string PythonWithNumpy() {
  for (const char* python : {"python3", "/usr/bin/python3"})
    if (std::system((std::string(python) + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0)
      return python;
  return "";
}

TEST_F(NpyFiles, NumpyLoadsTheWrittenFiles) {
  const std::string python = PythonWithNumpy();
  if (python.empty()) GTEST_SKIP() << "numpy is not installed";
  const Matrix matrix(2, 3, std::vector<double>{1.5, -2.0, 0.25, 1e-10, 7.0, 3.0});
  WriteNpyFile(Path("m.npy"), matrix);
  const std::string check =
      python + " -c \"import numpy as np; a = np.load('" + Path("m.npy") +
      "'); assert a.dtype == np.float64 and a.shape == (2, 3) and a.flags['C_CONTIGUOUS']; "
      "assert (a == np.array([[1.5, -2.0, 0.25], [1e-10, 7.0, 3.0]])).all()\"";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

// Halves written from doubles are NumPy's own conversion of the same doubles (astype(float16),
// round to nearest, ties to even): ties between neighbouring halves and the doubles beside them,
// the subnormal range and its boundary with the normal range, and the largest finite half.
TEST_F(NpyFiles, HalvesAreNumpysFloat16OfTheDoubles) {
  const std::string python = PythonWithNumpy();
  if (python.empty()) GTEST_SKIP() << "numpy is not installed";
  std::vector<double> doubles;
  for (const double lo : {0.0, std::ldexp(1.0, -24), std::ldexp(1023.0, -24), std::ldexp(1.0, -14),
                          1.0, 1.0 + std::ldexp(1.0, -10), 1024.0, 2047.0, 65472.0, 65504.0}) {
    const double step =
        lo < std::ldexp(1.0, -14) ? std::ldexp(1.0, -24) : std::ldexp(1.0, std::ilogb(lo) - 10);
    const double tie = lo + step / 2;
    for (const double x : {lo, tie, std::nextafter(tie, 0.0), std::nextafter(tie, INFINITY),
                           lo + step / 3, lo + 2 * step / 3})
      for (const double sign : {1.0, -1.0})
        if (x < 65520.0) doubles.push_back(sign * x);  // from 65520 on it overflows (next test)
  }
  for (const double x : {std::ldexp(1.0, -26), 1e-300, 0.1, 1.0 / 3.0, -123.456, 65519.99999999999})
    doubles.push_back(x);
  const Matrix table(static_cast<int>(doubles.size()), 1, doubles);
  WriteNpyFile(Path("doubles.npy"), table);
  WriteNpyFile(Path("halves.npy"), table, NpyType::kFloat16);
  const std::string check =
      python + " -c \"import numpy as np; d = np.load('" + Path("doubles.npy") +
      "'); h = np.load('" + Path("halves.npy") +
      "'); assert h.dtype == np.float16 and h.shape == d.shape; "
      "assert (h.view(np.uint16) == d.astype(np.float16).view(np.uint16)).all()\"";
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
  // Read back, each half widens to its exact value.
  const NpyArray back = ReadNpyFile(Path("halves.npy"));
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    const double h = back.values[i];
    EXPECT_LE(std::fabs(h - doubles[i]),
              std::max(std::ldexp(1.0, -25), std::ldexp(std::fabs(h), -11)))
        << doubles[i];
  }
  EXPECT_EQ(fs::file_size(Path("halves.npy")),
            NpyHeader({doubles.size(), 1}, NpyType::kFloat16).size() + 2 * doubles.size());
}

// A value that would overflow to an infinity is refused and nothing of it is written; an
// infinity or NaN itself is stored as the half of the same kind (the folders refuse those first).
TEST_F(NpyFiles, HalvesRefuseValuesBeyondTheRange) {
  for (const double v : {65520.0, -65520.0, 1e6}) {
    const Matrix m(1, 2, std::vector<double>{1.0, v});
    char text[64];
    std::snprintf(text, sizeof(text), "%.17g", v);
    EXPECT_EQ(ErrorOf([&] { WriteNpyFile(Path("h.npy"), m, NpyType::kFloat16); }),
              Path("h.npy") + ": " + text + " is beyond the float16 range (largest 65504)");
  }
  WriteNpyFile(Path("h.npy"), Matrix(1, 3, std::vector<double>{INFINITY, -INFINITY, NAN}),
               NpyType::kFloat16);
  const NpyArray back = ReadNpyFile(Path("h.npy"));
  EXPECT_EQ(back.values[0], INFINITY);
  EXPECT_EQ(back.values[1], -INFINITY);
  EXPECT_TRUE(std::isnan(back.values[2]));
}

TEST(NpyReader, AcceptsSinglePrecisionFortranOrderAndLaterVersions) {
  // '<f4' values widen exactly.
  std::string f4;
  for (float v : {1.5f, -0.1f}) {
    uint32_t b = 0;
    std::memcpy(&b, &v, 4);
    for (int i = 0; i < 4; ++i) f4 += static_cast<char>((b >> (8 * i)) & 0xFF);
  }
  NpyArray a = ParseNpy(HandMadeNpy("{'descr': '<f4', 'fortran_order': False, 'shape': (2,)}", f4));
  ASSERT_EQ(a.values.size(), 2u);
  EXPECT_EQ(a.values[0], 1.5);
  EXPECT_EQ(a.values[1], static_cast<double>(-0.1f));

  // A 2 x 3 matrix stored column after column comes back in C order.
  a = ParseNpy(HandMadeNpy("{'fortran_order': True, 'shape': (2, 3), 'descr': '<f8'}\n",
                           LittleEndianDoubles({11, 21, 12, 22, 13, 23})));
  EXPECT_EQ(a.shape, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(a.values, (std::vector<double>{11, 12, 13, 21, 22, 23}));

  // Version 2.0 has a 32-bit header length; double quotes and no trailing comma are Python too.
  a = ParseNpy(HandMadeNpy("{\"descr\": \"<f8\", \"fortran_order\": False, \"shape\": (1, 1)}",
                           LittleEndianDoubles({4.0}), 2));
  EXPECT_EQ(a.values, std::vector<double>{4.0});
}

struct MalformedNpy {
  std::string bytes;
  std::string message;
};

std::vector<MalformedNpy> MalformedNpyCases() {
  const std::string good_dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }";
  const std::string two = LittleEndianDoubles({1.0, 2.0});
  const std::string good = HandMadeNpy(good_dict, two);
  return {
      {"", "not a .npy file (no \\x93NUMPY magic)"},
      {"PK\x03\x04 zip archive", "not a .npy file (no \\x93NUMPY magic)"},
      {good.substr(0, 9), "truncated in the header length"},
      {good.substr(0, 30), "truncated in the header"},
      {HandMadeNpy(good_dict, two, 4), "format version 4.0 is not supported"},
      {good.substr(0, good.size() - 8),
       "the shape (2,) needs 16 bytes of data; the file has 8 (truncated)"},
      {good + "xx", "the shape (2,) needs 16 bytes of data; the file has 18"},
      {HandMadeNpy("{'descr': '<i8', 'fortran_order': False, 'shape': (2,)}", two),
       "element type '<i8' is not supported; expected '<f8', '<f4' or '<f2'"},
      {HandMadeNpy("{'descr': '>f8', 'fortran_order': False, 'shape': (2,)}", two),
       "element type '>f8' is not supported; expected '<f8', '<f4' or '<f2'"},
      {HandMadeNpy("{'descr': '>f2', 'fortran_order': False, 'shape': (2,)}", two),
       "element type '>f2' is not supported; expected '<f8', '<f4' or '<f2'"},
      {HandMadeNpy("{'descr': '<f2', 'fortran_order': False, 'shape': (2,)}", two),
       "the shape (2,) needs 4 bytes of data; the file has 16"},
      {HandMadeNpy("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 1, 2)}", two),
       "shape (1, 1, 2) is not one- or two-dimensional"},
      {HandMadeNpy("{'descr': '<f8', 'fortran_order': False, 'shape': ()}", two),
       "shape () is not one- or two-dimensional"},
      {HandMadeNpy("{'descr': '<f8', 'shape': (2,)}", two),
       "header dict does not parse: 'descr', 'fortran_order' and 'shape' are required"},
      {HandMadeNpy("{'descr': '<f8', 'fortran_order': Maybe, 'shape': (2,)}", two),
       "header dict does not parse: expected True or False"},
      {HandMadeNpy("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), 'x': 1}", two),
       "header dict does not parse: unknown key 'x'"},
      {HandMadeNpy("{'descr': '<f8', 'fortran_order': False, 'shape': (-2,)}", two),
       "header dict does not parse: expected a dimension in the shape"},
      {HandMadeNpy("{'descr': '<f8', 'fortran_order': False, 'shape': (2,)} junk", two),
       "header dict does not parse: text after the dict"},
      {HandMadeNpy("{'descr': '<f8', 'fortran_order': False, 'shape': (99999999999999999999,)}",
                   two),
       "header dict does not parse: a dimension is too large"},
      {HandMadeNpy("{'descr': '<f8', 'fortran_order': False, 'shape': (4294967296, 4294967296)}",
                   two),
       "shape (4294967296, 4294967296) is too large"},
      // Header lengths that end the header inside the longest length field, whose bytes a reader
      // that reads the file in steps has already read.
      {HandMadeNpy("", two), "header dict does not parse: expected '{' to open the dict"},
      {HandMadeNpy("{", ""), "header dict does not parse: expected a quoted string"},
  };
}

TEST(NpyReader, RejectsMalformedFilesWithTheirProblem) {
  for (const MalformedNpy& c : MalformedNpyCases()) {
    try {
      ParseNpy(c.bytes);
      ADD_FAILURE() << "accepted; expected: " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The file reader checks the header before it reads the data; every malformed file gives the
// problem of its bytes, behind the path.
TEST_F(NpyFiles, MalformedFilesGiveTheProblemOfTheirBytes) {
  for (const MalformedNpy& c : MalformedNpyCases()) {
    const std::string path = Path("malformed.npy");
    {
      std::ofstream out(path, std::ios::binary);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    try {
      ReadNpyFile(path);
      ADD_FAILURE() << "accepted; expected: " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), path + ": " + c.message);
    }
  }
}

TEST_F(NpyFiles, FileErrorsNameThePath) {
  try {
    ReadNpyFile(Path("missing.npy"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), Path("missing.npy") + ": no such file");
  }
  try {
    WriteNpyFile((dir_ / "no_such_dir" / "x.npy").string(), std::vector<double>{1.0});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  (dir_ / "no_such_dir" / "x.npy").string() + ": cannot be created", 0),
              0u)
        << e.what();
  }
}

}  // namespace
}  // namespace trivox
