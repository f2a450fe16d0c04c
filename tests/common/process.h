#pragma once
// Test-only helpers that run the built programs as processes.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace trivox::testing {

struct ProcessResult {
  int status = -1;     // exit status, -1 when the process did not exit normally
  std::string output;  // what the command line wrote to its standard output
  std::string errors;  // what it wrote to its standard error, where the runner keeps that apart
};

// Single-quotes s for the shell (the paths of the tests hold no single quote).
inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The quoted path of a program of this build.
inline std::string ProgramPath(const std::string& name) {
  return Quote(std::string(TRIVOX_BINARY_DIR) + "/" + name);
}

// Runs a shell command line as it stands (redirections included) and captures its standard output.
inline ProcessResult RunShell(const std::string& command) {
  ProcessResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, got);
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// Runs a command line with standard input from /dev/null, and captures its standard output and,
// through a file in folder that is removed afterwards, its standard error.
inline ProcessResult RunWithoutTerminal(const std::string& command,
                                        const std::filesystem::path& folder) {
  const std::filesystem::path errors = folder / "stderr.txt";
  ProcessResult result = RunShell(command + " </dev/null 2>" + Quote(errors.string()));
  std::ifstream in(errors, std::ios::binary);
  result.errors.assign(std::istreambuf_iterator<char>(in), {});
  in.close();
  std::filesystem::remove(errors);
  return result;
}

}  // namespace trivox::testing
