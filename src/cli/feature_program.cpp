// The command-line steps shared by trivox-analyze and trivox-synth.

#include "cli/feature_program.h"

#include <cstdio>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/frame_blocks.h"
#include "cli/thread_option.h"
#include "core/message_format.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

// Carries a program described by a FeatureProgram record from its argument list to an exit status.
// The option table is assembled, the line parsed, help or version answered and the settings
// checked before either form starts, so a usage error costs no work. A program's read_settings
// fills the settings that its run_single or run_batch later uses, so it has to come first.
// Problems returned as text end in UsageError with status 2, while failures thrown inside
// RunReportingFailure become status 1.
constexpr OptionForm kCommonOptionForms[] = {
    {"--help", "-h", false, false},
    {"--version", "", false, false},
    {"--verbose", "-v", false, false},
    {"--threads", "", true, false},
};

std::vector<OptionForm> AllOptionForms(std::span<const OptionForm> own_forms) {
  std::vector<OptionForm> forms(std::begin(kCommonOptionForms), std::end(kCommonOptionForms));
  forms.insert(forms.end(), own_forms.begin(), own_forms.end());
  forms.insert(forms.end(), std::begin(kBatchOptionForms), std::end(kBatchOptionForms));
  return forms;
}

}  // namespace

std::string OptionHelpLines(const NumericOptionEntry& entry) {
  constexpr std::size_t kColumn = 21, kWidth = 96;
  std::string text(entry.help);
  text.append(", ")
      .append(RangeText(entry))
      .append(detail::Format(" (default %g)", DefaultValue(entry)));
  if (!entry.note.empty()) text.append("; ").append(entry.note);
  std::string lines = "  ";
  lines.append(entry.flag).append(" ").append(entry.value_name);
  // The size includes the two-space indent. A head of 19 characters gets two spaces of padding;
  // one of 20 would leave a single space, so its text starts on the next line instead.
  if (lines.size() + 1 < kColumn) {
    lines.append(kColumn - lines.size(), ' ');
  } else {
    lines.append("\n").append(kColumn, ' ');
  }
  // Either branch leaves exactly kColumn characters before the text, so a line of just that length
  // holds no word yet.
  std::size_t line_start = lines.size() - kColumn;
  std::size_t word_start = 0;
  while (word_start < text.size()) {
    std::size_t word_end = text.find(' ', word_start);
    if (word_end == std::string::npos) word_end = text.size();
    const std::string_view word = std::string_view(text).substr(word_start, word_end - word_start);
    const bool line_empty = lines.size() - line_start == kColumn;
    // The 1 is the space before the word. An empty line takes its word whatever its length, so a
    // word wider than the text column overflows uncut instead of breaking forever.
    if (!line_empty && lines.size() - line_start + 1 + word.size() > kWidth) {
      lines.append("\n");
      line_start = lines.size();
      lines.append(kColumn, ' ');
    } else if (!line_empty) {
      lines.append(" ");
    }
    lines.append(word);
    word_start = word_end + 1;
  }
  return lines.append("\n");
}

int UsageError(const char* program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n%s: see %s --help for the usage\n", program, problem.c_str(),
               program, program);
  return kExitUsage;
}

// Only Error and bad_alloc are turned into a status; an exception of another type passes through
// to the caller.
int RunReportingFailure(const char* program, const std::function<void()>& run) {
  try {
    run();
  } catch (const Error& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: not enough memory for this input\n", program);
    return kExitFailure;
  }
  return kExitSuccess;
}

int RunBatchOnInputs(const char* program, const CommandLine& line, const BatchSettings& settings,
                     const BatchTask& task) {
  std::vector<std::string> paths;
  if (const int status = RunReportingFailure(program, [&] { paths = BatchInputPaths(line); }))
    return status;
  return RunBatch(paths, settings, task);
}

int RunFeatureProgram(int argc, const char* const* argv, const FeatureProgram& p) {
  IgnoreFileSizeSignal();
  const std::vector<OptionForm> forms = AllOptionForms(p.own_forms);
  CommandLine line;
  if (auto problem = ParseCommandLine(argc, argv, forms, line)) return UsageError(p.name, *problem);
  if (const std::optional<int> status = AnswerHelpOrVersion(line, p.name, p.usage)) return *status;
  const ThreadSetting threads = ThreadCountForRun(line.Value("--threads"), IsBatchForm(line));
  if (auto problem = p.read_settings(line, threads.threads)) return UsageError(p.name, *problem);
  // Reported after read_settings, so a problem with the program's own options is named first;
  // read_settings must therefore accept the thread count even when this problem is pending.
  if (threads.problem) return UsageError(p.name, *threads.problem);
  if (auto problem = BlockFramesProblem()) return UsageError(p.name, *problem);
  BatchSettings batch;
  // Read for both forms, so a faulty batch option also stops a single run.
  if (auto problem = ReadBatchSettings(line, batch)) return UsageError(p.name, *problem);
  if (IsBatchForm(line)) {
    if (line.Has("--verbose"))
      return UsageError(p.name, std::string("--verbose applies to the ") + p.single_form + " form");
    batch.program = p.name;
    return p.run_batch(line, batch);
  }
  if (line.positional.size() != 2)
    return UsageError(p.name, std::string("expected ") + p.positional);
  return p.run_single(line.positional[0], line.positional[1], line.Has("--verbose"));
}

}  // namespace trivox
