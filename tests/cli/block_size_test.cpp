// The programs give the same bytes for every block size and thread count: trivox, trivox-analyze
// and trivox-synth work on the frames block by block (TRIVOX_BLOCK_FRAMES frames at a time), and
// each block's rows, warp and synthesized samples must be those of the whole grid. A block of one
// frame puts a block boundary between every two frames, seven frames divides no frame count of
// these inputs, and 2000 frames holds a whole input in one block. Thread counts 1, 2 and 7 run
// inside every block. The recordings are the repository's example at 16 kHz and a generated
// vowel at 44.1 kHz, so that the test needs no shared folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/scratch_folder.h"
#include "common/signals.h"
#include "common/test_data.h"

namespace trivox {
namespace {

using testing::ProgramPath;
using testing::Quote;
using testing::ReadAllBytes;

struct BlockRun {
  int block_frames;
  int threads;
};

const BlockRun kRuns[] = {{1, 1}, {1, 2},    {1, 7},    {7, 1},   {7, 2},
                          {7, 7}, {2000, 1}, {2000, 2}, {2000, 7}};

struct Ratios {
  const char* trivox_arguments;  // after IN OUT
  const char* synth_options;     // trivox-synth's form of the same ratios
};

const Ratios kRatios[] = {{"", ""}, {" 1.5 1.2", " --f0-ratio 1.5 --freq-ratio 1.2"}};

const char* const kFeatureFiles[] = {"f0.npy", "time_axis.npy", "spectrogram.npy",
                                     "aperiodicity.npy", "f0.csv"};

std::string Environment(const BlockRun& run) {
  return "TRIVOX_BLOCK_FRAMES=" + std::to_string(run.block_frames) +
         " TRIVOX_THREADS=" + std::to_string(run.threads) + " ";
}

std::string RunName(const BlockRun& run) {
  return std::to_string(run.block_frames) + " frames a block, " + std::to_string(run.threads) +
         " threads";
}

enum class Input { kExample16k, kVowel44k };

class BlockSizeTest : public ::testing::TestWithParam<Input> {
 protected:
  void SetUp() override {
    if (GetParam() == Input::kExample16k) {
      input_ = testing::ExampleRecordingPath();
    } else {
      // 1.2 s of a gliding vowel: 241 frames, voiced and with its F0 changing, so that the
      // pulses cross block boundaries at varying places.
      const testing::VowelShape shape{130.0, 0.3, 700.0, 1200.0, 0.97, 2000.0, 30000.0};
      input_ = scratch_.Path("vowel44k.wav");
      testing::WriteCanonicalWav16(input_, testing::PulseTrainVowel(52920, 44100, shape), 44100);
    }
  }

  static void Run(const std::string& command) {
    const testing::ProcessResult result =
        testing::RunShell(command + " </dev/null >/dev/null 2>&1");
    ASSERT_EQ(result.status, 0) << command;
  }

  // The trivox program's output with the default block size on every processor.
  std::vector<char> WholeOutput(const Ratios& ratios) {
    const std::string out = scratch_.Path("whole.wav");
    Run(ProgramPath("trivox") + " " + Quote(input_) + " " + Quote(out) + ratios.trivox_arguments);
    return ReadAllBytes(out);
  }

  testing::ScratchFolder scratch_{"trivox_blocks"};
  std::string input_;
};

TEST_P(BlockSizeTest, TrivoxWritesTheSameBytesForEveryBlockSizeAndThreadCount) {
  for (const Ratios& ratios : kRatios) {
    SCOPED_TRACE(std::string("ratios:") + ratios.trivox_arguments);
    const std::vector<char> whole = WholeOutput(ratios);
    ASSERT_GT(whole.size(), 44u);
    for (const BlockRun& run : kRuns) {
      const std::string out = scratch_.Path("blocks.wav");
      Run(Environment(run) + ProgramPath("trivox") + " " + Quote(input_) + " " + Quote(out) +
          ratios.trivox_arguments);
      EXPECT_TRUE(ReadAllBytes(out) == whole) << RunName(run);
    }
  }
}

// The folders of every block size are the same file for file, and trivox-synth at every block
// size makes the trivox program's bytes from one of them (the round trip).
TEST_P(BlockSizeTest, FeatureProgramsGiveTheSameBytesForEveryBlockSizeAndThreadCount) {
  const std::string first = scratch_.Path("features_first");
  for (const BlockRun& run : kRuns) {
    const std::string folder = scratch_.Path("features");
    const std::string target =
        run.block_frames == kRuns[0].block_frames && run.threads == kRuns[0].threads ? first
                                                                                     : folder;
    Run(Environment(run) + ProgramPath("trivox-analyze") + " " + Quote(input_) + " " +
        Quote(target));
    if (target == first) continue;
    for (const char* file : kFeatureFiles)
      EXPECT_TRUE(ReadAllBytes(folder + "/" + file) == ReadAllBytes(first + "/" + file))
          << file << ", " << RunName(run);
    std::filesystem::remove_all(folder);
  }
  for (const Ratios& ratios : kRatios) {
    SCOPED_TRACE(std::string("ratios:") + ratios.trivox_arguments);
    const std::vector<char> whole = WholeOutput(ratios);
    for (const BlockRun& run : kRuns) {
      const std::string out = scratch_.Path("resynthesized.wav");
      Run(Environment(run) + ProgramPath("trivox-synth") + " " + Quote(first) + " " + Quote(out) +
          ratios.synth_options);
      EXPECT_TRUE(ReadAllBytes(out) == whole) << RunName(run);
    }
  }
}

// A block size that is not a whole number from 1 to 1000000 is a usage error of every program,
// before any output: it passed silently for the default, so a mistyped size tested nothing. Unset
// and empty mean the default.
TEST(BlockSizeVariable, MalformedValuesAreUsageErrorsOfEveryProgram) {
  testing::ScratchFolder scratch("trivox_block_variable");
  const std::string input = Quote(testing::ExampleRecordingPath());
  const std::string folder = scratch.Path("features");
  const std::string wav = scratch.Path("out.wav");
  const struct {
    const char* program;
    std::string arguments;
    bool message_on_stdout;  // trivox writes its messages on standard output
  } programs[] = {{"trivox", input + " " + Quote(wav), true},
                  {"trivox-analyze", input + " " + Quote(folder), false},
                  {"trivox-analyze", "--out-dir " + Quote(folder) + " " + input, false},
                  {"trivox-synth", Quote(folder) + " " + Quote(wav), false}};
  for (const char* value : {"0", "-1", "1000001", "7x", " 7", "0x10", "99999999999999999999"}) {
    for (const auto& p : programs) {
      SCOPED_TRACE(std::string(p.program) + " with \"" + value + "\"");
      const testing::ProcessResult r =
          testing::RunWithoutTerminal(std::string("TRIVOX_BLOCK_FRAMES='") + value + "' " +
                                          ProgramPath(p.program) + " " + p.arguments,
                                      scratch.Path(""));
      EXPECT_EQ(r.status, 2);
      const std::string problem = std::string("TRIVOX_BLOCK_FRAMES \"") + value +
                                  "\" must be a whole number of frames from 1 to 1000000.";
      EXPECT_NE((p.message_on_stdout ? r.output : r.errors).find(problem), std::string::npos)
          << r.output << r.errors;
      EXPECT_FALSE(std::filesystem::exists(folder));
      EXPECT_FALSE(std::filesystem::exists(wav));
    }
  }
  const testing::ProcessResult empty = testing::RunWithoutTerminal(
      "TRIVOX_BLOCK_FRAMES= " + ProgramPath("trivox") + " " + input + " " + Quote(wav),
      scratch.Path(""));
  EXPECT_EQ(empty.status, 0) << empty.output;
}

INSTANTIATE_TEST_SUITE_P(Inputs, BlockSizeTest,
                         ::testing::Values(Input::kExample16k, Input::kVowel44k),
                         [](const ::testing::TestParamInfo<Input>& param_info) {
                           return param_info.param == Input::kExample16k ? "Example16k"
                                                                         : "Vowel44k";
                         });

}  // namespace
}  // namespace trivox
