// libFuzzer program: the libsndfile reader through its virtual I/O, and the programs' reader on a
// file and a pipe, on arbitrary bytes. A broken promise aborts with its description. The entry
// lives in tests/robustness/fuzz_entries.cpp, so that the replay test of the normal suite runs the
// same code on every kept input.

#include <cstdio>
#include <cstdlib>

#include "robustness/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const std::optional<std::string> problem =
          trivox::robustness::FuzzSoundFileReader(data, size)) {
    std::fprintf(stderr, "broken promise: %s\n", problem->c_str());
    std::abort();
  }
  return 0;
}
