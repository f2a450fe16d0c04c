#pragma once
// The aperiodicity estimator built on a thread of its own, from the moment the contour is known:
// its whole-signal sweep (the warp, the decimator's two passes, the band analyses) then runs while
// the caller computes the envelope rows, which need the same contour and nothing of it. The first
// request for the estimator waits for the build. A call of one thread, and a process that cannot
// start the thread, build it at that first request instead; the rows are the same either way.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "aperiodicity/rovane_ap.h"

namespace trivox::detail {

class BackgroundAperiodicity {
 public:
  // Holds what input points to, which must outlive this.
  BackgroundAperiodicity(const AperiodicityInput& input, const AperiodicitySettings& settings);
  // Waits for a build that is still running.
  ~BackgroundAperiodicity();
  BackgroundAperiodicity(const BackgroundAperiodicity&) = delete;
  BackgroundAperiodicity& operator=(const BackgroundAperiodicity&) = delete;

  // The built estimator, once it is built; throws what the build threw. Safe to call from
  // several threads at once.
  const AperiodicityRowEstimator& Get() const;

  // The threads that a team working beside the build may take of threads: while the build runs
  // on a thread of its own, a few are left to it, since its sequential chain (the warp's running
  // time, the decimator's passes) waits for the tasks of its helpers and a team that holds every
  // worker for a loop would leave that chain to do them alone.
  int ThreadsBeside(int threads) const;

 private:
  void Build() const;
  // Joins the build's thread, or, where there is none (or it belongs to the parent of a forked
  // process), builds here.
  void Finish() const;
  // Whether the build's thread ran in this process and is joined now.
  bool LetGoOfThread() const;

  AperiodicityInput input_;
  AperiodicitySettings settings_;
  int owner_process_ = 0;
  std::atomic<bool> building_{false};
  mutable std::once_flag finished_;
  // The build's thread while it may run; a forked child lets go of it unjoined (its thread is
  // not there to join).
  mutable std::unique_ptr<std::thread> thread_;
  mutable std::optional<AperiodicityRowEstimator> estimator_;
  mutable std::exception_ptr error_;
};

}  // namespace trivox::detail
