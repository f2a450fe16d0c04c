// Reader of mono PCM WAVE files, checked on small files built byte by byte here.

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

#include "audio_io/wave_test_files.h"
#include "common/scratch_folder.h"
#include "common/test_data.h"
#include "core/temporary_name.h"

namespace trivox {
namespace {

using namespace wave_test;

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

}  // namespace
}  // namespace trivox
