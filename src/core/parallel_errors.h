#pragma once
// Exceptions out of parallel loops and tasks. A loop body runs inside Run, which keeps the first
// exception thrown in any thread; the thread that started the loop calls Rethrow once the loop is
// over. A failing body skips only its own iteration, so every other iteration still runs.

#include <exception>
#include <mutex>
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
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!first_) first_ = std::move(e);
  }

  std::mutex mutex_;
  std::exception_ptr first_;
};

}  // namespace trivox
