// Parsing of the thread count of the programs.

#include "cli/thread_option.h"

#include <cstdlib>

#include "core/thread_count.h"

namespace trivox {

ThreadSetting ParseThreadCount(std::string_view text, std::string_view source) {
  ThreadSetting setting;
  long long value = 0;
  bool digits_only = !text.empty() && text.size() <= 9;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      digits_only = false;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (!digits_only || ThreadCountProblem(value, /*zero_is_default=*/false)) {
    setting.problem = std::string(source) + " \"" + std::string(text) +
                      "\" must be a whole number of threads from 1 to " +
                      std::to_string(kMaxThreadCount) + ".";
    return setting;
  }
  setting.threads = static_cast<int>(value);
  return setting;
}

ThreadSetting ThreadCountForRun(const std::optional<std::string>& option_value, bool batch) {
  if (option_value) return ParseThreadCount(*option_value, "--threads");
  ThreadSetting setting = ThreadCountFromEnvironment();
  if (!setting.problem && setting.threads == 0 && batch) setting.threads = 1;
  return setting;
}

ThreadSetting ThreadCountFromEnvironment() {
  const char* text = std::getenv(kThreadsVariable);
  if (text == nullptr || *text == '\0') return ThreadSetting{};
  return ParseThreadCount(text, kThreadsVariable);
}

}  // namespace trivox
