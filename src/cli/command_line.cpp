// Command-line splitting and option value parsing for the feature programs.

#include "cli/command_line.h"

#include <cstdio>

#include "cli/number_text.h"

namespace trivox {
namespace {

// The comparison is exact, so a shortened "--job" or a joined "-j4" matches nothing and ends as an
// unknown option. The result points into the caller's forms.
const OptionForm* FindOption(std::span<const OptionForm> forms, std::string_view arg) {
  for (const OptionForm& form : forms)
    if (arg == form.name || (!form.alias.empty() && arg == form.alias)) return &form;
  return nullptr;
}

}  // namespace

// A flag is stored with an empty string, so Value gives "" for a flag that is present and nothing
// for one that is absent. For a repeatable option it gives the last value.
std::optional<std::string> CommandLine::Value(std::string_view name) const {
  const auto it = options.find(name);
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> CommandLine::Values(std::string_view name) const {
  const auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::string> ParseCommandLine(int argc, const char* const* argv,
                                            std::span<const OptionForm> forms, CommandLine& line) {
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The empty test must come before arg[0] is compared, and it makes an empty argument
    // positional.
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      line.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::optional<std::string> value;
    // Only the first '=' of a long option splits it: "--list=a=b" gives "--list" and "a=b", while
    // "-j=4" stays whole and is unknown.
    if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    const OptionForm* form = FindOption(forms, arg);
    if (form == nullptr) return "unknown option " + arg;
    // Values are filed under the long name even when the alias was typed, so "-j 2 --jobs 4"
    // counts as the same option given twice.
    const std::string name(form->name);
    if (!form->takes_value && value) return name + " takes no value";
    if (form->takes_value && !value) {
      if (i + 1 >= argc) return name + " needs a value";
      // The next argument is consumed whatever it looks like, so in "--out-dir -- x" the value is
      // "--" and the options have not ended.
      value = argv[++i];
    }
    std::vector<std::string>& values = line.options[name];
    if (!values.empty() && !form->repeatable) return name + " is given more than once";
    // A flag pushes "" so that its list is not empty, which is how the check above notices a
    // second one.
    values.push_back(value.value_or(""));
  }
  return std::nullopt;
}

std::optional<std::string> ParseIntOption(std::string_view name, const std::string& text, int low,
                                          int high, int& value) {
  const std::optional<long long> v = ParseCountText(text);
  // The range is checked in long long, before the cast: 4294967297 is refused rather than narrowed
  // to an int. On a problem, value keeps what it held.
  if (!v || *v < low || *v > high)
    return std::string(name) + " \"" + text + "\" is not an integer from " + std::to_string(low) +
           " to " + std::to_string(high);
  value = static_cast<int>(*v);
  return std::nullopt;
}

std::optional<std::string> ParseNumberOption(std::string_view name, const std::string& text,
                                             double& value) {
  const std::optional<double> v = ParseQuantityText(text);
  if (!v) return std::string(name) + " \"" + text + "\" is not a number";
  value = *v;
  return std::nullopt;
}

std::optional<std::string> ParseChoiceOption(std::string_view name, const std::string& text,
                                             std::span<const std::string_view> choices,
                                             std::size_t& index) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (text == choices[i]) {
      index = i;
      return std::nullopt;
    }
  }
  std::string problem = std::string(name) + " \"" + text + "\" is not one of ";
  for (std::size_t i = 0; i < choices.size(); ++i)
    problem += std::string(i ? ", " : "") + std::string(choices[i]);
  return problem;
}

std::optional<int> AnswerHelpOrVersion(const CommandLine& line, const char* program,
                                       const char* usage) {
  // Help is tested first, so it wins when both are given.
  if (line.Has("--help")) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (line.Has("--version")) {
    std::printf("%s %s\n", program, TRIVOX_VERSION);
    return 0;
  }
  return std::nullopt;
}

}  // namespace trivox
