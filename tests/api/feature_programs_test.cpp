// trivox-analyze and trivox-synth run as processes, with no terminal on standard input: the round
// trips through a feature folder give the bytes of the trivox run, and the programs' help, usage
// errors, failures and exit statuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/program_folder_test.h"
#include "common/sound_fixtures.h"
#include "common/test_data.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

using testing::ProcessResult;
using testing::ProgramPath;
using testing::Quote;
using testing::ReadText;

class FeaturePrograms : public testing::ProgramFolderTest {
 protected:
  FeaturePrograms() : ProgramFolderTest("trivox_features") {}
};

void ExpectSameBytes(const std::string& a, const std::string& b) {
  const std::vector<char> x = testing::ReadAllBytes(a), y = testing::ReadAllBytes(b);
  EXPECT_GT(x.size(), 44u);
  EXPECT_TRUE(x == y) << a << " and " << b << " differ";
}

// The folder of the example recording, read by the test's own .npy reader (and NumPy where it is
// installed).
void ExpectFolderOfTheLongRecording(const fs::path& d) {
  const testing::NpyArray f0 = testing::LoadNpy((d / "f0.npy").string());
  const testing::NpyArray t = testing::LoadNpy((d / "time_axis.npy").string());
  const testing::NpyArray sp = testing::LoadNpy((d / "spectrogram.npy").string());
  const testing::NpyArray ap = testing::LoadNpy((d / "aperiodicity.npy").string());
  // 113600 samples at 16000 Hz: 7.1 s, 1421 frames of 513 bins.
  EXPECT_EQ(f0.shape, std::vector<size_t>{1421});
  EXPECT_EQ(t.shape, std::vector<size_t>{1421});
  EXPECT_EQ(sp.shape, (std::vector<size_t>{1421, 513}));
  EXPECT_EQ(ap.shape, (std::vector<size_t>{1421, 513}));
  EXPECT_EQ(t.data[1420], 1420 * 5.0 / 1000.0);
  const std::string meta = ReadText(d / "meta.json");
  for (const char* member :
       {"\"sampling_frequency_hz\": 16000,", "\"frame_period_ms\": 5,", "\"fft_size\": 1024,",
        "\"input_length\": 113600,", "\"frame_count\": 1421,", "\"noise_state\": ["})
    EXPECT_NE(meta.find(member), std::string::npos) << member << " in " << meta;
  const std::string csv = ReadText(d / "f0.csv");
  EXPECT_EQ(csv.substr(0, 13), "time_s,f0_hz\n");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1422);

  if (std::system("python3 -c 'import numpy' >/dev/null 2>&1") != 0) return;  // not installed
  const std::string check = "python3 -c \"import numpy as np; a = np.load('" +
                            (d / "spectrogram.npy").string() +
                            "'); assert a.shape == (1421, 513) and "
                            "a.dtype == np.float64 and (a > 0).all()\"";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

// A recording for the round trips: the repository's example, or one of the shared recordings.
struct RoundTripCase {
  const char* name;
  const char* shared_folder;  // nullptr for the example recording
  const char* shared_file;    // in shared_folder
};

// Test logs name a case by its name.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class FeatureProgramRoundTrips : public FeaturePrograms,
                                 public ::testing::WithParamInterface<RoundTripCase> {
 protected:
  void SetUp() override {
    if (GetParam().shared_folder != nullptr)
      TRIVOX_REQUIRE_SHARED_FOLDERS(GetParam().shared_folder);
  }
  std::string Recording() const {
    const RoundTripCase& c = GetParam();
    if (c.shared_folder == nullptr) return testing::ExampleRecordingPath();
    return testing::SharedPath(std::string(c.shared_folder) + "/" + c.shared_file);
  }
};

TEST_P(FeatureProgramRoundTrips, GiveTheBytesOfTheTrivoxRun) {
  const std::string x = Quote(Recording());
  ASSERT_EQ(Run(ProgramPath("trivox") + " " + x + " " + Quote(P("plain.wav"))).status, 0);
  ASSERT_EQ(Run(ProgramPath("trivox") + " " + x + " " + Quote(P("ratios.wav")) + " 1.3 0.9").status,
            0);

  fs::remove_all(P("d"));
  const ProcessResult analyze = Run(ProgramPath("trivox-analyze") + " " + x + " " + Quote(P("d")));
  ASSERT_EQ(analyze.status, 0) << analyze.errors;
  EXPECT_EQ(analyze.output, "");
  EXPECT_EQ(analyze.errors, "");
  if (GetParam().shared_folder == nullptr) ExpectFolderOfTheLongRecording(dir_ / "d");
  const ProcessResult synth =
      Run(ProgramPath("trivox-synth") + " " + Quote(P("d")) + " " + Quote(P("y.wav")));
  ASSERT_EQ(synth.status, 0) << synth.errors;
  EXPECT_EQ(synth.output + synth.errors, "");
  ExpectSameBytes(P("y.wav"), P("plain.wav"));
  ASSERT_EQ(Run(ProgramPath("trivox-synth") + " " + Quote(P("d")) + " " + Quote(P("y2.wav")) +
                " --f0-ratio 1.3 --freq-ratio 0.9")
                .status,
            0);
  ExpectSameBytes(P("y2.wav"), P("ratios.wav"));

  // The same streams without the kept noise state, the time axis and the sizes: the noise is
  // replayed, and the stored length is given, so the output is the same again.
  const fs::path other = dir_ / "other";
  fs::remove_all(other);
  fs::create_directory(other);
  for (const char* name : {"f0.npy", "spectrogram.npy", "aperiodicity.npy"})
    fs::copy_file(dir_ / "d" / name, other / name);
  const testing::NpyArray f0 = testing::LoadNpy(P("d") + "/f0.npy");
  const testing::PcmRecording plain = testing::LoadCanonicalWav16(P("plain.wav"));
  std::ofstream(other / "meta.json")
      << "{\"sampling_frequency_hz\": " << plain.fs
      << ", \"frame_period_ms\": 5, \"input_length\": " << plain.raw.size() << "}";
  ASSERT_EQ(Run(ProgramPath("trivox-synth") + " " + Quote(other.string()) + " " +
                Quote(P("y3.wav")) + " --f0-ratio=1.3 --freq-ratio=0.9")
                .status,
            0);
  ExpectSameBytes(P("y3.wav"), P("ratios.wav"));
  EXPECT_EQ(f0.rows(), (plain.raw.size() * 1000 / plain.fs) / 5 + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, FeatureProgramRoundTrips,
    ::testing::Values(RoundTripCase{"example_16000", nullptr, nullptr},
                      RoundTripCase{"h01_44100", testing::kShared44100, "h01_pd_voice2_high.wav"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& p) { return std::string(p.param.name); });

// Every format through a pipe, as /dev/stdin and as -, gives the folder of the file of the same
// bytes: the bytes are read into memory once, for the WAV reader and for libsndfile alike. So does
// a file redirected to standard input, which can seek: given as -, every format but WAV failed
// (libsndfile was handed a standard input that the WAV reader had already read from).
TEST_F(FeaturePrograms, StandardInputIsReadAsTheFileOfTheSameBytes) {
  std::vector<int> tone(6000);
  for (int i = 0; i < 6000; ++i)
    tone[i] = static_cast<int>(static_cast<uint32_t>(3000 * ((i / 53) % 2 ? 1 : -1) + i % 7) << 16);
  const struct {
    const char* name;
    int format;
    int channels;
  } inputs[] = {
      {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
      {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
      {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1},
      {"stereo.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2},
  };
  const char* const streams[] = {"meta.json",       "f0.npy",           "time_axis.npy",
                                 "spectrogram.npy", "aperiodicity.npy", "f0.csv"};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    testing::WriteSoundFixture(P(input.name), input.format, input.channels, 16000, tone);
    const std::string from_file = P((std::string(input.name) + ".file").c_str());
    ASSERT_EQ(
        Run(ProgramPath("trivox-analyze") + " " + Quote(P(input.name)) + " " + Quote(from_file))
            .status,
        0);
    for (const bool piped : {true, false})
      for (const char* stdin_name : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(std::string(stdin_name) +
                     (piped ? " from a pipe" : " from a redirected file"));
        const std::string from_pipe = P((std::string(input.name) + ".pipe").c_str());
        fs::remove_all(from_pipe);
        const std::string program =
            ProgramPath("trivox-analyze") + " " + stdin_name + " " + Quote(from_pipe);
        const ProcessResult r = Run(piped ? "(cat " + Quote(P(input.name)) + " | " + program + ")"
                                          : "(" + program + " < " + Quote(P(input.name)) + ")");
        ASSERT_EQ(r.status, 0) << r.errors;
        for (const char* stream : streams)
          EXPECT_TRUE(testing::ReadAllBytes(from_pipe + "/" + stream) ==
                      testing::ReadAllBytes(from_file + "/" + stream))
              << stream;
      }
  }
}

TEST_F(FeaturePrograms, HelpAndUsageErrors) {
  for (const char* program : {"trivox-analyze", "trivox-synth"}) {
    SCOPED_TRACE(program);
    ProcessResult r = Run(ProgramPath(program) + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.rfind(std::string("usage: ") + program, 0), 0u) << r.output;
    EXPECT_EQ(r.errors, "");
    for (const std::string args : {"", "one", "a b c", "--bogus a b"}) {
      r = Run(ProgramPath(program) + " " + args);
      EXPECT_EQ(r.status, 2) << args;
      EXPECT_EQ(r.output, "") << args;
      EXPECT_EQ(r.errors.rfind(std::string(program) + ": ", 0), 0u) << r.errors;
      // One line of problem and one that points to --help, not the whole usage.
      const std::string see = std::string(program) + ": see " + program + " --help for the usage\n";
      ASSERT_GE(r.errors.size(), see.size()) << r.errors;
      EXPECT_EQ(r.errors.substr(r.errors.size() - see.size()), see) << r.errors;
      EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 2) << r.errors;
    }
  }
  const ProcessResult r = Run(ProgramPath("trivox-synth") + " d y.wav --f0-ratio 1.2x");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.errors.substr(0, r.errors.find('\n')),
            "trivox-synth: --f0-ratio \"1.2x\" is not a number");
  EXPECT_EQ(Run(ProgramPath("trivox-synth") + " d y.wav --freq-ratio").status, 2);
}

// A quarter second of a square wave at 16 kHz, as 16-bit samples.
std::vector<int16_t> SquareWave() {
  std::vector<int16_t> tone(4000);
  for (int i = 0; i < 4000; ++i) tone[i] = static_cast<int16_t>(3000 * ((i / 53) % 2 ? 1 : -1));
  return tone;
}

// The inputs the programs refuse by their headers: longer than the analysis handles (an 8-bit
// WAV one sample over, one of 4e9 samples, a FLAC claiming 3e9) and a FLAC stream of no frames.
void WriteRefusedInputs(const testing::ScratchFolder& scratch, const std::vector<int16_t>& tone) {
  testing::WriteSparseWav8(scratch.Path("over.wav"), 2147483630u);
  testing::WriteSparseWav8(scratch.Path("four.wav"), 4000000000u);
  std::vector<int> frames;
  for (int16_t v : tone) frames.push_back(static_cast<int>(static_cast<uint32_t>(v) << 16));
  for (const char* name : {"claims.flac", "empty.flac"})
    testing::WriteSoundFixture(scratch.Path(name), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16000,
                               frames);
  testing::SetFlacTotalSamples(scratch.Path("claims.flac"), 3000000000u);
  testing::KeepFlacMetadataOnly(scratch.Path("empty.flac"));
  testing::SetFlacTotalSamples(scratch.Path("empty.flac"), 0);
}

TEST_F(FeaturePrograms, FailuresPrintOneLineOnStandardErrorAndLeaveNothing) {
  const std::string wav = P("in.wav");
  const std::vector<int16_t> tone = SquareWave();
  testing::WriteCanonicalWav16(wav, tone, 16000);
  testing::WriteCanonicalWav16(P("short.wav"), std::vector<int16_t>(45, 100), 2400);
  WriteRefusedInputs(scratch_, tone);
  fs::create_directory(dir_ / "full");
  std::ofstream(dir_ / "full" / "keep.txt") << "precious";

  const struct {
    std::string command;
    std::string error;
  } cases[] = {
      {ProgramPath("trivox-analyze") + " " + Quote(P("missing.wav")) + " " + Quote(P("d")),
       "trivox-analyze: " + P("missing.wav") + ": File not found.\n"},
      {ProgramPath("trivox-analyze") + " " + Quote(P("short.wav")) + " " + Quote(P("d")),
       "trivox-analyze: " + P("short.wav") +
           ": the input has 45 samples; the analysis needs at least 46 at 2400 Hz.\n"},
      {ProgramPath("trivox-analyze") + " " + Quote(P("over.wav")) + " " + Quote(P("d")),
       "trivox-analyze: " + P("over.wav") +
           ": the input has 2147483630 samples; the analysis handles at most 2147483629 at 16000 "
           "Hz.\n"},
      {ProgramPath("trivox-analyze") + " " + Quote(P("four.wav")) + " " + Quote(P("d")),
       "trivox-analyze: " + P("four.wav") +
           ": the input has 4000000000 samples; the analysis handles at most 2147483629 at 16000 "
           "Hz.\n"},
      {ProgramPath("trivox-analyze") + " " + Quote(P("claims.flac")) + " " + Quote(P("d")),
       "trivox-analyze: " + P("claims.flac") +
           ": the input has 3000000000 samples; the analysis handles at most 2147483629 at 16000 "
           "Hz.\n"},
      // No frames: the message of an empty WAV data chunk.
      {ProgramPath("trivox-analyze") + " " + Quote(P("empty.flac")) + " " + Quote(P("d")),
       "trivox-analyze: " + P("empty.flac") +
           ": the input has 0 samples; the analysis needs at least 80 at 16000 Hz.\n"},
      {"(cat " + Quote(P("empty.flac")) + " | " + ProgramPath("trivox-analyze") + " - " +
           Quote(P("d")) + ")",
       "trivox-analyze: standard input: the input has 0 samples; the analysis needs at least 80 "
       "at 16000 Hz.\n"},
      {ProgramPath("trivox-analyze") + " " + Quote(wav) + " " + Quote(P("no/such/d")),
       "trivox-analyze: " + P("no/such/d") + ": the folder " + P("no/such") + " does not exist\n"},
      {ProgramPath("trivox-analyze") + " " + Quote(wav) + " " + Quote(P("full")),
       "trivox-analyze: " + P("full") +
           ": the folder exists and is not empty; it is left as it "
           "is\n"},
      {ProgramPath("trivox-synth") + " " + Quote(P("d")) + " " + Quote(P("y.wav")),
       "trivox-synth: " + P("d") + ": no such folder\n"},
      {ProgramPath("trivox-synth") + " " + Quote(P("full")) + " " + Quote(P("y.wav")),
       "trivox-synth: " + P("full") + "/meta.json: no such file\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = Run(c.command);
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_EQ(r.output, "") << c.command;
    EXPECT_EQ(r.errors, c.error);
  }
  EXPECT_EQ(ReadText(dir_ / "full" / "keep.txt"), "precious");

  // A ratio the modification cannot apply, after a good analysis: no output file.
  ASSERT_EQ(Run(ProgramPath("trivox-analyze") + " " + Quote(wav) + " " + Quote(P("d"))).status, 0);
  ProcessResult r = Run(ProgramPath("trivox-synth") + " " + Quote(P("d")) + " " +
                        Quote(P("y.wav")) + " --f0-ratio -1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "trivox-synth: the F0 ratio -1 must be a finite number of 0 or more.\n");
  r = Run(ProgramPath("trivox-synth") + " " + Quote(P("d")) + " " + Quote(P("no/such/y.wav")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "trivox-synth: " + P("no/such/y.wav") + ": cannot be created (the folder " +
                          P("no/such") + " does not exist)\n");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"claims.flac", "d", "empty.flac", "four.wav", "full",
                                            "in.wav", "over.wav", "short.wav"}));

  // --verbose reports the stages on standard output.
  fs::remove_all(P("d"));
  r = Run(ProgramPath("trivox-analyze") + " --verbose " + Quote(wav) + " " + Quote(P("d")));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("ROVANE_AP: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("51 frames, 16000 Hz, fft_size 1024, 4000 samples"), std::string::npos);
}

// Outputs in another audio format's name are refused before anything is written; a failed write
// names the output, never its temporary name, with the system's reason.
TEST_F(FeaturePrograms, WriteFailuresNameTheOutputAndTheReason) {
  const std::string wav = P("in.wav");
  testing::WriteCanonicalWav16(wav, SquareWave(), 16000);
  ASSERT_EQ(Run(ProgramPath("trivox-analyze") + " " + Quote(wav) + " " + Quote(P("d"))).status, 0);
  // Outputs in another audio format's name are refused; the file-size limit stands in for a full
  // disk, and the message gives the system's reason. (The shell's blocks are 512 or 1024 bytes:
  // 4 of them hold no 8 kB WAV file.)
  const struct {
    std::string args;
    std::string error;
  } writes[] = {
      {Quote(P("d")) + " " + Quote(P("y.ogg")),
       P("y.ogg") + ": .ogg files cannot be written; write .wav, .flac, .aif or .aiff"},
      {Quote(P("d")) + " " + Quote(P("y.mp3")),
       P("y.mp3") + ": .mp3 files cannot be written; write .wav, .flac, .aif or .aiff"},
      {Quote(P("d")) + " " + Quote(P("y.wav")),
       P("y.wav") + ": could not be written in full (File too large)"},
      {Quote(P("d")) + " " + Quote(P("y.flac")),
       P("y.flac") + ": could not be written in full (File too large)"},
  };
  for (const auto& w : writes) {
    const ProcessResult r =
        Run("(trap '' XFSZ; ulimit -f 4; " + ProgramPath("trivox-synth") + " " + w.args + ")");
    EXPECT_EQ(r.status, 1) << w.args;
    EXPECT_EQ(r.errors, "trivox-synth: " + w.error + "\n");
  }
  const ProcessResult r = Run("(trap '' XFSZ; ulimit -f 40; " + ProgramPath("trivox-analyze") +
                              " " + Quote(wav) + " " + Quote(P("big")) + ")");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "trivox-analyze: " + P("big") +
                          "/spectrogram.npy: could not be written in full (File "
                          "too large)\n");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"d", "in.wav"}));
}

}  // namespace
}  // namespace trivox
