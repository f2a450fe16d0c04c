// libFuzzer program: the feature folder reader of trivox-synth on folders made from the bytes. A
// broken promise aborts with its description. The entry lives in tests/robustness/fuzz_entries.cpp,
// so that the replay test of the normal suite runs the same code on every kept input.

#include <cstdio>
#include <cstdlib>

#include "robustness/fuzz_entries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The console report of the reader and the stages is not wanted while fuzzing.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const std::optional<std::string> problem =
          trivox::robustness::FuzzFeatureFolder(data, size)) {
    std::fprintf(stderr, "broken promise: %s\n", problem->c_str());
    std::abort();
  }
  return 0;
}
