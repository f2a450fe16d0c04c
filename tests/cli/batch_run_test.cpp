// The batch driver with tasks of the test's own, in worker processes forked from the test: a
// worker that is killed after making its output's temporary leaves no temporary and a failed row
// naming its input, and the workers' results reach the manifest.

#include "cli/batch_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/manifest.h"
#include "common/scratch_folder.h"
#include "common/test_data.h"
#include "core/output_path.h"
#include "core/temporary_name.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

TEST(BatchRun, AKilledWorkersTemporaryIsRemoved) {
  const testing::ScratchFolder scratch("trivox_batch_run");
  const fs::path dir = scratch.path();
  for (const char* name : {"in/a.wav", "in/b.wav"}) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << "x";
  }
  BatchSettings settings;
  settings.program = "batch-test";
  settings.out_dir = (dir / "out").string();
  settings.split = JobSplit{2, 1};
  BatchTask task;
  // a: makes its output's temporary folder and a file in it, then dies by SIGKILL; b: succeeds.
  task.process = [](const std::string& input, const std::string& output) {
    if (input.ends_with("a.wav")) {
      std::string temp;
      if (CreateTemporaryFolder(output, temp)) std::ofstream(temp + "/f0.npy") << "part";
      raise(SIGKILL);
    }
    fs::create_directory(output);
    return ItemResult{true, 41, 0.2, 0.0, ""};
  };
  task.is_complete = [](const std::string&) { return false; };
  task.describe = [](const std::string&, int&, double&) { return false; };
  EXPECT_EQ(RunBatch({(dir / "in").string()}, settings, task), 1);

  for (const auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_FALSE(IsTemporaryName(e.path().filename().string())) << e.path();
  const ManifestTable table =
      ManifestTable::Parse(testing::ReadText(dir / "out" / "manifest.tsv"), "manifest.tsv");
  std::vector<std::string> rows;
  for (const ManifestCells& row : table.Rows())
    rows.push_back(UnescapeManifestCell(row[0]) + " " + row[2] + " " +
                   UnescapeManifestCell(row[6]));
  std::sort(rows.begin(), rows.end());
  const std::string a = (dir / "in" / "a.wav").string();
  EXPECT_EQ(rows, (std::vector<std::string>{
                      a + " failed " + a + ": the worker was ended by signal 9 (Killed)",
                      (dir / "in" / "b.wav").string() + " ok "}));
}

}  // namespace
}  // namespace trivox
