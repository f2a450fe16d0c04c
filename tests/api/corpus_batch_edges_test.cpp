// The batch forms of trivox-analyze and trivox-synth on hostile corpora, run as processes with no
// terminal on standard input: list lines with NUL bytes, blanks and other spellings of one file,
// manifest paths over inputs and outputs, the manifest across runs and its escaping, FIFOs at
// output paths, links to nothing, temporaries left by killed runs, a file size limit, and a
// parent killed or stopped while its workers run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/manifest.h"
#include "common/process.h"
#include "common/scratch_folder.h"
#include "common/test_data.h"
#include "core/temporary_name.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

using testing::ProcessResult;
using testing::Quote;
using testing::ReadText;

using Row = std::map<std::string, std::string>;  // cell by column name, as written

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0, tab = 0;
  while ((tab = line.find('\t', start)) != std::string::npos) {
    cells.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  cells.push_back(line.substr(start));
  return cells;
}

// The rows of a manifest, each cell under its column's name.
std::vector<Row> ManifestRows(const fs::path& path) {
  std::istringstream in(ReadText(path));
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> columns = SplitTabs(line);
  EXPECT_EQ(std::vector<std::string>(columns.begin(), columns.begin() + 3),
            (std::vector<std::string>{"input", "output", "status"}));
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = SplitTabs(line);
    EXPECT_EQ(cells.size(), columns.size()) << line;
    Row row;
    for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) row[columns[i]] = cells[i];
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> Column(const std::vector<Row>& rows, const std::string& name) {
  std::vector<std::string> cells;
  for (const Row& row : rows) cells.push_back(row.at(name));
  return cells;
}

// Every name below the folder that starts with the temporary-name prefix.
std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (IsTemporaryName(e.path().filename().string()))
      names.push_back(e.path().lexically_relative(dir).string());
  return names;
}

class CorpusBatchEdges : public ::testing::Test {
 protected:
  // Runs the program in the test's folder, so that relative paths are taken from it.
  // A prefix runs it under another command ("timeout 60").
  ProcessResult Run(const std::string& program, const std::string& args,
                    const std::string& prefix = "") const {
    return testing::RunWithoutTerminal("cd " + Quote(dir_.string()) + " && " + prefix +
                                           Quote(testing::ProgramPath(program.c_str())) + " " +
                                           args,
                                       dir_);
  }
  ProcessResult Analyze(const std::string& args) const { return Run("trivox-analyze", args); }
  ProcessResult Synth(const std::string& args) const { return Run("trivox-synth", args); }
  // Runs a bash script in the test's folder; $ANALYZE names trivox-analyze.
  ProcessResult Script(const std::string& script) const {
    std::ofstream(dir_ / "script.sh")
        << "cd " << Quote(dir_.string())
        << "\nANALYZE=" << Quote(testing::ProgramPath("trivox-analyze")) << "\n"
        << script;
    return testing::RunWithoutTerminal("bash " + Quote((dir_ / "script.sh").string()), dir_);
  }
  // A 0.2 s tone at 16 kHz.
  void Tone(const std::string& name) const {
    std::vector<int16_t> tone(3200);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 150.0 * i / 16000.0));
    fs::create_directories((dir_ / name).parent_path());
    testing::WriteCanonicalWav16((dir_ / name).string(), tone, 16000);
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  testing::ScratchFolder scratch_{"trivox_batch_edges"};
  fs::path dir_ = scratch_.path();
};

// A NUL byte in a list line fails that line's row: nothing is read or named after the bytes
// before or after it. Blank lines are skipped, spaces are kept, and spellings of one file are one
// input.
TEST_F(CorpusBatchEdges, ListLinesAreTheirBytes) {
  for (const char* name : {"in/a.wav", "in/b.wav", "in/c.wav"}) Tone(name);
  const std::string nul_line = std::string("in/a.wav\0/../in/b.wav", 21);
  std::ofstream(dir_ / "list.txt") << nul_line << "\n\n   \n\t\r\nin/c.wav\n./in/c.wav\nin//c.wav\n"
                                   << "in/a.wav \n";
  const ProcessResult r = Analyze("--out-dir o --jobs 1 --list list.txt");
  EXPECT_EQ(r.status, 1);
  const std::string nul_message =
      "in/a.wav\\x00/../in/b.wav: the path holds a NUL byte, which no file name can";
  EXPECT_NE(r.errors.find("trivox-analyze: " + nul_message + "\n"), std::string::npos) << r.errors;
  const std::vector<Row> rows = ManifestRows(dir_ / "o" / "manifest.tsv");
  EXPECT_EQ(Column(rows, "input"),
            (std::vector<std::string>{"in/a.wav\\x00/../in/b.wav", "./in/c.wav", "in/a.wav "}));
  EXPECT_EQ(Column(rows, "status"), (std::vector<std::string>{"failed", "ok", "failed"}));
  EXPECT_EQ(rows[0].at("output"), "");
  EXPECT_EQ(UnescapeManifestCell(rows[0].at("message")), nul_message);
  // The path with its trailing space is not the file without it.
  EXPECT_NE(rows[2].at("message").find("in/a.wav "), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "o" / "c" / "meta.json"));
  EXPECT_FALSE(fs::exists(dir_ / "o" / "b"));
  EXPECT_FALSE(fs::exists(dir_ / "o" / "a"));
  // Named twice, on the command line and in a list, through ./: one input, exit status 0.
  std::ofstream(dir_ / "again.txt") << "./in/a.wav\n";
  const ProcessResult twice = Analyze("--out-dir o2 --list again.txt in/a.wav");
  EXPECT_EQ(twice.status, 0) << twice.errors;
  EXPECT_EQ(Column(ManifestRows(dir_ / "o2" / "manifest.tsv"), "input"),
            std::vector<std::string>{"./in/a.wav"});
}

TEST_F(CorpusBatchEdges, ManifestPathsOverInputsOrOutputsAreRefusedBeforeAnyWork) {
  for (const char* name : {"in/a.wav", "in/b.wav", "odd/manifest.tsv.wav"}) Tone(name);
  ASSERT_EQ(Analyze("--out-dir feat in").status, 0);
  fs::create_symlink("in/a.wav", dir_ / "link.tsv");
  std::ofstream(dir_ / "notes.txt") << "my notes\n";
  const struct {
    const char* program;
    std::string args;
    std::string message;
  } cases[] = {
      {"trivox-analyze", "--out-dir o --manifest in/a.wav in",
       "in/a.wav: the manifest would replace the input in/a.wav; give --manifest another path"},
      {"trivox-analyze", "--out-dir o --manifest link.tsv in/a.wav in/b.wav",
       "link.tsv: the manifest would replace the input in/a.wav; give --manifest another path"},
      {"trivox-analyze", "--out-dir o --manifest in/sub/m.tsv in",
       "in/sub/m.tsv: the manifest would lie inside the input folder in; give --manifest a path "
       "outside it"},
      {"trivox-analyze", "--out-dir o --manifest o/a/meta.json in",
       "o/a/meta.json: the manifest would collide with o/a, the output of in/a.wav; give "
       "--manifest another path"},
      {"trivox-analyze", "--out-dir o --manifest o in/a.wav",
       "o: the manifest would collide with o/a, the output of in/a.wav; give --manifest another "
       "path"},
      // The default manifest path is checked as well.
      {"trivox-analyze", "--out-dir o odd",
       "o/manifest.tsv: the manifest would collide with o/manifest.tsv, the output of "
       "odd/manifest.tsv.wav; give --manifest another path"},
      {"trivox-analyze", "--out-dir o --manifest notes.txt in",
       "notes.txt: its first line is not the header of a manifest (with input, output and "
       "status); it is not a manifest, and it is left as it is"},
      {"trivox-synth", "--out-dir w --manifest feat/a/meta.json feat",
       "feat/a/meta.json: the manifest would lie inside the input folder feat; give --manifest a "
       "path outside it"},
      {"trivox-synth", "--out-dir w --manifest feat/a/meta.json feat/a",
       "feat/a/meta.json: the manifest would lie inside the input folder feat/a; give --manifest "
       "a path outside it"},
      {"trivox-synth", "--out-dir w --manifest w/b.wav feat",
       "w/b.wav: the manifest would collide with w/b.wav, the output of feat/b; give --manifest "
       "another path"},
  };
  const std::string wav = ReadText(dir_ / "in" / "a.wav");
  const std::string meta = ReadText(dir_ / "feat" / "a" / "meta.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ProcessResult r = Run(c.program, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, std::string(c.program) + ": " + c.message + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "o"));
    EXPECT_FALSE(fs::exists(dir_ / "w"));
  }
  EXPECT_TRUE(ReadText(dir_ / "in" / "a.wav") == wav);
  EXPECT_TRUE(ReadText(dir_ / "feat" / "a" / "meta.json") == meta);
  EXPECT_EQ(ReadText(dir_ / "notes.txt"), "my notes\n");
}

// The manifest describes the folder after every run: the rows of outputs this run does not
// touch stay, this run's replace theirs. Its cells read back as the names they were made from.
TEST_F(CorpusBatchEdges, ManifestDescribesTheFolderAfterEveryRun) {
  const std::vector<std::string> names = {"in/a.wav", "in/b.wav", "in/t\tab.wav",
                                          "in/t\\x09ab.wav"};
  for (const std::string& name : names) Tone(name);
  ASSERT_EQ(Analyze("--out-dir o in").status, 0);
  std::vector<Row> rows = ManifestRows(dir_ / "o" / "manifest.tsv");
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> inputs;
  for (const Row& row : rows) inputs.push_back(UnescapeManifestCell(row.at("input")));
  std::sort(inputs.begin(), inputs.end());
  EXPECT_EQ(inputs,
            (std::vector<std::string>{"in/a.wav", "in/b.wav", "in/t\tab.wav", "in/t\\x09ab.wav"}));
  // The real tab and the four characters are two cells.
  const std::vector<std::string> cells = Column(rows, "input");
  EXPECT_EQ(std::set<std::string>(cells.begin(), cells.end()).size(), 4u);

  // The same output again, under another spelling of its input: its row is replaced.
  ASSERT_EQ(Analyze("--out-dir o --skip-existing ./in/a.wav").status, 0);
  rows = ManifestRows(dir_ / "o" / "manifest.tsv");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.back().at("input"), "./in/a.wav");
  EXPECT_EQ(rows.back().at("output"), "o/a");
  EXPECT_EQ(rows.back().at("status"), "skipped");
  const std::vector<std::string> replaced = Column(rows, "input");
  EXPECT_EQ(std::count(replaced.begin(), replaced.end(), "in/a.wav"), 0);
  // One more file, named alone: the four rows stay and its row joins them.
  Tone("in/new/c.wav");
  ASSERT_EQ(Analyze("--out-dir o in/new/c.wav").status, 0);
  rows = ManifestRows(dir_ / "o" / "manifest.tsv");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.back().at("output"), "o/c");
  EXPECT_EQ(Column(rows, "input")[3], "./in/a.wav");

  // A manifest in a folder that does not exist yet gets it.
  ASSERT_EQ(Analyze("--out-dir o --skip-existing --manifest deep/er/m.tsv in").status, 0);
  EXPECT_EQ(ManifestRows(dir_ / "deep" / "er" / "m.tsv").size(), 5u);
  EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{});
}

// A FIFO at an output path fails its row and is left as it is, with or without --skip-existing;
// the run does not wait for a reader.
TEST_F(CorpusBatchEdges, FifosAtOutputPathsFailTheirRows) {
  for (const char* name : {"in/a.wav", "in/b.wav"}) Tone(name);
  ASSERT_EQ(Analyze("--out-dir feat in").status, 0);
  fs::create_directories(dir_ / "o");
  fs::create_directories(dir_ / "w");
  ASSERT_EQ(mkfifo(P("o/a").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(P("w/a.wav").c_str(), 0600), 0);
  const struct {
    const char* program;
    std::string args;
    std::string output;
  } cases[] = {{"trivox-analyze", "--out-dir o in", "o/a"},
               {"trivox-synth", "--out-dir w feat", "w/a.wav"},
               {"trivox-synth", "--out-dir w --skip-existing feat", "w/a.wav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ProcessResult r = Run(c.program, c.args, "timeout 60 ");
    EXPECT_EQ(r.status, 1) << r.errors;  // 124 would be the timeout
    const std::string message =
        c.output + ": exists and is a FIFO, which a batch run does not write its output into";
    EXPECT_NE(r.errors.find(message), std::string::npos) << r.errors;
    for (const Row& row : ManifestRows(dir_ / fs::path(c.output).parent_path() / "manifest.tsv"))
      EXPECT_EQ(row.at("status") == "failed", row.at("output") == c.output) << row.at("output");
    EXPECT_TRUE(fs::is_fifo(dir_ / c.output));
  }
}

TEST_F(CorpusBatchEdges, LinksToNoFileInAnInputFolderFailTheirRows) {
  Tone("in/a.wav");
  fs::create_symlink("missing.wav", dir_ / "in" / "gone.wav");
  const ProcessResult r = Analyze("--out-dir o in");
  EXPECT_EQ(r.status, 1);
  const std::string message = "in/gone.wav: the link leads to no file (No such file or directory)";
  EXPECT_EQ(r.errors, "trivox-analyze: " + message + "\n");
  const std::vector<Row> rows = ManifestRows(dir_ / "o" / "manifest.tsv");
  // Rows that need no worker come first.
  EXPECT_EQ(Column(rows, "input"), (std::vector<std::string>{"in/gone.wav", "in/a.wav"}));
  EXPECT_EQ(Column(rows, "status"), (std::vector<std::string>{"failed", "ok"}));
  EXPECT_EQ(rows[0].at("message"), message);
}

// A rerun removes the temporaries that killed runs left beside its own outputs and manifest, when
// they are older than the run; those of other outputs (another shard's) and newer ones (a run at
// work) stay. Past a file size limit the workers' writes fail and leave no temporary.
TEST_F(CorpusBatchEdges, TemporariesOfKilledRunsAreRemoved) {
  for (const char* name : {"in/a.wav", "in/b.wav"}) Tone(name);
  ASSERT_EQ(Analyze("--out-dir o --shard 1/2 in").status, 0);  // a.wav
  const auto now = fs::file_time_type::clock::now();
  const struct {
    std::string name;
    fs::file_time_type changed;
    bool stays;
  } temporaries[] = {
      {TemporaryNamePrefixFor("a") + "old001", now - std::chrono::hours(1), false},
      {TemporaryNamePrefixFor("a") + "new002", now + std::chrono::hours(1), true},
      {TemporaryNamePrefixFor("b") + "old003", now - std::chrono::hours(1), true},
      {TemporaryNamePrefixFor("manifest-1-of-2.tsv") + "old004", now - std::chrono::hours(1),
       false},
  };
  for (const auto& t : temporaries) {
    fs::create_directory(dir_ / "o" / t.name);
    std::ofstream(dir_ / "o" / t.name / "f0.npy") << "part";
    fs::last_write_time(dir_ / "o" / t.name, t.changed);
  }
  ASSERT_EQ(Analyze("--out-dir o --shard 1/2 --skip-existing in").status, 0);
  for (const auto& t : temporaries) EXPECT_EQ(fs::exists(dir_ / "o" / t.name), t.stays) << t.name;

  const ProcessResult limited = Script("ulimit -f 8; \"$ANALYZE\" --out-dir u in");
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(Column(ManifestRows(dir_ / "u" / "manifest.tsv"), "status"),
            (std::vector<std::string>{"failed", "failed"}));
  EXPECT_EQ(Temporaries(dir_ / "u"), std::vector<std::string>{});
}

// The parent of the workers killed (SIGKILL) or stopped (SIGTERM, SIGINT) while a worker waits on
// a FIFO input that no one writes: the worker ends too. A stopped parent gives the worker's input
// a failed row, says so, and ends by the signal.
TEST_F(CorpusBatchEdges, WorkersEndWithTheirParent) {
  Tone("in/a.wav");
  ASSERT_EQ(mkfifo(P("slow.wav").c_str(), 0600), 0);
  // Starts the batch with job control, so that a background job takes SIGINT; waits for the
  // worker of the FIFO alone and for the other input's row in the manifest, sends the signal, and
  // prints the parent's status and whether the worker is still there (a zombie has ended) a few
  // seconds later.
  const std::string script =
      "set -m\n"
      "\"$ANALYZE\" --out-dir o$SIG --jobs 2 in/a.wav slow.wav 2>errors$SIG.txt & p=$!\n"
      "for i in $(seq 400); do w=$(cat /proc/$p/task/$p/children 2>/dev/null); set -- $w; "
      "[ $# -eq 1 ] && grep -qs in/a.wav o$SIG/manifest.tsv && break; sleep 0.05; done\n"
      "kill -$SIG $p; wait $p; echo \"status $?\"\n"
      "for i in $(seq 200); do [ -e /proc/$w ] && [ \"$(cut -d' ' -f3 /proc/$w/stat)\" != Z ] || "
      "break; sleep 0.05; done\n"
      "if [ -e /proc/$w ] && [ \"$(cut -d' ' -f3 /proc/$w/stat)\" != Z ]; then echo alive; "
      "kill -KILL $w; else echo ended; fi\n";
  const struct {
    const char* signal;
    int number;
    const char* name;
  } cases[] = {{"KILL", 9, "Killed"}, {"TERM", 15, "Terminated"}, {"INT", 2, "Interrupt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    const ProcessResult r = Script("SIG=" + std::string(c.signal) + "\n" + script);
    EXPECT_EQ(r.output, "status " + std::to_string(128 + c.number) + "\nended\n");
    // The manifest is rewritten while the workers run: a killed run leaves the rows it had.
    const std::vector<Row> rows =
        ManifestRows(dir_ / ("o" + std::string(c.signal)) / "manifest.tsv");
    if (c.number == 9) {
      EXPECT_EQ(Column(rows, "input"), std::vector<std::string>{"in/a.wav"});
      continue;
    }
    const std::string stopped = "the run was stopped by signal " + std::to_string(c.number) + " (" +
                                c.name + ") before this input was done";
    EXPECT_EQ(ReadText(dir_ / ("errors" + std::string(c.signal) + ".txt")),
              "trivox-analyze: slow.wav: " + stopped + "\n" + "trivox-analyze: stopped by signal " +
                  std::to_string(c.number) + " (" + c.name + "); 0 inputs were not started\n");
    EXPECT_EQ(Column(rows, "input"), (std::vector<std::string>{"in/a.wav", "slow.wav"}));
    EXPECT_EQ(Column(rows, "status"), (std::vector<std::string>{"ok", "failed"}));
    EXPECT_EQ(rows[1].at("message"), "slow.wav: " + stopped);
  }
}

}  // namespace
}  // namespace trivox
