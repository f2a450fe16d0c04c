#pragma once
// The WAVE files of the reader and writer tests: little-endian byte builders for headers,
// chunks and samples, and the fixture with a private folder per test and a reader that captures
// what it prints.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/wav_file.h"
#include "common/scratch_folder.h"

namespace trivox::wave_test {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Byte builders

inline std::string Le16(uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// Bytes 0 to 35: RIFF tag and size, WAVE, a 16-byte fmt chunk. bits_high is the byte at offset 35.
inline std::string Header(uint32_t fs_hz, int bits, int format_tag = 1, int channels = 1,
                          int bits_high = 0) {
  const uint32_t block_align = static_cast<uint32_t>(channels * bits / 8);
  return "RIFF" + Le32(0) + "WAVE" + "fmt " + Le32(16) + Le16(format_tag) + Le16(channels) +
         Le32(fs_hz) + Le32(fs_hz * block_align) + Le16(block_align) +
         std::string{static_cast<char>(bits), static_cast<char>(bits_high)};
}

// A chunk with its size field and, after an odd-sized payload, the pad byte.
inline std::string Chunk(const std::string& tag, const std::string& payload) {
  std::string chunk = tag + Le32(static_cast<uint32_t>(payload.size())) + payload;
  if (payload.size() % 2 == 1) chunk += '\0';
  return chunk;
}

inline std::string Samples16(const std::vector<int>& values) {
  std::string bytes;
  for (int v : values) bytes += Le16(static_cast<uint16_t>(v));
  return bytes;
}

inline std::string Samples24(const std::vector<int32_t>& values) {
  std::string bytes;
  for (int32_t v : values) bytes += Le32(static_cast<uint32_t>(v)).substr(0, 3);
  return bytes;
}

inline std::string Samples32(const std::vector<int64_t>& values) {
  std::string bytes;
  for (int64_t v : values) bytes += Le32(static_cast<uint32_t>(v));
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Fixture: a private folder per test and a reader that captures what it prints

struct ReadResult {
  std::optional<std::vector<double>> x;
  int fs = -1;
  int bits = -1;
  int x_length = -1;
  std::string printed;
};

class WaveFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  std::string WriteBytes(const std::string& name, const std::string& bytes) const {
    const std::string path = PathOf(name);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static ReadResult Read(const std::string& path) {
    ReadResult r;
    r.x = ReadWaveFile(path.c_str(), r.fs, r.bits, r.x_length, &r.printed);
    return r;
  }

  ReadResult ReadBuilt(const std::string& bytes) const {
    return Read(WriteBytes("input.wav", bytes));
  }

  // Reads the bytes through a FIFO in the test's folder, fed by a thread.
  ReadResult ReadThroughFifo(const std::string& bytes) const {
    const std::string fifo = PathOf("input.fifo");
    fs::remove(fifo);
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      std::ofstream out(fifo, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    });
    ReadResult r = Read(fifo);
    writer.join();
    return r;
  }

  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }

  testing::ScratchFolder scratch_{"trivox_wav"};
  fs::path dir_ = scratch_.path();
};

}  // namespace trivox::wave_test
