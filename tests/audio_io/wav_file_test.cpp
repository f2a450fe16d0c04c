// Reader and writer of mono PCM WAVE files, checked on small files built byte by byte here.

#include "audio_io/wav_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/scratch_folder.h"
#include "common/test_data.h"
#include "core/temporary_name.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Byte builders

std::string Le16(uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// Bytes 0 to 35: RIFF tag and size, WAVE, a 16-byte fmt chunk. bits_high is the byte at offset 35.
std::string Header(uint32_t fs_hz, int bits, int format_tag = 1, int channels = 1,
                   int bits_high = 0) {
  const uint32_t block_align = static_cast<uint32_t>(channels * bits / 8);
  return "RIFF" + Le32(0) + "WAVE" + "fmt " + Le32(16) + Le16(format_tag) + Le16(channels) +
         Le32(fs_hz) + Le32(fs_hz * block_align) + Le16(block_align) +
         std::string{static_cast<char>(bits), static_cast<char>(bits_high)};
}

// A chunk with its size field and, after an odd-sized payload, the pad byte.
std::string Chunk(const std::string& tag, const std::string& payload) {
  std::string chunk = tag + Le32(static_cast<uint32_t>(payload.size())) + payload;
  if (payload.size() % 2 == 1) chunk += '\0';
  return chunk;
}

std::string Samples16(const std::vector<int>& values) {
  std::string bytes;
  for (int v : values) bytes += Le16(static_cast<uint16_t>(v));
  return bytes;
}

std::string Samples24(const std::vector<int32_t>& values) {
  std::string bytes;
  for (int32_t v : values) bytes += Le32(static_cast<uint32_t>(v)).substr(0, 3);
  return bytes;
}

std::string Samples32(const std::vector<int64_t>& values) {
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

// ---------------------------------------------------------------------------------------------
// Reader failures

struct FailureCase {
  const char* name;
  std::string bytes;
  std::string message;
};

TEST_F(WaveFileTest, MissingFilePrintsFileNotFound) {
  const ReadResult r = Read(PathOf("absent.wav"));
  EXPECT_FALSE(r.x.has_value());
  EXPECT_EQ(r.printed, "File not found.\n");
}

// Each row breaks the first check it names (and possibly later ones): exactly that check's
// message is printed, so the checks run in order and stop at the first failure. A file ending
// inside a field fails that field's check.
TEST_F(WaveFileTest, EachHeaderFailurePrintsOnlyTheFirstFailingCheck) {
  const std::string valid_data = Chunk("data", Samples16({1, 2}));
  const std::string riff_wave = "RIFF" + Le32(0) + "WAVE";
  const std::string fmt16 = "fmt " + Le32(16);
  const std::vector<FailureCase> cases = {
      {"empty file", "", "RIFF error.\n"},
      {"file ends inside RIFF tag", "RIF", "RIFF error.\n"},
      {"RIFX tag", "RIFX" + Header(16000, 16).substr(4) + valid_data, "RIFF error.\n"},
      {"every field wrong", std::string(64, 'x'), "RIFF error.\n"},
      {"file ends after RIFF size", "RIFF" + Le32(100), "WAVE error.\n"},
      {"AVI form", "RIFF" + Le32(0) + "AVI " + Header(16000, 16).substr(12), "WAVE error.\n"},
      {"WAVE and fmt wrong", "RIFF" + Le32(0) + "WAVx" + "fmtx" + Le32(18), "WAVE error.\n"},
      {"chunk before fmt", riff_wave + Chunk("LIST", "INFO") + Header(16000, 16).substr(12),
       "fmt error.\n"},
      {"file ends inside fmt tag", riff_wave + "fm", "fmt error.\n"},
      {"fmt size 18", riff_wave + "fmt " + Le32(18) + Header(16000, 16).substr(20),
       "fmt (2) error.\n"},
      {"fmt size with high byte set", riff_wave + "fmt " + Le32(0x01000010), "fmt (2) error.\n"},
      {"file ends inside fmt size", riff_wave + "fmt " + Le16(16), "fmt (2) error.\n"},
      {"float format tag 3", Header(16000, 32, 3) + Chunk("data", Samples32({0})),
       "Format ID error.\n"},
      {"format and channels wrong", Header(16000, 16, 3, 2) + valid_data, "Format ID error.\n"},
      {"file ends inside format tag", riff_wave + fmt16 + "\x01", "Format ID error.\n"},
      {"stereo", Header(16000, 16, 1, 2) + valid_data,
       "This function cannot support stereo file\n"},
      {"file ends inside channels", riff_wave + fmt16 + Le16(1) + "\x01",
       "This function cannot support stereo file\n"},
      {"file ends before sample rate", riff_wave + fmt16 + Le16(1) + Le16(1), "data error.\n"},
      {"file ends inside bits field", Header(16000, 16).substr(0, 35), "data error.\n"},
      {"file ends after fmt fields", Header(16000, 16), "data error.\n"},
      {"no data chunk", Header(16000, 16) + Chunk("LIST", "INFOabcd"), "data error.\n"},
      {"data only inside a LIST text", Header(16000, 16) + Chunk("LIST", "INFOdata" + Le32(2)),
       "data error.\n"},
      {"file ends after a d", Header(16000, 16) + "d", "data error.\n"},
      {"file ends within three bytes after a d", Header(16000, 16) + "xxdat", "data error.\n"},
      {"file ends inside data size", Header(16000, 16) + "data" + Le16(2), "data error.\n"},
      {"unsupported bits without data chunk", Header(16000, 12), "data error.\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = ReadBuilt(c.bytes);
    EXPECT_FALSE(r.x.has_value());
    EXPECT_EQ(r.printed, c.message);
  }
}

TEST_F(WaveFileTest, RejectsBitsAndRatesTheAnalysisCannotUse) {
  const std::string data = Chunk("data", std::string(12, '\0'));
  const std::vector<FailureCase> cases = {
      {"12 bits", Header(16000, 12) + data,
       "Bits per sample 12 is not supported (8, 16, 24 or 32).\n"},
      {"0 bits", Header(16000, 0) + data,
       "Bits per sample 0 is not supported (8, 16, 24 or 32).\n"},
      {"4 bits", Header(16000, 4) + data,
       "Bits per sample 4 is not supported (8, 16, 24 or 32).\n"},
      {"40 bits", Header(16000, 40) + data,
       "Bits per sample 40 is not supported (8, 16, 24 or 32).\n"},
      {"255 bits", Header(16000, 255) + data,
       "Bits per sample 255 is not supported (8, 16, 24 or 32).\n"},
      {"rate 0", Header(0, 16) + data,
       "Sampling frequency 0 Hz is not supported (1 to 2147483647 Hz).\n"},
      {"rate 2^31", Header(0x80000000u, 16) + data,
       "Sampling frequency 2147483648 Hz is not supported (1 to 2147483647 Hz).\n"},
      {"rate 2^32 - 1", Header(0xFFFFFFFFu, 16) + data,
       "Sampling frequency 4294967295 Hz is not supported (1 to 2147483647 Hz).\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = ReadBuilt(c.bytes);
    EXPECT_FALSE(r.x.has_value());
    EXPECT_EQ(r.printed, c.message);
  }
}

// 2^31 + 2 bytes of 8-bit samples do not fit a 32-bit count. The file is sparse, so nothing of
// that size is written or read.
TEST_F(WaveFileTest, RejectsMoreSamplesThanA32BitCount) {
  const uint32_t data_bytes = 0x80000002u;
  const std::string path = WriteBytes("huge.wav", Header(16000, 8) + "data" + Le32(data_bytes));
  std::error_code error;
  fs::resize_file(path, 44 + static_cast<uintmax_t>(data_bytes), error);
  if (error) GTEST_SKIP() << "cannot make a sparse file here: " << error.message();
  const ReadResult r = Read(path);
  EXPECT_FALSE(r.x.has_value());
  EXPECT_EQ(r.printed, "Data chunk holds more than 2147483647 samples.\n");
}

// ---------------------------------------------------------------------------------------------
// Reader results

struct ReadCase {
  const char* name;
  std::string bytes;
  int fs;
  int bits;
  std::vector<double> samples;
};

void ExpectRead(const ReadResult& r, const ReadCase& c) {
  ASSERT_TRUE(r.x.has_value()) << r.printed;
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(r.fs, c.fs);
  EXPECT_EQ(r.bits, c.bits);
  EXPECT_EQ(r.x_length, static_cast<int>(c.samples.size()));
  // Every value is k / 2^(b-1) with |k| < 2^31: exact in a double, so equality is required.
  EXPECT_EQ(*r.x, c.samples);
}

// The decoded values: a b-bit sample over 2^(b-1), 8-bit samples unsigned around 128. Every
// 16-bit value is read once, from -32768 up, then three more: an odd count that ends inside the
// reader's last block of 4096 samples.
TEST_F(WaveFileTest, DecodesEachSampleDepth) {
  const double two15 = 32768.0, two23 = 8388608.0, two31 = 2147483648.0;
  std::vector<int> every16;
  std::vector<double> every16_decoded;
  for (int v = -32768; v <= 32767 + 3; ++v) {
    const int value = v <= 32767 ? v : v - 65536;
    every16.push_back(value);
    every16_decoded.push_back(value / two15);
  }
  const std::vector<ReadCase> cases = {
      {"16 bit, every value and an odd length",
       Header(16000, 16) + Chunk("data", Samples16(every16)), 16000, 16, every16_decoded},
      {"16 bit",
       Header(16000, 16) + Chunk("data", Samples16({-32768, -1, 0, 1, 32767})),
       16000,
       16,
       {-1.0, -1 / two15, 0.0, 1 / two15, 32767 / two15}},
      {"16 bit, byte 35 ignored",
       Header(22050, 16, 1, 1, 0x7F) + Chunk("data", Samples16({-2})),
       22050,
       16,
       {-2 / two15}},
      {"8 bit",
       Header(8000, 8) + Chunk("data", std::string("\x00\x01\x7F\x80\x81\xFF", 6)),
       8000,
       8,
       {-1.0, -127 / 128.0, -1 / 128.0, 0.0, 1 / 128.0, 127 / 128.0}},
      {"24 bit",
       Header(48000, 24) + Chunk("data", Samples24({-8388608, -1, 0, 1, 8388607, 0x123456})),
       48000,
       24,
       {-1.0, -1 / two23, 0.0, 1 / two23, 8388607 / two23, 0x123456 / two23}},
      {"32 bit",
       Header(44100, 32) +
           Chunk("data", Samples32({-2147483648LL, -1, 0, 1, 2147483647LL, -0x12345678LL})),
       44100,
       32,
       {-1.0, -1 / two31, 0.0, 1 / two31, 2147483647 / two31, -0x12345678 / two31}},
      {"empty data chunk", Header(16000, 16) + Chunk("data", ""), 16000, 16, {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRead(ReadBuilt(c.bytes), c);
  }
}

// The data chunk is found by walking the chunks by their sizes; "data" inside another chunk's
// payload is never taken as the audio while the walk holds. When it breaks, the chunks are walked
// again as a writer that left out the pad bytes placed them; the byte scan takes over only when
// a chunk size or tag breaks that walk too.
std::vector<ReadCase> ChunkWalkCases() {
  const std::string header = Header(16000, 16);
  const std::string audio = Chunk("data", Samples16({100, -200}));
  const std::vector<double> audio_values = {100 / 32768.0, -200 / 32768.0};
  // An odd-sized chunk whose payload holds "data" and a size: a reader that ignored the pad byte
  // would lose the walk and the scan would then take the payload's 5 as the audio.
  const std::string odd_decoy = "data" + Le32(2) + "\x05";
  const std::vector<ReadCase> cases = {
      {"LIST without data in its text",
       header + Chunk("LIST", "INFOINAM" + Le32(6) + "speech") + audio, 16000, 16, audio_values},
      {"LIST with data in its text",
       header +
           Chunk("LIST",
                 "INFOICMT" + Le32(12) + "data" + Le32(2) + std::string("\x07\x00\x00\x00", 4)) +
           audio,
       16000, 16, audio_values},
      {"odd-sized chunk followed by its pad byte", header + Chunk("note", odd_decoy) + audio, 16000,
       16, audio_values},
      {"chunks after the data chunk", header + audio + Chunk("LIST", "INFO"), 16000, 16,
       audio_values},
      {"LIST size past the end: scan takes the bytes after data in its text",
       header + "LIST" + Le32(0xFFFF) + "INFOdata" + Le32(2) + Samples16({1000}),
       16000,
       16,
       {1000 / 32768.0}},
      {"tag that is not text: scan finds overlapping ddata",
       header + std::string("\x01\x02\x03\x04", 4) + Le32(2) + "ddata" + Le32(4) +
           Samples16({3, -3}),
       16000,
       16,
       {3 / 32768.0, -3 / 32768.0}},
      // The walk with pad bytes reads "ata" and the size's first byte as the next tag; a scan
      // would take the "data" of "metadata" and read the samples a byte out of step.
      {"odd LIST without its pad byte, metadata in its text",
       header + "LIST" + Le32(21) + "INFOICMT" + Le32(9) + "metadata!" + audio, 16000, 16,
       audio_values},
      {"odd LIST without its pad byte, then another chunk",
       header + "LIST" + Le32(21) + "INFOICMT" + Le32(9) + "metadata!" + Chunk("fact", Le32(2)) +
           audio,
       16000, 16, audio_values},
      {"padded odd LIST, metadata in its text",
       header + Chunk("LIST", "INFOICMT" + Le32(9) + "metadata!") + audio, 16000, 16, audio_values},
  };
  return cases;
}

TEST_F(WaveFileTest, FindsTheDataChunkByWalkingChunkSizes) {
  for (const ReadCase& c : ChunkWalkCases()) {
    SCOPED_TRACE(c.name);
    ExpectRead(ReadBuilt(c.bytes), c);
  }
}

// Input from a FIFO, which cannot seek, is read as the file of the same bytes: the chunks are
// walked, the data chunk is cut to the bytes present. The largest case exceeds a pipe's buffer.
TEST_F(WaveFileTest, PipedInputIsReadAsAFileOfTheSameBytes) {
  std::vector<ReadCase> cases = ChunkWalkCases();
  std::vector<int> long_signal(50000);
  std::vector<double> long_values(long_signal.size());
  for (size_t i = 0; i < long_signal.size(); ++i) {
    long_signal[i] = static_cast<int>(i % 2001) - 1000;
    long_values[i] = long_signal[i] / 32768.0;
  }
  cases.push_back({"100000 bytes of samples after a LIST holding metadata",
                   Header(16000, 16) + Chunk("LIST", "INFOICMT" + Le32(8) + "metadata") + "data" +
                       Le32(100000) + Samples16(long_signal),
                   16000, 16, long_values});
  cases.push_back({"data chunk declaring more than is present",
                   Header(8000, 16) + "data" + Le32(20) + Samples16({5, -6, 7}) + "\x01",
                   8000,
                   16,
                   {5 / 32768.0, -6 / 32768.0, 7 / 32768.0}});
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRead(ReadThroughFifo(c.bytes), c);
  }
  for (const std::string& bytes : {std::string(), Header(16000, 16), std::string("RIFX")}) {
    const ReadResult from_file = ReadBuilt(bytes);
    const ReadResult from_fifo = ReadThroughFifo(bytes);
    EXPECT_FALSE(from_fifo.x.has_value());
    EXPECT_EQ(from_fifo.printed, from_file.printed);
  }
}

// A data chunk that declares more bytes than the file holds yields the whole samples present;
// a trailing partial sample is dropped.
TEST_F(WaveFileTest, TruncatedDataChunkYieldsTheWholeSamplesPresent) {
  const std::vector<ReadCase> cases = {
      {"16 bit, 3 of 10 samples and a stray byte",
       Header(16000, 16) + "data" + Le32(20) + Samples16({5, -6, 7}) + "\x01",
       16000,
       16,
       {5 / 32768.0, -6 / 32768.0, 7 / 32768.0}},
      {"24 bit, 7 bytes of 30",
       Header(16000, 24) + "data" + Le32(30) + Samples24({-1, 2}) + "\x09",
       16000,
       24,
       {-1 / 8388608.0, 2 / 8388608.0}},
      {"8 bit, 2^32 - 1 bytes declared, 2 present",
       Header(8000, 8) + "data" + Le32(0xFFFFFFFFu) + "\x90\x70",
       8000,
       8,
       {16 / 128.0, -16 / 128.0}},
      {"declared 2^32 - 1 bytes, none present",
       Header(16000, 16) + "data" + Le32(0xFFFFFFFFu),
       16000,
       16,
       {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRead(ReadBuilt(c.bytes), c);
  }
}

// The shared recordings, canonical 16-bit files, agree sample for sample with the test-only
// reader, which takes the data at offset 44 directly.
TEST_F(WaveFileTest, SharedRecordingsMatchADirectReadOfTheirSamples) {
  TRIVOX_REQUIRE_SHARED_FOLDERS(testing::kShared16000);
  const fs::path folder = testing::SharedPath(testing::kShared16000);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".wav") continue;
    SCOPED_TRACE(entry.path().string());
    const testing::PcmRecording expected = testing::LoadCanonicalWav16(entry.path().string());
    const ReadResult r = Read(entry.path().string());
    ASSERT_TRUE(r.x.has_value()) << r.printed;
    EXPECT_EQ(r.fs, expected.fs);
    EXPECT_EQ(r.bits, 16);
    EXPECT_EQ(*r.x, expected.samples);
    ++files;
  }
  EXPECT_GT(files, 0);
}

// The steps of the reader one by one: after the data chunk is found, x_length counts the samples
// present and the stream stands at the first of them.
TEST_F(WaveFileTest, FindWaveDataLeavesTheStreamAtTheFirstSample) {
  const std::string path =
      WriteBytes("input.wav", Header(16000, 16) + Chunk("LIST", "INFOdata") + "data" + Le32(100) +
                                  Samples16({0x1234, 0x5678}));
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  int fs_hz = 0, bits = 0, x_length = 0;
  EXPECT_TRUE(CheckWaveHeader(stream));
  EXPECT_TRUE(FindWaveData(stream, fs_hz, bits, x_length));
  EXPECT_EQ(fs_hz, 16000);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(x_length, 2);
  unsigned char first[2] = {0, 0};
  EXPECT_EQ(std::fread(first, 1, 2, stream), 2u);
  EXPECT_EQ(first[0], 0x34);
  EXPECT_EQ(first[1], 0x12);
  std::fclose(stream);
}

// ---------------------------------------------------------------------------------------------
// Writer

std::vector<int16_t> RawSamples(const std::string& file_bytes) {
  std::vector<int16_t> raw;
  for (size_t i = 44; i + 1 < file_bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(file_bytes[i]);
    const auto hi = static_cast<unsigned char>(file_bytes[i + 1]);
    raw.push_back(static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8))));
  }
  return raw;
}

TEST_F(WaveFileTest, WriterProducesTheCanonicalHeader) {
  const std::string path = PathOf("out.wav");
  const double y[3] = {0.0, 0.5, -0.5};
  ASSERT_EQ(WriteWaveFileToPath(path, y, 3, 22050), WaveWriteStatus::kWritten);
  const std::string expected = "RIFF" + Le32(36 + 6) + "WAVE" + "fmt " + Le32(16) + Le16(1) +
                               Le16(1) + Le32(22050) + Le32(44100) + Le16(2) + Le16(16) + "data" +
                               Le32(6) + Samples16({0, 16383, -16383});
  EXPECT_EQ(testing::ReadText(path), expected);
}

// s * 32767 truncated toward zero, then clipped; a value that is not a number writes 0.
TEST_F(WaveFileTest, WriterScalesTruncatesAndClips) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, int16_t>> cases = {
      {1.0, 32767},      {-1.0, -32767},     {2.0, 32767},         {-2.0, -32768},
      {0.99999, 32766},  {-0.99999, -32766}, {0.5, 16383},         {-0.5, -16383},
      {1e300, 32767},    {-1e300, -32768},   {inf, 32767},         {-inf, -32768},
      {std::nan(""), 0}, {0.0, 0},           {-1.0000306, -32768}, {3e-5, 0},
  };
  std::vector<double> y;
  std::vector<int16_t> expected;
  for (const auto& [value, stored] : cases) {
    y.push_back(value);
    expected.push_back(stored);
  }
  const std::string path = PathOf("out.wav");
  ASSERT_EQ(WriteWaveFileToPath(path, y.data(), static_cast<int>(y.size()), 16000),
            WaveWriteStatus::kWritten);
  EXPECT_EQ(RawSamples(testing::ReadText(path)), expected);
}

// Reading a 16-bit file (k / 32768) and writing it back (times 32767, truncated) moves every
// nonzero sample one step toward zero; the reader accepts what the writer wrote.
TEST_F(WaveFileTest, ReadWriteRoundTripMovesSamplesOneStepTowardZero) {
  const std::vector<int> values = {-32768, -32767, -1000, -1, 0, 1, 2, 1000, 32766, 32767};
  const ReadResult first = ReadBuilt(Header(11025, 16) + Chunk("data", Samples16(values)));
  ASSERT_TRUE(first.x.has_value());
  const std::string path = PathOf("copy.wav");
  ASSERT_EQ(WriteWaveFileToPath(path, first.x->data(), first.x_length, first.fs),
            WaveWriteStatus::kWritten);
  const ReadResult second = Read(path);
  ASSERT_TRUE(second.x.has_value()) << second.printed;
  EXPECT_EQ(second.fs, 11025);
  EXPECT_EQ(second.bits, 16);
  std::vector<double> expected;
  for (int k : values) expected.push_back((k - (k > 0) + (k < 0)) / 32768.0);
  EXPECT_EQ(*second.x, expected);
}

TEST_F(WaveFileTest, EmptySignalWritesA44ByteFile) {
  const std::string path = PathOf("empty.wav");
  ASSERT_EQ(WriteWaveFileToPath(path, nullptr, 0, 16000), WaveWriteStatus::kWritten);
  EXPECT_EQ(fs::file_size(path), 44u);
  const ReadResult r = Read(path);
  ASSERT_TRUE(r.x.has_value());
  EXPECT_EQ(r.x_length, 0);
}

// A header cannot describe a negative length, a RIFF size beyond 32 bits or a rate that is not
// positive; the writer refuses these and leaves no file behind. Samples are not needed for a
// refused length.
TEST_F(WaveFileTest, WriterRefusesSignalsTheHeaderCannotDescribe) {
  const double y[1] = {0.0};
  const struct { int length, fs; } cases[] = {{-1, 16000}, {2147483630, 16000}, {1, 0}, {1, -8000}};
  for (const auto& c : cases) {
    const std::string path = PathOf("refused.wav");
    EXPECT_NE(WriteWaveFileToPath(path, y, c.length, c.fs), WaveWriteStatus::kWritten)
        << c.length << " samples at " << c.fs << " Hz";
    EXPECT_FALSE(fs::exists(path)) << c.length << " samples at " << c.fs << " Hz";
  }
}

// A full device accepts the buffered writes and fails when they are flushed. The node has the
// numbers of the machine's full device and lives in the test's folder.
TEST_F(WaveFileTest, WriterReportsAFullDevice) {
  const std::string node = PathOf("full");
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "device nodes cannot be made here";
  const std::vector<double> y(100, 0.25);
  EXPECT_EQ(WriteWaveFileToPath(node, y.data(), static_cast<int>(y.size()), 16000),
            WaveWriteStatus::kWriteFailed);
}

// ---------------------------------------------------------------------------------------------
// Writing to a path

TEST_F(WaveFileTest, WritingToAPathReplacesTheFileAndLeavesNoTemporary) {
  const std::string path = WriteBytes("out.wav", "old contents");
  const std::vector<double> y = {0.25, -0.25};
  ASSERT_EQ(WriteWaveFileToPath(path, y.data(), 2, 8000), WaveWriteStatus::kWritten);
  EXPECT_EQ(RawSamples(testing::ReadText(path)), (std::vector<int16_t>{8191, -8191}));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"out.wav"});
}

TEST_F(WaveFileTest, OutputThatCannotBeCreatedIsAnOpenFailure) {
  const std::vector<double> y = {0.5};
  EXPECT_EQ(WriteWaveFileToPath(PathOf("missing/out.wav"), y.data(), 1, 16000),
            WaveWriteStatus::kOpenFailed);
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(WriteWaveFileToPath(PathOf("folder"), y.data(), 1, 16000),
            WaveWriteStatus::kOpenFailed);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"folder"});
}

// As for opening it for writing, a read-only file is refused, not replaced.
TEST_F(WaveFileTest, ReadOnlyOutputIsAnOpenFailure) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const std::string path = WriteBytes("out.wav", "keep me");
  fs::permissions(path, fs::perms::owner_read, fs::perm_options::replace);
  const std::vector<double> y = {0.5};
  EXPECT_EQ(WriteWaveFileToPath(path, y.data(), 1, 16000), WaveWriteStatus::kOpenFailed);
  EXPECT_EQ(testing::ReadText(path), "keep me");
}

// A write that fails part way (here the file size limit of the process, as a full disk would)
// leaves the existing output untouched and removes the partial temporary file. The limit is set
// in a child process so that the test process keeps its own.
// Runs write in a child process whose files may not grow beyond 1000 bytes, and returns the
// child's wait status. With SIGXFSZ ignored, a write past the limit fails; with its default
// action, the signal ends the child (without a core file) in the middle of the write.
int WaitStatusUnderFileSizeLimit(bool killed_by_limit, const std::function<int()>& write) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, killed_by_limit ? SIG_DFL : SIG_IGN);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(write());
  }
  int wait_status = -1;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) return -1;
  return wait_status;
}

TEST_F(WaveFileTest, FailedWriteLeavesTheExistingFileIntact) {
  const std::string old_contents = "an earlier result";
  const std::string path = WriteBytes("out.wav", old_contents);
  const std::vector<double> y(20000, 0.125);
  const int wait_status = WaitStatusUnderFileSizeLimit(
      false, [&] { return static_cast<int>(WriteWaveFileToPath(path, y.data(), 20000, 16000)); });
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), static_cast<int>(WaveWriteStatus::kWriteFailed));
  EXPECT_EQ(testing::ReadText(path), old_contents);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"out.wav"});
}

// ---------------------------------------------------------------------------------------------
// Outputs that are not plain files. Device nodes, FIFOs, sockets and links are made in the
// test's own folder; no system path is written.

// The bytes of the file that WriteWaveFileToPath writes for the signal below, to compare with.
class OutputPathTest : public WaveFileTest {
 protected:
  void SetUp() override {
    WaveFileTest::SetUp();
    y_.resize(3000);
    for (size_t i = 0; i < y_.size(); ++i) y_[i] = std::sin(0.01 * static_cast<double>(i)) * 0.5;
    const std::string reference = PathOf("reference.wav");
    ASSERT_EQ(Write(reference), WaveWriteStatus::kWritten);
    expected_ = testing::ReadText(reference);
    fs::remove(reference);
  }
  WaveWriteStatus Write(const std::string& path) const {
    return WriteWaveFileToPath(path, y_.data(), static_cast<int>(y_.size()), 16000);
  }
  // A node with the numbers of a device of the machine, in the test's folder; false where the
  // test may not make device nodes.
  bool MakeDeviceNode(const std::string& path, unsigned major_number, unsigned minor_number) const {
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(major_number, minor_number)) == 0;
  }
  // A temporary name made for out.wav: the prefix with the final name's mark, and six more
  // characters.
  static bool IsTemporaryLeftover(const std::string& name) {
    const std::string prefix = TemporaryNamePrefixFor("out.wav");
    return name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6;
  }

  std::vector<double> y_;
  std::string expected_;
};

// A character device is written to, not replaced by a file: a sink takes every byte, a full
// device fails the write; both nodes stay devices.
TEST_F(OutputPathTest, CharacterDevicesAreWrittenToDirectly) {
  const std::string sink = PathOf("null"), full = PathOf("full");
  if (!MakeDeviceNode(sink, 1, 3) || !MakeDeviceNode(full, 1, 7))
    GTEST_SKIP() << "device nodes cannot be made here";
  EXPECT_EQ(Write(sink), WaveWriteStatus::kWritten);
  EXPECT_EQ(Write(full), WaveWriteStatus::kWriteFailed);
  EXPECT_TRUE(fs::is_character_file(sink));
  EXPECT_TRUE(fs::is_character_file(full));
  std::vector<std::string> entries = FolderEntries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"full", "null"}));
}

// A FIFO carries the same bytes as a file. A reader that leaves early (after 10 bytes of a file
// larger than a pipe's 64 KiB buffer) makes the write fail instead of ending the process with
// SIGPIPE.
TEST_F(OutputPathTest, FifosAreWrittenToDirectly) {
  const std::string fifo = PathOf("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), {});
  });
  EXPECT_EQ(Write(fifo), WaveWriteStatus::kWritten);
  reader.join();
  EXPECT_TRUE(received == expected_);

  const std::vector<double> long_signal(100000, 0.25);
  std::thread early_reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(10, '\0');
    in.read(received.data(), 10);
  });
  EXPECT_EQ(WriteWaveFileToPath(fifo, long_signal.data(), 100000, 16000),
            WaveWriteStatus::kWriteFailed);
  early_reader.join();
  EXPECT_EQ(received.substr(0, 4), "RIFF");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"out.fifo"});
}

// A socket in the file system is connected to and written to.
TEST_F(OutputPathTest, SocketsAreConnectedToAndWrittenTo) {
  const std::string path = PathOf("out.socket");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::string received;
  std::thread reader([&] {
    const int connection = accept(listener, nullptr, nullptr);
    char buffer[4096];
    ssize_t got = 0;
    while (connection >= 0 && (got = read(connection, buffer, sizeof(buffer))) > 0)
      received.append(buffer, static_cast<size_t>(got));
    if (connection >= 0) close(connection);
  });
  EXPECT_EQ(Write(path), WaveWriteStatus::kWritten);
  reader.join();
  close(listener);
  EXPECT_TRUE(received == expected_);
  EXPECT_TRUE(fs::is_socket(path));
}

// A link is followed and its target replaced atomically; the link stays, relative links are read
// from their own folder, a chain is followed to its end and a link to nothing creates its target.
TEST_F(OutputPathTest, LinksStayAndTheirTargetsAreReplaced) {
  fs::create_directories(dir_ / "a" / "b");
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link path, link text
    std::string link;                                        // the output path
    std::string target;                                      // the file that gets the bytes
    bool target_exists;
  } cases[] = {
      {"relative link", {{"a/out.wav", "b/target.wav"}}, "a/out.wav", "a/b/target.wav", true},
      {"absolute link", {{"out.wav", PathOf("a/target.wav")}}, "out.wav", "a/target.wav", true},
      {"chain of links",
       {{"first.wav", "a/second.wav"}, {"a/second.wav", "b/third.wav"}},
       "first.wav",
       "a/b/third.wav",
       true},
      {"link to nothing", {{"dangling.wav", "a/new.wav"}}, "dangling.wav", "a/new.wav", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.target_exists) WriteBytes(c.target, "old contents");
    for (const auto& [link, text] : c.links) fs::create_symlink(text, dir_ / link);
    EXPECT_EQ(Write(PathOf(c.link)), WaveWriteStatus::kWritten);
    for (const auto& [link, text] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir_ / link));
      EXPECT_EQ(fs::read_symlink(dir_ / link).string(), text);
    }
    EXPECT_TRUE(testing::ReadText(PathOf(c.target)) == expected_);
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      EXPECT_FALSE(IsTemporaryName(entry.path().filename().string())) << entry.path();
    for (const auto& [link, text] : c.links) fs::remove(dir_ / link);
    fs::remove(PathOf(c.target));
  }
  // A loop of links names no file.
  fs::create_symlink("loop_b", dir_ / "loop_a");
  fs::create_symlink("loop_a", dir_ / "loop_b");
  EXPECT_EQ(Write(PathOf("loop_a")), WaveWriteStatus::kOpenFailed);
  EXPECT_TRUE(fs::is_symlink(dir_ / "loop_a"));
}

// A replaced file keeps its permission bits, also through a link; a new file has those of any
// new file (0666 less the umask).
TEST_F(OutputPathTest, ReplacedFilesKeepTheirPermissionBits) {
  const mode_t old_umask = umask(022);
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0755)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::string path = WriteBytes("out.wav", "old");
    fs::permissions(path, mode, fs::perm_options::replace);
    fs::create_symlink("out.wav", dir_ / "link.wav");
    EXPECT_EQ(Write(path), WaveWriteStatus::kWritten);
    EXPECT_EQ(fs::status(path).permissions(), mode);
    EXPECT_EQ(Write(PathOf("link.wav")), WaveWriteStatus::kWritten);
    EXPECT_EQ(fs::status(path).permissions(), mode);
    EXPECT_TRUE(testing::ReadText(path) == expected_);
    fs::remove(path);
    fs::remove(dir_ / "link.wav");
  }
  EXPECT_EQ(Write(PathOf("new.wav")), WaveWriteStatus::kWritten);
  EXPECT_EQ(fs::status(PathOf("new.wav")).permissions(), fs::perms(0644));
  umask(old_umask);
}

// A final name of 255 bytes, the longest a file system takes, still leaves room for the short
// temporary name beside it.
TEST_F(OutputPathTest, NamesOfTheLongestLegalLengthAreWritten) {
  for (const size_t length : {size_t{250}, size_t{255}}) {
    const std::string name = std::string(length - 4, 'n') + ".wav";
    EXPECT_EQ(Write(PathOf(name)), WaveWriteStatus::kWritten) << length;
    EXPECT_TRUE(testing::ReadText(PathOf(name)) == expected_);
  }
}

// A process killed between creating the temporary file and renaming it (here by SIGXFSZ, when
// the file outgrows the size limit of the process) leaves the old file and a temporary file whose
// name has the recognisable prefix, the mark of its final name and six more characters.
TEST_F(OutputPathTest, AKilledWriteLeavesOnlyAPrefixedTemporaryFile) {
  const std::string path = WriteBytes("out.wav", "an earlier result");
  const int wait_status = WaitStatusUnderFileSizeLimit(true, [&] {
    Write(path);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(wait_status));
  EXPECT_EQ(WTERMSIG(wait_status), SIGXFSZ);
  EXPECT_EQ(testing::ReadText(path), "an earlier result");
  std::vector<std::string> entries = FolderEntries();
  ASSERT_EQ(entries.size(), 2u);
  std::sort(entries.begin(), entries.end());
  EXPECT_TRUE(IsTemporaryLeftover(entries[0])) << entries[0];
  EXPECT_EQ(entries[1], "out.wav");
}

// Standard output (or any open descriptor) is written through a copy of the descriptor, which
// stays open.
TEST_F(OutputPathTest, DescriptorsAreWrittenToAndStayOpen) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0)
      received.append(buffer, static_cast<size_t>(got));
  });
  EXPECT_EQ(WriteWaveFileToDescriptor(fds[1], y_.data(), static_cast<int>(y_.size()), 16000),
            WaveWriteStatus::kWritten);
  EXPECT_EQ(write(fds[1], "!", 1), 1);  // still open
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(received == expected_ + "!");
}

}  // namespace
}  // namespace trivox
