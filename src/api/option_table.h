#pragma once
// The numeric analysis options, each described once: its command-line name, its AnalysisOptions
// field (which is also the Python keyword), its unit, the range the programs accept, its default
// (read from AnalysisOptions{}) and its help text. trivox-analyze reads its options and writes
// its --help lines from this table, and the README's option table is checked against it.
//
// The ranges are those of the programs, which refuse what a corpus run should not attempt (a
// floor that would enlarge the transform beyond what a corpus can hold, a grid finer than 1 ms);
// the library's own checks (api/analysis_limits.h) keep the wider limits the stages can handle.

#include <span>
#include <string>
#include <string_view>

#include "trivox/analysis_options.h"

namespace trivox {

struct NumericOptionSpec {
  std::string_view flag;        // "--f0-floor"
  std::string_view field;       // "f0_floor_hz"
  std::string_view value_name;  // "HZ", in the usage
  std::string_view unit;        // "Hz", "ms", or empty for a plain number
  double min;                   // the range the programs accept, both ends included
  double max;
  bool whole;             // a whole number (an int field)
  bool robust_only;       // a setting of the robust F0 method only
  std::string_view help;  // what the option does, without its range and default
  std::string_view note;  // a further condition or effect, or empty
  double (*get)(const AnalysisOptions&);
  void (*set)(AnalysisOptions&, double);
};

// Every numeric analysis option, in the order of the usage.
std::span<const NumericOptionSpec> NumericAnalysisOptions();

// The option's default, AnalysisOptions{}'s value.
double DefaultValue(const NumericOptionSpec& spec);

// "20 ... 2000 Hz" or "0 ... 1": the range with its unit.
std::string RangeText(const NumericOptionSpec& spec);

// The option's row of the README's option table:
// | `--f0-floor HZ` | lowest F0 searched, 20 ... 2000 Hz, default 80 |
std::string ReadmeRow(const NumericOptionSpec& spec);

}  // namespace trivox
