// The trivox program run as a process, with no terminal on standard input: argument counts,
// the console transcript, exit statuses and the output file contract.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/scratch_folder.h"
#include "common/signals.h"
#include "common/test_data.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

using testing::ProcessResult;
using testing::Quote;

// Runs a shell command with standard input from /dev/null and captures standard output.
ProcessResult RunCommand(const std::string& command) {
  return testing::RunShell(command + " </dev/null");
}

std::string Trivox() { return testing::ProgramPath("trivox"); }

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = (dir_ / "in.wav").string();
    testing::WriteCanonicalWav16(input_, Vowel(4000, 16000), 16000);
  }

  // A quarter second of a 150 Hz pulse train through two resonances: speech-like and voiced.
  static std::vector<int16_t> Vowel(int length, int fs) {
    return testing::PulseTrainVowel(length, fs, {150.0, 0.0, 700.0, 1200.0, 0.97, 200.0, 20000.0});
  }

  testing::ScratchFolder scratch_{"trivox_program"};
  fs::path dir_ = scratch_.path();
  std::string input_;
};

// The lines of a complete run; '#' stands for the milliseconds of a stage, a signed integer.
const std::vector<std::string> kTranscript = {"File information",
                                              "Sampling : 16000 Hz 16 Bit",
                                              "Length 4000 [sample]",
                                              "Length 0.250000 [sec]",
                                              "",
                                              "Analysis",
                                              "PALIX: # [msec]",
                                              "Tavrin: # [msec]",
                                              "CORVA: # [msec]",
                                              "ROVANE_AP: # [msec]",
                                              "",
                                              "Synthesis",
                                              "TESSAN: # [msec]"};

bool LineMatches(const std::string& line, const std::string& pattern) {
  const size_t hole = pattern.find('#');
  if (hole == std::string::npos) return line == pattern;
  const std::string head = pattern.substr(0, hole), tail = pattern.substr(hole + 1);
  if (line.size() < head.size() + tail.size() + 1) return false;
  if (line.compare(0, head.size(), head) != 0) return false;
  if (line.compare(line.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
  size_t start = number[0] == '-' ? 1 : 0;
  if (start >= number.size()) return false;
  for (size_t i = start; i < number.size(); ++i)
    if (number[i] < '0' || number[i] > '9') return false;
  return true;
}

// True when output begins with the transcript of a complete run followed by the given lines and
// nothing else.
bool IsCompleteTranscript(const std::string& output, const std::vector<std::string>& ending) {
  std::vector<std::string> patterns = kTranscript;
  patterns.insert(patterns.end(), ending.begin(), ending.end());
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(output.substr(start, end - start));
  if (start != output.size() || lines.size() != patterns.size()) return false;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!LineMatches(lines[i], patterns[i])) return false;
  return true;
}

TEST_F(ProgramTest, ArgumentCounts) {
  const std::string out = Quote((dir_ / "out.wav").string());
  const struct {
    std::string args;
    int status;
    std::vector<std::string> ending;  // the lines after the synthesis timing
  } cases[] = {
      {"", 2, {}},
      {Quote(input_), 1, {"File cannot be opened.", "complete."}},
      {Quote(input_) + " " + out, 0, {"complete."}},
      {Quote(input_) + " " + out + " 1.0", 0, {"complete."}},
      {Quote(input_) + " " + out + " 1.0 1.0", 0, {"complete."}},
      {Quote(input_) + " " + out + " 1.0 1.0 extra", 0, {"complete."}},
      {Quote(input_) + " " + out + " 1.0 1.0 extra more", 2, {}},
  };
  for (const auto& c : cases) {
    const ProcessResult r = RunCommand(Trivox() + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    if (c.status != 2) {
      EXPECT_TRUE(IsCompleteTranscript(r.output, c.ending)) << r.output;
    } else {
      EXPECT_EQ(r.output, "error\n");
    }
  }
}

TEST_F(ProgramTest, OutputHasTheInputsLengthAndRate) {
  const std::string out = (dir_ / "out.wav").string();
  const ProcessResult r = RunCommand(Trivox() + " " + Quote(input_) + " " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<char> bytes = testing::ReadAllBytes(out);
  ASSERT_EQ(bytes.size(), 44u + 2u * 4000u);
  const testing::PcmRecording rec = testing::LoadCanonicalWav16(out);
  EXPECT_EQ(rec.fs, 16000);
  EXPECT_EQ(rec.raw.size(), 4000u);
  EXPECT_EQ(std::string(bytes.data() + 0, 4), "RIFF");
  EXPECT_EQ(std::string(bytes.data() + 8, 8), "WAVEfmt ");
}

TEST_F(ProgramTest, MissingInputReportsTwiceWithoutWaiting) {
  const ProcessResult r = RunCommand(Trivox() + " " + Quote((dir_ / "missing.wav").string()) + " " +
                                     Quote((dir_ / "out.wav").string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "File not found.\nerror: File not found.\nerror: File not found.\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
}

TEST_F(ProgramTest, UnopenableOutputPrintsItsMessageAfterTheTimings) {
  const std::string out = (dir_ / "no_such_dir" / "out.wav").string();
  const ProcessResult r = RunCommand(Trivox() + " " + Quote(input_) + " " + Quote(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsCompleteTranscript(r.output, {"File cannot be opened.", "complete."})) << r.output;
}

// A write that fails part-way (here the file-size limit of the process stands in for a full
// disk) leaves the existing output untouched and no temporary file behind.
TEST_F(ProgramTest, FailedWriteKeepsTheExistingOutput) {
  const fs::path out = dir_ / "out.wav";
  {
    std::ofstream existing(out, std::ios::binary);
    existing << "precious";
  }
  const ProcessResult r = RunCommand("sh -c \"trap '' XFSZ; ulimit -f 2; exec " + Trivox() + " " +
                                     Quote(input_) + " " + Quote(out.string()) + "\"");
  EXPECT_EQ(r.status, 1) << r.output;
  const std::vector<char> kept = testing::ReadAllBytes(out.string());
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2);  // in.wav and out.wav only
}

TEST_F(ProgramTest, InputsOutsideTheLimitsAreRejected) {
  const struct {
    int length, fs;
    std::string message;
  } cases[] = {
      {4000, 2000,
       "error: the sampling frequency 2000 Hz is below the lowest supported, 2400 Hz.\n"},
      {45, 2400, "error: the input has 45 samples; the analysis needs at least 46 at 2400 Hz.\n"},
      {79, 16000, "error: the input has 79 samples; the analysis needs at least 80 at 16000 Hz.\n"},
      {0, 16000, "error: the input has 0 samples; the analysis needs at least 80 at 16000 Hz.\n"},
  };
  for (const auto& c : cases) {
    const std::string in = (dir_ / "short.wav").string();
    testing::WriteCanonicalWav16(in, std::vector<int16_t>(c.length, 100), c.fs);
    const ProcessResult r =
        RunCommand(Trivox() + " " + Quote(in) + " " + Quote((dir_ / "o.wav").string()));
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.output.size(), c.message.size());
    EXPECT_EQ(r.output.substr(r.output.size() - c.message.size()), c.message);
    EXPECT_FALSE(fs::exists(dir_ / "o.wav"));
  }
  // One 8-bit sample over the longest input: refused by its length, after the file information,
  // without reserving its 17 GB of samples.
  const std::string over = (dir_ / "over.wav").string();
  testing::WriteSparseWav8(over, 2147483630u);
  const ProcessResult r =
      RunCommand(Trivox() + " " + Quote(over) + " " + Quote((dir_ / "o.wav").string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Length 2147483630 [sample]\n"), std::string::npos) << r.output;
  const std::string message =
      "error: the input has 2147483630 samples; the analysis handles at most 2147483629 at 16000 "
      "Hz.\n";
  ASSERT_GE(r.output.size(), message.size());
  EXPECT_EQ(r.output.substr(r.output.size() - message.size()), message);
}

TEST_F(ProgramTest, RatiosThatCannotBeAppliedAreRejected) {
  const std::string out = Quote((dir_ / "out.wav").string());
  for (const std::string ratios : {"-1", "nan", "inf", "1 0", "1 -2", "1 0.001", "1 inf"}) {
    const ProcessResult r = RunCommand(Trivox() + " " + Quote(input_) + " " + out + " " + ratios);
    EXPECT_EQ(r.status, 1) << ratios;
    EXPECT_NE(r.output.find("error: the "), std::string::npos) << ratios;
    EXPECT_FALSE(fs::exists(dir_ / "out.wav")) << ratios;
  }
}

// The ratios are read as std::atof reads them: a number followed by other text is the number, and
// text that is no number is 0. Each spelling must give the bytes of the plain spelling.
TEST_F(ProgramTest, RatiosAreReadAsAtofReadsThem) {
  const struct {
    std::string typed, plain;
  } cases[] = {{"1.5x 1.2", "1.5 1.2"}, {"abc", "0"}, {"1 1.2e0junk", "1 1.2"}};
  for (const auto& c : cases) {
    const fs::path typed = dir_ / "typed.wav", plain = dir_ / "plain.wav";
    const ProcessResult a =
        RunCommand(Trivox() + " " + Quote(input_) + " " + Quote(typed.string()) + " " + c.typed);
    const ProcessResult b =
        RunCommand(Trivox() + " " + Quote(input_) + " " + Quote(plain.string()) + " " + c.plain);
    ASSERT_EQ(a.status, 0) << c.typed << "\n" << a.output;
    ASSERT_EQ(b.status, 0) << c.plain << "\n" << b.output;
    EXPECT_EQ(testing::ReadAllBytes(typed.string()), testing::ReadAllBytes(plain.string()))
        << c.typed;
  }
}

}  // namespace
}  // namespace trivox
