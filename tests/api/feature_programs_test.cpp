// trivox-analyze and trivox-synth run as processes, with no terminal on standard input: the round
// trips through a feature folder give the bytes of the trivox run, and the programs' help, usage
// errors, failures and exit statuses.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_data.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }
std::string Program(const char* name) { return Quote(std::string(TRIVOX_BINARY_DIR) + "/" + name); }

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FeaturePrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("trivox_features_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a shell command with standard input from /dev/null, capturing both output streams.
  ProcessResult Run(const std::string& command) const {
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    const int raw = std::system(
        (command + " </dev/null >" + Quote(out.string()) + " 2>" + Quote(err.string())).c_str());
    ProcessResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadText(out);
    r.err = ReadText(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }
  std::string P(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

void ExpectSameBytes(const std::string& a, const std::string& b) {
  const std::vector<char> x = testing::ReadAllBytes(a), y = testing::ReadAllBytes(b);
  EXPECT_GT(x.size(), 44u);
  EXPECT_TRUE(x == y) << a << " and " << b << " differ";
}

// The folder of the 16000 Hz recording, read by the independent test reader (and NumPy where it
// is installed).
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

TEST_F(FeaturePrograms, RoundTripsGiveTheBytesOfTheTrivoxRun) {
  for (const char* recording :
       {"testdata/16000/m03_librivox_ss0870.wav", "testdata/44100/h01_pd_voice2_high.wav"}) {
    SCOPED_TRACE(recording);
    const std::string x = Quote(testing::SharedPath(recording));
    ASSERT_EQ(Run(Program("trivox") + " " + x + " " + Quote(P("plain.wav"))).status, 0);
    ASSERT_EQ(Run(Program("trivox") + " " + x + " " + Quote(P("ratios.wav")) + " 1.3 0.9").status,
              0);

    fs::remove_all(P("d"));
    const ProcessResult analyze = Run(Program("trivox-analyze") + " " + x + " " + Quote(P("d")));
    ASSERT_EQ(analyze.status, 0) << analyze.err;
    EXPECT_EQ(analyze.out, "");
    EXPECT_EQ(analyze.err, "");
    if (std::string(recording).find("16000") != std::string::npos)
      ExpectFolderOfTheLongRecording(dir_ / "d");
    const ProcessResult synth =
        Run(Program("trivox-synth") + " " + Quote(P("d")) + " " + Quote(P("y.wav")));
    ASSERT_EQ(synth.status, 0) << synth.err;
    EXPECT_EQ(synth.out + synth.err, "");
    ExpectSameBytes(P("y.wav"), P("plain.wav"));
    ASSERT_EQ(Run(Program("trivox-synth") + " " + Quote(P("d")) + " " + Quote(P("y2.wav")) +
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
    ASSERT_EQ(Run(Program("trivox-synth") + " " + Quote(other.string()) + " " + Quote(P("y3.wav")) +
                  " --f0-ratio=1.3 --freq-ratio=0.9")
                  .status,
              0);
    ExpectSameBytes(P("y3.wav"), P("ratios.wav"));
    EXPECT_EQ(f0.rows(), (plain.raw.size() * 1000 / plain.fs) / 5 + 1);
  }
}

TEST_F(FeaturePrograms, HelpAndUsageErrors) {
  for (const char* program : {"trivox-analyze", "trivox-synth"}) {
    SCOPED_TRACE(program);
    ProcessResult r = Run(Program(program) + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("usage: ") + program, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    for (const std::string args : {"", "one", "a b c", "--bogus a b"}) {
      r = Run(Program(program) + " " + args);
      EXPECT_EQ(r.status, 2) << args;
      EXPECT_EQ(r.out, "") << args;
      EXPECT_EQ(r.err.rfind(std::string(program) + ": ", 0), 0u) << r.err;
    }
  }
  const ProcessResult r = Run(Program("trivox-synth") + " d y.wav --f0-ratio 1.2x");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "trivox-synth: --f0-ratio \"1.2x\" is not a number");
  EXPECT_EQ(Run(Program("trivox-synth") + " d y.wav --freq-ratio").status, 2);
}

TEST_F(FeaturePrograms, FailuresPrintOneLineOnStandardErrorAndLeaveNothing) {
  const std::string wav = P("in.wav");
  std::vector<int16_t> tone(4000);
  for (int i = 0; i < 4000; ++i) tone[i] = static_cast<int16_t>(3000 * ((i / 53) % 2 ? 1 : -1));
  testing::WriteCanonicalWav16(wav, tone, 16000);
  testing::WriteCanonicalWav16(P("short.wav"), std::vector<int16_t>(45, 100), 2400);
  fs::create_directory(dir_ / "full");
  std::ofstream(dir_ / "full" / "keep.txt") << "precious";

  const struct {
    std::string command;
    std::string error;
  } cases[] = {
      {Program("trivox-analyze") + " " + Quote(P("missing.wav")) + " " + Quote(P("d")),
       "trivox-analyze: " + P("missing.wav") + ": File not found.\n"},
      {Program("trivox-analyze") + " " + Quote(P("short.wav")) + " " + Quote(P("d")),
       "trivox-analyze: " + P("short.wav") +
           ": the input has 45 samples; the analysis needs at least 46 at 2400 Hz.\n"},
      {Program("trivox-analyze") + " " + Quote(wav) + " " + Quote(P("full")),
       "trivox-analyze: " + P("full") +
           ": the folder exists and is not empty; it is left as it "
           "is\n"},
      {Program("trivox-synth") + " " + Quote(P("d")) + " " + Quote(P("y.wav")),
       "trivox-synth: " + P("d") + ": no such folder\n"},
      {Program("trivox-synth") + " " + Quote(P("full")) + " " + Quote(P("y.wav")),
       "trivox-synth: " + P("full") + "/meta.json: no such file\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = Run(c.command);
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_EQ(r.out, "") << c.command;
    EXPECT_EQ(r.err, c.error);
  }
  EXPECT_EQ(ReadText(dir_ / "full" / "keep.txt"), "precious");

  // A ratio the modification cannot apply, after a good analysis: no output file.
  ASSERT_EQ(Run(Program("trivox-analyze") + " " + Quote(wav) + " " + Quote(P("d"))).status, 0);
  ProcessResult r = Run(Program("trivox-synth") + " " + Quote(P("d")) + " " + Quote(P("y.wav")) +
                        " --f0-ratio -1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "trivox-synth: the F0 ratio -1 must be a finite number of 0 or more.\n");
  r = Run(Program("trivox-synth") + " " + Quote(P("d")) + " " + Quote(P("no/such/y.wav")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "trivox-synth: " + P("no/such/y.wav") + ": cannot be created\n");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"d", "full", "in.wav", "short.wav"}));

  // --verbose reports the stages on standard output.
  fs::remove_all(P("d"));
  r = Run(Program("trivox-analyze") + " --verbose " + Quote(wav) + " " + Quote(P("d")));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("ROVANE_AP: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("51 frames, 16000 Hz, fft_size 1024, 4000 samples"), std::string::npos);
}

}  // namespace
}  // namespace trivox
