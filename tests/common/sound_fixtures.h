#pragma once
// Test-only audio fixtures written and read straight through libsndfile's C interface, so that the
// program's own reader and writer are checked against files it did not make.

#include <sndfile.h>

#include <cstdint>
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

}  // namespace trivox::testing
