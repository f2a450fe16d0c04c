// The libsndfile reader and writer: every integer layout scales as v / 2^(b-1), like the WAV
// reader; float files give their values; channels are averaged or chosen; the writer's integer
// encoding, its clipping count and its containers.

#include "audio_io/sound_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/scratch_folder.h"
#include "common/sound_fixtures.h"
#include "features_io/signal_file.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

class SoundFileTest : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  testing::ScratchFolder scratch_{"trivox_sound"};
  fs::path dir_ = scratch_.path();
};

// The extremes of a b-bit sample and a few values between them.
std::vector<int64_t> TestValues(int bits) {
  const int64_t top = int64_t{1} << (bits - 1);
  // An even count: 8-bit AIFF data of odd length is padded with a byte that reads as a sample.
  return {0, 1, -1, top - 1, -top, top / 3, -top / 5, 12345 % top, -(6789 % top), top / 2};
}

TEST_F(SoundFileTest, IntegerLayoutsScaleLikeTheWavReader) {
  const struct {
    const char* name;
    int format;
    int bits;
  } layouts[] = {
      {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
      {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
      {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
      {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32},
      {"ext16.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 16},
      {"ext24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 24},
      {"f16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
      {"f24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
      {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16},
      {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::vector<int64_t> values = TestValues(layout.bits);
    std::vector<int> left_justified;
    for (int64_t v : values)
      left_justified.push_back(static_cast<int>(static_cast<uint32_t>(v) << (32 - layout.bits)));
    testing::WriteSoundFixture(P(layout.name), layout.format, 1, 22050, left_justified);
    const SignalFile signal = ReadSignalFile(P(layout.name));
    EXPECT_EQ(signal.fs, 22050);
    ASSERT_EQ(signal.samples.size(), values.size());
    // v / 2^(b-1) is exact in double for b <= 32.
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(signal.samples[i], std::ldexp(static_cast<double>(values[i]), 1 - layout.bits))
          << values[i];
    // The same bytes held in memory, as a pipe's are, through the virtual I/O.
    const std::vector<unsigned char> bytes = testing::FileBytes(P(layout.name));
    EXPECT_EQ(ReadSoundFileBytes(bytes, 0).samples, ReadSoundFile(P(layout.name), 0).samples);
  }
}

// Lengths a FLAC header leaves unknown, states, under-announces or claims beyond the analysis:
// read to the end; refused when the last frame holds more than the header announces (libsndfile
// would stop at the announced count, and 1000 of 5000 samples passed for the whole file); refused
// by the claimed length before any sample is kept; from a file and from memory alike.
TEST_F(SoundFileTest, FlacLengthsUnknownEmptyUnderAnnouncedOrTooLong) {
  std::vector<int> ramp;
  for (int i = 0; i < 5000; ++i)
    ramp.push_back(static_cast<int>(static_cast<uint32_t>(i - 2500) << 16));
  const struct {
    const char* name;
    int frames;                           // 0: the metadata blocks of a file of 16 frames only
    std::optional<uint64_t> total_field;  // the value written into the header, if changed
    std::string error;                    // empty: read
    std::string appended = "";            // bytes after the last frame (an ID3v1 tag, junk)
    std::size_t cut = 0;                  // bytes cut from the end
  } cases[] = {
      {"stated.flac", 5000, std::nullopt, ""},
      {"unknown.flac", 5000, 0, ""},
      // 4096 samples a frame: the header stops in the first frame, and one sample short.
      {"under.flac", 5000, 1000,
       "the FLAC header announces 1000 samples, but the frames hold 5000; re-encode the file to "
       "mend its header"},
      {"one_short.flac", 5000, 4999,
       "the FLAC header announces 4999 samples, but the frames hold 5000; re-encode the file to "
       "mend its header"},
      {"under_tagged.flac", 5000, 1000,
       "the FLAC header announces 1000 samples, but the frames hold 5000; re-encode the file to "
       "mend its header",
       "TAG" + std::string(125, ' ')},
      {"stated_tagged.flac", 5000, std::nullopt, "", "TAG" + std::string(125, ' ')},
      // After other bytes or a cut the last frame cannot be told whole, the one before it can:
      // the frames hold at least the 4096 samples of the first.
      {"under_junk.flac", 5000, 1000,
       "the FLAC header announces 1000 samples, but the frames hold at least 4096; re-encode the "
       "file to mend its header",
       std::string(300, 'x')},
      {"under_cut.flac", 5000, 1000,
       "the FLAC header announces 1000 samples, but the frames hold at least 4096; re-encode the "
       "file to mend its header",
       "", 5},
      {"stated_junk.flac", 5000, std::nullopt, "", std::string(300, 'x')},
      {"none.flac", 0, 0, ""},
      {"claims.flac", 5000, 3000000000u,
       "the input has 3000000000 samples; the analysis handles at most 2147483629 at 16000 Hz."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> frames(ramp.begin(), ramp.begin() + c.frames);
    testing::WriteSoundFixture(
        P(c.name), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16000,
        c.frames > 0 ? frames : std::vector<int>(ramp.begin(), ramp.begin() + 16));
    if (c.frames == 0) testing::KeepFlacMetadataOnly(P(c.name));
    if (c.total_field) testing::SetFlacTotalSamples(P(c.name), *c.total_field);
    if (!c.appended.empty() || c.cut > 0) {
      std::vector<unsigned char> bytes = testing::FileBytes(P(c.name));
      bytes.resize(bytes.size() - c.cut);
      bytes.insert(bytes.end(), c.appended.begin(), c.appended.end());
      testing::WriteBytes(P(c.name), bytes);
    }
    const std::vector<unsigned char> bytes = testing::FileBytes(P(c.name));
    for (const bool in_memory : {false, true}) {
      SCOPED_TRACE(in_memory ? "from memory" : "from the file");
      try {
        const SoundFileSignal signal =
            in_memory ? ReadSoundFileBytes(bytes, 0) : ReadSoundFile(P(c.name), 0);
        EXPECT_EQ(c.error, "");
        ASSERT_EQ(signal.samples.size(), frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i)
          ASSERT_EQ(signal.samples[i], (static_cast<int>(i) - 2500) / 32768.0) << i;
      } catch (const Error& e) {
        EXPECT_EQ(e.what(), c.error);
      }
    }
  }
}

// A 16-bit file whose fmt chunk has the 2-byte extension size field (18 bytes), as some editors
// write it: the WAV reader refuses it, libsndfile reads the same samples.
TEST_F(SoundFileTest, EighteenByteFmtChunk) {
  const std::vector<int16_t> values = {0, 1, -1, 32767, -32768, 1234, -4321, 77};
  auto put = [](std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string bytes = "RIFF";
  put(bytes, static_cast<uint32_t>(4 + 26 + 8 + 2 * values.size()), 4);
  bytes += "WAVEfmt ";
  put(bytes, 18, 4);
  put(bytes, 1, 2);  // PCM
  put(bytes, 1, 2);  // one channel
  put(bytes, 16000, 4);
  put(bytes, 32000, 4);
  put(bytes, 2, 2);
  put(bytes, 16, 2);
  put(bytes, 0, 2);  // no extension bytes
  bytes += "data";
  put(bytes, static_cast<uint32_t>(2 * values.size()), 4);
  for (int16_t v : values) put(bytes, static_cast<uint16_t>(v), 2);
  std::ofstream(P("fmt18.wav"), std::ios::binary) << bytes;
  const SignalFile signal = ReadSignalFile(P("fmt18.wav"));
  EXPECT_EQ(signal.fs, 16000);
  ASSERT_EQ(signal.samples.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(signal.samples[i], values[i] / 32768.0) << i;
}

TEST_F(SoundFileTest, FloatFilesGiveTheirValues) {
  const std::vector<double> values = {0.0, 0.25, -0.5, 1.0, -1.0, 1.5, 1e-30, -0.1};
  for (const int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE,
                           SF_FORMAT_AIFF | SF_FORMAT_FLOAT}) {
    const int sub = format & SF_FORMAT_SUBMASK;
    std::string name = std::to_string(format);
    name += ".wav";
    const std::string path = P(name);
    testing::WriteFloatSoundFixture(path, format, 1, 8000, values);
    const SignalFile signal = ReadSignalFile(path);
    ASSERT_EQ(signal.samples.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double stored =
          sub == SF_FORMAT_FLOAT ? static_cast<double>(static_cast<float>(values[i])) : values[i];
      EXPECT_EQ(signal.samples[i], stored) << format << " " << values[i];
    }
  }
}

TEST_F(SoundFileTest, ChannelsAreAveragedOrChosen) {
  // Three channels of 16-bit values, frame after frame.
  const std::vector<std::vector<int>> frames = {
      {100, -200, 300}, {32767, 32767, 32767}, {-32768, 0, 1}, {7, 8, 10}};
  std::vector<int> interleaved;
  for (const auto& frame : frames)
    for (int v : frame) interleaved.push_back(static_cast<int>(static_cast<uint32_t>(v) << 16));
  testing::WriteSoundFixture(P("three.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 3, 16000,
                             interleaved);
  const SignalFile mean = ReadSignalFile(P("three.flac"));
  EXPECT_EQ(mean.channels, 3);
  ASSERT_EQ(mean.samples.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const long double expected = (frames[i][0] + frames[i][1] + frames[i][2]) / (3.0L * 32768.0L);
    // Two roundings in the sum and one in the division: within 4 units in the last place.
    EXPECT_NEAR(
        mean.samples[i], static_cast<double>(expected),
        4 * std::numeric_limits<double>::epsilon() * std::fabs(static_cast<double>(expected)) +
            1e-300)
        << i;
  }
  for (int channel = 1; channel <= 3; ++channel) {
    const SignalFile one = ReadSignalFile(P("three.flac"), channel);
    for (std::size_t i = 0; i < frames.size(); ++i)
      EXPECT_EQ(one.samples[i], frames[i][channel - 1] / 32768.0) << channel << " " << i;
  }
  try {
    ReadSignalFile(P("three.flac"), 4);
    FAIL() << "channel 4 was read";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              P("three.flac") + ": channel 4 was asked for; the file has 3 channels");
  }
}

TEST_F(SoundFileTest, UnreadableFilesKeepTheWavReadersMessageForWavNames) {
  std::ofstream(P("junk.wav")) << "not audio at all";
  std::ofstream(P("junk.flac")) << "not audio at all";
  // AIFF files at 1 Hz, one of them with its 80-bit rate field (10 bytes from byte 8 of the COMM
  // chunk's data) zeroed: libsndfile reports both at 1 Hz.
  const std::vector<int> four = {0, 1 << 16, -(1 << 16), 0};
  for (const char* name : {"rate0.aiff", "rate1.aiff"})
    testing::WriteSoundFixture(P(name), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 1, four);
  std::vector<unsigned char> aiff = testing::FileBytes(P("rate0.aiff"));
  const std::string text(aiff.begin(), aiff.end());
  ASSERT_NE(text.find("COMM"), std::string::npos);
  std::fill_n(aiff.begin() + static_cast<std::ptrdiff_t>(text.find("COMM") + 16), 10, 0);
  testing::WriteBytes(P("rate0.aiff"), aiff);
  EXPECT_EQ(ReadSignalFile(P("rate1.aiff")).fs, 1);
  // A FLAC stream under a WAV name whose header under-announces: its own problem, not the WAV
  // reader's.
  testing::WriteSoundFixture(P("flac_named.wav"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16000,
                             std::vector<int>(5000, 1 << 20));
  testing::SetFlacTotalSamples(P("flac_named.wav"), 1000);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {P("junk.wav"), P("junk.wav") + ": RIFF error."},
      {P("missing.flac"), P("missing.flac") + ": File not found."},
      {P("junk.flac"), P("junk.flac") + ": not an audio file (Format not recognised.)"},
      {P("rate0.aiff"), P("rate0.aiff") + ": the file declares a sampling frequency of 0 Hz"},
      {P("flac_named.wav"), P("flac_named.wav") +
                                ": the FLAC header announces 1000 samples, but the frames hold "
                                "5000; re-encode the file to mend its header"},
  };
  for (const auto& c : cases) {
    try {
      ReadSignalFile(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(SoundFileTest, WriterEncodesTruncatesAndCountsClipping) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> y = {1.0, 1.00003, 1.5, -1.0, -1.00003, -1.0001, 2.0, nan, 0.5, -0.25};
  // s * 32767 truncated toward zero, then clipped to -32768 ... 32767; not-a-number gives 0.
  const std::vector<int> pcm16 = {32767,  32767, 32767, -32767, -32767,
                                  -32768, 32767, 0,     16383,  -8191};
  EXPECT_EQ(CountClippedSamples(y.data(), static_cast<int>(y.size()), SampleEncoding::kPcm16), 3);
  EXPECT_EQ(CountClippedSamples(y.data(), static_cast<int>(y.size()), SampleEncoding::kFloat), 0);
  for (const char* name : {"y.flac", "y.aiff", "y16.wav"}) {
    WriteSoundFile(P(name), y.data(), static_cast<int>(y.size()), 16000, SampleEncoding::kPcm16);
    const testing::SoundFixture f = testing::ReadSoundFixture(P(name));
    ASSERT_EQ(f.ints.size(), y.size()) << name;
    for (std::size_t i = 0; i < y.size(); ++i) EXPECT_EQ(f.ints[i] >> 16, pcm16[i]) << name << i;
  }
  EXPECT_EQ(testing::ReadSoundFixture(P("y.flac")).info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  EXPECT_EQ(testing::ReadSoundFixture(P("y.aiff")).info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);

  WriteSoundFile(P("y24.wav"), y.data(), static_cast<int>(y.size()), 16000, SampleEncoding::kPcm24);
  const testing::SoundFixture f24 = testing::ReadSoundFixture(P("y24.wav"));
  EXPECT_EQ(f24.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  const std::vector<int> pcm24 = {8388607,  8388607, 8388607, -8388607, -8388608,
                                  -8388608, 8388607, 0,       4194303,  -2097151};
  ASSERT_EQ(f24.ints.size(), y.size());
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_EQ(f24.ints[i] >> 8, pcm24[i]) << i;
  // +-1.00003 * 8388607 = +-8388858.7 lies beyond the 24-bit range too.
  EXPECT_EQ(CountClippedSamples(y.data(), static_cast<int>(y.size()), SampleEncoding::kPcm24), 5);

  WriteSoundFile(P("yf.wav"), y.data(), static_cast<int>(y.size()), 16000, SampleEncoding::kFloat);
  const testing::SoundFixture ff = testing::ReadSoundFixture(P("yf.wav"));
  ASSERT_EQ(ff.doubles.size(), y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (std::isnan(y[i])) {
      EXPECT_TRUE(std::isnan(ff.doubles[i]));
    } else {
      EXPECT_EQ(ff.doubles[i], static_cast<double>(static_cast<float>(y[i]))) << i;
    }
  }
  EXPECT_THROW(WriteSoundFile(P("yf.flac"), y.data(), 3, 16000, SampleEncoding::kFloat), Error);
  EXPECT_THROW(WriteSoundFile(P("no/such/y.flac"), y.data(), 3, 16000, SampleEncoding::kPcm16),
               Error);
  // Only the finished files remain: no temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"y.aiff", "y.flac", "y16.wav", "y24.wav", "yf.wav"}));
}

}  // namespace
}  // namespace trivox
