#pragma once
// Stopping a long call before it ends. The caller hands a StopRequest to Analyze (in
// AnalysisOptions::stop), ModifyFeatures or Synthesize and calls Request() from any thread, a
// signal handler included; the call checks the request between blocks of frames (and between
// the blocks of samples its F0 filter bank reads) and, once it is set, throws trivox::Stopped
// instead of finishing. A stopped call changes none of its arguments and returns nothing, so
// no half-computed result can be mistaken for a whole one.
//
// Thread safety: Request() and requested() may be called from any thread at once; the request
// stays set once made (a new call needs a new StopRequest).

#include <atomic>
#include <stdexcept>

namespace trivox {

class StopRequest {
 public:
  void Request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

// Thrown by a call whose StopRequest was set; not a trivox::Error, since the input was fine.
class Stopped : public std::runtime_error {
 public:
  Stopped() : std::runtime_error("the call was stopped on request.") {}
};

// Throws Stopped when stop is given and set.
inline void ThrowIfStopped(const StopRequest* stop) {
  if (stop != nullptr && stop->requested()) throw Stopped();
}

}  // namespace trivox
