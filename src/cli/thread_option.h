#pragma once
// The thread count of the programs: the environment variable TRIVOX_THREADS for all three, and
// the option --threads N of trivox-analyze and trivox-synth, which takes precedence. Without
// either the library's default applies (see ResolveThreadCount in core/thread_count.h).

#include <optional>
#include <string>
#include <string_view>

#include "trivox/analysis_options.h"

namespace trivox {

inline constexpr const char* kThreadsVariable = "TRIVOX_THREADS";

// A thread count, or the one-line problem with it (no program name in front).
struct ThreadSetting {
  int threads = 0;  // 0: the library's default
  std::optional<std::string> problem;
};

// The count written as text, a whole number from 1 to kMaxThreadCount; source names where the text
// came from in the problem ("TRIVOX_THREADS", "--threads").
ThreadSetting ParseThreadCount(std::string_view text, std::string_view source);

// TRIVOX_THREADS from the environment; threads = 0 when it is unset or empty.
ThreadSetting ThreadCountFromEnvironment();

// The threads of each file of a program run: the --threads value when given (option_value),
// else TRIVOX_THREADS, else the library's default for a single file (by the input's length, at most
// the usable processors) and one thread per file in a batch, whose files already run side by side.
ThreadSetting ThreadCountForRun(const std::optional<std::string>& option_value, bool batch);

}  // namespace trivox
