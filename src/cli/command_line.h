#pragma once
// The command lines of trivox-analyze and trivox-synth: options with or without a value
// ("--jobs 4" or "--jobs=4"), positional arguments, and the parsers of the option values, each
// with a one-line problem for a usage error.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trivox {

struct OptionForm {
  std::string_view name;   // "--jobs"
  std::string_view alias;  // "-j", or empty
  bool takes_value = false;
  bool repeatable = false;  // may be given more than once (values kept in order)
};

struct CommandLine {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>, std::less<>> options;  // by long name

  bool Has(std::string_view name) const { return options.find(name) != options.end(); }
  // The value of an option given once, or nothing.
  std::optional<std::string> Value(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
};

// Parses argv[1...]. An argument "-" and anything not starting with '-' is positional; "--" ends
// the options. Returns the problem of a usage error: an unknown option, a missing value, a value
// given to a flag, or an option given twice that is not repeatable.
std::optional<std::string> ParseCommandLine(int argc, const char* const* argv,
                                            std::span<const OptionForm> forms, CommandLine& line);

// For --help, prints usage on standard output; for --version, the program's name and version.
// Returns the exit status (0) when either was asked for, nothing otherwise.
std::optional<int> AnswerHelpOrVersion(const CommandLine& line, const char* program,
                                       const char* usage);

// A count from low to high (low >= 0), written as cli/number_text.h says. Problem: "<name>
// \"<text>\" is not an integer from L to H".
std::optional<std::string> ParseIntOption(std::string_view name, const std::string& text, int low,
                                          int high, int& value);

// A quantity written as cli/number_text.h says (infinities and not-a-number included; range
// checks are the caller's). Problem: "<name> \"<text>\" is not a number".
std::optional<std::string> ParseNumberOption(std::string_view name, const std::string& text,
                                             double& value);

// One of the names. Problem: "<name> \"<text>\" is not one of a, b, c".
std::optional<std::string> ParseChoiceOption(std::string_view name, const std::string& text,
                                             std::span<const std::string_view> choices,
                                             std::size_t& index);

}  // namespace trivox
