#pragma once
// Test-only audio fixtures written and read straight through libsndfile's C interface, so that the
// program's own reader and writer are checked against files it did not make.

#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace trivox::testing {

// Writes interleaved frames of 32-bit left-justified integers (a b-bit value v as v * 2^(32-b))
// as the libsndfile format (for example SF_FORMAT_FLAC | SF_FORMAT_PCM_16).
inline void WriteSoundFixture(const std::string& path, int format, int channels, int fs,
                              const std::vector<int>& interleaved) {
  SF_INFO info{};
  info.samplerate = fs;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr)
    throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
  const sf_count_t written = sf_writef_int(file, interleaved.data(), frames);
  sf_close(file);
  if (written != frames) throw std::runtime_error("short write of " + path);
}

// The same with floating-point samples (for float and double files).
inline void WriteFloatSoundFixture(const std::string& path, int format, int channels, int fs,
                                   const std::vector<double>& interleaved) {
  SF_INFO info{};
  info.samplerate = fs;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr)
    throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
  const sf_count_t written = sf_writef_double(file, interleaved.data(), frames);
  sf_close(file);
  if (written != frames) throw std::runtime_error("short write of " + path);
}

struct SoundFixture {
  SF_INFO info{};
  std::vector<int> ints;        // left-justified 32-bit integers, interleaved
  std::vector<double> doubles;  // the stored values for float files, interleaved
};

// Reads a whole file: integers for integer files, the values for float files.
inline SoundFixture ReadSoundFixture(const std::string& path) {
  SoundFixture f;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &f.info);
  if (file == nullptr)
    throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  const std::size_t count = static_cast<std::size_t>(f.info.frames * f.info.channels);
  const int sub = f.info.format & SF_FORMAT_SUBMASK;
  if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
    f.doubles.resize(count);
    sf_readf_double(file, f.doubles.data(), f.info.frames);
  } else {
    f.ints.resize(count);
    sf_readf_int(file, f.ints.data(), f.info.frames);
  }
  sf_close(file);
  return f;
}

inline std::vector<unsigned char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Keeps only the metadata blocks of a FLAC file (each a 4-byte header, bit 7 of its first byte
// marking the last, and a 24-bit length): a stream of no audio frames.
inline void KeepFlacMetadataOnly(const std::string& path) {
  std::vector<unsigned char> bytes = FileBytes(path);
  std::size_t end = 4;
  bool last = false;
  while (!last && end + 4 <= bytes.size()) {
    last = (bytes[end] & 0x80) != 0;
    end += 4 + ((std::size_t{bytes[end + 1]} << 16) | (std::size_t{bytes[end + 2]} << 8) |
                bytes[end + 3]);
  }
  if (!last) throw std::runtime_error(path + " has no last metadata block");
  bytes.resize(end);
  WriteBytes(path, bytes);
}

// A FLAC file whose STREAMINFO total-samples field (36 bits from bit 4 of byte 21) is set to
// total: 0 means the length is unknown.
inline void SetFlacTotalSamples(const std::string& path, uint64_t total) {
  std::vector<unsigned char> bytes = FileBytes(path);
  if (bytes.size() < 26 || std::string(bytes.begin(), bytes.begin() + 4) != "fLaC")
    throw std::runtime_error(path + " is not a FLAC file");
  bytes[21] = static_cast<unsigned char>((bytes[21] & 0xF0) | ((total >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<unsigned char>(total >> (24 - 8 * i));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace trivox::testing
