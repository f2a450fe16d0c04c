#pragma once
// What trivox-analyze and trivox-synth have in common: the options every one of them takes
// (--help, --version, --verbose, --threads and the batch options), the order of the command-line
// steps, the usage error, and the report of a failed single run. Each program describes itself
// (its name, usage, own options and forms) and this runs it.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "api/option_table.h"
#include "cli/batch_run.h"
#include "cli/command_line.h"

namespace trivox {

struct FeatureProgram {
  const char* name;                       // "trivox-analyze"
  const char* usage;                      // the --help text
  std::span<const OptionForm> own_forms;  // the program's own options
  const char* single_form;                // "single-file", for "--verbose applies to the ..."
  const char* positional;                 // "IN and OUTDIR", for "expected ..."
  // Reads the program's own options (threads: the thread count of each input, resolved); returns
  // the problem of a usage error.
  std::function<std::optional<std::string>(const CommandLine& line, int threads)> read_settings;
  // The two forms, once the command line holds together; each returns the exit status.
  std::function<int(const std::string& input, const std::string& output, bool verbose)> run_single;
  std::function<int(const CommandLine& line, BatchSettings settings)> run_batch;
};

// Runs the program for the command line (argv[0] is the program name) and returns its exit
// status: 0 success, 1 failure, 2 usage error.
int RunFeatureProgram(int argc, const char* const* argv, const FeatureProgram& program);

// A program described by its settings record: the functions that read it from the command line
// and run either form with it.
template <class Settings>
struct FeatureProgramOf {
  const char* name;
  const char* usage;
  std::span<const OptionForm> own_forms;
  const char* single_form;
  const char* positional;
  std::optional<std::string> (*read_settings)(const CommandLine& line, int threads, Settings& s);
  int (*run_single)(const std::string& input, const std::string& output, const Settings& s,
                    bool verbose);
  int (*run_batch)(const CommandLine& line, const Settings& s, BatchSettings settings);
};

template <class Settings>
int RunFeatureProgram(int argc, const char* const* argv, const FeatureProgramOf<Settings>& p) {
  Settings settings;
  FeatureProgram program{p.name, p.usage, p.own_forms, p.single_form, p.positional, {}, {}, {}};
  program.read_settings = [&](const CommandLine& line, int threads) {
    return p.read_settings(line, threads, settings);
  };
  program.run_single = [&](const std::string& input, const std::string& output, bool verbose) {
    return p.run_single(input, output, settings, verbose);
  };
  program.run_batch = [&](const CommandLine& line, BatchSettings batch) {
    return p.run_batch(line, settings, std::move(batch));
  };
  return RunFeatureProgram(argc, argv, program);
}

// Prints "<program>: <problem>" and a pointer to --help on standard error; returns the usage
// status, 2.
int UsageError(const char* program, const std::string& problem);

// The --help lines of a numeric option: its form and value name in a column of 21, then what it
// does, its range and its default, wrapped within 96 columns.
std::string OptionHelpLines(const NumericOptionEntry& entry);

// Runs one single-form input, printing a failure as "<program>: <message>" on standard error;
// returns 0, or 1 for a trivox::Error or too little memory.
int RunReportingFailure(const char* program, const std::function<void()>& run);

// Runs the batch form's task on the inputs the command line names (BatchInputPaths); a list that
// cannot be read fails the program as RunReportingFailure reports it, before any input runs.
int RunBatchOnInputs(const char* program, const CommandLine& line, const BatchSettings& settings,
                     const BatchTask& task);

}  // namespace trivox
