// The trivox program on hostile input files, run as a process with no terminal on standard
// input: every reader failure, degenerate headers, lengths at and below the analysis minimum,
// extreme waveforms, the lowest and highest rates and the other sample depths. Every case must
// end with one of the documented exit statuses and either its message or a complete output file
// of the input's length and rate.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/analysis_limits.h"
#include "audio_io/wav_file.h"
#include "cli/exit_status.h"
#include "common/process.h"
#include "common/scratch_folder.h"
#include "core/limits.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// File builder: a RIFF/WAVE file whose every field can be set wrong.

struct WavLayout {
  std::string riff = "RIFF";
  std::string wave = "WAVE";
  std::string fmt = "fmt ";
  uint32_t fmt_size = 16;
  uint16_t format = 1;
  uint16_t channels = 1;
  uint32_t fs = 16000;
  uint16_t bits = 16;
  std::vector<int64_t> samples;    // integer sample values at the file's depth
  std::string chunks_before_data;  // raw bytes between the fmt fields and the data chunk
  bool has_data_tag = true;
  std::optional<uint32_t> data_size;  // declared size; default: the sample bytes
  long cut_bytes = 0;                 // bytes dropped from the end of the file
};

void PutLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
}

void PutTag(std::vector<uint8_t>& out, const std::string& tag) {
  out.insert(out.end(), tag.begin(), tag.end());
}

std::vector<uint8_t> BuildWav(const WavLayout& s) {
  const int bytes_per_sample = s.bits / 8;
  std::vector<uint8_t> payload;
  for (int64_t v : s.samples) {
    const uint64_t stored = s.bits == 8 ? static_cast<uint64_t>(v + 128) : static_cast<uint64_t>(v);
    PutLittleEndian(payload, stored, bytes_per_sample);
  }
  std::vector<uint8_t> out;
  PutTag(out, s.riff);
  PutLittleEndian(out, 36 + payload.size(), 4);
  PutTag(out, s.wave);
  PutTag(out, s.fmt);
  PutLittleEndian(out, s.fmt_size, 4);
  PutLittleEndian(out, s.format, 2);
  PutLittleEndian(out, s.channels, 2);
  PutLittleEndian(out, s.fs, 4);
  PutLittleEndian(out, uint64_t{s.fs} * bytes_per_sample, 4);
  PutLittleEndian(out, static_cast<uint64_t>(bytes_per_sample), 2);
  PutLittleEndian(out, s.bits, 2);
  PutTag(out, s.chunks_before_data);
  if (s.has_data_tag) {
    PutTag(out, "data");
    PutLittleEndian(out, s.data_size.value_or(static_cast<uint32_t>(payload.size())), 4);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  out.resize(out.size() - static_cast<size_t>(s.cut_bytes));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Waveforms, as integer samples of the given depth

int64_t FullScale(int bits) { return int64_t{1} << (bits - 1); }

std::vector<int64_t> Wave(int length, int bits, const std::function<double(int)>& shape) {
  std::vector<int64_t> v(static_cast<size_t>(length));
  const int64_t top = FullScale(bits);
  for (int i = 0; i < length; ++i) {
    const double s = std::fmax(-1.0, std::fmin(shape(i), 1.0));
    v[i] = std::min<int64_t>(top - 1, static_cast<int64_t>(std::llround(s * top)));
  }
  return v;
}

// A 150 Hz tone with two harmonics, at amplitude a of full scale.
std::vector<int64_t> Tone(int length, int fs, int bits, double a = 0.5) {
  return Wave(length, bits, [=](int i) {
    const double p = 2 * std::numbers::pi * 150.0 * i / fs;
    return a * (0.6 * std::sin(p) + 0.3 * std::sin(2 * p) + 0.1 * std::sin(3 * p));
  });
}

std::vector<int64_t> WhiteNoise(int length, int bits) {
  uint32_t state = 12345;
  return Wave(length, bits, [&](int) {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  });
}

// ---------------------------------------------------------------------------------------------
// The table

struct HostileCase {
  std::string name;
  std::function<std::vector<uint8_t>()> make;  // the file's bytes; no function: no file at all
  int status;
  std::vector<std::string> messages;  // lines the transcript must hold
  int output_length;                  // samples of the output file; -1: no output file
  int output_fs = 16000;
  // Samples that trivox-analyze and trivox-synth give for a file the trivox program refuses but
  // libsndfile reads; -1: they refuse it too.
  int sound_file_length = -1;
};

// A read failure of the trivox program that the feature programs read through libsndfile.
HostileCase ReadBySoundFile(HostileCase c, int length) {
  c.sound_file_length = length;
  return c;
}

// Test names and failure messages show the case by its name.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

constexpr int kRunLength = 4000;  // a quarter second at 16 kHz

// The samples in the default layout: a canonical 16-bit mono file.
WavLayout Canonical16(std::vector<int64_t> samples) {
  WavLayout s;
  s.samples = std::move(samples);
  return s;
}

// A failed read: the reader's own message, then the run's, and no output.
HostileCase ReadFailure(const std::string& name, const std::string& message,
                        const std::function<void(WavLayout&)>& spoil) {
  return {name,
          [spoil] {
            WavLayout s = Canonical16(Tone(kRunLength, 16000, 16));
            spoil(s);
            return BuildWav(s);
          },
          kExitFailure,
          {message, "error: File not found."},
          -1};
}

std::string TooShortMessage(int length, int fs) {
  return "error: the input has " + std::to_string(length) + (length == 1 ? " sample" : " samples") +
         "; the analysis needs at least " + std::to_string(MinimumInputLength(fs)) + " at " +
         std::to_string(fs) + " Hz.";
}

HostileCase Written(const std::string& name, const WavLayout& layout, int length) {
  return {name,         [layout] { return BuildWav(layout); },
          kExitSuccess, {"complete."},
          length,       static_cast<int>(layout.fs)};
}

HostileCase Written16(const std::string& name, std::vector<int64_t> samples) {
  const int length = static_cast<int>(samples.size());
  return Written(name, Canonical16(std::move(samples)), length);
}

HostileCase TooShort(const std::string& name, int length) {
  return {name,
          [length] { return BuildWav(Canonical16(Tone(length, 16000, 16))); },
          kExitFailure,
          {TooShortMessage(length, 16000)},
          -1};
}

WavLayout AtRate(int fs, int length, int bits = 16) {
  WavLayout s;
  s.fs = static_cast<uint32_t>(fs);
  s.bits = static_cast<uint16_t>(bits);
  s.samples = Tone(length, fs, bits);
  return s;
}

std::vector<HostileCase> Cases() {
  const int minimum = MinimumInputLength(16000);
  std::vector<HostileCase> cases = {
      {"MissingFile", nullptr, kExitFailure, {"File not found.", "error: File not found."}, -1},
      {"ZeroBytes",
       [] { return std::vector<uint8_t>{}; },
       kExitFailure,
       {"RIFF error.", "error: File not found."},
       -1},
      ReadFailure("NotRiff", "RIFF error.", [](WavLayout& s) { s.riff = "RIFX"; }),
      ReadFailure("NotWave", "WAVE error.", [](WavLayout& s) { s.wave = "AVI "; }),
      ReadFailure("NoFmtTag", "fmt error.", [](WavLayout& s) { s.fmt = "JUNK"; }),
      ReadFailure("FmtSize18", "fmt (2) error.", [](WavLayout& s) { s.fmt_size = 18; }),
      ReadFailure("FloatFormat", "Format ID error.", [](WavLayout& s) { s.format = 3; }),
      // Two channels of 16 bits: kRunLength / 2 frames, averaged to one channel.
      ReadBySoundFile(ReadFailure("Stereo", "This function cannot support stereo file",
                                  [](WavLayout& s) { s.channels = 2; }),
                      kRunLength / 2),
      ReadFailure("NoDataTag", "data error.", [](WavLayout& s) { s.has_data_tag = false; }),
      // 12 bits in 2-byte containers: the 4000 one-byte samples written are 2000 frames.
      ReadBySoundFile(
          ReadFailure("Bits12", "Bits per sample 12 is not supported (8, 16, 24 or 32).",
                      [](WavLayout& s) { s.bits = 12; }),
          kRunLength / 2),
      ReadFailure("Bits0", "Bits per sample 0 is not supported (8, 16, 24 or 32).",
                  [](WavLayout& s) { s.bits = 0; }),
      ReadFailure("RateZero", "Sampling frequency 0 Hz is not supported (1 to 2147483647 Hz).",
                  [](WavLayout& s) { s.fs = 0; }),
      ReadFailure("RateAboveInt",
                  "Sampling frequency 2147483648 Hz is not supported (1 to 2147483647 Hz).",
                  [](WavLayout& s) { s.fs = 0x80000000u; }),
      {"HeaderOnly",
       [] {
         WavLayout s;
         s.has_data_tag = false;
         return BuildWav(s);
       },
       kExitFailure,
       {"data error.", "error: File not found."},
       -1},
      {"RateBelowLowest",
       [] { return BuildWav(AtRate(2399, 2399)); },
       kExitFailure,
       {"error: the sampling frequency 2399 Hz is below the lowest supported, 2400 Hz."},
       -1},
      // Refused before the analysis: its transform would not fit the feature files.
      {"RateAboveHighest",
       [] { return BuildWav(AtRate(24816275, 124082)); },
       kExitFailure,
       {"error: the sampling frequency 24816275 Hz is above the highest supported, 24816274 Hz."},
       -1},
      {"EmptyDataChunk",
       [] { return BuildWav(Canonical16({})); },
       kExitFailure,
       {TooShortMessage(0, 16000)},
       -1},
      TooShort("OneSample", 1),
      TooShort("BelowMinimumLength", minimum - 1),
      Written16("MinimumLength", Tone(minimum, 16000, 16)),
      Written16("DigitalSilence", std::vector<int64_t>(kRunLength, 0)),
      Written16("FullScaleSquare",
                Wave(kRunLength, 16, [](int i) { return (i / 53) % 2 == 0 ? 1.0 : -1.0; })),
      Written16("Clipping", Tone(kRunLength, 16000, 16, 4.0)),
      Written16("DcOnly", std::vector<int64_t>(kRunLength, 16000)),
      Written16("WhiteNoise", WhiteNoise(kRunLength, 16)),
      Written("Rate2400", AtRate(2400, 2400), 2400),
      Written("Rate96000", AtRate(96000, 9600), 9600),
      Written("Bits8", AtRate(16000, kRunLength, 8), kRunLength),
      Written("Bits24", AtRate(16000, kRunLength, 24), kRunLength),
      Written("Bits32", AtRate(16000, kRunLength, 32), kRunLength),
  };
  // A declared size of 0xFFFFFFFF reads the samples present.
  WavLayout huge = Canonical16(Tone(kRunLength, 16000, 16));
  huge.data_size = 0xFFFFFFFFu;
  cases.push_back(Written("DataSizeFfffffff", huge, kRunLength));
  // The file ends one byte into the last sample: that sample is dropped.
  WavLayout cut = Canonical16(Tone(kRunLength + 1, 16000, 16));
  cut.cut_bytes = 1;
  cases.push_back(Written("CutInsideSample", cut, kRunLength));
  // A LIST chunk whose text holds "metadata": its "data" must never be taken as the audio, from a
  // file or a pipe, with the pad byte after an odd size or without it.
  WavLayout padded = Canonical16(Tone(kRunLength, 16000, 16));
  padded.chunks_before_data = std::string("LIST") + '\x16' + std::string(3, '\0') + "INFOICMT" +
                              '\x0a' + std::string(3, '\0') + "metadata\x07\x07";
  cases.push_back(Written("ListWithMetadataText", padded, kRunLength));
  WavLayout unpadded = Canonical16(Tone(kRunLength, 16000, 16));
  unpadded.chunks_before_data = std::string("LIST") + '\x15' + std::string(3, '\0') + "INFOICMT" +
                                '\x09' + std::string(3, '\0') + "metadata!";
  cases.push_back(Written("OddListWithoutPadByte", unpadded, kRunLength));
  return cases;
}

// ---------------------------------------------------------------------------------------------
// Running the program

using testing::ProcessResult;
using testing::Quote;

// Runs a program of the build with standard input from /dev/null and captures what the redirect
// selects; a run that hangs is ended after two minutes (status 124 from timeout, which no case
// expects).
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& redirect) {
  std::string command = "timeout 120 " + testing::ProgramPath(program);
  for (const std::string& a : args) command += " " + Quote(a);
  return testing::RunShell(command + " </dev/null " + redirect);
}

const char* const kStandardOutput = "";
const char* const kStandardErrorOnly = "2>&1 >/dev/null";

bool HasLine(const std::string& output, const std::string& line) {
  return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

class HostileFileTest : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override { input_ = (dir_ / "in.wav").string(); }

  void WriteInput() {
    const HostileCase& c = GetParam();
    if (!c.make) return;
    const std::vector<uint8_t> bytes = c.make();
    std::ofstream(input_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // A written output: the canonical header and the expected length and rate.
  static void ExpectOutputFile(const std::string& path, const HostileCase& c) {
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 44u + 2u * static_cast<unsigned>(c.output_length));
    int fs_out = 0, bits = 0, length = 0;
    const std::optional<std::vector<double>> y = ReadWaveFile(path.c_str(), fs_out, bits, length);
    ASSERT_TRUE(y.has_value());
    EXPECT_EQ(length, c.output_length);
    EXPECT_EQ(fs_out, c.output_fs);
    EXPECT_EQ(bits, 16);
  }

  testing::ScratchFolder scratch_{"trivox_hostile"};
  fs::path dir_ = scratch_.path();
  std::string input_;
};

TEST_P(HostileFileTest, TrivoxEndsWithOutputOrMessage) {
  const HostileCase& c = GetParam();
  WriteInput();
  const std::string output = (dir_ / "out.wav").string();
  const ProcessResult run = RunProgram("trivox", {input_, output}, kStandardOutput);
  EXPECT_EQ(run.status, c.status) << run.output;
  for (const std::string& line : c.messages) EXPECT_TRUE(HasLine(run.output, line)) << run.output;
  if (c.output_length < 0) {
    EXPECT_FALSE(fs::exists(output));
  } else {
    ExpectOutputFile(output, c);
  }
}

// trivox-analyze then trivox-synth: the same verdict as trivox, with the reason on standard error
// as one line that names the input, and a folder only when the analysis ran; except for the files
// that libsndfile reads where the WAV reader of trivox does not.
TEST_P(HostileFileTest, AnalyzeSynthEndsWithOutputOrMessage) {
  const HostileCase& c = GetParam();
  WriteInput();
  const std::string folder = (dir_ / "features").string();
  const ProcessResult analyze = RunProgram("trivox-analyze", {input_, folder}, kStandardErrorOnly);
  HostileCase expected = c;
  if (c.sound_file_length >= 0) {
    expected.status = kExitSuccess;
    expected.output_length = c.sound_file_length;
  }
  EXPECT_EQ(analyze.status, expected.status) << analyze.output;
  if (expected.output_length < 0) {
    std::string reason = c.messages.front();
    if (reason.rfind("error: ", 0) == 0) reason.erase(0, 7);
    EXPECT_EQ(analyze.output, "trivox-analyze: " + input_ + ": " + reason + "\n");
    EXPECT_FALSE(fs::exists(folder));
    return;
  }
  const std::string output = (dir_ / "synth.wav").string();
  const ProcessResult synth = RunProgram("trivox-synth", {folder, output}, kStandardErrorOnly);
  EXPECT_EQ(synth.status, kExitSuccess) << synth.output;
  ExpectOutputFile(output, expected);
}

// The transcript without its timing lines, which vary from run to run.
std::string WithoutTimings(const std::string& transcript) {
  std::string kept;
  std::size_t start = 0;
  while (start < transcript.size()) {
    std::size_t end = transcript.find('\n', start);
    end = end == std::string::npos ? transcript.size() : end + 1;
    const std::string line = transcript.substr(start, end - start);
    if (line.find("[msec]") == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same file through a pipe (cat f | trivox /dev/stdin out.wav): the same exit status, the
// same transcript and the same output bytes as from the file on disk.
TEST_P(HostileFileTest, TrivoxReadsAPipeAsTheFile) {
  const HostileCase& c = GetParam();
  if (!c.make) GTEST_SKIP() << "no file to pipe";
  WriteInput();
  const std::string from_file = (dir_ / "from_file.wav").string();
  const std::string from_pipe = (dir_ / "from_pipe.wav").string();
  const ProcessResult file_run = RunProgram("trivox", {input_, from_file}, kStandardOutput);
  const ProcessResult pipe_run =
      testing::RunShell("cat " + Quote(input_) + " | timeout 120 " +
                        testing::ProgramPath("trivox") + " /dev/stdin " + Quote(from_pipe));
  EXPECT_EQ(pipe_run.status, file_run.status) << pipe_run.output;
  EXPECT_EQ(WithoutTimings(pipe_run.output), WithoutTimings(file_run.output));
  EXPECT_EQ(fs::exists(from_pipe), fs::exists(from_file));
  if (fs::exists(from_file)) {
    EXPECT_TRUE(FileBytes(from_pipe) == FileBytes(from_file));
  }
}

// The library calls of the run on the same files: a WAV output cannot show a NaN, the samples can.
class HostileFileLibraryTest : public HostileFileTest {};

TEST_P(HostileFileLibraryTest, OutputIsFinite) {
  const HostileCase& c = GetParam();
  WriteInput();
  int fs_in = 0, bits = 0, length = 0;
  const std::optional<std::vector<double>> x = ReadWaveFile(input_.c_str(), fs_in, bits, length);
  ASSERT_TRUE(x.has_value());
  const Features features = Analyze(x->data(), length, fs_in);
  const std::vector<double> y = Synthesize(features);
  ASSERT_EQ(y.size(), static_cast<size_t>(c.output_length));
  for (size_t i = 0; i < y.size(); ++i) ASSERT_TRUE(std::isfinite(y[i])) << "sample " << i;
}

std::string CaseName(const ::testing::TestParamInfo<HostileCase>& param_info) {
  return param_info.param.name;
}

// The cases that the run analyses.
std::vector<HostileCase> WrittenCases() {
  std::vector<HostileCase> written;
  for (const HostileCase& c : Cases())
    if (c.output_length >= 0) written.push_back(c);
  return written;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFileTest, ::testing::ValuesIn(Cases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Table, HostileFileLibraryTest, ::testing::ValuesIn(WrittenCases()),
                         CaseName);

}  // namespace
}  // namespace trivox
