#pragma once
// Exceptions out of parallel loops. An exception may not leave an OpenMP parallel region or task
// (the runtime would end the process), so a loop body runs inside Run, which keeps the first
// exception thrown in any thread; the thread that started the region calls Rethrow once the
// region is over. A failing body skips only its own iteration, so every thread still reaches the
// region's barriers.

#include <exception>
#include <utility>

namespace trivox {

class ParallelErrors {
 public:
  template <typename Body>
  void Run(Body&& body) {
    try {
      std::forward<Body>(body)();
    } catch (...) {
      Keep(std::current_exception());
    }
  }

  // Throws the first exception kept, if any.
  void Rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  void Keep(std::exception_ptr e) {
#pragma omp critical(trivox_parallel_errors)
    if (!first_) first_ = std::move(e);
  }

  std::exception_ptr first_;
};

}  // namespace trivox
