// The programs write the same bytes when the C library takes its code paths for a processor
// without fused multiply-add and AVX2 (GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2) as on this
// processor: no transcendental that decides an output bit comes from a path chosen at run time.
// On a processor with FMA (where the C library's exp, log, sin and cos change their last bits
// under this setting) this stands for a run on an older processor. They also write the same
// bytes under TRIVOX_SSE2_ONLY=1, which forces the two-double SSE2 forms of the transcendentals
// and of the transform engine (and the coded features' sums of table rows) where the processor
// would take the four-double AVX forms.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/test_data.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

using testing::ProgramPath;
using testing::Quote;

constexpr char kWithoutFma[] = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2";
constexpr char kSse2Only[] = "TRIVOX_SSE2_ONLY=1";

class ProcessorIndependence : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("trivox_processor_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs trivox with pitch and formant ratios and trivox-analyze on input, with env in front of
  // each command, into the folder named run.
  void RunPrograms(const std::string& env, const std::string& input, const std::string& run) {
    const fs::path out = dir_ / run;
    fs::create_directories(out);
    const std::string quiet = " </dev/null >/dev/null 2>&1";
    ASSERT_EQ(testing::RunShell(env + " " + ProgramPath("trivox") + " " + Quote(input) + " " +
                                Quote((out / "out.wav").string()) + " 1.5 1.2" + quiet)
                  .status,
              0);
    ASSERT_EQ(testing::RunShell(env + " " + ProgramPath("trivox-analyze") + " " + Quote(input) +
                                " " + Quote((out / "features").string()) + quiet)
                  .status,
              0);
    // The coded features, whose encoder and decoder sum their tables four columns at a time
    // where the processor has AVX, and their resynthesis.
    ASSERT_EQ(testing::RunShell(env + " " + ProgramPath("trivox-analyze") + " --compact " +
                                Quote(input) + " " + Quote((out / "compact").string()) + quiet)
                  .status,
              0);
    ASSERT_EQ(testing::RunShell(env + " " + ProgramPath("trivox-synth") + " " +
                                Quote((out / "compact").string()) + " " +
                                Quote((out / "compact.wav").string()) + quiet)
                  .status,
              0);
  }

  // Every file the two runs wrote, compared byte for byte.
  void ExpectSameFiles(const std::string& a, const std::string& b) {
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / a)) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), dir_ / a);
      const fs::path other = dir_ / b / relative;
      ASSERT_TRUE(fs::exists(other)) << relative;
      EXPECT_EQ(testing::ReadAllBytes(entry.path().string()), testing::ReadAllBytes(other.string()))
          << relative;
      ++files;
    }
    EXPECT_GE(files, 10);  // out.wav, compact.wav and the files of the two feature folders
  }

  void CompareRuns(const std::string& input) {
    RunPrograms("", input, "normal");
    RunPrograms(kWithoutFma, input, "without_fma");
    ExpectSameFiles("normal", "without_fma");
    RunPrograms(kSse2Only, input, "sse2_only");
    ExpectSameFiles("normal", "sse2_only");
  }

  fs::path dir_;
};

TEST_F(ProcessorIndependence, ExampleRecordingAt16kHz) {
  CompareRuns(std::string(TRIVOX_SOURCE_DIR) + "/examples/librivox_ss0870_16k.wav");
}

TEST_F(ProcessorIndependence, SharedRecordingAt44kHz) {
  const std::string input = testing::SharedPath("testdata/44100/m01_cmu_goforward.wav");
  if (!fs::exists(input)) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "no shared recording at " << input;
    GTEST_SKIP() << "no shared recordings in " << testing::SharedPath("testdata/44100");
  }
  CompareRuns(input);
}

}  // namespace
}  // namespace trivox
