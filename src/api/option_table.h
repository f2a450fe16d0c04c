#pragma once
// The numeric analysis options, each described once: its command-line name, its AnalysisOptions
// field (whose last part is the Python keyword), its unit, the range the programs accept, its
// default (read from AnalysisOptions{}) and its help text. trivox-analyze reads its options and
// writes its --help lines from this table, and the README's option table is checked against it.
//
// The ranges are not written here: they are the constants the library's option checker
// (api/analysis_limits.h) applies to every caller, the shared ones of core/limits.h and those the
// F0 stages export, so that the programs, the Python module and the library refuse alike.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "trivox/analysis_options.h"

namespace trivox {

struct NumericOptionEntry {
  std::string_view flag;        // "--f0-floor"
  std::string_view field;       // "f0_floor_hz"
  std::string_view value_name;  // "HZ", in the usage
  std::string_view unit;        // "Hz", "ms", or empty for a plain number
  double min;                   // the range the programs accept, both ends included
  double max;
  bool whole;             // a whole number (an int field)
  std::string_view help;  // what the option does, without its range and default
  std::string_view note;  // a further condition or effect, or empty
  double (*get)(const AnalysisOptions&);
  void (*set)(AnalysisOptions&, double);
};

// The option's Python keyword: the field's last part ("voicing_threshold_strength" for
// "robust_f0.voicing_threshold_strength").
std::string_view PythonKeyword(const NumericOptionEntry& entry);

// "f0_floor_hz: lowest F0 searched, 20 ... 2000 Hz, default 80; <note>.": the option's sentence of
// the Python module's documentation.
std::string PythonDocSentence(const NumericOptionEntry& entry);

// Every numeric analysis option, in the order of the usage.
std::span<const NumericOptionEntry> NumericAnalysisOptions();

// The F0 method that alone reads the AnalysisOptions field named as in the table
// ("f0_decimation_ratio", "robust_f0.voicing_threshold_strength"), or nothing when every method
// reads it: the filter-bank fields are PALIX's, the fields of robust_f0 the robust method's. The
// programs and the Python module refuse a setting given for the method that ignores it; the
// options record itself cannot tell a setting given at its default from one not given, so this
// is asked where the options are given.
std::optional<F0Method> OnlyMethodReading(std::string_view field);

// The option's default, AnalysisOptions{}'s value.
double DefaultValue(const NumericOptionEntry& entry);

// "20 ... 2000 Hz" or "0 ... 1": the range with its unit.
std::string RangeText(const NumericOptionEntry& entry);

// The option's row of the README's option table:
// | `--f0-floor HZ` | lowest F0 searched, 20 ... 2000 Hz, default 80 |
std::string ReadmeRow(const NumericOptionEntry& entry);

}  // namespace trivox
