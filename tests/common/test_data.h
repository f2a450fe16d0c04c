#pragma once
// Where the test data is, and test-only readers for it: NumPy .npy files of little-endian float64
// in C order, and canonical 44-byte-header 16-bit mono WAV files.
//
// Two sources: the repository's own example recording, always present, and the shared folder
// beside the repository (TRIVOX_SHARED_DIR, by default ../shared) with more recordings and the
// stored streams of the 16000 Hz recording. A fresh clone has no shared folder; the tests that need
// it start with TRIVOX_REQUIRE_SHARED_FOLDERS, which skips them with the folder's name, or fails
// them when the environment says CI=true, so that a CI run always compares with the stored streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace trivox::testing {

inline std::string SharedPath(const std::string& relative) {
  return std::string(TRIVOX_SHARED_DIR) + "/" + relative;
}

// The shared folders that hold the recordings at each rate and the stored streams.
inline constexpr char kShared16000[] = "testdata/16000";
inline constexpr char kShared44100[] = "testdata/44100";
inline constexpr char kSharedStreams[] = "testdata/reference/m03_librivox_ss0870_16000/";

// The repository's example recording: 7.1 s of a male reader, 16-bit mono at 16000 Hz (the same
// bytes as the shared testdata/16000/m03_librivox_ss0870.wav).
inline std::string ExampleRecordingPath() {
  return std::string(TRIVOX_SOURCE_DIR) + "/examples/librivox_ss0870_16k.wav";
}

// True when the environment says CI=true: the shared folder must then be there.
inline bool SharedFolderRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Empty when every one of the shared folders exists; otherwise a line naming those that do not.
inline std::string MissingSharedFolders(std::initializer_list<const char*> relatives) {
  std::string missing;
  for (const char* relative : relatives) {
    const std::string path = SharedPath(relative);
    if (!std::filesystem::is_directory(path)) missing += (missing.empty() ? "" : ", ") + path;
  }
  if (missing.empty()) return missing;
  return "the shared test data is not here: no folder " + missing +
         (SharedFolderRequired() ? " (CI=true requires it)" : "");
}

}  // namespace trivox::testing

// At the start of a test body or SetUp: skips the test when a shared folder it reads is missing,
// naming the folder; under CI=true fails it instead.
#define TRIVOX_REQUIRE_SHARED_FOLDERS(...)                                                     \
  do {                                                                                         \
    const std::string trivox_missing = ::trivox::testing::MissingSharedFolders({__VA_ARGS__}); \
    if (!trivox_missing.empty()) {                                                             \
      if (::trivox::testing::SharedFolderRequired()) FAIL() << trivox_missing;                 \
      GTEST_SKIP() << trivox_missing;                                                          \
    }                                                                                          \
  } while (false)

namespace trivox::testing {

inline std::vector<char> ReadAllBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The bytes of a file as a string; empty when the file cannot be read.
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct NpyArray {
  std::vector<size_t> shape;
  std::vector<double> data;
  size_t rows() const { return shape.empty() ? 0 : shape[0]; }
  size_t cols() const { return shape.size() < 2 ? 1 : shape[1]; }
  double at(size_t r, size_t c) const { return data[r * cols() + c]; }
};

// Minimal .npy version 1.0 reader for '<f8' C-order arrays of one or two dimensions.
inline NpyArray LoadNpy(const std::string& path) {
  const std::vector<char> bytes = ReadAllBytes(path);
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "\x93NUMPY", 6) != 0)
    throw std::runtime_error("not an npy file: " + path);
  const size_t header_len =
      static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
  const std::string header(bytes.data() + 10, header_len);
  if (header.find("'<f8'") == std::string::npos ||
      header.find("'fortran_order': False") == std::string::npos)
    throw std::runtime_error("unsupported npy header: " + header);
  NpyArray array;
  const size_t open = header.find('(', header.find("'shape'"));
  const size_t close = header.find(')', open);
  std::string dims = header.substr(open + 1, close - open - 1);
  size_t pos = 0;
  while (pos < dims.size()) {
    while (pos < dims.size() && (dims[pos] == ' ' || dims[pos] == ',')) ++pos;
    if (pos >= dims.size()) break;
    size_t end = pos;
    while (end < dims.size() && dims[end] >= '0' && dims[end] <= '9') ++end;
    array.shape.push_back(std::stoul(dims.substr(pos, end - pos)));
    pos = end;
  }
  size_t count = 1;
  for (size_t d : array.shape) count *= d;
  const size_t offset = 10 + header_len;
  if (bytes.size() < offset + count * 8) throw std::runtime_error("short npy data: " + path);
  array.data.resize(count);
  std::memcpy(array.data.data(), bytes.data() + offset, count * 8);
  return array;
}

struct PcmRecording {
  int fs = 0;
  std::vector<double> samples;  // full scale +-1 (sample / 32768)
  std::vector<int16_t> raw;     // the 16-bit values as stored
};

// Reads a canonical 44-byte-header 16-bit mono WAV file.
inline PcmRecording LoadCanonicalWav16(const std::string& path) {
  const std::vector<char> bytes = ReadAllBytes(path);
  if (bytes.size() < 44 || std::memcmp(bytes.data() + 36, "data", 4) != 0)
    throw std::runtime_error("not a canonical wav file: " + path);
  PcmRecording rec;
  uint32_t fs = 0;
  std::memcpy(&fs, bytes.data() + 24, 4);
  rec.fs = static_cast<int>(fs);
  uint32_t data_size = 0;
  std::memcpy(&data_size, bytes.data() + 40, 4);
  const size_t count = std::min<size_t>(data_size, bytes.size() - 44) / 2;
  rec.raw.resize(count);
  std::memcpy(rec.raw.data(), bytes.data() + 44, count * 2);
  rec.samples.resize(count);
  for (size_t i = 0; i < count; ++i) rec.samples[i] = rec.raw[i] / 32768.0;
  return rec;
}

// An 8-bit mono WAV header announcing samples bytes of data, in a sparse file that holds them all
// (as zeros) without taking the disk space.
inline void WriteSparseWav8(const std::string& path, uint32_t samples) {
  std::string header = "RIFF";
  const auto put = [&header](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(36u + samples, 4);
  header += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // one channel
  put(16000, 4);
  put(16000, 4);
  put(1, 2);
  put(8, 2);
  header += "data";
  put(samples, 4);
  std::ofstream(path, std::ios::binary) << header;
  std::filesystem::resize_file(path, header.size() + samples);
}

// Writes a canonical 44-byte-header 16-bit mono WAV file of the given 16-bit values.
inline void WriteCanonicalWav16(const std::string& path, const std::vector<int16_t>& values,
                                int fs) {
  auto put32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto put16 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 2; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const uint32_t data_bytes = static_cast<uint32_t>(values.size() * 2);
  std::string bytes = "RIFF";
  put32(bytes, 36 + data_bytes);
  bytes += "WAVEfmt ";
  put32(bytes, 16);
  put16(bytes, 1);
  put16(bytes, 1);
  put32(bytes, static_cast<uint32_t>(fs));
  put32(bytes, static_cast<uint32_t>(fs) * 2);
  put16(bytes, 2);
  put16(bytes, 16);
  bytes += "data";
  put32(bytes, data_bytes);
  for (int16_t v : values) put16(bytes, static_cast<uint16_t>(v));
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace trivox::testing
