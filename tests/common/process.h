#pragma once
// Test-only helpers that run the built programs as processes.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace trivox::testing {

struct ProcessResult {
  int status = -1;     // exit status, -1 when the process did not exit normally
  std::string output;  // what the command line wrote to its standard output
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

}  // namespace trivox::testing
