// The aperiodicity estimator's build on a thread of its own.

#include "api/background_aperiodicity.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <system_error>

namespace trivox::detail {

BackgroundAperiodicity::BackgroundAperiodicity(const AperiodicityInput& input,
                                               const AperiodicitySettings& settings)
    : input_(input), settings_(settings), owner_process_(static_cast<int>(getpid())) {
  if (settings.threads <= 1) return;
  // The thread takes no signal meant for the process, as the library's workers do not.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  building_.store(true, std::memory_order_relaxed);
  try {
    thread_ = std::make_unique<std::thread>([this] {
      Build();
      building_.store(false, std::memory_order_relaxed);
    });
  } catch (const std::system_error&) {
    building_.store(false, std::memory_order_relaxed);
  } catch (const std::bad_alloc&) {
    building_.store(false, std::memory_order_relaxed);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

BackgroundAperiodicity::~BackgroundAperiodicity() { LetGoOfThread(); }

bool BackgroundAperiodicity::LetGoOfThread() const {
  if (thread_ == nullptr) return false;
  if (static_cast<int>(getpid()) == owner_process_) {
    thread_->join();
    thread_.reset();
    return true;
  }
  // A forked child has a copy of the thread's handle but not the thread, which can be neither
  // joined nor detached there: the handle is left as it is.
  (void)thread_.release();
  return false;
}

void BackgroundAperiodicity::Build() const {
  try {
    estimator_.emplace(input_, settings_);
  } catch (...) {
    error_ = std::current_exception();
  }
}

void BackgroundAperiodicity::Finish() const {
  if (LetGoOfThread()) return;
  // No build ran here, or it ran in the parent of this forked process: an estimator built before
  // the fork is kept, and one is built otherwise.
  if (estimator_) return;
  error_ = nullptr;
  Build();
}

int BackgroundAperiodicity::ThreadsBeside(int threads) const {
  constexpr int kLeftToTheBuild = 3;
  if (!building_.load(std::memory_order_relaxed)) return threads;
  return std::max(1, threads - kLeftToTheBuild);
}

const AperiodicityRowEstimator& BackgroundAperiodicity::Get() const {
  std::call_once(finished_, [this] { Finish(); });
  if (error_) std::rethrow_exception(error_);
  return *estimator_;
}

}  // namespace trivox::detail
