// Parsing of the thread count of the programs.

#include "cli/thread_option.h"

#include <cstdlib>

#include "cli/number_text.h"
#include "core/thread_count.h"

namespace trivox {

// Works out a run's thread count from --threads or the environment. ThreadCountForRun prefers the
// option and otherwise asks ThreadCountFromEnvironment; both parse through ParseThreadCount, which
// refuses 0. A zero in the result therefore means that no count was given, or that problem is set,
// so callers check problem first.
ThreadSetting ParseThreadCount(std::string_view text, std::string_view source) {
  ThreadSetting setting;
  const std::optional<long long> value = ParseCountText(text);
  if (!value || ThreadCountProblem(*value, /*zero_is_default=*/false)) {
    setting.problem = std::string(source) + " \"" + std::string(text) +
                      "\" must be a whole number of threads from 1 to " +
                      std::to_string(kMaxThreadCount) + ".";
    return setting;
  }
  setting.threads = static_cast<int>(*value);
  return setting;
}

ThreadSetting ThreadCountForRun(const std::optional<std::string>& option_value, bool batch) {
  if (option_value) return ParseThreadCount(*option_value, "--threads");
  ThreadSetting setting = ThreadCountFromEnvironment();
  // Only an unset or empty variable gets here with 0; an explicit count also holds in a batch.
  if (!setting.problem && setting.threads == 0 && batch) setting.threads = 1;
  return setting;
}

ThreadSetting ThreadCountFromEnvironment() {
  const char* text = std::getenv(kThreadsVariable);
  if (text == nullptr || *text == '\0') return ThreadSetting{};
  return ParseThreadCount(text, kThreadsVariable);
}

}  // namespace trivox
