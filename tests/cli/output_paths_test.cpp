// The three programs on outputs that are not plain files, run as processes: a device node, a
// FIFO, a link, a file with its own permission bits, names of the longest legal length, standard
// output for trivox-synth and its refusal for trivox-analyze's folder, and the file size limit.
// Device nodes, FIFOs and links are made in the test's own folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/test_data.h"
#include "core/temporary_name.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

using testing::ProcessResult;
using testing::Quote;

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A voiced tone with two harmonics, at 16000 Hz.
std::vector<int16_t> Tone(int length) {
  std::vector<int16_t> v(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    const double p = 2.0 * M_PI * 140.0 * i / 16000.0;
    v[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::lround(8000.0 * (std::sin(p) + 0.4 * std::sin(2.0 * p))));
  }
  return v;
}

// The output programs: each writes a WAV file to the path at the end of its command line.
struct OutputProgram {
  const char* name;
  std::string command;  // without the output path
};

class OutputPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("trivox_output_paths_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    input_ = (dir_ / "in.wav").string();
    // 2.5 s: a WAV output of 80 kB, larger than a pipe's buffer.
    testing::WriteCanonicalWav16(input_, Tone(40000), 16000);
    features_ = (dir_ / "features").string();
    ASSERT_EQ(
        Run(testing::ProgramPath("trivox-analyze") + " " + Quote(input_) + " " + Quote(features_))
            .status,
        0);
    programs_ = {{"trivox", testing::ProgramPath("trivox") + " " + Quote(input_)},
                 {"trivox-synth", testing::ProgramPath("trivox-synth") + " " + Quote(features_)}};
    ASSERT_EQ(RunTo(programs_[0], Path("reference.wav")).status, 0);
    reference_ = FileBytes(Path("reference.wav"));
    ASSERT_GT(reference_.size(), 65536u);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Runs a shell command line with standard input from /dev/null; the output holds what it
  // writes to standard output and standard error, except where it redirects them itself.
  static ProcessResult Run(const std::string& command) {
    return testing::RunShell("{ " + command + "; } </dev/null 2>&1");
  }
  static ProcessResult RunTo(const OutputProgram& program, const std::string& output) {
    return Run(program.command + " " + Quote(output));
  }
  // The entries of the test's folder other than the input, the features and the reference.
  std::vector<std::string> OtherEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name != "in.wav" && name != "features" && name != "reference.wav") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::string input_, features_, reference_;
  std::vector<OutputProgram> programs_;
};

// The same rules for both programs: a device node and a FIFO are written to and stay what they
// are, a link stays and its target gets the file, a replaced file keeps its permission bits.
TEST_F(OutputPaths, DevicesFifosAndLinksAreWrittenThroughAndKept) {
  const bool nodes = mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "elsewhere");
  fs::create_symlink("elsewhere/target.wav", dir_ / "link.wav");
  for (const OutputProgram& program : programs_) {
    SCOPED_TRACE(program.name);
    if (nodes) {
      const ProcessResult run = RunTo(program, Path("null"));
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(fs::is_character_file(Path("null")));
    }
    const ProcessResult through_fifo =
        Run("cat " + Quote(Path("out.fifo")) + " > " + Quote(Path("from_fifo.wav")) + " & " +
            program.command + " " + Quote(Path("out.fifo")) + "; status=$?; wait; exit $status");
    EXPECT_EQ(through_fifo.status, 0) << through_fifo.output;
    EXPECT_TRUE(fs::is_fifo(Path("out.fifo")));
    EXPECT_TRUE(FileBytes(Path("from_fifo.wav")) == reference_);

    std::ofstream(Path("elsewhere/target.wav")) << "old";
    fs::permissions(Path("elsewhere/target.wav"), fs::perms(0600), fs::perm_options::replace);
    const ProcessResult through_link = RunTo(program, Path("link.wav"));
    EXPECT_EQ(through_link.status, 0) << through_link.output;
    EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
    EXPECT_TRUE(FileBytes(Path("elsewhere/target.wav")) == reference_);
    EXPECT_EQ(fs::status(Path("elsewhere/target.wav")).permissions(), fs::perms(0600));
    for (const auto& e : fs::directory_iterator(dir_ / "elsewhere"))
      EXPECT_FALSE(IsTemporaryName(e.path().filename().string())) << e.path();
    fs::remove(Path("from_fifo.wav"));
  }
}

// Output names of 250 bytes for the file and 240 for the folder, legal on the file system, leave
// room for the short temporary names beside them.
TEST_F(OutputPaths, NearMaximalNamesAreWritten) {
  const std::string long_wav = Path(std::string(246, 'w') + ".wav");
  for (const OutputProgram& program : programs_) {
    SCOPED_TRACE(program.name);
    const ProcessResult run = RunTo(program, long_wav);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(FileBytes(long_wav) == reference_);
  }
  const std::string long_folder = Path(std::string(240, 'f'));
  const ProcessResult analyze =
      Run(testing::ProgramPath("trivox-analyze") + " " + Quote(input_) + " " + Quote(long_folder));
  EXPECT_EQ(analyze.status, 0) << analyze.output;
  EXPECT_TRUE(FileBytes(long_folder + "/f0.npy") == FileBytes(features_ + "/f0.npy"));
}

// trivox-synth writes to standard output for "-", with --verbose timings on standard error; a
// reader that stops early makes it fail with its message rather than a signal.
TEST_F(OutputPaths, SynthWritesStandardOutputForADash) {
  const std::string synth = testing::ProgramPath("trivox-synth") + " " + Quote(features_);
  const ProcessResult run =
      Run(synth + " --verbose - > " + Quote(Path("stdout.wav")) + " 2> " + Quote(Path("err")));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(FileBytes(Path("stdout.wav")) == reference_);
  EXPECT_NE(FileBytes(Path("err")).find("TESSAN: "), std::string::npos);
  const ProcessResult piped = Run(synth + " - | cat > " + Quote(Path("piped.wav")));
  EXPECT_EQ(piped.status, 0);
  EXPECT_TRUE(FileBytes(Path("piped.wav")) == reference_);
  const ProcessResult cut =
      Run("( " + synth + " - 2> " + Quote(Path("cut_err")) + "; echo \"status $?\" > " +
          Quote(Path("cut_status")) + " ) | head -c 10 > " + Quote(Path("head")));
  EXPECT_EQ(FileBytes(Path("cut_status")), "status 1\n");
  // The reader that left is the system's reason.
  EXPECT_EQ(FileBytes(Path("cut_err")),
            "trivox-synth: standard output: could not be written in full (Broken pipe)\n");
  EXPECT_EQ(FileBytes(Path("head")), reference_.substr(0, 10));
}

// The encodings written through the sound-file library take the same paths: a link keeps its
// target's permission bits and stays a link, a FIFO stays a FIFO, and "-" is standard output, each
// with the bytes of the same file written to a plain path.
TEST_F(OutputPaths, EncodedOutputsFollowTheSameRules) {
  const std::string synth = testing::ProgramPath("trivox-synth") + " " + Quote(features_);
  ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "elsewhere");
  const struct {
    const char* options;
    const char* extension;
  } cases[] = {{"--format pcm24", ".wav"}, {"--format float", ".wav"}, {"", ".flac"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + c.extension);
    const std::string command = synth + " " + c.options + " ";
    const std::string plain = Path(std::string("plain") + c.extension);
    ASSERT_EQ(Run(command + Quote(plain)).status, 0);
    const std::string expected = FileBytes(plain);
    ASSERT_GT(expected.size(), 1000u);
    // No chunk that holds the time of writing (a float WAV's PEAK chunk would): the same samples
    // give the same bytes on every run.
    EXPECT_EQ(expected.find("PEAK"), std::string::npos);

    const std::string target = Path(std::string("elsewhere/target") + c.extension);
    const std::string link = Path(std::string("link") + c.extension);
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms(0640), fs::perm_options::replace);
    fs::remove(link);
    fs::create_symlink(target, link);
    EXPECT_EQ(Run(command + Quote(link)).status, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(FileBytes(target) == expected);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));

    if (std::string(c.extension) == ".wav") {
      EXPECT_EQ(Run(command + "- > " + Quote(Path("stdout.wav"))).status, 0);
      EXPECT_TRUE(FileBytes(Path("stdout.wav")) == expected);
      const ProcessResult through_fifo =
          Run("cat " + Quote(Path("out.fifo")) + " > " + Quote(Path("from_fifo.wav")) + " & " +
              command + Quote(Path("out.fifo")) + "; status=$?; wait; exit $status");
      EXPECT_EQ(through_fifo.status, 0) << through_fifo.output;
      EXPECT_TRUE(fs::is_fifo(Path("out.fifo")));
      EXPECT_TRUE(FileBytes(Path("from_fifo.wav")) == expected);
    }
  }
  for (const auto& e : fs::directory_iterator(dir_ / "elsewhere"))
    EXPECT_FALSE(IsTemporaryName(e.path().filename().string())) << e.path();
}

// trivox-analyze writes a folder of files, which no stream can carry: "-" is refused as a usage
// error. A link to an empty folder is followed and stays.
TEST_F(OutputPaths, AnalyzeRefusesADashAndFollowsALinkedFolder) {
  const std::string analyze = testing::ProgramPath("trivox-analyze") + " " + Quote(input_);
  const ProcessResult dash = Run("cd " + Quote(dir_.string()) + " && " + analyze + " -");
  EXPECT_EQ(dash.status, 2);
  EXPECT_EQ(dash.output.rfind("trivox-analyze: OUTDIR is a folder of files and cannot be standard "
                              "output (-)\n",
                              0),
            0u)
      << dash.output;
  EXPECT_FALSE(fs::exists(dir_ / "-"));
  fs::create_directory(dir_ / "empty");
  fs::permissions(dir_ / "empty", fs::perms(0750), fs::perm_options::replace);
  fs::create_symlink("empty", dir_ / "linked");
  const ProcessResult linked = Run(analyze + " " + Quote(Path("linked")));
  EXPECT_EQ(linked.status, 0) << linked.output;
  EXPECT_TRUE(fs::is_symlink(Path("linked")));
  EXPECT_TRUE(FileBytes(Path("empty/spectrogram.npy")) ==
              FileBytes(features_ + "/spectrogram.npy"));
  EXPECT_EQ(fs::status(Path("empty")).permissions(), fs::perms(0750));
  EXPECT_EQ(OtherEntries(), (std::vector<std::string>{"empty", "linked"}));
}

// A run past a file size limit of 8 kB fails with a message that a write failed, and leaves neither
// the output nor its temporary file or folder: the programs ignore SIGXFSZ, so the write fails
// and the temporary is removed.
TEST_F(OutputPaths, RunsPastTheFileSizeLimitFailAndLeaveNoTemporary) {
  const std::vector<std::string> commands = {
      programs_[0].command + " " + Quote(Path("out.wav")),
      programs_[1].command + " " + Quote(Path("out.wav")),
      testing::ProgramPath("trivox-analyze") + " " + Quote(input_) + " " + Quote(Path("out"))};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const ProcessResult r = Run("ulimit -c 0; ulimit -f 8; " + command);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("written"), std::string::npos) << r.output;
    EXPECT_EQ(OtherEntries(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace trivox
