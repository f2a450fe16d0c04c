// .npy writer and reader: the version 1.0 header dict, little-endian doubles, and a small parser
// for the header dicts that NumPy and other writers produce.

#include "features_io/npy.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "core/half_float.h"
#include "features_io/file_bytes.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

constexpr char kMagic[] = "\x93NUMPY";
constexpr std::size_t kMagicLength = 6;
constexpr std::size_t kAlignment = 64;

std::string ShapeText(const std::vector<std::size_t>& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  if (shape.size() == 1) text += ",";
  return text + ")";
}

void PutLittleEndian(double v, unsigned char* out) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof(bits));
  for (int b = 0; b < 8; ++b) out[b] = static_cast<unsigned char>(bits >> (8 * b));
}

double GetLittleEndianDouble(const unsigned char* in) {
  std::uint64_t bits = 0;
  for (int b = 7; b >= 0; --b) bits = (bits << 8) | in[b];
  double v = 0.0;
  std::memcpy(&v, &bits, sizeof(v));
  return v;
}

double GetLittleEndianFloat(const unsigned char* in) {
  std::uint32_t bits = 0;
  for (int b = 3; b >= 0; --b) bits = (bits << 8) | in[b];
  float v = 0.0f;
  std::memcpy(&v, &bits, sizeof(v));
  return static_cast<double>(v);
}

void PutLittleEndianFloat(double v, unsigned char* out) {
  const float single = static_cast<float>(v);
  std::uint32_t bits = 0;
  std::memcpy(&bits, &single, sizeof(bits));
  for (int b = 0; b < 4; ++b) out[b] = static_cast<unsigned char>(bits >> (8 * b));
}

double GetLittleEndianHalf(const unsigned char* in) {
  return DoubleFromHalfBits(static_cast<std::uint16_t>(in[0] | (in[1] << 8)));
}

// The value of one stored item of that size: '<f8', '<f4' or '<f2'.
double GetLittleEndianItem(const unsigned char* in, std::size_t item_size) {
  if (item_size == 8) return GetLittleEndianDouble(in);
  if (item_size == 4) return GetLittleEndianFloat(in);
  return GetLittleEndianHalf(in);
}

std::size_t ItemSizeOf(NpyType type) {
  return type == NpyType::kFloat64 ? 8 : type == NpyType::kFloat32 ? 4 : 2;
}

// Writes values as little-endian doubles, singles or halves through a buffer of whole values.
// A value that would overflow a half is refused (the callers check their values first and name
// them; this keeps an infinity out of the file whatever the caller).
class DoubleWriter {
 public:
  DoubleWriter(std::FILE* stream, NpyType type, const std::string& path)
      : stream_(stream), type_(type), path_(path) {}
  bool Write(const double* values, std::size_t count) {
    const std::size_t item = ItemSizeOf(type_);
    while (count > 0) {
      const std::size_t chunk = count < kChunk ? count : kChunk;
      for (std::size_t i = 0; i < chunk; ++i) {
        if (type_ == NpyType::kFloat32) {
          PutLittleEndianFloat(values[i], buffer_ + item * i);
        } else if (type_ == NpyType::kFloat16) {
          PutLittleEndianHalf(values[i], buffer_ + item * i);
        } else {
          PutLittleEndian(values[i], buffer_ + item * i);
        }
      }
      if (std::fwrite(buffer_, item, chunk, stream_) != chunk) return false;
      values += chunk;
      count -= chunk;
    }
    return true;
  }

 private:
  void PutLittleEndianHalf(double v, unsigned char* out) const {
    if (std::isfinite(v) && !RoundsToFiniteHalf(v))
      throw Error(path_ + ": " + Float16RangeProblem(v));
    const std::uint16_t bits = HalfBitsFromDouble(v);
    out[0] = static_cast<unsigned char>(bits & 0xFF);
    out[1] = static_cast<unsigned char>(bits >> 8);
  }

  static constexpr std::size_t kChunk = 4096;
  std::FILE* stream_;
  NpyType type_;
  std::string path_;
  unsigned char buffer_[8 * kChunk];
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// "<path>: could not be written in full (<the system's reason>)", without the reason when the
// failure set none.
Error WriteFailure(const std::string& path, int error) {
  return Error(path + ": could not be written in full" +
               (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string()));
}

// Opens path for writing, runs write_body on it and closes it; throws on any failure.
template <typename Body>
void WriteFile(const std::string& path, const std::vector<std::size_t>& shape, NpyType type,
               Body write_body) {
  std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(path.c_str(), "wb"));
  if (!stream) throw Error(path + ": cannot be created (" + std::strerror(errno) + ")");
  const std::string header = NpyHeader(shape, type);
  errno = 0;
  bool ok = std::fwrite(header.data(), 1, header.size(), stream.get()) == header.size();
  auto writer = std::make_unique<DoubleWriter>(stream.get(), type, path);
  ok = ok && write_body(*writer);
  const int error = errno;
  ok = std::fclose(stream.release()) == 0 && ok;
  if (!ok) throw WriteFailure(path, error != 0 ? error : errno);
}

// A cursor over the header dict, in the subset of Python literal syntax that .npy headers use.
class HeaderParser {
 public:
  explicit HeaderParser(std::string_view text) : text_(text) {}

  void SkipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool Accept(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Expect(char c, const char* what) {
    if (!Accept(c)) Fail(std::string("expected ") + what);
  }
  bool AtEnd() {
    SkipSpace();
    return pos_ == text_.size();
  }
  std::string String() {
    SkipSpace();
    if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '"'))
      Fail("expected a quoted string");
    const char quote = text_[pos_++];
    const std::size_t end = text_.find(quote, pos_);
    if (end == std::string_view::npos) Fail("unterminated string");
    std::string s(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return s;
  }
  bool Boolean() {
    SkipSpace();
    for (const auto& [word, value] : {std::pair{"True", true}, std::pair{"False", false}}) {
      const std::size_t n = std::strlen(word);
      if (text_.substr(pos_, n) == word) {
        pos_ += n;
        return value;
      }
    }
    Fail("expected True or False");
  }
  std::vector<std::size_t> Tuple() {
    Expect('(', "'(' to open the shape");
    std::vector<std::size_t> dims;
    while (!Accept(')')) {
      SkipSpace();
      std::size_t value = 0;
      const std::size_t start = pos_;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
        const std::size_t digit = static_cast<std::size_t>(text_[pos_] - '0');
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10)
          Fail("a dimension is too large");
        value = value * 10 + digit;
        ++pos_;
      }
      if (pos_ == start) Fail("expected a dimension in the shape");
      dims.push_back(value);
      if (!Accept(',')) {
        Expect(')', "')' to close the shape");
        break;
      }
    }
    return dims;
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw Error("header dict does not parse: " + what);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct HeaderFields {
  std::string descr;
  bool fortran_order = false;
  std::vector<std::size_t> shape;
};

HeaderFields ParseHeaderDict(std::string_view text) {
  HeaderParser p(text);
  HeaderFields fields;
  bool has_descr = false, has_order = false, has_shape = false;
  p.Expect('{', "'{' to open the dict");
  while (!p.Accept('}')) {
    const std::string key = p.String();
    p.Expect(':', "':' after a key");
    if (key == "descr") {
      fields.descr = p.String();
      has_descr = true;
    } else if (key == "fortran_order") {
      fields.fortran_order = p.Boolean();
      has_order = true;
    } else if (key == "shape") {
      fields.shape = p.Tuple();
      has_shape = true;
    } else {
      p.Fail("unknown key '" + TextForMessage(key) + "'");
    }
    if (!p.Accept(',')) {
      p.Expect('}', "'}' to close the dict");
      break;
    }
  }
  if (!p.AtEnd()) p.Fail("text after the dict");
  if (!has_descr || !has_order || !has_shape)
    p.Fail("'descr', 'fortran_order' and 'shape' are required");
  return fields;
}

std::size_t ItemSize(const std::string& descr) {
  if (descr == "<f8") return 8;
  if (descr == "<f4") return 4;
  if (descr == "<f2") return 2;
  throw Error("element type '" + TextForMessage(descr) +
              "' is not supported; expected '<f8', '<f4' or '<f2'");
}

std::size_t ElementCount(const std::vector<std::size_t>& shape) {
  if (shape.empty() || shape.size() > 2)
    throw Error("shape " + ShapeText(shape) + " is not one- or two-dimensional");
  std::size_t count = 1;
  for (std::size_t d : shape) {
    if (d != 0 && count > std::numeric_limits<std::size_t>::max() / 16 / d)
      throw Error("shape " + ShapeText(shape) + " is too large");
    count *= d;
  }
  return count;
}

// The number of bytes before the header dict: magic, version and the version's length field.
std::size_t LengthFieldEnd(int major) { return major == 1 ? 10 : 12; }

// The offset of the data: checks the magic and the version and reads the header length field,
// from bytes that hold at least the first 12 bytes of the file or the whole file.
std::size_t DataOffset(std::string_view bytes) {
  if (bytes.size() < kMagicLength + 2 || bytes.substr(0, kMagicLength) != kMagic)
    throw Error("not a .npy file (no \\x93NUMPY magic)");
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const int major = byte(6), minor = byte(7);
  if (major < 1 || major > 3 || minor != 0)
    throw Error("format version " + std::to_string(major) + "." + std::to_string(minor) +
                " is not supported");
  const std::size_t field_end = LengthFieldEnd(major);
  if (bytes.size() < field_end) throw Error("truncated in the header length");
  std::size_t header_length = 0;
  for (std::size_t b = field_end; b-- > 8;) header_length = (header_length << 8) | byte(b);
  return field_end + header_length;
}

// Splits the bytes into the header dict text and the data, by the version's length field.
std::string_view SplitHeader(std::string_view bytes, std::string_view& data) {
  const std::size_t data_offset = DataOffset(bytes);
  if (bytes.size() < data_offset) throw Error("truncated in the header");
  const std::size_t field_end = LengthFieldEnd(static_cast<unsigned char>(bytes[6]));
  data = bytes.substr(data_offset);
  return bytes.substr(field_end, data_offset - field_end);
}

// The bytes of data that the header's type and shape need.
std::size_t DataBytes(const HeaderFields& fields) {
  return ElementCount(fields.shape) * ItemSize(fields.descr);
}

void CheckDataBytes(const HeaderFields& fields, std::size_t present) {
  const std::size_t needed = DataBytes(fields);
  if (present != needed)
    throw Error("the shape " + ShapeText(fields.shape) + " needs " + std::to_string(needed) +
                " bytes of data; the file has " + std::to_string(present) +
                (present < needed ? " (truncated)" : ""));
}

// Reads the header of a .npy file and checks the file's size against it, before any data are
// read: the first bytes up to the header length field, then the header. Returns the bytes read
// (which may include the first data bytes) and puts the header fields and the data offset into
// fields and data_offset. A parse problem is thrown without the path; a read problem names it.
std::string ReadNpyHeader(RegularFile& file, HeaderFields& fields, std::size_t& data_offset) {
  constexpr std::size_t kLongestLengthFieldEnd = 12;
  std::string bytes = file.Read(std::min(file.size(), kLongestLengthFieldEnd));
  data_offset = DataOffset(bytes);
  if (file.size() < data_offset) throw Error("truncated in the header");
  // A header shorter than its longest length field leaves the first data bytes read already.
  if (data_offset > bytes.size()) bytes += file.Read(data_offset - bytes.size());
  std::string_view data;
  fields = ParseHeaderDict(SplitHeader(bytes, data));
  CheckDataBytes(fields, file.size() - data_offset);
  return bytes;
}

// Reads a .npy file whole, once ReadNpyHeader has found that it holds exactly the data bytes the
// header's shape and type need.
std::string ReadNpyBytes(RegularFile& file) {
  HeaderFields fields;
  std::size_t data_offset = 0;
  std::string bytes = ReadNpyHeader(file, fields, data_offset);
  bytes += file.Read(file.size() - bytes.size());
  return bytes;
}

// Runs a step of reading path, putting the path in front of a parse problem's message.
template <typename Step>
auto WithPath(const std::string& path, Step step) {
  try {
    return step();
  } catch (const FileReadError&) {
    throw;
  } catch (const Error& e) {
    throw Error(path + ": " + e.what());
  }
}

}  // namespace

std::string Float16RangeProblem(double v) {
  char text[128];
  std::snprintf(text, sizeof(text), "%.17g is beyond the float16 range (largest 65504)", v);
  return text;
}

const char* DtypeNameOfItemSize(std::size_t item_size) {
  return item_size == 2 ? "float16" : item_size == 4 ? "float32" : "float64";
}

std::size_t ItemSizeOfDtypeName(const std::string& name) {
  return name == "float16" ? 2 : name == "float32" ? 4 : 8;
}

std::string NpyHeader(const std::vector<std::size_t>& shape, NpyType type) {
  const char* descr = type == NpyType::kFloat64 ? "<f8" : type == NpyType::kFloat32 ? "<f4" : "<f2";
  std::string dict = std::string("{'descr': '") + descr +
                     "', 'fortran_order': False, 'shape': " + ShapeText(shape) + ", }";
  const std::size_t unpadded = kMagicLength + 4 + dict.size() + 1;
  const std::size_t padded = (unpadded + kAlignment - 1) / kAlignment * kAlignment;
  dict.append(padded - unpadded, ' ');
  dict += '\n';
  std::string header(kMagic, kMagicLength);
  header += '\x01';
  header += '\x00';
  header += static_cast<char>(dict.size() & 0xFF);
  header += static_cast<char>((dict.size() >> 8) & 0xFF);
  return header + dict;
}

void WriteNpyFile(const std::string& path, const std::vector<double>& values, NpyType type) {
  WriteFile(path, {values.size()}, type,
            [&](DoubleWriter& w) { return w.Write(values.data(), values.size()); });
}

void WriteNpyFile(const std::string& path, const Matrix& rows, NpyType type) {
  const std::vector<std::size_t> shape{static_cast<std::size_t>(rows.rows()),
                                       static_cast<std::size_t>(rows.columns())};
  WriteFile(path, shape, type,
            [&](DoubleWriter& w) { return w.Write(rows.data(), rows.element_count()); });
}

NpyArray ParseNpy(std::string_view bytes) {
  std::string_view data;
  const HeaderFields fields = ParseHeaderDict(SplitHeader(bytes, data));
  const std::size_t item = ItemSize(fields.descr);
  const std::size_t count = ElementCount(fields.shape);
  CheckDataBytes(fields, data.size());
  NpyArray array;
  array.shape = fields.shape;
  array.values.resize(count);
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t i = 0; i < count; ++i)
    array.values[i] = GetLittleEndianItem(in + item * i, item);
  if (fields.fortran_order && array.shape.size() == 2) {
    // Column after column on file: element (r, c) is at c * rows + r.
    const std::size_t rows = array.shape[0], cols = array.shape[1];
    std::vector<double> c_order(count);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < cols; ++c) c_order[r * cols + c] = array.values[c * rows + r];
    array.values.swap(c_order);
  }
  return array;
}

NpyArray ReadNpyFile(const std::string& path) {
  RegularFile file(path);
  const std::string bytes = WithPath(path, [&] { return ReadNpyBytes(file); });
  return WithPath(path, [&] { return ParseNpy(bytes); });
}

// ---- Row blocks ------------------------------------------------------------------------------

struct NpyRowWriter::Stream {
  std::unique_ptr<std::FILE, FileCloser> file;
  std::unique_ptr<DoubleWriter> writer;
};

NpyRowWriter::NpyRowWriter(const std::string& path, std::size_t rows, std::size_t cols,
                           NpyType type)
    : path_(path), rows_(rows), cols_(cols), stream_(std::make_unique<Stream>()) {
  stream_->file.reset(std::fopen(path.c_str(), "wb"));
  if (!stream_->file) throw Error(path + ": cannot be created (" + std::strerror(errno) + ")");
  const std::string header = NpyHeader({rows, cols}, type);
  errno = 0;
  if (std::fwrite(header.data(), 1, header.size(), stream_->file.get()) != header.size())
    throw WriteFailure(path, errno);
  stream_->writer = std::make_unique<DoubleWriter>(stream_->file.get(), type, path_);
}

NpyRowWriter::~NpyRowWriter() = default;
NpyRowWriter::NpyRowWriter(NpyRowWriter&&) noexcept = default;
NpyRowWriter& NpyRowWriter::operator=(NpyRowWriter&&) noexcept = default;

void NpyRowWriter::Append(const double* const* rows, std::size_t count) {
  if (!stream_->file) throw Error(path_ + ": is closed");
  if (count > rows_ - written_)
    throw Error(path_ + ": more rows than the " + std::to_string(rows_) + " of its shape");
  errno = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!stream_->writer->Write(rows[i], cols_)) throw WriteFailure(path_, errno);
  }
  written_ += count;
}

void NpyRowWriter::Close() {
  if (!stream_->file) throw Error(path_ + ": is closed");
  errno = 0;
  const bool closed = std::fclose(stream_->file.release()) == 0;
  const int error = errno;
  if (written_ != rows_)
    throw Error(path_ + ": " + std::to_string(written_) + " of its " + std::to_string(rows_) +
                " rows were written");
  if (!closed) throw WriteFailure(path_, error);
}

NpyRowReader::NpyRowReader(const std::string& path)
    : path_(path), file_(std::make_unique<RegularFile>(path)) {
  HeaderFields fields;
  WithPath(path, [&] {
    ReadNpyHeader(*file_, fields, data_offset_);
    return 0;
  });
  shape_ = fields.shape;
  item_size_ = ItemSize(fields.descr);
  cols_ = shape_.size() == 2 ? shape_[1] : 1;
  // Column after column on file: such a matrix is read whole and kept in C order.
  if (fields.fortran_order && shape_.size() == 2 && shape_[0] > 1 && shape_[1] > 1)
    whole_ = std::make_unique<NpyArray>(ReadNpyFile(path));
}

NpyRowReader::~NpyRowReader() = default;
NpyRowReader::NpyRowReader(NpyRowReader&&) noexcept = default;
NpyRowReader& NpyRowReader::operator=(NpyRowReader&&) noexcept = default;

void NpyRowReader::ReadRows(std::size_t first, std::size_t count, double* const* out) const {
  const std::size_t rows = shape_.empty() ? 0 : shape_[0];
  if (first > rows || count > rows - first)
    throw Error(path_ + ": rows " + std::to_string(first) + " ... " +
                std::to_string(first + count) + " lie beyond its " + std::to_string(rows));
  if (whole_) {
    for (std::size_t i = 0; i < count; ++i)
      std::memcpy(out[i], whole_->values.data() + (first + i) * cols_, cols_ * sizeof(double));
    return;
  }
  const std::size_t row_bytes = cols_ * item_size_;
  std::vector<char> bytes(count * row_bytes);
  file_->ReadAt(data_offset_ + first * row_bytes, bytes.size(), bytes.data());
  for (std::size_t i = 0; i < count; ++i) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data() + i * row_bytes);
    for (std::size_t k = 0; k < cols_; ++k)
      out[i][k] = GetLittleEndianItem(in + item_size_ * k, item_size_);
  }
}

}  // namespace trivox
