#pragma once
// The fixture of the tests that run trivox-analyze and trivox-synth as processes: a scratch folder
// of the test's own, command lines run with standard input from /dev/null (no terminal) and both
// output streams captured, and the paths of the folder's entries.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/process.h"
#include "common/scratch_folder.h"

namespace trivox::testing {

class ProgramFolderTest : public ::testing::Test {
 protected:
  // prefix names the scratch folder ("trivox_compact" gives /tmp/trivox_compact-XXXXXX).
  explicit ProgramFolderTest(const std::string& prefix) : scratch_(prefix) {}

  ProcessResult Run(const std::string& command) const { return RunWithoutTerminal(command, dir_); }
  ProcessResult Analyze(const std::string& arguments) const {
    return Run(ProgramPath("trivox-analyze") + " " + arguments);
  }
  ProcessResult Synth(const std::string& arguments) const {
    return Run(ProgramPath("trivox-synth") + " " + arguments);
  }
  // An entry of the scratch folder, as a path and quoted for the shell.
  std::string P(const std::string& name) const { return scratch_.Path(name); }
  std::string QP(const std::string& name) const { return Quote(P(name)); }

  ScratchFolder scratch_;
  std::filesystem::path dir_ = scratch_.path();
};

}  // namespace trivox::testing
