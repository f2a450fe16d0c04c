// Exceptions thrown in the threads of a parallel loop reach the thread that started it, once the
// loop is over, and the other iterations still run.

#include "core/parallel_errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/team.h"

namespace trivox {
namespace {

TEST(ParallelErrors, TheFirstExceptionOfALoopIsRethrownAfterIt) {
  std::vector<int> done(64, 0);
  ParallelErrors errors;
  ParallelFor(4, 64, [&](int64_t i, int) {
    errors.Run([&] {
      if (i == 13) throw std::runtime_error("thirteen");
      done[i] = 1;
    });
  });
  try {
    errors.Rethrow();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "thirteen");
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(done[i], i == 13 ? 0 : 1) << i;
}

TEST(ParallelErrors, NothingIsThrownWhenNoBodyFails) {
  ParallelErrors errors;
  ParallelFor(3, 10, [&](int64_t, int) { errors.Run([] {}); });
  EXPECT_NO_THROW(errors.Rethrow());
}

}  // namespace
}  // namespace trivox
