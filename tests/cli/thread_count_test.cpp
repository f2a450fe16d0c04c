// The programs give the same bytes for every thread count: trivox under TRIVOX_THREADS, and
// trivox-analyze and trivox-synth under --threads, on recordings at 16 and 44.1 kHz, without and
// with a pitch and formant change. The stages split frames, bands and pulses between the threads,
// so a sum taken in another order, a noise value drawn out of turn or a work record shared between
// two threads shows up as a differing byte. Counts 1, 2 and 7 give single-threaded runs, an even
// split and an uneven one (7 divides no frame or block count of these inputs).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/test_data.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

using testing::ProgramPath;
using testing::Quote;
using testing::ReadAllBytes;

struct Recording {
  const char* folder;  // relative to the shared folder, or nullptr for the repository's fixture
  const char* name;
};

// Short recordings of each rate: a high voice and a low one, so that both pulse and frame counts
// vary; and the repository's own fixture, which needs no shared folder.
const Recording kRecordings[] = {
    {"testdata/16000", "h01_pd_voice2_high.wav"}, {"testdata/16000", "f01_alsa_front_center.wav"},
    {"testdata/44100", "h01_pd_voice2_high.wav"}, {"testdata/44100", "f01_alsa_front_center.wav"},
    {nullptr, "librivox_ss0870_16k.wav"},
};

// The recording's folder and name in test output.
void PrintTo(const Recording& r, std::ostream* os) {
  *os << (r.folder == nullptr ? "examples" : r.folder) << "/" << r.name;
}

const char* const kRatios[] = {"", " 1.5 1.2"};
const int kThreadCounts[] = {1, 2, 7};

class ThreadCountTest : public ::testing::TestWithParam<Recording> {
 protected:
  void SetUp() override {
    const Recording& r = GetParam();
    if (r.folder == nullptr) {
      input_ = std::string(TRIVOX_SOURCE_DIR) + "/examples/" + r.name;
    } else {
      const std::string folder = testing::SharedPath(r.folder);
      if (!fs::is_directory(folder)) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true")
          FAIL() << "the shared recordings are missing: " << folder;
        GTEST_SKIP() << "no shared recordings at " << folder;
      }
      input_ = folder + "/" + r.name;
    }
    dir_ = fs::temp_directory_path() / ("trivox_threads_" + std::to_string(getpid()) + "_" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs a command line with no terminal on standard input and its output discarded.
  static void Run(const std::string& command) {
    const testing::ProcessResult result =
        testing::RunShell(command + " </dev/null >/dev/null 2>&1");
    ASSERT_EQ(result.status, 0) << command;
  }

  std::string input_;
  fs::path dir_;
};

std::vector<char> FolderFile(const std::string& folder, const std::string& name) {
  return ReadAllBytes(folder + "/" + name);
}

TEST_P(ThreadCountTest, TrivoxWritesTheSameBytesForEveryCount) {
  for (const char* ratios : kRatios) {
    SCOPED_TRACE(std::string("ratios:") + ratios);
    std::vector<char> first;
    for (const int threads : kThreadCounts) {
      const std::string out = Path("out_" + std::to_string(threads) + ".wav");
      Run("TRIVOX_THREADS=" + std::to_string(threads) + " " + ProgramPath("trivox") + " " +
          Quote(input_) + " " + Quote(out) + ratios);
      const std::vector<char> bytes = ReadAllBytes(out);
      ASSERT_GT(bytes.size(), 44u);
      if (first.empty()) {
        first = bytes;
      } else {
        EXPECT_TRUE(bytes == first) << threads << " threads";
      }
    }
  }
}

// The feature folders of every count are the same, and a synthesis at another count from them
// gives the trivox program's bytes.
TEST_P(ThreadCountTest, FeatureProgramsGiveTheSameBytesForEveryCount) {
  const std::vector<std::string> files = {"f0.npy", "time_axis.npy", "spectrogram.npy",
                                          "aperiodicity.npy", "f0.csv"};
  for (const int threads : kThreadCounts) {
    Run(ProgramPath("trivox-analyze") + " --threads " + std::to_string(threads) + " " +
        Quote(input_) + " " + Quote(Path("features_" + std::to_string(threads))));
  }
  for (const std::string& file : files) {
    const std::vector<char> single = FolderFile(Path("features_1"), file);
    for (const int threads : {2, 7})
      EXPECT_TRUE(FolderFile(Path("features_" + std::to_string(threads)), file) == single)
          << file << " with " << threads << " threads";
  }
  Run("TRIVOX_THREADS=1 " + ProgramPath("trivox") + " " + Quote(input_) + " " +
      Quote(Path("whole.wav")) + " 1.5 1.2");
  Run(ProgramPath("trivox-synth") + " --threads 2 " + Quote(Path("features_7")) + " " +
      Quote(Path("resynthesized.wav")) + " --f0-ratio 1.5 --freq-ratio 1.2");
  EXPECT_TRUE(ReadAllBytes(Path("resynthesized.wav")) == ReadAllBytes(Path("whole.wav")));
}

// The robust F0 method's folders are the same for every count too.
TEST_P(ThreadCountTest, RobustF0MethodGivesTheSameBytesForEveryCount) {
  const std::vector<std::string> files = {"f0.npy", "spectrogram.npy", "aperiodicity.npy"};
  for (const int threads : kThreadCounts)
    Run(ProgramPath("trivox-analyze") + " --f0-method robust --threads " + std::to_string(threads) +
        " " + Quote(input_) + " " + Quote(Path("robust_" + std::to_string(threads))));
  for (const std::string& file : files) {
    const std::vector<char> single = FolderFile(Path("robust_1"), file);
    for (const int threads : {2, 7})
      EXPECT_TRUE(FolderFile(Path("robust_" + std::to_string(threads)), file) == single)
          << file << " with " << threads << " threads";
  }
}

// A count above the processors the process may use runs on those, and a worker thread that
// cannot start (its stack is larger than the address space left: ulimit -s above ulimit -v)
// leaves the run on fewer threads: each run succeeds, prints nothing on standard error and
// writes the bytes of a one-thread run.
TEST_P(ThreadCountTest, CountsBeyondWhatTheProcessMayUseGiveTheOneThreadBytes) {
  const std::string whole = Path("one_thread.wav");
  Run("TRIVOX_THREADS=1 " + ProgramPath("trivox") + " " + Quote(input_) + " " + Quote(whole) +
      " 1.5 1.2");
  struct Case {
    const char* name;
    const char* prefix;  // shell words in front of the program
  };
  std::vector<Case> cases = {{"1024 threads", "TRIVOX_THREADS=1024"},
                             {"200 threads", "TRIVOX_THREADS=200"}};
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory needs more address space than any such cap leaves.
  cases.push_back({"no room for a thread's stack",
                   "ulimit -s 1048576 && ulimit -v 900000 && TRIVOX_THREADS=8"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("capped.wav");
    const testing::ProcessResult result = testing::RunWithoutTerminal(
        "(" + std::string(c.prefix) + " " + ProgramPath("trivox") + " " + Quote(input_) + " " +
            Quote(out) + " 1.5 1.2 >/dev/null)",
        dir_);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(ReadAllBytes(out) == ReadAllBytes(whole));
  }
  const testing::ProcessResult analyze = testing::RunWithoutTerminal(
      ProgramPath("trivox-analyze") + " --threads 1024 " + Quote(input_) + " " +
          Quote(Path("features_1024")) + " >/dev/null",
      dir_);
  EXPECT_EQ(analyze.status, 0);
  EXPECT_EQ(analyze.errors, "");
}

// Test names such as "16000_h01_pd_voice2_high_wav" and "examples_librivox_ss0870_16k_wav".
std::string RecordingName(const ::testing::TestParamInfo<Recording>& param_info) {
  const Recording& r = param_info.param;
  std::string name = std::string(r.folder == nullptr ? "examples" : r.folder + 9) + "_" + r.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Recordings, ThreadCountTest, ::testing::ValuesIn(kRecordings),
                         RecordingName);

// The programs refuse a thread count that is not a whole number from 1 to 1024, in one line.
TEST(ThreadOption, RejectsCountsOutsideTheRange) {
  for (const char* bad : {"0", "-3", "1025", "two", "3.5", ""}) {
    SCOPED_TRACE(bad);
    const std::string value = Quote(bad);
    const testing::ProcessResult trivox = testing::RunShell(
        "TRIVOX_THREADS=" + value + " " + ProgramPath("trivox") + " in.wav out.wav </dev/null");
    if (std::string(bad).empty()) {
      // An empty variable is as good as none: the run goes on to report the missing input.
      EXPECT_EQ(trivox.status, 1);
      continue;
    }
    EXPECT_EQ(trivox.status, 2);
    EXPECT_NE(trivox.output.find("error: TRIVOX_THREADS \"" + std::string(bad) +
                                 "\" must be a whole number of threads from 1 to 1024.\n"),
              std::string::npos)
        << trivox.output;
    for (const char* program : {"trivox-analyze", "trivox-synth"}) {
      const testing::ProcessResult result = testing::RunShell(
          ProgramPath(program) + " --threads " + value + " a b 2>&1 >/dev/null </dev/null");
      EXPECT_EQ(result.status, 2) << program;
      EXPECT_EQ(result.output.rfind(std::string(program) + ": --threads \"" + bad +
                                        "\" must be a whole number of threads from 1 to 1024.\n",
                                    0),
                0u)
          << result.output;
    }
  }
}

}  // namespace
}  // namespace trivox
